// hashlib.Hash and the hashlib module: new(name, data=None) for "sha1" and
// "sha256"; update, digest (again and again, on a copy) and digest_size.
#include "shared-bindings/hashlib/Hash.h"

#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Gives Python a running hash object. hashlib_new allocates it, lets the common_hal layer select
// the algorithm and feeds any initial data; update and digest then work on that same object.
// Initial and later data both pass through feed, so they accept the same kinds of argument.
static hashlib_hash_obj_t *self_of(om_obj_t self_in) { return om_obj_to_ptr<hashlib_hash_obj_t>(self_in); }

static void feed(hashlib_hash_obj_t *self, om_obj_t data) {
    om_buffer_info_t info;
    // Accepts any object with a readable buffer. The second flag makes other objects raise, which
    // is why no result is tested before info is used.
    om_get_buffer(data, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    common_hal_hashlib_hash_update(self, static_cast<const uint8_t *>(info.buf), info.len);
}

static om_obj_t hashlib_hash_update(om_obj_t self_in, om_obj_t data) {
    feed(self_of(self_in), data);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hashlib_hash_update);

static om_obj_t hashlib_hash_digest(om_obj_t self_in) {
    hashlib_hash_obj_t *self = self_of(self_in);
    // Sized for the largest hash that PSA supports, so it fits either algorithm. Only the first
    // size bytes go into the result: 20 for SHA-1, 32 for SHA-256.
    uint8_t digest[PSA_HASH_MAX_SIZE];
    size_t size = common_hal_hashlib_hash_get_digest_size(self);
    common_hal_hashlib_hash_digest(self, digest, sizeof(digest));
    return om_obj_new_bytes(digest, size);
}
static OM_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hashlib_hash_digest);

static om_obj_t hashlib_hash_get_digest_size(om_obj_t self_in) {
    return om_obj_new_small_int(static_cast<om_int_t>(common_hal_hashlib_hash_get_digest_size(self_of(self_in))));
}
static OM_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_get_digest_size_obj, hashlib_hash_get_digest_size);
static OM_PROPERTY_GETTER(hashlib_hash_digest_size_obj, &hashlib_hash_get_digest_size_obj);

static const om_rom_map_elem_t hashlib_hash_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_digest_size), OM_ROM_PTR(&hashlib_hash_digest_size_obj)},
    {OM_ROM_QSTR(OM_QSTR_update), OM_ROM_PTR(&hashlib_hash_update_obj)},
    {OM_ROM_QSTR(OM_QSTR_digest), OM_ROM_PTR(&hashlib_hash_digest_obj)},
};
static OM_DEFINE_CONST_DICT(hashlib_hash_locals_dict, hashlib_hash_locals_dict_table);

// The accessor flag goes with the property in the locals dictionary: digest_size is read through
// its getter, not called as a method.
OM_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, OM_QSTR_Hash, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(locals_dict, &hashlib_hash_locals_dict));

// ---- The module ------------------------------------------------------------------------

static om_obj_t hashlib_new(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static const om_arg_t allowed[] = {
        {OM_QSTR_name, OM_ARG_OBJ | OM_ARG_REQUIRED, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_data, OM_ARG_OBJ, {.u_obj = om_const_none}},
    };
    om_arg_val_t args[2];
    om_arg_parse_all(n_args, pos_args, kw_args, 2, allowed, args);
    const char *algorithm = om_obj_str_get_str(args[ARG_name].u_obj);
    hashlib_hash_obj_t *self = om_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    // The object must exist first because the call fills it in place. For an unknown name the
    // raise abandons it, so Python never receives a hash without an algorithm.
    if (!common_hal_hashlib_new(self, algorithm)) {
        om_raise_ValueError(OM_ERROR_TEXT("Unsupported hash algorithm"));
    }
    // None means the same as leaving data out. Anything else is fed before the object is returned,
    // so new("sha1", b"ab") followed by update(b"c") gives the digest of b"abc".
    if (args[ARG_data].u_obj != om_const_none) {
        feed(self, args[ARG_data].u_obj);
    }
    return om_obj_from_ptr(self);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 1, hashlib_new);

static const om_rom_map_elem_t hashlib_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_hashlib)},
    {OM_ROM_QSTR(OM_QSTR_new), OM_ROM_PTR(&hashlib_new_obj)},
};
static OM_DEFINE_CONST_DICT(hashlib_module_globals, hashlib_module_globals_table);

OM_DEFINE_CONST_MODULE(hashlib_module, hashlib_module_globals);
