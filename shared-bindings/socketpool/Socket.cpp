// socketpool.Socket: argument checks, timeouts and the stream protocol over
// the port's socket operations (common-hal/socketpool/Socket.h).
#include <cstring>

#include "py/moderrno.h"
#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/stream.h"
#include "shared-bindings/socketpool/SocketPool.h"
#include "supervisor/shared/background_callback.h"

static socketpool_socket_obj_t *self_of(om_obj_t self_in) { return om_obj_to_ptr<socketpool_socket_obj_t>(self_in); }

// (host, port) with a port >= 0: the port, host in *host.
static uint16_t address_of(om_obj_t addr_in, om_obj_t *host) {
    om_obj_t *items;
    om_obj_get_array_fixed_n(addr_in, 2, &items);
    om_int_t port = om_obj_get_int(items[1]);
    if (port < 0) {
        om_raise_ValueError(OM_ERROR_TEXT("port must be >= 0"));
    }
    if (!om_obj_is_str(items[0])) {
        om_raise_TypeError_varg(OM_ERROR_TEXT("%q must be of type %q, not %q"), OM_QSTR_host, OM_QSTR_str,
                                om_obj_get_type_qstr(items[0]));
    }
    *host = items[0];
    return (uint16_t)port;
}

static void resolve(socketpool_socket_obj_t *self, om_obj_t addr_in, socketpool_addr_t *out) {
    om_obj_t host;
    out->port = address_of(addr_in, &host);
    socketpool_resolve_host_or_throw(self->type, host, out);
}

static void check_open(socketpool_socket_obj_t *self) {
    if (self->num < 0) {
        om_raise_OSError(OM_EBADF);
    }
}

