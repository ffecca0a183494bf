// ssl.SSLSocket: argument checks over the common_hal_ssl_sslsocket_
// operations, and the stream protocol (read, write, poll) for the stream
// functions.
#include "shared-bindings/ssl/SSLSocket.h"

#include <cerrno>

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared/runtime/context_manager_helpers.h"

// Gives Python two ways into a TLS socket: methods such as send and recv_into, which raise on
// failure, and the stream protocol, which reports failure through a return value and an errno.
// Both end in the same common_hal functions, so they share one TLS state. The methods convert or
// check arguments where needed and otherwise pass objects on untouched. The stream side runs reads
// and writes through stream_transfer, which catches exceptions and uses errno_of to turn them into
// codes. Closing from Python also closes the wrapped socket, whereas the finaliser releases only
// the TLS state.
static ssl_sslsocket_obj_t *self_of(om_obj_t self_in) { return om_obj_to_ptr<ssl_sslsocket_obj_t>(self_in); }

static om_obj_t ssl_sslsocket_accept(om_obj_t self_in) { return common_hal_ssl_sslsocket_accept(self_of(self_in)); }
static OM_DEFINE_CONST_FUN_OBJ_1(ssl_sslsocket_accept_obj, ssl_sslsocket_accept);

static om_obj_t ssl_sslsocket_bind(om_obj_t self_in, om_obj_t addr) {
    om_obj_t *items;
    // Called for its check alone: an address that does not hold exactly two items raises here. The
    // items are not used, and addr itself is passed on.
    om_obj_get_array_fixed_n(addr, 2, &items);
    common_hal_ssl_sslsocket_bind(self_of(self_in), addr);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(ssl_sslsocket_bind_obj, ssl_sslsocket_bind);

static om_obj_t ssl_sslsocket_close(om_obj_t self_in) {
    common_hal_ssl_sslsocket_close(self_of(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(ssl_sslsocket_close_obj, ssl_sslsocket_close);

// The finaliser frees the TLS state only. It runs during a sweep, when the
// wrapped socket may already have been freed in the same sweep; a wrapped
// socket that owns a descriptor closes it in its own finaliser.
static om_obj_t ssl_sslsocket___del__(om_obj_t self_in) {
    // Calling close here instead would invoke a method on the wrapped socket, an object the sweep
    // may already have freed.
    common_hal_ssl_sslsocket_release(self_of(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(ssl_sslsocket___del___obj, ssl_sslsocket___del__);

// Receives the socket and the three exception values of a with block. They are ignored and None is
// returned, so an exception from the block carries on after the socket is closed.
static om_obj_t ssl_sslsocket___exit__(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    common_hal_ssl_sslsocket_close(self_of(args[0]));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ssl_sslsocket___exit___obj, 4, 4, ssl_sslsocket___exit__);

static om_obj_t ssl_sslsocket_connect(om_obj_t self_in, om_obj_t addr) {
    // Unlike bind, this does not look at the shape of addr, so a bad address is left for the code
    // below to report.
    common_hal_ssl_sslsocket_connect(self_of(self_in), addr);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(ssl_sslsocket_connect_obj, ssl_sslsocket_connect);

static om_obj_t ssl_sslsocket_listen(om_obj_t self_in, om_obj_t backlog) {
    common_hal_ssl_sslsocket_listen(self_of(self_in), backlog);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(ssl_sslsocket_listen_obj, ssl_sslsocket_listen);

// recv_into(buffer, nbytes=0): the length rules of Socket.recv_into.
static om_obj_t ssl_sslsocket_recv_into(size_t n_args, const om_obj_t *args) {
    ssl_sslsocket_obj_t *self = self_of(args[0]);
    // Tested before the buffer is examined, so a closed socket gives EBADF even when the other
    // arguments are wrong too.
    if (common_hal_ssl_sslsocket_get_closed(self)) {
        om_raise_OSError(EBADF);
    }
    om_buffer_info_t info;
    om_get_buffer(args[1], &info, OM_BUFFER_WRITE | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    // Signed, so that it compares correctly with the Python integer below, which may be negative.
    om_int_t len = static_cast<om_int_t>(info.len);
    if (n_args > 2) {
        om_int_t given = om_obj_get_int(args[2]);
        // With a buffer of 100 bytes, nbytes 30 reads at most 30, nbytes 0 or a negative value
        // keeps all 100, and nbytes 101 raises instead of writing past the end.
        if (given > len) {
            om_raise_ValueError(OM_ERROR_TEXT("buffer too small for requested bytes"));
        }
        if (given > 0 && given < len) {
            len = given;
        }
    }
    // An empty buffer returns 0 without touching the TLS state. A 0 for a buffer with room means
    // something else: the peer has sent its close notification.
    if (len == 0) {
        return om_obj_new_small_int(0);
    }
    return om_obj_new_int(
        common_hal_ssl_sslsocket_recv_into(self, static_cast<uint8_t *>(info.buf), static_cast<size_t>(len)));
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ssl_sslsocket_recv_into_obj, 2, 3, ssl_sslsocket_recv_into);

static om_obj_t ssl_sslsocket_send(om_obj_t self_in, om_obj_t data) {
    ssl_sslsocket_obj_t *self = self_of(self_in);
    if (common_hal_ssl_sslsocket_get_closed(self)) {
        om_raise_OSError(EBADF);
    }
    om_buffer_info_t info;
    om_get_buffer(data, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    // The returned count may be smaller than the data, so callers must look at it. Empty data is
    // passed down too, unlike a stream write of size 0, which stops early.
    return om_obj_new_int(common_hal_ssl_sslsocket_send(self, static_cast<const uint8_t *>(info.buf), info.len));
}
static OM_DEFINE_CONST_FUN_OBJ_2(ssl_sslsocket_send_obj, ssl_sslsocket_send);

static om_obj_t ssl_sslsocket_setblocking(om_obj_t self_in, om_obj_t flag) {
    // Blocking mode is expressed as a timeout: true becomes None, which waits without limit, and
    // false becomes 0, which does not wait. A later settimeout call replaces either choice.
    common_hal_ssl_sslsocket_settimeout(self_of(self_in),
                                        om_obj_is_true(flag) ? om_const_none : om_obj_new_small_int(0));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(ssl_sslsocket_setblocking_obj, ssl_sslsocket_setblocking);

static om_obj_t ssl_sslsocket_setsockopt(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    common_hal_ssl_sslsocket_setsockopt(self_of(args[0]), args[1], args[2], args[3]);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ssl_sslsocket_setsockopt_obj, 4, 4, ssl_sslsocket_setsockopt);

static om_obj_t ssl_sslsocket_settimeout(om_obj_t self_in, om_obj_t timeout) {
    common_hal_ssl_sslsocket_settimeout(self_of(self_in), timeout);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(ssl_sslsocket_settimeout_obj, ssl_sslsocket_settimeout);

// __enter__ returns the socket itself, so the name bound by a with statement is the same object
// that __exit__ closes.
static const om_rom_map_elem_t ssl_sslsocket_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&om_identity_obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&ssl_sslsocket___exit___obj)},
    {OM_ROM_QSTR(OM_QSTR___del__), OM_ROM_PTR(&ssl_sslsocket___del___obj)},
    {OM_ROM_QSTR(OM_QSTR_accept), OM_ROM_PTR(&ssl_sslsocket_accept_obj)},
    {OM_ROM_QSTR(OM_QSTR_bind), OM_ROM_PTR(&ssl_sslsocket_bind_obj)},
    {OM_ROM_QSTR(OM_QSTR_close), OM_ROM_PTR(&ssl_sslsocket_close_obj)},
    {OM_ROM_QSTR(OM_QSTR_connect), OM_ROM_PTR(&ssl_sslsocket_connect_obj)},
    {OM_ROM_QSTR(OM_QSTR_listen), OM_ROM_PTR(&ssl_sslsocket_listen_obj)},
    {OM_ROM_QSTR(OM_QSTR_recv_into), OM_ROM_PTR(&ssl_sslsocket_recv_into_obj)},
    {OM_ROM_QSTR(OM_QSTR_send), OM_ROM_PTR(&ssl_sslsocket_send_obj)},
    {OM_ROM_QSTR(OM_QSTR_setblocking), OM_ROM_PTR(&ssl_sslsocket_setblocking_obj)},
    {OM_ROM_QSTR(OM_QSTR_setsockopt), OM_ROM_PTR(&ssl_sslsocket_setsockopt_obj)},
    {OM_ROM_QSTR(OM_QSTR_settimeout), OM_ROM_PTR(&ssl_sslsocket_settimeout_obj)},
};
static OM_DEFINE_CONST_DICT(ssl_sslsocket_locals_dict, ssl_sslsocket_locals_dict_table);

// ---- Stream protocol -------------------------------------------------------------------

// The errno of a raised exception (5 when it has none).
static int errno_of(om_obj_t exc) {
    om_obj_t dest[2];
    // The protected lookup leaves dest[0] null when the attribute cannot be had. A raising lookup
    // would throw a second exception while the first is being converted.
    om_load_method_protected(exc, OM_QSTR_errno, dest, true);
    // A null dest[1] means a plain value and not a bound method. OSError(11) gives 11, a negative
    // mbedTLS code passes through with its sign, and an errno of None falls to the default below.
    if (dest[0] != OM_OBJ_NULL && dest[1] == OM_OBJ_NULL && om_obj_is_small_int(dest[0])) {
        return static_cast<int>(om_obj_small_int_value(dest[0]));
    }
    return EIO;
}

// A stream transfer: the socket's receive or send, any exception turned
// into a stream error.
static om_uint_t stream_transfer(om_obj_t self_in, void *buf, om_uint_t size, int *errcode, bool reading) {
    ssl_sslsocket_obj_t *self = self_of(self_in);
    // Reported through errcode and not raised, since stream callers expect an error return. It
    // comes before the size test, so even an empty transfer on a closed socket is an error.
    if (common_hal_ssl_sslsocket_get_closed(self)) {
        *errcode = EBADF;
        return OM_STREAM_ERROR;
    }
    if (size == 0) {
        return 0;
    }
    // Starts as the error value, so the exception path need not set it. It is volatile because a
    // local changed after nlr_push could otherwise hold an indeterminate value once a jump returns
    // there.
    volatile om_uint_t result = OM_STREAM_ERROR;
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and nonzero when an exception jumps back to it, so the
    // else branch is the handler.
    if (nlr_push(&nlr) == 0) {
        om_int_t count = reading ? common_hal_ssl_sslsocket_recv_into(self, static_cast<uint8_t *>(buf), size)
                                 : common_hal_ssl_sslsocket_send(self, static_cast<const uint8_t *>(buf), size);
        result = static_cast<om_uint_t>(count);
        // The handler must be removed before this function returns, or a later exception would
        // jump into a dead stack frame. After a jump it is already unlinked, so the else branch
        // does not pop it.
        nlr_pop();
    } else {
        om_obj_t exc = static_cast<om_obj_t>(nlr.ret_val);
        if (!om_obj_exception_match(exc, &om_type_Exception)) {
            nlr_jump(exc);  // Ctrl-C and the like are not stream errors
        }
        *errcode = errno_of(exc);
    }
    return result;
}

static om_uint_t ssl_sslsocket_read(om_obj_t self_in, void *buf, om_uint_t size, int *errcode) {
    return stream_transfer(self_in, buf, size, errcode, true);
}

static om_uint_t ssl_sslsocket_write(om_obj_t self_in, const void *buf, om_uint_t size, int *errcode) {
    // The const is cast away only to share one signature; with reading false the buffer is made
    // const again before send sees it.
    return stream_transfer(self_in, const_cast<void *>(buf), size, errcode, false);
}

static om_uint_t ssl_sslsocket_ioctl(om_obj_t self_in, om_uint_t request, uintptr_t arg, int *errcode) {
    ssl_sslsocket_obj_t *self = self_of(self_in);
    // Polling is the one request handled. Others, a stream close or flush included, get EINVAL.
    if (request != OM_STREAM_POLL) {
        *errcode = EINVAL;
        return OM_STREAM_ERROR;
    }
    om_uint_t ret = 0;
    // The socket is asked only about directions the caller named, and only those bits can come
    // back. A request for both on a socket that is just writable returns OM_STREAM_POLL_WR alone.
    if ((arg & OM_STREAM_POLL_RD) && common_hal_ssl_sslsocket_readable(self)) {
        ret |= OM_STREAM_POLL_RD;
    }
    if ((arg & OM_STREAM_POLL_WR) && common_hal_ssl_sslsocket_writable(self)) {
        ret |= OM_STREAM_POLL_WR;
    }
    return ret;
}

// The members are filled by position, so read, write and ioctl must stay in this order; the zeros
// leave the other members unset.
static const om_stream_p_t ssl_sslsocket_stream_p = {0, ssl_sslsocket_read, ssl_sslsocket_write, ssl_sslsocket_ioctl,
                                                     0, 0, 0, 0};

// There is no make_new slot, so this type offers Python no constructor of its own.
OM_DEFINE_CONST_OBJ_TYPE(ssl_sslsocket_type, OM_QSTR_SSLSocket, OM_TYPE_FLAG_NONE,
                         OM_SLOT(protocol, &ssl_sslsocket_stream_p),
                         OM_SLOT(locals_dict, &ssl_sslsocket_locals_dict));
