// The stream protocol helpers and the generic stream methods.
//
// Protocol functions (a type's om_stream_p_t) never raise for transfer
// errors: they return OM_STREAM_ERROR with an errno number. Everything here
// that is reached from Python turns those numbers into OSError, except
// OM_EAGAIN ("no data now"), which becomes None when nothing was moved and
// ends the operation with what was moved otherwise.
#include "py/stream.h"

#include "py/moderrno.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"

// ---- Protocol access -------------------------------------------------------------------

const om_stream_p_t *om_get_stream(om_obj_t obj) {
    return static_cast<const om_stream_p_t *>(OM_OBJ_TYPE_GET_SLOT(om_obj_get_type(obj), protocol));
}

const om_stream_p_t *om_get_stream_raise(om_obj_t obj, int flags) {
    const om_obj_type_t *type = om_obj_get_type(obj);
    if (OM_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        // Other protocols share the slot; a stream's record is named 0.
        const om_stream_p_t *s = static_cast<const om_stream_p_t *>(OM_OBJ_TYPE_GET_SLOT(type, protocol));
        if (s->name == 0 && !((flags & OM_STREAM_OP_READ) && s->read == nullptr) &&
            !((flags & OM_STREAM_OP_WRITE) && s->write == nullptr) &&
            !((flags & OM_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
            return s;
        }
    }
    om_raise_OSError_msg(OM_ERROR_TEXT("stream operation not supported"));
}

// ---- Transfer ----------------------------------------------------------------------------

om_uint_t om_stream_rw(om_obj_t obj, void *buf_, om_uint_t size, int *errcode, uint8_t flags) {
    const om_stream_p_t *s = om_get_stream(obj);
    uint8_t *buf = static_cast<uint8_t *>(buf_);
    om_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        om_uint_t out = (flags & OM_STREAM_RW_WRITE) ? s->write(obj, buf, size, errcode)
                                                      : s->read(obj, buf, size, errcode);
        if (out == OM_STREAM_ERROR) {
            if (*errcode == OM_EAGAIN && done > 0) {
                *errcode = 0;   // a partial transfer counts as success
            }
            return done;
        }
        if (out == 0) {
            return done;   // end of stream
        }
        OM_ASSERT(out <= size);
        buf += out;
        size -= out;
        done += out;
        if (flags & OM_STREAM_RW_ONCE) {
            break;
        }
    }
    return done;
}

om_obj_t om_stream_write(om_obj_t obj, const void *buf, size_t len, uint8_t flags) {
    om_get_stream_raise(obj, OM_STREAM_OP_WRITE);
    int err;
    om_uint_t out = om_stream_rw(obj, const_cast<void *>(buf), (om_uint_t)len, &err, flags | OM_STREAM_RW_WRITE);
    if (err == OM_EAGAIN) {
        return om_const_none;   // would block before anything was written
    }
    if (err != 0) {
        om_raise_OSError(err);
    }
    return om_obj_new_int_from_uint(out);
}

void om_stream_write_adaptor(void *self, const char *buf, size_t len) {
    om_stream_write(om_obj_from_ptr(self), buf, len, OM_STREAM_RW_WRITE);
}

om_off_t om_stream_seek(om_obj_t stream, om_off_t offset, int whence, int *errcode) {
    const om_stream_p_t *s = om_get_stream_raise(stream, OM_STREAM_OP_IOCTL);
    om_stream_seek_t seek = {offset, whence};
    if (s->ioctl(stream, OM_STREAM_SEEK, (uintptr_t)&seek, errcode) == OM_STREAM_ERROR) {
        return (om_off_t)OM_STREAM_ERROR;
    }
    return seek.offset;
}

// One control request without an argument; failures raise OSError.
static om_obj_t stream_ioctl_simple(om_obj_t stream, om_uint_t request) {
    const om_stream_p_t *s = om_get_stream_raise(stream, OM_STREAM_OP_IOCTL);
    int err;
    if (s->ioctl(stream, request, 0, &err) == OM_STREAM_ERROR) {
        om_raise_OSError(err);
    }
    return om_const_none;
}

om_obj_t om_stream_close(om_obj_t stream) { return stream_ioctl_simple(stream, OM_STREAM_CLOSE); }
om_obj_t om_stream_flush(om_obj_t stream) { return stream_ioctl_simple(stream, OM_STREAM_FLUSH); }

// ---- read ----------------------------------------------------------------------------------

// The bytes of a read as the stream's kind of result (str checked as UTF-8).
static om_obj_t stream_result(const om_stream_p_t *s, vstr_t *vstr) {
    return s->is_text ? om_obj_new_str_from_vstr(vstr) : om_obj_new_bytes_from_vstr(vstr);
}

// Everything up to the end of the stream, in chunks of a buffer that grows by
// 256 bytes whenever a read fills its free space.
static om_obj_t stream_readall(om_obj_t self, const om_stream_p_t *s) {
    enum { CHUNK = 256 };
    vstr_t vstr;
    vstr_init(&vstr, CHUNK);
    om_uint_t room = CHUNK;
    for (;;) {
        int err;
        om_uint_t out = s->read(self, vstr.buf + vstr.len, room, &err);
        if (out == OM_STREAM_ERROR) {
            if (err != OM_EAGAIN) {
                om_raise_OSError(err);
            }
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return om_const_none;
            }
            break;
        }
        if (out == 0) {
            break;
        }
        OM_ASSERT(out <= room);
        vstr.len += out;
        room -= out;
        if (room == 0) {
            vstr_extend(&vstr, CHUNK);
            room = CHUNK;
        }
    }
    return stream_result(s, &vstr);
}

