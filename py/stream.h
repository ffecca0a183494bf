// Streams: objects whose type's protocol slot holds an om_stream_p_t. The
// protocol functions move raw bytes and report errors by number; the generic
// methods declared here give every stream the Python file interface and turn
// those numbers into OSError (or into None for "would block").
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/obj.h"
#include "py/objfun.h"
#include "py/omprint.h"

// Returned by the protocol functions on failure, with *errcode set to an
// errno number (OM_EAGAIN: no data now).
#define OM_STREAM_ERROR ((om_uint_t)-1)

// Control requests.
#define OM_STREAM_FLUSH (1)
#define OM_STREAM_SEEK (2)
#define OM_STREAM_POLL (3)
#define OM_STREAM_CLOSE (4)
// Request numbers from here on belong to the modules that define them.
#define OM_STREAM_FIRST_MODULE_REQUEST (8)

// Events of OM_STREAM_POLL.
#define OM_STREAM_POLL_RD (0x0001)
#define OM_STREAM_POLL_WR (0x0004)

// File positions and seek offsets.
typedef int32_t om_off_t;

// The argument of OM_STREAM_SEEK; offset becomes the new position.
struct om_stream_seek_t {
    om_off_t offset;
    int whence;  // 0 start, 1 current, 2 end
};

// The stream protocol record. A null read or write means the operation is
// not supported.
struct om_stream_p_t {
    uint16_t name;  // 0 for streams
    om_uint_t (*read)(om_obj_t obj, void *buf, om_uint_t size, int *errcode);
    om_uint_t (*write)(om_obj_t obj, const void *buf, om_uint_t size, int *errcode);
    om_uint_t (*ioctl)(om_obj_t obj, om_uint_t request, uintptr_t arg, int *errcode);
    uint8_t is_text : 1;  // reads return str (UTF-8), not bytes
    // Consulted only by the USB serial stream's own methods.
    uint8_t pyserial_readinto_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
};

// om_get_stream_raise flags.
#define OM_STREAM_OP_READ (1)
#define OM_STREAM_OP_WRITE (2)
#define OM_STREAM_OP_IOCTL (4)

// om_stream_rw flags.
#define OM_STREAM_RW_READ (0)
#define OM_STREAM_RW_ONCE (1)
#define OM_STREAM_RW_WRITE (2)

// The protocol record of a stream object (its type must have one).
const om_stream_p_t *om_get_stream(om_obj_t obj);
// The protocol record, or OSError when obj is not a stream or lacks one of
// the operations in flags.
const om_stream_p_t *om_get_stream_raise(om_obj_t obj, int flags);

// Transfer loop: moves up to size bytes (a single call with
// OM_STREAM_RW_ONCE). Returns the count moved; *errcode is 0 unless an
// error stopped it (EAGAIN after a partial transfer counts as success).
om_uint_t om_stream_rw(om_obj_t obj, void *buf, om_uint_t size, int *errcode, uint8_t flags);
#define om_stream_write_exactly(stream, buf, size, err) \
    om_stream_rw(stream, const_cast<void *>(static_cast<const void *>(buf)), size, err, OM_STREAM_RW_WRITE)
#define om_stream_read_exactly(stream, buf, size, err) om_stream_rw(stream, buf, size, err, OM_STREAM_RW_READ)

// Writes buf fully; returns the count as a small int, None when the stream
// would block before writing anything; other errors raise OSError.
om_obj_t om_stream_write(om_obj_t obj, const void *buf, size_t len, uint8_t flags);
// A print sink (om_print_t::data is the stream object) that writes fully.
void om_stream_write_adaptor(void *self, const char *buf, size_t len);
// Seek control request; returns the new position or OM_STREAM_ERROR.
om_off_t om_stream_seek(om_obj_t stream, om_off_t offset, int whence, int *errcode);
// Close and flush control requests; failures raise OSError.
om_obj_t om_stream_close(om_obj_t stream);
om_obj_t om_stream_flush(om_obj_t stream);

// Generic Python methods for the locals dicts of stream types.
extern const om_obj_fun_builtin_var_t om_stream_read_obj;
extern const om_obj_fun_builtin_var_t om_stream_read1_obj;
extern const om_obj_fun_builtin_var_t om_stream_readinto_obj;
extern const om_obj_fun_builtin_var_t om_stream_unbuffered_readline_obj;
extern const om_obj_fun_builtin_fixed_t om_stream_unbuffered_readlines_obj;
extern const om_obj_fun_builtin_var_t om_stream_write_obj;
extern const om_obj_fun_builtin_fixed_t om_stream_write1_obj;
extern const om_obj_fun_builtin_var_t om_stream_seek_obj;
extern const om_obj_fun_builtin_fixed_t om_stream_tell_obj;
extern const om_obj_fun_builtin_fixed_t om_stream_flush_obj;
extern const om_obj_fun_builtin_fixed_t om_stream_close_obj;
// __enter__ of stream types: the stream itself.
extern const om_obj_fun_builtin_fixed_t om_stream___enter___obj;
extern const om_obj_fun_builtin_var_t om_stream___exit___obj;
// Iternext of types flagged OM_TYPE_FLAG_ITER_IS_STREAM: the next line, or
// the stop marker at an empty line.
om_obj_t om_stream_unbuffered_iter(om_obj_t self);

// In-memory streams (io.StringIO, io.BytesIO).
struct om_obj_stringio_t {
    om_obj_base_t base;
    vstr_t *vstr;       // null once closed
    om_uint_t pos;      // byte position
    om_obj_t ref_obj;   // the object a read-only initial buffer borrows, or null
};
extern const om_obj_type_t om_type_stringio;
extern const om_obj_type_t om_type_bytesio;
// The io module.
extern const om_obj_module_t om_module_io;
