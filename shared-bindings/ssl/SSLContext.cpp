// ssl.SSLContext and the ssl module: argument checks over the
// common_hal_ssl_sslcontext_ operations.
#include "shared-bindings/ssl/SSLContext.h"

#include <cstring>

#include "py/misc.h"
#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/omhooks.h"
#include "py/runtime.h"
#include "shared-bindings/ssl/SSLSocket.h"

// Checks the Python arguments for TLS contexts and passes the results to the common_hal functions,
// which do the TLS work. A context is made by new_context, its trust, certificate and host name
// settings are then changed in place, and wrap_socket combines it with a socket into a TLS socket.
// Own certificates and keys are named by path and loaded through read_file, while trusted
// certificates arrive as a string. Argument errors are raised before the common_hal call, so a
// call refused here leaves the context as it was. The tables at the end bind the functions to
// their Python names.
static ssl_sslcontext_obj_t *self_of(om_obj_t self_in) { return om_obj_to_ptr<ssl_sslcontext_obj_t>(self_in); }

// SSLContext() and create_default_context() both end here, so they give the same defaults. The
// object is returned only after the construct call has finished, so Python does not get a
// half-built context.
static om_obj_t new_context(void) {
    ssl_sslcontext_obj_t *self = om_obj_malloc(ssl_sslcontext_obj_t, &ssl_sslcontext_type);
    common_hal_ssl_sslcontext_construct(self);
    return om_obj_from_ptr(self);
}

static om_obj_t ssl_sslcontext_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw,
                                        const om_obj_t *args) {
    (void)type;
    (void)args;
    // No positional argument is admitted, and args is not read, so nothing the caller passes can
    // change the defaults.
    om_arg_check_num_sig(n_args, n_kw, OM_OBJ_FUN_MAKE_SIG(0, 0, true));
    return new_context();
}

// load_verify_locations(cafile=None, capath=None, cadata=None)
static om_obj_t ssl_sslcontext_load_verify_locations(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_cafile, ARG_capath, ARG_cadata };
    static const om_arg_t allowed[] = {
        {OM_QSTR_cafile, OM_ARG_OBJ, {.u_obj = om_const_none}},
        {OM_QSTR_capath, OM_ARG_OBJ, {.u_obj = om_const_none}},
        {OM_QSTR_cadata, OM_ARG_OBJ, {.u_obj = om_const_none}},
    };
    // pos_args[0] is the context, so parsing starts one further on with one argument fewer. A call
    // with just cadata=pem arrives with n_args 1 and leaves 0 positional arguments to parse.
    ssl_sslcontext_obj_t *self = self_of(pos_args[0]);
    om_arg_val_t args[3];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, args);
    // cafile and capath are known to the parser only so that a value other than None gets an error
    // naming the argument instead of being dropped silently.
    if (args[ARG_cafile].u_obj != om_const_none) {
        om_raise_NotImplementedError_varg(OM_ERROR_TEXT("%q"), OM_QSTR_cafile);
    }
    if (args[ARG_capath].u_obj != om_const_none) {
        om_raise_NotImplementedError_varg(OM_ERROR_TEXT("%q"), OM_QSTR_capath);
    }
    om_obj_t cadata = args[ARG_cadata].u_obj;
    // The default None is not a str either, so leaving cadata out ends in this TypeError and the
    // argument is in effect required. A bytes object is refused too.
    if (!om_obj_is_str(cadata)) {
        om_raise_TypeError_varg(OM_ERROR_TEXT("%q must be of type %q, not %q"), OM_QSTR_cadata, OM_QSTR_str,
                                om_obj_get_type_qstr(cadata));
    }
    size_t len;
    const char *text = om_obj_str_get_data(cadata, &len);
    common_hal_ssl_sslcontext_load_verify_locations(self, text, len);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(ssl_sslcontext_load_verify_locations_obj, 1, ssl_sslcontext_load_verify_locations);