// Bytes still needed after the len bytes at buf to hold want characters;
// *scan (a byte offset, advanced here) and *complete carry the count of
// whole characters over calls, so each byte is looked at once.
static om_uint_t utf8_bytes_missing(const uint8_t *buf, size_t len, size_t *scan, om_uint_t *complete,
                                    om_uint_t want) {
    while (*scan < len && *complete < want) {
        uint8_t c = buf[*scan];
        size_t need = (c >= 0xc0 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3 : (c >= 0xf0 && c <= 0xf7) ? 4 : 1;
        if (*scan + need > len) {
            // A partly received character: its missing bytes, plus one byte
            // at least for each character after it.
            return (om_uint_t)(*scan + need - len) + (want - *complete - 1);
        }
        *scan += need;
        ++*complete;
    }
    return want - *complete;
}

// read(size) on a text stream: size counts characters.
static om_obj_t stream_read_text(om_obj_t self, om_uint_t size, uint8_t flags) {
    vstr_t vstr;
    vstr_init(&vstr, size);
    size_t scan = 0;
    om_uint_t complete = 0;
    om_uint_t more = size;
    while (more > 0) {
        char *p = vstr_add_len(&vstr, more);
        int err;
        om_uint_t out = om_stream_rw(self, p, more, &err, flags);
        vstr_cut_tail_bytes(&vstr, more - out);
        if (err == OM_EAGAIN) {
            if (vstr.len == 0) {
                vstr_clear(&vstr);
                return om_const_none;
            }
            break;
        }
        if (err != 0) {
            om_raise_OSError(err);
        }
        if (out < more) {
            break;   // end of stream
        }
        more = utf8_bytes_missing(reinterpret_cast<const uint8_t *>(vstr.buf), vstr.len, &scan, &complete, size);
    }
    return om_obj_new_str_from_vstr(&vstr);
}

static om_obj_t stream_read_generic(size_t n_args, const om_obj_t *args, uint8_t flags) {
    const om_stream_p_t *s = om_get_stream_raise(args[0], OM_STREAM_OP_READ);
    om_int_t size = -1;
    if (n_args > 1 && args[1] != om_const_none) {
        size = om_obj_get_int(args[1]);
    }
    if (size < 0) {
        return stream_readall(args[0], s);
    }
    if (s->is_text) {
        return stream_read_text(args[0], (om_uint_t)size, flags);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)size);
    int err;
    om_uint_t out = om_stream_rw(args[0], vstr.buf, (om_uint_t)size, &err, flags);
    if (err == OM_EAGAIN) {
        vstr_clear(&vstr);
        return om_const_none;
    }
    if (err != 0) {
        om_raise_OSError(err);
    }
    vstr.len = out;
    return om_obj_new_bytes_from_vstr(&vstr);
}

static om_obj_t stream_read(size_t n_args, const om_obj_t *args) {
    return stream_read_generic(n_args, args, OM_STREAM_RW_READ);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_stream_read_obj, 1, 2, stream_read);

static om_obj_t stream_read1(size_t n_args, const om_obj_t *args) {
    return stream_read_generic(n_args, args, OM_STREAM_RW_READ | OM_STREAM_RW_ONCE);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_stream_read1_obj, 1, 2, stream_read1);

// ---- readinto, write ---------------------------------------------------------------------------

// A non-negative integer argument clamped to limit (negative counts as 0).
static size_t clamp_arg(om_obj_t arg, size_t limit) {
    om_int_t v = om_obj_get_int(arg);
    if (v < 0) {
        return 0;
    }
    return (size_t)v < limit ? (size_t)v : limit;
}

