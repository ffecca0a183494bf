// aesio.AES and the aesio module: argument and length checks over the
// common_hal_aesio_aes_ operations. No message names or shows key bytes.
#include "shared-bindings/aesio/aes.h"

#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Checks what a script passes to an AES object, then hands raw pointers and lengths to the
// common_hal_aesio_aes_ functions, which do the cipher work. Construction and rekey share the key
// and IV checks, while encryption and decryption share one buffer check that depends on the mode
// currently stored in the object. The checks report failure by raising, so the calls that follow
// them run only on arguments that passed. The tables at the end expose these functions, the mode
// property and the module's constants to scripts.
static aesio_aes_obj_t *self_of(om_obj_t self_in) { return om_obj_to_ptr<aesio_aes_obj_t>(self_in); }

// The key's buffer: 16, 24 or 32 readable bytes.
static void validate_key(om_obj_t key_obj, om_buffer_info_t *key) {
    // With the raise flag an object without a readable buffer ends the call here, so key->len is
    // valid below. key->buf points at the caller's own bytes; nothing is copied in this function.
    om_get_buffer(key_obj, key, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    if (key->len != 16 && key->len != 24 && key->len != 32) {
        om_raise_ValueError(OM_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
}

// The IV's 16 bytes, or null when iv_obj offers no buffer (None or absent).
static const uint8_t *validate_iv(om_obj_t iv_obj) {
    om_buffer_info_t iv;
    // Without the raise flag om_get_buffer reports an unsupported object by returning false, which
    // is how None becomes a null IV instead of an error.
    if (iv_obj == OM_OBJ_NULL || !om_get_buffer(iv_obj, &iv, OM_BUFFER_READ)) {
        return nullptr;
    }
    if (iv.len != AES_BLOCK_LEN) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q must be %d bytes long"), OM_QSTR_IV, AES_BLOCK_LEN);
    }
    // The local iv is only a descriptor. The pointer returned is to the caller's bytes, so it
    // outlives this function.
    return static_cast<const uint8_t *>(iv.buf);
}

static int validate_mode(om_int_t mode) {
    // The test runs on the full om_int_t, before the cast to int, so a large value cannot be
    // narrowed into a valid mode number.
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        om_raise_NotImplementedError(OM_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return static_cast<int>(mode);
}

// AES(key, mode=MODE_ECB, IV=None, counter=None, segment_size=8); the
// segment size belongs to modes this board lacks and is ignored.
static om_obj_t aesio_aes_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *all_args) {
    (void)type;
    // These names index args, so their order must follow the rows of allowed, and the 5 used for
    // args and the parser must match the number of rows.
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static const om_arg_t allowed[] = {
        {OM_QSTR_key, OM_ARG_OBJ | OM_ARG_REQUIRED, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_mode, OM_ARG_INT, {.u_int = AES_MODE_ECB}},
        {OM_QSTR_IV, OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_counter, OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_segment_size, OM_ARG_INT, {.u_int = 8}},
    };
    om_arg_val_t args[5];
    om_arg_parse_all_kw_array(n_args, n_kw, all_args, 5, allowed, args);
    om_buffer_info_t key;
    validate_key(args[ARG_key].u_obj, &key);
    int mode = validate_mode(args[ARG_mode].u_int);
    const uint8_t *iv = validate_iv(args[ARG_IV].u_obj);
    // Allocation waits until key, mode and IV have passed, so a rejected argument leaves no
    // half-built object.
    aesio_aes_obj_t *self = om_obj_malloc(aesio_aes_obj_t, &aesio_aes_type);
    // An omitted counter arrives as OM_OBJ_NULL and is turned into None, so the constructor is
    // given a real object either way.
    om_obj_t counter = args[ARG_counter].u_obj == OM_OBJ_NULL ? om_const_none : args[ARG_counter].u_obj;
    common_hal_aesio_aes_construct(self, static_cast<const uint8_t *>(key.buf), key.len, iv, mode, counter);
    return om_obj_from_ptr(self);
}

// rekey(key, IV=None)
static om_obj_t aesio_aes_rekey(size_t n_args, const om_obj_t *args) {
    aesio_aes_obj_t *self = self_of(args[0]);
    om_buffer_info_t key;
    validate_key(args[1], &key);
    // args[2] exists only when the caller gave an IV; the count includes self, hence 2 to 3 in the
    // definition below.
    const uint8_t *iv = validate_iv(n_args > 2 ? args[2] : OM_OBJ_NULL);
    common_hal_aesio_aes_rekey(self, static_cast<const uint8_t *>(key.buf), key.len, iv);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(aesio_aes_rekey_obj, 2, 3, aesio_aes_rekey);

// The buffers of encrypt_into and decrypt_into, with the mode's length rule.
static void validate_buffers(aesio_aes_obj_t *self, om_obj_t src_obj, om_obj_t dest_obj, om_buffer_info_t *src,
                             om_buffer_info_t *dest) {
    om_get_buffer(src_obj, src, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    om_get_buffer(dest_obj, dest, OM_BUFFER_WRITE | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    // Equal lengths are settled first, so the mode checks need only look at src and a single
    // length can be passed on.
    if (src->len != dest->len) {
        om_raise_ValueError(OM_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    // ECB takes exactly one block per call: 16 bytes pass, while 0 or 32 raise.
    if (self->mode == AES_MODE_ECB && src->len != AES_BLOCK_LEN) {
        om_raise_ValueError(OM_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
    }
    // CBC takes whole blocks: 32 bytes pass, 20 leave a remainder of 4 and raise, and an empty
    // buffer passes because 0 % 16 is 0. CTR matches neither test, so its length is not
    // restricted.
    if (self->mode == AES_MODE_CBC && src->len % AES_BLOCK_LEN != 0) {
        om_raise_ValueError(OM_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
    }
}

static om_obj_t aesio_aes_encrypt_into(om_obj_t self_in, om_obj_t src_obj, om_obj_t dest_obj) {
    aesio_aes_obj_t *self = self_of(self_in);
    om_buffer_info_t src, dest;
    validate_buffers(self, src_obj, dest_obj, &src, &dest);
    common_hal_aesio_aes_encrypt(self, static_cast<const uint8_t *>(src.buf), static_cast<uint8_t *>(dest.buf),
                                 src.len);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_3(aesio_aes_encrypt_into_obj, aesio_aes_encrypt_into);

static om_obj_t aesio_aes_decrypt_into(om_obj_t self_in, om_obj_t src_obj, om_obj_t dest_obj) {
    aesio_aes_obj_t *self = self_of(self_in);
    om_buffer_info_t src, dest;
    validate_buffers(self, src_obj, dest_obj, &src, &dest);
    common_hal_aesio_aes_decrypt(self, static_cast<const uint8_t *>(src.buf), static_cast<uint8_t *>(dest.buf),
                                 src.len);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_3(aesio_aes_decrypt_into_obj, aesio_aes_decrypt_into);

// mode
static om_obj_t aesio_aes_get_mode(om_obj_t self_in) { return om_obj_new_small_int(self_of(self_in)->mode); }
static OM_DEFINE_CONST_FUN_OBJ_1(aesio_aes_get_mode_obj, aesio_aes_get_mode);

static om_obj_t aesio_aes_set_mode(om_obj_t self_in, om_obj_t mode) {
    // The value is converted and checked before the object is touched, so a bad mode leaves the
    // old one in place. The next validate_buffers call applies the new mode's length rule.
    common_hal_aesio_aes_set_mode(self_of(self_in), validate_mode(om_obj_get_int(mode)));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(aesio_aes_set_mode_obj, aesio_aes_set_mode);
static OM_PROPERTY_GETSET(aesio_aes_mode_obj, &aesio_aes_get_mode_obj, &aesio_aes_set_mode_obj);

static const om_rom_map_elem_t aesio_aes_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_rekey), OM_ROM_PTR(&aesio_aes_rekey_obj)},
    {OM_ROM_QSTR(OM_QSTR_mode), OM_ROM_PTR(&aesio_aes_mode_obj)},
    {OM_ROM_QSTR(OM_QSTR_encrypt_into), OM_ROM_PTR(&aesio_aes_encrypt_into_obj)},
    {OM_ROM_QSTR(OM_QSTR_decrypt_into), OM_ROM_PTR(&aesio_aes_decrypt_into_obj)},
};
static OM_DEFINE_CONST_DICT(aesio_aes_locals_dict, aesio_aes_locals_dict_table);

// The accessor flag goes with the mode entry of the locals table, which is a property with a
// getter and setter rather than a plain method.
OM_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, OM_QSTR_AES, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS, OM_SLOT(make_new, aesio_aes_make_new),
                         OM_SLOT(locals_dict, &aesio_aes_locals_dict));

// ---- The module ------------------------------------------------------------------------

struct aesio_key_sizes_t {
    om_obj_base_t base;
    size_t len;
    om_obj_t items[3];
};
// A constant tuple built by hand: its base names om_type_tuple, so the struct's fields must keep
// the layout the runtime expects of a tuple, and len must equal the number of items. The sizes
// repeat those accepted by validate_key and must change with them.
static const aesio_key_sizes_t aesio_key_size_obj = {
    {&om_type_tuple}, 3, {om_obj_new_small_int(16), om_obj_new_small_int(24), om_obj_new_small_int(32)}};

// The mode entries use the same constants that validate_mode tests, so the values a script reads
// here are accepted by the constructor and the mode setter.
static const om_rom_map_elem_t aesio_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_aesio)},
    {OM_ROM_QSTR(OM_QSTR_AES), OM_ROM_PTR(&aesio_aes_type)},
    {OM_ROM_QSTR(OM_QSTR_MODE_ECB), OM_ROM_INT(AES_MODE_ECB)},
    {OM_ROM_QSTR(OM_QSTR_MODE_CBC), OM_ROM_INT(AES_MODE_CBC)},
    {OM_ROM_QSTR(OM_QSTR_MODE_CTR), OM_ROM_INT(AES_MODE_CTR)},
    {OM_ROM_QSTR(OM_QSTR_block_size), OM_ROM_INT(AES_BLOCK_LEN)},
    {OM_ROM_QSTR(OM_QSTR_key_size), OM_ROM_PTR(&aesio_key_size_obj)},
};
static OM_DEFINE_CONST_DICT(aesio_module_globals, aesio_module_globals_table);

OM_DEFINE_CONST_MODULE(aesio_module, aesio_module_globals);