static om_obj_t socketpool_socket_close_(om_obj_t self_in) {
    socketpool_socket_close(self_of(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(socketpool_socket_close_obj, socketpool_socket_close_);

static om_obj_t socketpool_socket___enter__(om_obj_t self_in) { return self_in; }
static OM_DEFINE_CONST_FUN_OBJ_1(socketpool_socket___enter___obj, socketpool_socket___enter__);

static om_obj_t socketpool_socket___exit__(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    socketpool_socket_close(self_of(args[0]));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(socketpool_socket___exit___obj, 4, 4, socketpool_socket___exit__);

static om_obj_t socketpool_socket_accept_(om_obj_t self_in) {
    socketpool_socket_obj_t *self = self_of(self_in);
    socketpool_socket_obj_t *sock = om_obj_malloc_with_finaliser(socketpool_socket_obj_t, &socketpool_socket_type);
    sock->num = -1;
    sock->connected = false;
    sock->ssl_socket = OM_OBJ_NULL;
    sock->timeout_ms = SOCKETPOOL_NONBLOCKING;
    socketpool_addr_t peer;
    int rc = socketpool_socket_accept(self, &peer, sock);
    if (rc < 0) {
        socketpool_raise_errno(rc);
    }
    om_obj_t items[2] = {om_obj_from_ptr(sock), socketpool_addr_tuple(&peer)};
    return om_obj_new_tuple(2, items);
}
static OM_DEFINE_CONST_FUN_OBJ_1(socketpool_socket_accept_obj, socketpool_socket_accept_);

static om_obj_t socketpool_socket_bind_(om_obj_t self_in, om_obj_t addr_in) {
    socketpool_socket_obj_t *self = self_of(self_in);
    socketpool_addr_t addr;
    resolve(self, addr_in, &addr);
    int rc = common_hal_socketpool_socket_bind(self, &addr);
    if (rc < 0) {
        socketpool_raise_errno(rc);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(socketpool_socket_bind_obj, socketpool_socket_bind_);

static om_obj_t socketpool_socket_connect_(om_obj_t self_in, om_obj_t addr_in) {
    socketpool_socket_obj_t *self = self_of(self_in);
    socketpool_addr_t addr;
    resolve(self, addr_in, &addr);
    int rc = common_hal_socketpool_socket_connect(self, &addr);
    if (rc < 0) {
        socketpool_raise_errno(rc);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(socketpool_socket_connect_obj, socketpool_socket_connect_);

static om_obj_t socketpool_socket_listen_(om_obj_t self_in, om_obj_t backlog) {
    int rc = common_hal_socketpool_socket_listen(self_of(self_in), (int)om_obj_get_int(backlog));
    if (rc < 0) {
        socketpool_raise_errno(rc);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(socketpool_socket_listen_obj, socketpool_socket_listen_);

static om_obj_t socketpool_socket_recvfrom_into_(om_obj_t self_in, om_obj_t buf_in) {
    socketpool_socket_obj_t *self = self_of(self_in);
    om_buffer_info_t buf;
    om_get_buffer(buf_in, &buf, OM_BUFFER_WRITE | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    socketpool_addr_t source = {{0, 0, 0, 0}, 0};
    int rc = common_hal_socketpool_socket_recvfrom_into(self, static_cast<uint8_t *>(buf.buf), buf.len, &source);
    if (rc < 0) {
        socketpool_raise_errno(rc);
    }
    om_obj_t items[2] = {om_obj_new_small_int(rc), socketpool_addr_tuple(&source)};
    return om_obj_new_tuple(2, items);
}
static OM_DEFINE_CONST_FUN_OBJ_2(socketpool_socket_recvfrom_into_obj, socketpool_socket_recvfrom_into_);

static om_obj_t socketpool_socket_recv_into_(size_t n_args, const om_obj_t *args) {
    socketpool_socket_obj_t *self = self_of(args[0]);
    check_open(self);
    om_buffer_info_t buf;
    om_get_buffer(args[1], &buf, OM_BUFFER_WRITE | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t len = buf.len;
    if (n_args == 3) {
        om_int_t given = om_obj_get_int(args[2]);
        if (given > 0 && (size_t)given > buf.len) {
            om_raise_ValueError(OM_ERROR_TEXT("nbytes is larger than the buffer"));
        }
        if (given > 0 && (size_t)given < buf.len) {
            len = (size_t)given;
        }
    }
    if (len == 0) {
        return om_obj_new_small_int(0);
    }
    int rc = socketpool_socket_recv_into(self, static_cast<uint8_t *>(buf.buf), len);
    if (rc < 0) {
        socketpool_raise_errno(rc);
    }
    return om_obj_new_small_int(rc);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(socketpool_socket_recv_into_obj, 2, 3, socketpool_socket_recv_into_);

static void check_can_send(socketpool_socket_obj_t *self) {
    check_open(self);
    if (!self->connected) {
        om_raise_BrokenPipeError();
    }
}

static om_obj_t socketpool_socket_send_(om_obj_t self_in, om_obj_t buf_in) {
    socketpool_socket_obj_t *self = self_of(self_in);
    check_can_send(self);
    om_buffer_info_t buf;
    om_get_buffer(buf_in, &buf, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    int rc = socketpool_socket_send(self, static_cast<const uint8_t *>(buf.buf), buf.len);
    if (rc < 0) {
        socketpool_raise_errno(rc);
    }
    return om_obj_new_small_int(rc);
}
static OM_DEFINE_CONST_FUN_OBJ_2(socketpool_socket_send_obj, socketpool_socket_send_);

static om_obj_t socketpool_socket_sendall_(om_obj_t self_in, om_obj_t buf_in) {
    socketpool_socket_obj_t *self = self_of(self_in);
    check_can_send(self);
    om_buffer_info_t buf;
    om_get_buffer(buf_in, &buf, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    const uint8_t *p = static_cast<const uint8_t *>(buf.buf);
    size_t left = buf.len;
    while (left > 0) {
        int rc = socketpool_socket_send(self, p, left);
        if (rc < 0) {
            socketpool_raise_errno(rc);
        }
        p += rc;
        left -= (size_t)rc;
        if (left > 0) {
            background_callback_run_all();
            om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        }
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(socketpool_socket_sendall_obj, socketpool_socket_sendall_);

static om_obj_t socketpool_socket_sendto_(om_obj_t self_in, om_obj_t buf_in, om_obj_t addr_in) {
    socketpool_socket_obj_t *self = self_of(self_in);
    om_buffer_info_t buf;
    om_get_buffer(buf_in, &buf, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    socketpool_addr_t addr;
    resolve(self, addr_in, &addr);
    int rc = common_hal_socketpool_socket_sendto(self, static_cast<const uint8_t *>(buf.buf), buf.len, &addr);
    if (rc < 0) {
        om_raise_BrokenPipeError();
    }
    return om_obj_new_small_int(rc);
}
static OM_DEFINE_CONST_FUN_OBJ_3(socketpool_socket_sendto_obj, socketpool_socket_sendto_);

static om_obj_t socketpool_socket_setblocking_(om_obj_t self_in, om_obj_t flag) {
    self_of(self_in)->timeout_ms = om_obj_is_true(flag) ? SOCKETPOOL_BLOCK_FOREVER : SOCKETPOOL_NONBLOCKING;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(socketpool_socket_setblocking_obj, socketpool_socket_setblocking_);

static om_obj_t socketpool_socket_setsockopt_(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    socketpool_socket_obj_t *self = self_of(args[0]);
    int level = (int)om_obj_get_int(args[1]);
    int optname = (int)om_obj_get_int(args[2]);
    int32_t int_value;
    const void *value;
    size_t len;
    om_buffer_info_t buf;
    if (om_obj_is_small_int(args[3]) || args[3] == om_const_true || args[3] == om_const_false ||
        !om_get_buffer(args[3], &buf, OM_BUFFER_READ)) {
        int_value = (int32_t)om_obj_get_int(args[3]);
        value = &int_value;
        len = sizeof(int_value);
    } else {
        value = buf.buf;
        len = buf.len;
    }
    int rc = common_hal_socketpool_socket_setsockopt(self, level, optname, value, len);
    if (rc < 0) {
        socketpool_raise_errno(rc);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(socketpool_socket_setsockopt_obj, 4, 4, socketpool_socket_setsockopt_);

static om_obj_t socketpool_socket_settimeout_(om_obj_t self_in, om_obj_t value) {
    socketpool_socket_obj_t *self = self_of(self_in);
    if (value == om_const_none) {
        self->timeout_ms = SOCKETPOOL_BLOCK_FOREVER;
        return om_const_none;
    }
    om_float_t ms = om_obj_get_float(value) * (om_float_t)1000;
    if (!(ms > 0)) {
        self->timeout_ms = SOCKETPOOL_NONBLOCKING;
    } else if (ms >= (om_float_t)4294967296.0) {
        self->timeout_ms = SOCKETPOOL_BLOCK_FOREVER;
    } else {
        self->timeout_ms = (uint32_t)ms;
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(socketpool_socket_settimeout_obj, socketpool_socket_settimeout_);

static om_obj_t socketpool_socket_get_type(om_obj_t self_in) { return om_obj_new_small_int(self_of(self_in)->type); }
static OM_DEFINE_CONST_FUN_OBJ_1(socketpool_socket_get_type_obj, socketpool_socket_get_type);
static OM_PROPERTY_GETTER(socketpool_socket_type_obj, &socketpool_socket_get_type_obj);

// ---- Stream protocol ------------------------------------------------------------------

static om_uint_t socket_read(om_obj_t self_in, void *buf, om_uint_t size, int *errcode) {
    int rc = socketpool_socket_recv_into(self_of(self_in), static_cast<uint8_t *>(buf), size);
    if (rc < 0) {
        *errcode = -rc;
        return OM_STREAM_ERROR;
    }
    return (om_uint_t)rc;
}

static om_uint_t socket_write(om_obj_t self_in, const void *buf, om_uint_t size, int *errcode) {
    int rc = socketpool_socket_send(self_of(self_in), static_cast<const uint8_t *>(buf), size);
    if (rc < 0) {
        *errcode = -rc;
        return OM_STREAM_ERROR;
    }
    return (om_uint_t)rc;
}

static om_uint_t socket_ioctl(om_obj_t self_in, om_uint_t request, uintptr_t arg, int *errcode) {
    socketpool_socket_obj_t *self = self_of(self_in);
    if (request != OM_STREAM_POLL) {
        *errcode = OM_EINVAL;
        return OM_STREAM_ERROR;
    }
    om_uint_t ret = 0;
    if ((arg & OM_STREAM_POLL_RD) && common_hal_socketpool_readable(self)) {
        ret |= OM_STREAM_POLL_RD;
    }
    if ((arg & OM_STREAM_POLL_WR) && common_hal_socketpool_writable(self)) {
        ret |= OM_STREAM_POLL_WR;
    }
    return ret;
}

static const om_stream_p_t socket_stream_p = {
    0, socket_read, socket_write, socket_ioctl, 0, 0, 0, 0,
};

// clang-format off
static const om_rom_map_elem_t socketpool_socket_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&socketpool_socket___enter___obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&socketpool_socket___exit___obj)},
    {OM_ROM_QSTR(OM_QSTR___del__), OM_ROM_PTR(&socketpool_socket_close_obj)},
    {OM_ROM_QSTR(OM_QSTR_accept), OM_ROM_PTR(&socketpool_socket_accept_obj)},
    {OM_ROM_QSTR(OM_QSTR_bind), OM_ROM_PTR(&socketpool_socket_bind_obj)},
    {OM_ROM_QSTR(OM_QSTR_close), OM_ROM_PTR(&socketpool_socket_close_obj)},
    {OM_ROM_QSTR(OM_QSTR_connect), OM_ROM_PTR(&socketpool_socket_connect_obj)},
    {OM_ROM_QSTR(OM_QSTR_listen), OM_ROM_PTR(&socketpool_socket_listen_obj)},
    {OM_ROM_QSTR(OM_QSTR_recvfrom_into), OM_ROM_PTR(&socketpool_socket_recvfrom_into_obj)},
    {OM_ROM_QSTR(OM_QSTR_recv_into), OM_ROM_PTR(&socketpool_socket_recv_into_obj)},
    {OM_ROM_QSTR(OM_QSTR_sendall), OM_ROM_PTR(&socketpool_socket_sendall_obj)},
    {OM_ROM_QSTR(OM_QSTR_send), OM_ROM_PTR(&socketpool_socket_send_obj)},
    {OM_ROM_QSTR(OM_QSTR_sendto), OM_ROM_PTR(&socketpool_socket_sendto_obj)},
    {OM_ROM_QSTR(OM_QSTR_setblocking), OM_ROM_PTR(&socketpool_socket_setblocking_obj)},
    {OM_ROM_QSTR(OM_QSTR_setsockopt), OM_ROM_PTR(&socketpool_socket_setsockopt_obj)},
    {OM_ROM_QSTR(OM_QSTR_settimeout), OM_ROM_PTR(&socketpool_socket_settimeout_obj)},
    {OM_ROM_QSTR(OM_QSTR_type), OM_ROM_PTR(&socketpool_socket_type_obj)},
};
// clang-format on
static OM_DEFINE_CONST_DICT(socketpool_socket_locals_dict, socketpool_socket_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(socketpool_socket_type, OM_QSTR_Socket, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(protocol, &socket_stream_p), OM_SLOT(locals_dict, &socketpool_socket_locals_dict));
