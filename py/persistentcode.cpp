// Loading and writing .omb files. See py/persistentcode.h.
//
// The loader never trusts a count: tables, tuples, children and data blocks
// grow as their bytes actually arrive, so a count beyond the file ends at
// the file's end (the incompatible-file error) instead of a large
// allocation. Nothing the loader makes is reachable from outside until it
// returns, so a rejected file leaves no partial module.
#include "py/persistentcode.h"

#include <cstring>

#include "py/bc.h"
#include "py/bc_verify.h"
#include "py/formatfloat.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenumbase.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// The complex type belongs to the float layer; null until that is linked.
OM_WEAK_TYPE_REF(om_type_complex_for_omb_, om_type_complex);

// ---- Loading -------------------------------------------------------------------------

namespace {

// The node must stay the first member: close_reader gets only the node's address and casts it back
// to the whole load_t to find the reader.
struct load_t {
    nlr_jump_callback_node_t node;   // first
    om_reader_t *reader;
};

// Runs when an error jumps out of the load and also at its normal end, through
// nlr_pop_jump_callback(true), so closing is written once.
void close_reader(nlr_jump_callback_node_t *node) {
    om_reader_t *reader = reinterpret_cast<load_t *>(node)->reader;
    reader->close(reader->data);
}

}   // namespace

[[noreturn]] static void raise_incompatible(void) { om_raise_ValueError(OM_ERROR_TEXT("incompatible .omb file")); }

// The loader takes its bytes from the reader through here, so a file that ends early raises the
// incompatible-file error wherever it stops, and callers need no check of their own. The end
// marker is compared before the value is narrowed to a byte.
static uint8_t read_byte(om_reader_t *r) {
    om_uint_t b = r->readbyte(r->data);
    if (b == OM_READER_EOF) {
        raise_incompatible();
    }
    return (uint8_t)b;
}

// A varint of at most 32 bits.
static size_t read_uint(om_reader_t *r) {
    uint32_t v = 0;
    for (;;) {
        uint8_t b = read_byte(r);
        // Tested before the shift, which would push any of the top seven bits out of the word. The
        // largest v that may take another byte is 0x1FFFFFF, giving at most 0xFFFFFFFF. As an
        // example, the bytes 0x81 0x00 give 1, then 128.
        if (v >> 25) {
            raise_incompatible();
        }
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            return v;
        }
    }
}

// Room for one more element in a growing array of *cap elements.
static void *grow(void *items, size_t used, size_t *cap, size_t size) {
    // Call this before storing element number used. An array starts as null with *cap 0 and then
    // gets room for 8, 16, 32 elements and so on; the caller must keep the returned pointer, as
    // the block may have moved.
    if (used < *cap) {
        return items;
    }
    size_t n = *cap < 8 ? 8 : *cap * 2;
    items = m_realloc(items, n * size);
    *cap = n;
    return items;
}

// n bytes of the file in a heap block of exactly n bytes, plus `extra`
// bytes the caller fills (a terminating zero).
static uint8_t *read_block(om_reader_t *r, size_t n, size_t extra) {
    // Grown as the bytes come: a length beyond the file costs at most twice
    // what the file holds.
    size_t cap = n < 256 ? n : 256;
    // extra is added to each request but never counted in cap, and an empty block without extra
    // still asks for one byte.
    uint8_t *buf = static_cast<uint8_t *>(m_malloc(cap + extra > 0 ? cap + extra : 1));
    for (size_t i = 0; i < n; i++) {
        if (i == cap) {
            // The last step is cut to n, so the block ends without slack: for n = 600 the
            // capacities are 256, 512 and 600.
            cap = cap * 2 < n ? cap * 2 : n;
            buf = static_cast<uint8_t *>(m_realloc(buf, cap + extra));
        }
        buf[i] = read_byte(r);
    }
    return buf;
}

