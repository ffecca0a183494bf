// The zlib module's Python face: decompress(data, wbits=0[, bufsize]), all
// positional; the third argument is accepted and ignored.
#include "shared-bindings/zlib/__init__.h"

#include "py/objfun.h"
#include "py/runtime.h"

// Unpacks the Python arguments and passes the input's memory to the decompressor, whose result
// goes straight back to the script. Input may be of any type that offers a readable buffer; others
// raise before wbits is looked at.
static om_obj_t zlib_decompress(size_t n_args, const om_obj_t *args) {
    om_buffer_info_t info;
    om_get_buffer(args[0], &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    // Without a second argument wbits is 0, which selects the zlib format.
    om_int_t wbits = n_args > 1 ? om_obj_get_int(args[1]) : 0;
    return common_hal_zlib_decompress(static_cast<const uint8_t *>(info.buf), info.len, wbits);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zlib_decompress_obj, 1, 3, zlib_decompress);

static const om_rom_map_elem_t zlib_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_zlib)},
    {OM_ROM_QSTR(OM_QSTR_decompress), OM_ROM_PTR(&zlib_decompress_obj)},
};
static OM_DEFINE_CONST_DICT(zlib_module_globals, zlib_module_globals_table);

OM_DEFINE_CONST_MODULE(zlib_module, zlib_module_globals);