// readinto(buf[, nbytes]): the count read, None when nothing could be read now.
static om_obj_t stream_readinto(size_t n_args, const om_obj_t *args) {
    om_get_stream_raise(args[0], OM_STREAM_OP_READ);
    om_buffer_info_t bufinfo;
    om_get_buffer(args[1], &bufinfo, OM_BUFFER_WRITE | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t len = n_args > 2 ? clamp_arg(args[2], bufinfo.len) : bufinfo.len;
    int err;
    om_uint_t out = om_stream_rw(args[0], bufinfo.buf, (om_uint_t)len, &err, OM_STREAM_RW_READ);
    if (err == OM_EAGAIN) {
        return om_const_none;
    }
    if (err != 0) {
        om_raise_OSError(err);
    }
    return om_obj_new_int_from_uint(out);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_stream_readinto_obj, 2, 3, stream_readinto);

// write(buf), write(buf, max_len), write(buf, offset, length).
static om_obj_t stream_write_method(size_t n_args, const om_obj_t *args) {
    om_buffer_info_t bufinfo;
    om_get_buffer(args[1], &bufinfo, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t offset = 0;
    size_t len = bufinfo.len;
    if (n_args == 3) {
        len = clamp_arg(args[2], len);
    } else if (n_args == 4) {
        offset = clamp_arg(args[2], len);
        len = clamp_arg(args[3], len - offset);
    }
    return om_stream_write(args[0], static_cast<const uint8_t *>(bufinfo.buf) + offset, len, OM_STREAM_RW_WRITE);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_stream_write_obj, 2, 4, stream_write_method);

// write1(buf): a single write call.
static om_obj_t stream_write1_method(om_obj_t self, om_obj_t arg) {
    om_buffer_info_t bufinfo;
    om_get_buffer(arg, &bufinfo, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    return om_stream_write(self, bufinfo.buf, bufinfo.len, OM_STREAM_RW_WRITE | OM_STREAM_RW_ONCE);
}
OM_DEFINE_CONST_FUN_OBJ_2(om_stream_write1_obj, stream_write1_method);

// ---- Lines ----------------------------------------------------------------------------------

// One line, newline included, of at most max_len bytes (negative: no limit),
// read a byte at a time; None when nothing could be read now.
static om_obj_t stream_readline_impl(om_obj_t self, om_int_t max_len) {
    const om_stream_p_t *s = om_get_stream_raise(self, OM_STREAM_OP_READ);
    vstr_t vstr;
    vstr_init(&vstr, 16);
    while (max_len < 0 || vstr.len < (size_t)max_len) {
        char *p = vstr_add_len(&vstr, 1);
        int err;
        om_uint_t out = s->read(self, p, 1, &err);
        if (out == OM_STREAM_ERROR && err != OM_EAGAIN) {
            om_raise_OSError(err);
        }
        if (out == OM_STREAM_ERROR || out == 0) {
            vstr_cut_tail_bytes(&vstr, 1);
            if (out != 0 && vstr.len == 0) {
                vstr_clear(&vstr);
                return om_const_none;
            }
            break;
        }
        if (*p == '\n') {
            break;
        }
    }
    return stream_result(s, &vstr);
}

static om_obj_t stream_readline(size_t n_args, const om_obj_t *args) {
    om_int_t max_len = -1;
    if (n_args > 1 && args[1] != om_const_none) {
        max_len = om_obj_get_int(args[1]);
    }
    return stream_readline_impl(args[0], max_len);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_stream_unbuffered_readline_obj, 1, 2, stream_readline);

// True for the values that end line iteration: an empty line, or None
// (nothing to read now).
static bool line_ends_iteration(om_obj_t line) { return line == om_const_none || !om_obj_is_true(line); }

static om_obj_t stream_readlines(om_obj_t self) {
    om_obj_t lines = om_obj_new_list(0, nullptr);
    for (;;) {
        om_obj_t line = stream_readline_impl(self, -1);
        if (line_ends_iteration(line)) {
            return lines;
        }
        om_obj_list_append(lines, line);
    }
}
OM_DEFINE_CONST_FUN_OBJ_1(om_stream_unbuffered_readlines_obj, stream_readlines);

om_obj_t om_stream_unbuffered_iter(om_obj_t self) {
    om_obj_t line = stream_readline_impl(self, -1);
    return line_ends_iteration(line) ? OM_OBJ_STOP_ITERATION : line;
}

// ---- Position and control --------------------------------------------------------------------

// seek(offset, whence=0): the new position.
static om_obj_t stream_seek_method(size_t n_args, const om_obj_t *args) {
    om_int_t offset = om_obj_get_int(args[1]);
    om_int_t whence = n_args > 2 ? om_obj_get_int(args[2]) : 0;
    if (whence == 0 && offset < 0) {
        om_raise_OSError(OM_EINVAL);
    }
    int err;
    om_off_t pos = om_stream_seek(args[0], (om_off_t)offset, (int)whence, &err);
    if (pos < 0) {
        om_raise_OSError(err);
    }
    return om_obj_new_int_from_uint((om_uint_t)pos);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_stream_seek_obj, 2, 3, stream_seek_method);

static om_obj_t stream_tell(om_obj_t self) {
    int err;
    om_off_t pos = om_stream_seek(self, 0, 1, &err);
    if (pos < 0) {
        om_raise_OSError(err);
    }
    return om_obj_new_int_from_uint((om_uint_t)pos);
}
OM_DEFINE_CONST_FUN_OBJ_1(om_stream_tell_obj, stream_tell);

OM_DEFINE_CONST_FUN_OBJ_1(om_stream_flush_obj, om_stream_flush);
OM_DEFINE_CONST_FUN_OBJ_1(om_stream_close_obj, om_stream_close);

static om_obj_t stream_enter(om_obj_t self) { return self; }
OM_DEFINE_CONST_FUN_OBJ_1(om_stream___enter___obj, stream_enter);

static om_obj_t stream_exit(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    return om_stream_close(args[0]);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(om_stream___exit___obj, 4, 4, stream_exit);