// A length-prefixed text or byte string; with `zero` the file has a zero
// byte after it. The result has a terminating zero either way.
static uint8_t *read_string(om_reader_t *r, size_t *len, bool zero) {
    *len = read_uint(r);
    uint8_t *buf = read_block(r, *len, 1);
    // The file's own zero byte is consumed here, not stored; skipping it would shift everything
    // read afterwards by one byte.
    if (zero && read_byte(r) != 0) {
        raise_incompatible();
    }
    // This is the spare byte requested as extra, so the write stays inside the block even for an
    // empty string.
    buf[*len] = 0;
    return buf;
}

static qstr load_qstr(om_reader_t *r) {
    size_t v = read_uint(r);
    // Bit 0 picks the form: v = 7 is built-in number 3, while v = 8 announces four bytes of text.
    if (v & 1) {
        // Only the static pool's numbers are the same in every build.
        if ((v >> 1) == OM_QSTRnull || (v >> 1) >= OM_QSTRnumber_of_static) {
            raise_incompatible();
        }
        return (qstr)(v >> 1);
    }
    size_t len;
    uint8_t *text = read_block(r, v >> 1, 0);
    len = v >> 1;
    // read_byte comes first so that the zero byte is consumed. The text is kept without a
    // terminator, so its length has to go along to the UTF-8 check and to interning.
    if (read_byte(r) != 0 || !utf8_check(text, len)) {
        raise_incompatible();
    }
    qstr q = qstr_from_strn(reinterpret_cast<const char *>(text), len);
    m_free(text);
    // The qstr table holds 16-bit entries. A larger number would be cut by the cast in
    // om_raw_code_load and name another string, so it is reported as a memory failure instead.
    if (q > UINT16_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    return q;
}

static om_obj_t load_obj(om_reader_t *r) {
    // Tuples can hold tuples, so the file decides how deep this recursion goes; the check turns
    // excessive nesting into an exception.
    om_cstack_check();
    uint8_t kind = read_byte(r);
    switch (kind) {
        case OM_PERSISTENT_OBJ_NONE:
            return om_const_none;
        case OM_PERSISTENT_OBJ_FALSE:
            return om_const_false;
        case OM_PERSISTENT_OBJ_TRUE:
            return om_const_true;
        case OM_PERSISTENT_OBJ_ELLIPSIS:
            return om_const_ellipsis_obj;
        case OM_PERSISTENT_OBJ_TUPLE: {
            size_t n = read_uint(r);
            size_t cap = 0;
            om_obj_t *items = nullptr;
            // A count of 0 skips the loop and leaves items null. Each element is complete before
            // room is made for the next.
            for (size_t i = 0; i < n; i++) {
                items = static_cast<om_obj_t *>(grow(items, i, &cap, sizeof(om_obj_t)));
                items[i] = load_obj(r);
            }
            om_obj_t tuple = om_obj_new_tuple(n, items);
            m_free(items);
            return tuple;
        }
        case OM_PERSISTENT_OBJ_STR:
        case OM_PERSISTENT_OBJ_BYTES:
        case OM_PERSISTENT_OBJ_INT:
        case OM_PERSISTENT_OBJ_FLOAT:
        case OM_PERSISTENT_OBJ_COMPLEX: {
            size_t len;
            // Only str and bytes carry a zero byte in the file. This choice must agree with the
            // zero argument save_obj and write_number_text give to write_string, or the reader
            // loses its place.
            bool is_text = kind == OM_PERSISTENT_OBJ_STR || kind == OM_PERSISTENT_OBJ_BYTES;
            uint8_t *data = read_string(r, &len, is_text);
            const char *text = reinterpret_cast<const char *>(data);
            om_obj_t o;
            if (kind == OM_PERSISTENT_OBJ_STR) {
                if (!utf8_check(data, len)) {
                    raise_incompatible();
                }
                o = om_obj_new_str(text, len);
            } else if (kind == OM_PERSISTENT_OBJ_BYTES) {
                o = len == 0 ? om_const_empty_bytes_obj : om_obj_new_bytes(data, len);
            } else if (kind == OM_PERSISTENT_OBJ_INT) {
                // With base 10 fixed, prefixes are not recognised, so "0x10" fails at the x. The
                // null lexer makes bad text a ValueError. The parser picks small or big integer by
                // value, whatever form the writer had.
                o = om_parse_num_integer(text, len, 10, nullptr);
            } else {
                o = om_parse_num_decimal(text, len, kind == OM_PERSISTENT_OBJ_COMPLEX,
                                         kind == OM_PERSISTENT_OBJ_COMPLEX, nullptr);
            }
            m_free(data);
            return o;
        }
        default:
            // OM_PERSISTENT_OBJ_FUN_TABLE only means something to native code.
            raise_incompatible();
    }
}

// Works from the leaves up: the children are loaded and verified before the function that contains
// them, and all share the one constant table k.
static om_raw_code_t *load_raw_code(om_reader_t *r, const om_module_constants_t *k) {
    om_cstack_check();
    // A head of 84, for example, has kind bits 0, bit 2 set and 84 >> 3 = 10: ten bytes of
    // function data, then a child count and the children.
    size_t head = read_uint(r);
    if ((head & 3) != 0) {
        raise_incompatible();
    }
    size_t len = head >> 3;
    uint8_t *fun_data = read_block(r, len, 0);
    om_raw_code_t **children = nullptr;
    size_t n_children = 0;
    if (head & 4) {
        size_t n = read_uint(r);
        size_t cap = 0;
        for (; n_children < n; n_children++) {
            children = static_cast<om_raw_code_t **>(grow(children, n_children, &cap, sizeof(om_raw_code_t *)));
            children[n_children] = load_raw_code(r, k);
        }
        // Gives back the slack of the doubling, as this array lives on in the raw code: nine
        // children were given room for sixteen.
        if (n_children > 0 && cap != n_children) {
            children = static_cast<om_raw_code_t **>(m_realloc(children, n_children * sizeof(om_raw_code_t *)));
        }
    }
    // Must come before the signature is decoded, because om_bc_decode_signature is given no length
    // to stop at. The verifier also needs the child count and the constants, which is why both are
    // loaded by now.
    om_rom_error_text_t err = om_bc_verify_fun(fun_data, len, n_children, k);
    if (err != nullptr) {
        om_raise_ValueError(err);
    }
    // Decoding advances p, so fun_data keeps pointing at the start of the block for the raw code.
    const uint8_t *p = fun_data;
    om_bc_signature_t sig;
    om_bc_decode_signature(&p, &sig);
    om_raw_code_t *rc = om_emit_glue_new_raw_code();
    // The data block and the child array now belong to the raw code, which is why neither is freed
    // here.
    om_emit_glue_assign_bytecode(rc, fun_data, len, children, n_children, (uint16_t)sig.scope_flags);
    return rc;
}

// The tests run from the general to the particular, so the clearer messages appear only once the
// bytes before them have matched.
static void check_header(const uint8_t header[4]) {
    if (header[0] == OM_OMB_MAGIC_OTHER_FAMILY) {
        om_raise_ValueError(OM_ERROR_TEXT("this .omb file is for another interpreter; precompile it with kestrun-cross"));
    }
    if (header[0] != OM_OMB_MAGIC || header[1] != OM_OMB_VERSION) {
        raise_incompatible();
    }
    if (om_omb_feature_arch(header[2]) != 0) {
        if ((header[2] & 3) == OM_OMB_SUB_VERSION) {
            om_raise_ValueError(OM_ERROR_TEXT("native code in .omb file not supported"));
        }
        raise_incompatible();
    }
    // A producer with narrower small integers is accepted, a wider one is not: 31 passes, 32
    // fails.
    if ((header[2] & OM_OMB_FEATURE_RESERVED) != 0 || header[3] > OM_OMB_SMALL_INT_BITS) {
        raise_incompatible();
    }
}

void om_raw_code_load(om_reader_t *reader, om_compiled_module_t *cm) {
    load_t guard;
    guard.reader = reader;
    // Registered before the first read, so that an error in the header already closes the reader.
    // The guard lives in this frame and has to be popped before the function returns.
    nlr_push_jump_callback(&guard.node, close_reader);
    uint8_t header[4];
    for (uint8_t &b : header) {
        b = read_byte(reader);
    }
    check_header(header);
    size_t n_qstr = read_uint(reader);
    size_t n_obj = read_uint(reader);
    // Entry 0 names the source in every traceback.
    if (n_qstr == 0) {
        raise_incompatible();
    }
    size_t cap = 0;
    uint16_t *qstrs = nullptr;
    for (size_t i = 0; i < n_qstr; i++) {
        qstrs = static_cast<uint16_t *>(grow(qstrs, i, &cap, sizeof(uint16_t)));
        qstrs[i] = (uint16_t)load_qstr(reader);
    }
    // cap describes the array being grown, so it starts again at 0 with the new null array; a
    // leftover value would make grow return null as if there were room.
    cap = 0;
    om_obj_t *objs = nullptr;
    for (size_t i = 0; i < n_obj; i++) {
        objs = static_cast<om_obj_t *>(grow(objs, i, &cap, sizeof(om_obj_t)));
        objs[i] = load_obj(reader);
    }
    // A temporary view over the working arrays, enough for the verifier. The module's context is
    // not touched until every raw code has been accepted.
    om_module_constants_t k = {qstrs, objs, (uint32_t)n_qstr, (uint32_t)n_obj};
    om_raw_code_t *rc = load_raw_code(reader, &k);
    om_module_context_t *context = cm->context;
    om_module_context_alloc_tables(context, n_qstr, n_obj);
    std::memcpy(context->constants.qstr_table, qstrs, n_qstr * sizeof(uint16_t));
    // With no objects objs is still null, and memcpy must not be given a null pointer even for
    // zero bytes. The qstr table needs no such test, as it has at least one entry.
    if (n_obj > 0) {
        std::memcpy(context->constants.obj_table, objs, n_obj * sizeof(om_obj_t));
    }
    m_free(qstrs);
    m_free(objs);
    // The argument true runs close_reader now, as well as removing it from the callback chain.
    nlr_pop_jump_callback(true);
    cm->rc = rc;
}

void om_raw_code_load_mem(const uint8_t *buf, size_t len, om_compiled_module_t *cm) {
    om_reader_t reader;
    om_reader_new_mem(&reader, buf, len, 0);
    om_raw_code_load(&reader, cm);
}

// ---- Writing -------------------------------------------------------------------------

static void write_uint(vstr_t *out, size_t v) {
    uint8_t buf[OM_ENCODE_UINT_MAX_BYTES];
    size_t n = om_encode_uint(buf, (om_uint_t)v);
    vstr_add_strn(out, reinterpret_cast<const char *>(buf), n);
}

static void write_string(vstr_t *out, const char *data, size_t len, bool zero) {
    write_uint(out, len);
    vstr_add_strn(out, data, len);
    if (zero) {
        vstr_add_byte(out, 0);
    }
}

static void write_qstr(vstr_t *out, qstr q) {
    // Built-ins are written by number, 3 becoming 7. Other qstrs get their numbers at run time, so
    // only their text means the same in another run.
    if (q < OM_QSTRnumber_of_static) {
        write_uint(out, ((size_t)q << 1) | 1);
        return;
    }
    size_t len;
    const char *text = qstr_data(q, &len);
    write_uint(out, len << 1);
    vstr_add_strn(out, text, len);
    vstr_add_byte(out, 0);
}

// The object's repr as number text (a complex without its parentheses).
static void write_number_text(vstr_t *out, uint8_t kind, om_obj_t o) {
    vstr_t text;
    om_print_t print;
    vstr_init_print(&text, 16, &print);
    om_obj_print_helper(&print, o, PRINT_REPR);
    const char *s = text.buf;
    size_t len = text.len;
    // A complex such as (1+2j) is written as 1+2j. Moving the start by one and shortening the
    // length by two drops both parentheses without copying.
    if (len >= 2 && s[0] == '(' && s[len - 1] == ')') {
        s++;
        len -= 2;
    }
    vstr_add_byte(out, kind);
    write_string(out, s, len, false);
    // The number text has been appended to out by now; s points into this buffer and is not usable
    // afterwards.
    vstr_clear(&text);
}

// The type tests are for exact types, so an instance of a subclass ends in the ValueError. The
// singletons are matched by identity first, which keeps False and True apart from the integers.
static void save_obj(vstr_t *out, om_obj_t o) {
    om_cstack_check();
    if (o == om_const_none) {
        vstr_add_byte(out, OM_PERSISTENT_OBJ_NONE);
    } else if (o == om_const_false) {
        vstr_add_byte(out, OM_PERSISTENT_OBJ_FALSE);
    } else if (o == om_const_true) {
        vstr_add_byte(out, OM_PERSISTENT_OBJ_TRUE);
    } else if (o == om_const_ellipsis_obj) {
        vstr_add_byte(out, OM_PERSISTENT_OBJ_ELLIPSIS);
    } else if (om_obj_is_small_int(o) || om_obj_get_type(o) == &om_type_int) {
        write_number_text(out, OM_PERSISTENT_OBJ_INT, o);
    } else if (om_obj_is_float(o) || om_obj_get_type(o) == &om_type_float) {
        write_number_text(out, OM_PERSISTENT_OBJ_FLOAT, o);
    } else if (om_obj_get_type(o) == &om_type_complex_for_omb_) {
        write_number_text(out, OM_PERSISTENT_OBJ_COMPLEX, o);
    } else if (om_obj_is_qstr(o) || om_obj_get_type(o) == &om_type_str) {
        size_t len;
        const char *data = om_obj_str_get_data(o, &len);
        vstr_add_byte(out, OM_PERSISTENT_OBJ_STR);
        write_string(out, data, len, true);
    } else if (om_obj_get_type(o) == &om_type_bytes) {
        size_t len;
        const char *data = om_obj_str_get_data(o, &len);
        vstr_add_byte(out, OM_PERSISTENT_OBJ_BYTES);
        write_string(out, data, len, true);
    } else if (om_obj_get_type(o) == &om_type_tuple) {
        size_t n;
        om_obj_t *items;
        om_obj_get_array(o, &n, &items);
        vstr_add_byte(out, OM_PERSISTENT_OBJ_TUPLE);
        write_uint(out, n);
        for (size_t i = 0; i < n; i++) {
            save_obj(out, items[i]);
        }
    } else {
        om_raise_msg_varg(&om_type_ValueError, OM_ERROR_TEXT("can't save a constant of type '%q'"),
                          om_obj_get_type_qstr(o));
    }
}

static void save_raw_code(vstr_t *out, const om_raw_code_t *rc) {
    om_cstack_check();
    if (rc->kind != OM_CODE_BYTECODE) {
        om_raise_ValueError(OM_ERROR_TEXT("can only save bytecode"));
    }
    // The inverse of the split in load_raw_code: 20 bytes without children give 160. Bit 2 is set
    // only when a child count follows, so a childless function has no count at all.
    write_uint(out, ((size_t)rc->fun_data_len << 3) | (rc->n_children > 0 ? 4 : 0));
    vstr_add_strn(out, reinterpret_cast<const char *>(rc->fun_data), rc->fun_data_len);
    if (rc->n_children > 0) {
        write_uint(out, rc->n_children);
        for (size_t i = 0; i < rc->n_children; i++) {
            save_raw_code(out, rc->children[i]);
        }
    }
}

// The order of writing is the order om_raw_code_load reads in. An exception part way leaves the
// bytes appended so far in out.
void om_raw_code_save(const om_compiled_module_t *cm, vstr_t *out) {
    const om_module_constants_t *k = &cm->context->constants;
    vstr_add_byte(out, OM_OMB_MAGIC);
    vstr_add_byte(out, OM_OMB_VERSION);
    vstr_add_byte(out, OM_OMB_SUB_VERSION);   // no native architecture
    vstr_add_byte(out, OM_OMB_SMALL_INT_BITS);
    write_uint(out, k->n_qstr);
    write_uint(out, k->n_obj);
    // Table order must be kept, because the function data is copied unchanged and still refers to
    // constants by their place.
    for (size_t i = 0; i < k->n_qstr; i++) {
        write_qstr(out, k->qstr_table[i]);
    }
    for (size_t i = 0; i < k->n_obj; i++) {
        save_obj(out, k->obj_table[i]);
    }
    save_raw_code(out, cm->rc);
}
