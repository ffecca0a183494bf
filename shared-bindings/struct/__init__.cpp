// The struct module's Python face: argument checks, buffers and offsets, and
// the module table. The format walker and the cores are in
// shared-module/struct.
#include "shared-bindings/struct/__init__.h"

#include <cstring>

#include "py/objfun.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"

static const char *format_text(om_obj_t fmt, size_t *len) { return om_obj_str_get_data(fmt, len); }

static om_obj_t struct_calcsize(om_obj_t fmt_in) {
    size_t len;
    const char *fmt = format_text(fmt_in, &len);
    return om_obj_new_int_from_uint((om_uint_t)common_hal_struct_calcsize(fmt, len));
}
static OM_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// pack(fmt, *values): a zero-filled bytes of the format's size.
static om_obj_t struct_pack(size_t n_args, const om_obj_t *args) {
    size_t len;
    const char *fmt = format_text(args[0], &len);
    size_t size = common_hal_struct_calcsize(fmt, len);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    uint8_t *p = reinterpret_cast<uint8_t *>(vstr.buf);
    std::memset(p, 0, size);
    common_hal_struct_pack_into(fmt, len, p, p + size, n_args - 1, args + 1);
    return om_obj_new_bytes_from_vstr(&vstr);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// The area from offset to the end of a buffer of len bytes; a negative
// offset counts from the end. RuntimeError for an offset before the start
// or beyond the end.
static size_t area_start(om_int_t offset, size_t len) {
    if (offset < 0) {
        offset += (om_int_t)len;
        if (offset < 0) {
            om_raise_RuntimeError(OM_ERROR_TEXT("buffer too small"));
        }
    }
    if ((size_t)offset > len) {
        om_raise_RuntimeError(OM_ERROR_TEXT("buffer too small"));
    }
    return (size_t)offset;
}

// pack_into(fmt, buffer, offset, *values).
static om_obj_t struct_pack_into(size_t n_args, const om_obj_t *args) {
    size_t len;
    const char *fmt = format_text(args[0], &len);
    om_buffer_info_t info;
    om_get_buffer(args[1], &info, OM_BUFFER_WRITE | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t start = area_start(om_obj_get_int(args[2]), info.len);
    uint8_t *p = static_cast<uint8_t *>(info.buf);
    common_hal_struct_pack_into(fmt, len, p + start, p + info.len, n_args - 3, args + 3);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

// unpack(fmt, data): the whole buffer, which must have the format's size. A
// third argument is accepted and ignored.
static om_obj_t struct_unpack(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    size_t len;
    const char *fmt = format_text(args[0], &len);
    om_buffer_info_t info;
    om_get_buffer(args[1], &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    uint8_t *p = static_cast<uint8_t *>(info.buf);
    return common_hal_struct_unpack(fmt, len, p, p + info.len, true);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_obj, 2, 3, struct_unpack);

// unpack_from(fmt, buffer, offset=0): trailing bytes are ignored.
static om_obj_t struct_unpack_from(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const om_arg_t allowed[] = {
        {OM_QSTR_format, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_offset, OM_ARG_INT, {.u_int = 0}},
    };
    om_arg_val_t args[3];
    om_arg_parse_all(n_args, pos_args, kw_args, 3, allowed, args);
    size_t len;
    const char *fmt = format_text(args[ARG_format].u_obj, &len);
    om_buffer_info_t info;
    om_get_buffer(args[ARG_buffer].u_obj, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t start = area_start(args[ARG_offset].u_int, info.len);
    uint8_t *p = static_cast<uint8_t *>(info.buf);
    return common_hal_struct_unpack(fmt, len, p + start, p + info.len, false);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 2, struct_unpack_from);

static const om_rom_map_elem_t struct_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_struct)},
    {OM_ROM_QSTR(OM_QSTR_calcsize), OM_ROM_PTR(&struct_calcsize_obj)},
    {OM_ROM_QSTR(OM_QSTR_pack), OM_ROM_PTR(&struct_pack_obj)},
    {OM_ROM_QSTR(OM_QSTR_pack_into), OM_ROM_PTR(&struct_pack_into_obj)},
    {OM_ROM_QSTR(OM_QSTR_unpack), OM_ROM_PTR(&struct_unpack_obj)},
    {OM_ROM_QSTR(OM_QSTR_unpack_from), OM_ROM_PTR(&struct_unpack_from_obj)},
};
static OM_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

OM_DEFINE_CONST_MODULE(struct_module, struct_module_globals);
