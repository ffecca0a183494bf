// Fuzz target: msgpack.unpack over the input (an in-memory byte stream),
// value after value until the input is used up or an error stops it, with
// use_list and ext_hook chosen by the first byte. Only ValueError, TypeError,
// UnicodeError, EOFError, OverflowError, RuntimeError and MemoryError may
// come out; every value read is packed again (with a default that turns what
// the writer refuses into None) and read back, twice (see below).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

om_obj_t msgpack_function(qstr name) { return om_load_attr(om_module_get_builtin(OM_QSTR_msgpack, false), name); }

om_obj_t to_none(om_obj_t) { return om_const_none; }
OM_DEFINE_CONST_FUN_OBJ_1(to_none_obj, to_none);

om_obj_t new_bytesio(om_obj_t initial) {
    return om_call_function_1(om_obj_from_ptr(&om_type_bytesio), initial);
}

// The bytes obj packs to.
om_obj_t pack_to_bytes(om_obj_t obj) {
    static const uint8_t nothing[1] = {0};
    om_obj_t out = new_bytesio(om_obj_new_bytes(nothing, 0));
    om_obj_t args[4] = {obj, out, om_obj_new_qstr(OM_QSTR_default), om_obj_from_ptr(&to_none_obj)};
    om_call_function_n_kw(msgpack_function(OM_QSTR_pack), 2, 1, args);
    om_obj_t getvalue[2];
    om_load_method(out, OM_QSTR_getvalue, getvalue);
    return om_call_method_n_kw(0, 0, getvalue);
}

// Extension values become (code, data) tuples: ExtType compares by identity.
om_obj_t ext_as_tuple(om_obj_t code, om_obj_t data) {
    om_obj_t items[2] = {code, data};
    return om_obj_new_tuple(2, items);
}
OM_DEFINE_CONST_FUN_OBJ_2(ext_as_tuple_obj, ext_as_tuple);

om_obj_t unpack_from(om_obj_t stream, bool use_list, bool plain_ext) {
    om_obj_t args[5] = {stream, om_obj_new_qstr(OM_QSTR_use_list), om_obj_new_bool(use_list),
                        om_obj_new_qstr(OM_QSTR_ext_hook), om_obj_from_ptr(&ext_as_tuple_obj)};
    return om_call_function_n_kw(msgpack_function(OM_QSTR_unpack), 1, plain_ext ? 2 : 1, args);
}

bool is_nan(om_obj_t o) { return om_obj_is_float(o) && om_obj_float_value(o) != om_obj_float_value(o); }

bool is_exact(om_obj_t o, const om_obj_type_t *type) { return om_obj_is_obj(o) && om_obj_get_type(o) == type; }

// True for a NaN or a tuple holding one at any depth (keys are never lists).
bool holds_nan(om_obj_t o) {
    if (is_nan(o)) {
        return true;
    }
    if (is_exact(o, &om_type_tuple)) {
        size_t n;
        om_obj_t *items;
        om_obj_get_array(o, &n, &items);
        for (size_t i = 0; i < n; ++i) {
            if (holds_nan(items[i])) {
                return true;
            }
        }
    }
    return false;
}

// Equality in which NaN equals NaN (a key holding a NaN is skipped: no
// lookup finds it).
bool same(om_obj_t a, om_obj_t b) {
    if (is_nan(a) || is_nan(b)) {
        return is_nan(a) && is_nan(b);
    }
    bool a_seq = is_exact(a, &om_type_list) || is_exact(a, &om_type_tuple);
    if (a_seq && om_obj_get_type(a) == om_obj_get_type(b)) {
        size_t na, nb;
        om_obj_t *ia, *ib;
        om_obj_get_array(a, &na, &ia);
        om_obj_get_array(b, &nb, &ib);
        if (na != nb) {
            return false;
        }
        for (size_t i = 0; i < na; ++i) {
            if (!same(ia[i], ib[i])) {
                return false;
            }
        }
        return true;
    }
    if (is_exact(a, &om_type_dict) && is_exact(b, &om_type_dict)) {
        om_map_t *ma = &om_obj_to_ptr<om_obj_dict_t>(a)->map;
        om_map_t *mb = &om_obj_to_ptr<om_obj_dict_t>(b)->map;
        if (ma->used != mb->used) {
            return false;
        }
        for (size_t i = 0; i < ma->alloc; ++i) {
            if (!om_map_slot_is_filled(ma, i) || holds_nan(ma->table[i].key)) {
                continue;
            }
            om_map_elem_t *e = om_map_lookup(mb, ma->table[i].key, OM_MAP_LOOKUP);
            if (e == nullptr || !same(ma->table[i].value, e->value)) {
                return false;
            }
        }
        return true;
    }
    return om_obj_equal(a, b);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    fuzz::interpreter_up();
    static const om_obj_type_t *const allowed[] = {
        &om_type_ValueError, &om_type_TypeError,    &om_type_UnicodeError, &om_type_EOFError,
        &om_type_OverflowError, &om_type_RuntimeError, &om_type_MemoryError};
    bool use_list = (data[0] & 1) != 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_t in = new_bytesio(om_obj_new_bytes(data + 1, size - 1));
        for (int i = 0; i < 64; ++i) {
            om_obj_t value = unpack_from(in, use_list, (data[0] & 2) != 0);
            // Floats lose bits, extension values become (code, data) tuples
            // and those become arrays in the first rounds; from the third
            // on a value must read back equal to itself (NaN equal to NaN).
            // Dict items are packed in table order, so the bytes may differ.
            om_obj_t round1 = unpack_from(new_bytesio(pack_to_bytes(value)), use_list, true);
            om_obj_t round2 = unpack_from(new_bytesio(pack_to_bytes(round1)), use_list, true);
            om_obj_t round3 = unpack_from(new_bytesio(pack_to_bytes(round2)), use_list, true);
            if (!same(round2, round3)) {
                fuzz::fail("packed value does not read back to itself");
            }
        }
        nlr_pop();
    } else {
        fuzz::check_exception(nlr.ret_val, allowed, sizeof(allowed) / sizeof(allowed[0]));
    }
    fuzz::interpreter_down();
    return 0;
}