static om_obj_t ssl_sslcontext_set_default_verify_paths(om_obj_t self_in) {
    common_hal_ssl_sslcontext_set_default_verify_paths(self_of(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(ssl_sslcontext_set_default_verify_paths_obj, ssl_sslcontext_set_default_verify_paths);

// The whole file at path (opened "rb") with a NUL after it; buf->len counts
// the NUL. The contents never appear in a message.
static void read_file(om_obj_t path, om_buffer_info_t *buf) {
    // Using the built-in open means path follows the same rules as in Python code, and a file that
    // cannot be opened raises from here.
    om_obj_t open_args[2] = {path, om_obj_new_qstr(OM_QSTR_rb)};
    om_obj_t file = om_call_function_n_kw(om_obj_from_ptr(&om_builtin_open_obj), 2, 0, open_args);
    // Each om_load_method call fills this array with a method and its self, so it serves first for
    // read and then for close.
    om_obj_t dest[3];
    om_load_method(file, OM_QSTR_read, dest);
    om_obj_t data = om_call_method_n_kw(0, 0, dest);
    om_load_method(file, OM_QSTR_close, dest);
    om_call_method_n_kw(0, 0, dest);
    om_buffer_info_t info;
    // A read result that offers no buffer raises here, before the copy is allocated.
    om_get_buffer(data, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    // The extra byte holds the NUL that mbedTLS needs to accept PEM text and expects to be
    // counted. A file of 100 bytes gives an allocation of 101, the NUL at index 100 and a len of
    // 101; an empty file gives a lone NUL and a len of 1.
    uint8_t *copy = static_cast<uint8_t *>(m_malloc(info.len + 1));
    memcpy(copy, info.buf, info.len);
    copy[info.len] = 0;
    // The result points at the copy, so it does not depend on the object that read returned
    // staying alive.
    buf->buf = copy;
    buf->len = info.len + 1;
    buf->typecode = 'B';
}

// load_cert_chain(certfile, keyfile=None): without keyfile the key is in certfile.
static om_obj_t ssl_sslcontext_load_cert_chain(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_certfile, ARG_keyfile };
    static const om_arg_t allowed[] = {
        {OM_QSTR_certfile, OM_ARG_OBJ | OM_ARG_REQUIRED, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_keyfile, OM_ARG_OBJ, {.u_obj = om_const_none}},
    };
    ssl_sslcontext_obj_t *self = self_of(pos_args[0]);
    om_arg_val_t args[2];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed, args);
    om_buffer_info_t cert_buf, key_buf;
    // All reading is done before the context is touched, so a failure on either file leaves its
    // earlier certificate and key in place.
    read_file(args[ARG_certfile].u_obj, &cert_buf);
    if (args[ARG_keyfile].u_obj == om_const_none) {
        // This copies the pointer and length, not the contents: both buffers share one allocation,
        // and the file is read once.
        key_buf = cert_buf;
    } else {
        read_file(args[ARG_keyfile].u_obj, &key_buf);
    }
    common_hal_ssl_sslcontext_load_cert_chain(self, &cert_buf, &key_buf);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(ssl_sslcontext_load_cert_chain_obj, 1, ssl_sslcontext_load_cert_chain);

// check_hostname
static om_obj_t ssl_sslcontext_get_check_hostname(om_obj_t self_in) {
    return om_obj_new_bool(common_hal_ssl_sslcontext_get_check_hostname(self_of(self_in)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(ssl_sslcontext_get_check_hostname_obj, ssl_sslcontext_get_check_hostname);

static om_obj_t ssl_sslcontext_set_check_hostname(om_obj_t self_in, om_obj_t value) {
    // The value is taken by truthiness, so 0, None or an empty string turns the check off and no
    // type error is raised for other objects.
    common_hal_ssl_sslcontext_set_check_hostname(self_of(self_in), om_obj_is_true(value));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(ssl_sslcontext_set_check_hostname_obj, ssl_sslcontext_set_check_hostname);
static OM_PROPERTY_GETSET(ssl_sslcontext_check_hostname_obj, &ssl_sslcontext_get_check_hostname_obj,
                          &ssl_sslcontext_set_check_hostname_obj);

// wrap_socket(sock, *, server_side=False, server_hostname=None)
static om_obj_t ssl_sslcontext_wrap_socket(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_sock, ARG_server_side, ARG_server_hostname };
    static const om_arg_t allowed[] = {
        {OM_QSTR_sock, OM_ARG_OBJ | OM_ARG_REQUIRED, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_server_side, OM_ARG_KW_ONLY | OM_ARG_BOOL, {.u_bool = false}},
        {OM_QSTR_server_hostname, OM_ARG_KW_ONLY | OM_ARG_OBJ, {.u_obj = om_const_none}},
    };
    ssl_sslcontext_obj_t *self = self_of(pos_args[0]);
    om_arg_val_t args[3];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, args);
    bool server_side = args[ARG_server_side].u_bool;
    // Null stands for "no host name given" in both checks below and in the common_hal call.
    const char *hostname = nullptr;
    if (args[ARG_server_hostname].u_obj != om_const_none) {
        hostname = om_obj_str_get_str(args[ARG_server_hostname].u_obj);
    }
    // The name is what a client expects of its peer, so it has no meaning on the server side.
    if (server_side && hostname != nullptr) {
        om_raise_ValueError(OM_ERROR_TEXT("Server side context cannot have hostname"));
    }
    // With the check on, a client needs a name to compare with the certificate. wrap_socket(s)
    // therefore fails on a new context, but passes with a null name once check_hostname is False.
    // A server skips this test whatever the setting.
    if (!server_side && hostname == nullptr && self->check_name) {
        om_raise_ValueError(OM_ERROR_TEXT("check_hostname requires server_hostname"));
    }
    return common_hal_ssl_sslcontext_wrap_socket(self, args[ARG_sock].u_obj, server_side, hostname);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(ssl_sslcontext_wrap_socket_obj, 1, ssl_sslcontext_wrap_socket);

static const om_rom_map_elem_t ssl_sslcontext_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_load_cert_chain), OM_ROM_PTR(&ssl_sslcontext_load_cert_chain_obj)},
    {OM_ROM_QSTR(OM_QSTR_load_verify_locations), OM_ROM_PTR(&ssl_sslcontext_load_verify_locations_obj)},
    {OM_ROM_QSTR(OM_QSTR_set_default_verify_paths), OM_ROM_PTR(&ssl_sslcontext_set_default_verify_paths_obj)},
    {OM_ROM_QSTR(OM_QSTR_check_hostname), OM_ROM_PTR(&ssl_sslcontext_check_hostname_obj)},
    {OM_ROM_QSTR(OM_QSTR_wrap_socket), OM_ROM_PTR(&ssl_sslcontext_wrap_socket_obj)},
};
static OM_DEFINE_CONST_DICT(ssl_sslcontext_locals_dict, ssl_sslcontext_locals_dict_table);

// The accessor flag goes with check_hostname, the one property in the locals table; the other
// entries are plain functions.
OM_DEFINE_CONST_OBJ_TYPE(ssl_sslcontext_type, OM_QSTR_SSLContext, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(make_new, ssl_sslcontext_make_new),
                         OM_SLOT(locals_dict, &ssl_sslcontext_locals_dict));

// ---- The module ------------------------------------------------------------------------

static om_obj_t ssl_create_default_context(void) { return new_context(); }
static OM_DEFINE_CONST_FUN_OBJ_0(ssl_create_default_context_obj, ssl_create_default_context);

// SSLSocket is not listed, so Python code meets that type only through the sockets a context or an
// accept returns.
static const om_rom_map_elem_t ssl_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_ssl)},
    {OM_ROM_QSTR(OM_QSTR_create_default_context), OM_ROM_PTR(&ssl_create_default_context_obj)},
    {OM_ROM_QSTR(OM_QSTR_SSLContext), OM_ROM_PTR(&ssl_sslcontext_type)},
};
static OM_DEFINE_CONST_DICT(ssl_module_globals, ssl_module_globals_table);

OM_DEFINE_CONST_MODULE(ssl_module, ssl_module_globals);
