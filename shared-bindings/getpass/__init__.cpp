// The getpass module's Python face: getpass(prompt=None, stream=None). The
// prompt goes to the console, or to the stream when one is given; the
// reading is in shared-module/getpass.
#include "shared-bindings/getpass/__init__.h"

#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/shared/serial.h"

// Writes a prompt, then returns whatever common_hal_getpass_read gives. Both arguments are
// optional, and None selects the built-in prompt or the console.
static om_obj_t getpass_getpass(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream };
    static const om_arg_t allowed[] = {
        {OM_QSTR_prompt, OM_ARG_OBJ, {.u_obj = om_const_none}},
        {OM_QSTR_stream, OM_ARG_OBJ, {.u_obj = om_const_none}},
    };
    om_arg_val_t args[2];
    om_arg_parse_all(n_args, pos_args, kw_args, 2, allowed, args);
    const char *prompt = "Password: ";
    // Length of the default text without its terminating NUL: eight letters, a colon and a space.
    // Both output paths are given len, so it has to change together with the text.
    size_t len = 10;
    if (args[ARG_prompt].u_obj != om_const_none) {
        prompt = om_obj_str_get_data(args[ARG_prompt].u_obj, &len);
    }
    om_obj_t stream = args[ARG_stream].u_obj;
    if (stream == om_const_none) {
        om_hal_stdout_tx_strn(prompt, len);
    } else {
        // The check stands before the write and the read, so when it raises, no typed input has
        // been consumed.
        om_get_stream_raise(stream, OM_STREAM_OP_WRITE);
        om_stream_write(stream, prompt, len, OM_STREAM_RW_WRITE);
    }
    // Takes no stream: input comes from the console even when the prompt went elsewhere.
    return common_hal_getpass_read();
}
static OM_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

static const om_rom_map_elem_t getpass_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_getpass)},
    {OM_ROM_QSTR(OM_QSTR_getpass), OM_ROM_PTR(&getpass_getpass_obj)},
};
static OM_DEFINE_CONST_DICT(getpass_module_globals, getpass_module_globals_table);

OM_DEFINE_CONST_MODULE(getpass_module, getpass_module_globals);
