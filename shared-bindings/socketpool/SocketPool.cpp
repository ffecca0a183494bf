// socketpool.SocketPool: socket creation, name resolution and the module's
// constants (the module's own numbers; the port translates them).
#include "shared-bindings/socketpool/SocketPool.h"

#include <cstdio>
#include <cstring>

#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "shared-bindings/wifi/__init__.h"

OM_DEFINE_CONST_OBJ_TYPE(socketpool_gaierror_type, OM_QSTR_gaierror, OM_TYPE_FLAG_NONE,
                         OM_SLOT(make_new, om_obj_exception_make_new), OM_SLOT(print, om_obj_exception_print),
                         OM_SLOT(attr, om_obj_exception_attr),
                         OM_SLOT(parent, static_cast<const void *>(&om_type_OSError)));

void socketpool_raise_errno(int err) {
    om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    om_raise_OSError(-err);
}

void socketpool_raise_gaierror_noname(void) {
    const compressed_string *msg = OM_ERROR_TEXT("Name or service not known");
    char text[64];
    om_obj_t args[2] = {om_obj_new_small_int(-2), decompress_length(msg) <= sizeof(text)
                                                      ? om_obj_new_str_from_cstr(decompress(msg, text))
                                                      : om_const_none};
    om_raise_obj(om_obj_new_exception_args(&socketpool_gaierror_type, 2, args));
}

void socketpool_resolve_host_or_throw(int type, om_obj_t host_in, socketpool_addr_t *out) {
    size_t len;
    const char *host = om_obj_str_get_data(host_in, &len);
    uint16_t port = out->port;
    if (len == 0) {
        *out = {{0, 0, 0, 0}, port};
        return;
    }
    if (len == 11 && memcmp(host, "<broadcast>", 11) == 0) {
        *out = {{255, 255, 255, 255}, port};
        return;
    }
    if (socketpool_resolve_host(type, om_obj_str_get_str(host_in), out) != 0) {
        socketpool_raise_gaierror_noname();
    }
}

om_obj_t socketpool_addr_tuple(const socketpool_addr_t *addr) {
    char text[16];
    int n = snprintf(text, sizeof(text), "%u.%u.%u.%u", addr->ip[0], addr->ip[1], addr->ip[2], addr->ip[3]);
    om_obj_t items[2] = {om_obj_new_str(text, (size_t)n), om_obj_new_small_int(addr->port)};
    return om_obj_new_tuple(2, items);
}

static om_obj_t socketpool_socketpool_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw,
                                               const om_obj_t *args) {
    om_arg_check_num_sig(n_args, n_kw, OM_OBJ_FUN_MAKE_SIG(1, 1, false));
    if (args[0] != om_obj_from_ptr(&common_hal_wifi_radio_obj)) {
        om_raise_ValueError(OM_ERROR_TEXT("SocketPool can only be used with wifi.radio"));
    }
    socketpool_socketpool_obj_t *self = om_obj_malloc(socketpool_socketpool_obj_t, type);
    return om_obj_from_ptr(self);
}

static om_obj_t socketpool_socketpool_socket(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_family, ARG_type, ARG_proto };
    static const om_arg_t allowed[] = {
        {OM_QSTR_family, OM_ARG_INT, {.u_int = 2}},
        {OM_QSTR_type, OM_ARG_INT, {.u_int = 1}},
        {OM_QSTR_proto, OM_ARG_INT, {.u_int = 0}},
    };
    om_arg_val_t args[3];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, args);
    if (args[ARG_family].u_int != 2) {
        om_raise_NotImplementedError(OM_ERROR_TEXT("Only IPv4 sockets supported"));
    }
    socketpool_socket_obj_t *sock = om_obj_malloc_with_finaliser(socketpool_socket_obj_t, &socketpool_socket_type);
    sock->num = -1;
    sock->connected = false;
    sock->ssl_socket = OM_OBJ_NULL;
    if (!socketpool_socket(om_obj_to_ptr<socketpool_socketpool_obj_t>(pos_args[0]), (int)args[ARG_family].u_int,
                           (int)args[ARG_type].u_int, (int)args[ARG_proto].u_int, sock)) {
        om_raise_RuntimeError(OM_ERROR_TEXT("Out of sockets"));
    }
    return om_obj_from_ptr(sock);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(socketpool_socketpool_socket_obj, 1, socketpool_socketpool_socket);

static om_obj_t socketpool_socketpool_getaddrinfo(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_host, ARG_port, ARG_family, ARG_type, ARG_proto, ARG_flags };
    static const om_arg_t allowed[] = {
        {OM_QSTR_host, OM_ARG_OBJ | OM_ARG_REQUIRED, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_port, OM_ARG_INT | OM_ARG_REQUIRED, {.u_int = 0}},
        {OM_QSTR_family, OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_type, OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_proto, OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_flags, OM_ARG_INT, {.u_int = 0}},
    };
    om_arg_val_t args[6];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, allowed, args);
    if (!om_obj_is_str(args[ARG_host].u_obj)) {
        om_raise_TypeError_varg(OM_ERROR_TEXT("%q must be of type %q, not %q"), OM_QSTR_host, OM_QSTR_str,
                                om_obj_get_type_qstr(args[ARG_host].u_obj));
    }
    constexpr int MAX_ANSWERS = 16;
    socketpool_addrinfo_t answers[MAX_ANSWERS];
    int n = common_hal_socketpool_getaddrinfo(
        om_obj_str_get_str(args[ARG_host].u_obj), (int)args[ARG_port].u_int, (int)args[ARG_family].u_int,
        (int)args[ARG_type].u_int, (int)args[ARG_proto].u_int, (int)args[ARG_flags].u_int, answers, MAX_ANSWERS);
    if (n <= 0) {
        socketpool_raise_gaierror_noname();
    }
    om_obj_t list = om_obj_new_list(0, nullptr);
    for (int i = 0; i < n; i++) {
        const socketpool_addrinfo_t *a = &answers[i];
        om_obj_t canon = a->canonname[0] != '\0' ? om_obj_new_str(a->canonname, strlen(a->canonname)) : om_const_none;
        om_obj_t items[5] = {om_obj_new_small_int(a->family), om_obj_new_small_int(a->type),
                             om_obj_new_small_int(a->proto), canon, socketpool_addr_tuple(&a->addr)};
        om_obj_list_append(list, om_obj_new_tuple(5, items));
    }
    return list;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(socketpool_socketpool_getaddrinfo_obj, 1, socketpool_socketpool_getaddrinfo);

// clang-format off
static const om_rom_map_elem_t socketpool_socketpool_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_socket), OM_ROM_PTR(&socketpool_socketpool_socket_obj)},
    {OM_ROM_QSTR(OM_QSTR_getaddrinfo), OM_ROM_PTR(&socketpool_socketpool_getaddrinfo_obj)},
    {OM_ROM_QSTR(OM_QSTR_gaierror), OM_ROM_PTR(&socketpool_gaierror_type)},
    {OM_ROM_QSTR(OM_QSTR_AF_INET), OM_ROM_INT(2)},
    {OM_ROM_QSTR(OM_QSTR_AF_INET6), OM_ROM_INT(10)},
    {OM_ROM_QSTR(OM_QSTR_SOCK_STREAM), OM_ROM_INT(1)},
    {OM_ROM_QSTR(OM_QSTR_SOCK_DGRAM), OM_ROM_INT(2)},
    {OM_ROM_QSTR(OM_QSTR_SOCK_RAW), OM_ROM_INT(3)},
    {OM_ROM_QSTR(OM_QSTR_SOL_SOCKET), OM_ROM_INT(0xFFF)},
    {OM_ROM_QSTR(OM_QSTR_SO_REUSEADDR), OM_ROM_INT(4)},
    {OM_ROM_QSTR(OM_QSTR_TCP_NODELAY), OM_ROM_INT(1)},
    {OM_ROM_QSTR(OM_QSTR_IPPROTO_IP), OM_ROM_INT(0)},
    {OM_ROM_QSTR(OM_QSTR_IPPROTO_ICMP), OM_ROM_INT(1)},
    {OM_ROM_QSTR(OM_QSTR_IPPROTO_TCP), OM_ROM_INT(6)},
    {OM_ROM_QSTR(OM_QSTR_IPPROTO_UDP), OM_ROM_INT(17)},
    {OM_ROM_QSTR(OM_QSTR_IPPROTO_IPV6), OM_ROM_INT(41)},
    {OM_ROM_QSTR(OM_QSTR_IPPROTO_RAW), OM_ROM_INT(255)},
    {OM_ROM_QSTR(OM_QSTR_IP_MULTICAST_TTL), OM_ROM_INT(5)},
    {OM_ROM_QSTR(OM_QSTR_EAI_NONAME), OM_ROM_INT(-2)},
};
// clang-format on
static OM_DEFINE_CONST_DICT(socketpool_socketpool_locals_dict, socketpool_socketpool_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(socketpool_socketpool_type, OM_QSTR_SocketPool, OM_TYPE_FLAG_NONE,
                         OM_SLOT(make_new, socketpool_socketpool_make_new),
                         OM_SLOT(locals_dict, &socketpool_socketpool_locals_dict));
