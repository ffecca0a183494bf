// io.StringIO and io.BytesIO: streams over a growable memory buffer.
//
// A str or bytes given to the constructor is not copied: the vstr is a fixed
// buffer over its data and ref_obj keeps the object alive. The first write
// copies the data into a private heap buffer (copy on write) and forgets the
// object, so the borrowed bytes are never changed. vstr is null once the
// stream is closed; every use after that raises ValueError. pos may lie past
// the end: a write there fills the gap with zero bytes.
#include <cstring>

#include "py/moderrno.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

// "File too large": a write whose end position does not fit a word.
static constexpr int STRINGIO_EFBIG = 27;

static om_obj_stringio_t *stringio_of(om_obj_t self) { return om_obj_to_ptr<om_obj_stringio_t>(self); }

// The open stream's buffer; ValueError once closed.
static vstr_t *stringio_vstr(om_obj_t self) {
    vstr_t *v = stringio_of(self)->vstr;
    if (v == nullptr) {
        om_raise_ValueError(OM_ERROR_TEXT("I/O operation on closed file"));
    }
    return v;
}

static void stringio_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_printf(print, "<io.%q 0x%x>", (qstr)om_obj_get_type_qstr(self), (unsigned)self);
}

// ---- Protocol ----------------------------------------------------------------------------

static om_uint_t stringio_read(om_obj_t self, void *buf, om_uint_t size, int *errcode) {
    (void)errcode;
    om_obj_stringio_t *o = stringio_of(self);
    vstr_t *v = stringio_vstr(self);
    if (o->pos >= v->len) {
        return 0;
    }
    om_uint_t n = v->len - o->pos;
    if (n > size) {
        n = size;
    }
    memcpy(buf, v->buf + o->pos, n);
    o->pos += n;
    return n;
}

// Replaces a borrowed buffer by a private copy with room for at least
// `need` bytes.
static void stringio_copy_on_write(om_obj_stringio_t *o, size_t need) {
    vstr_t *borrowed = o->vstr;
    vstr_t *own = vstr_new(need > borrowed->len ? need : borrowed->len);
    memcpy(own->buf, borrowed->buf, borrowed->len);
    own->len = borrowed->len;
    o->vstr = own;
    o->ref_obj = OM_OBJ_NULL;
    m_free(borrowed);   // the record only: its buffer belongs to the borrowed object
}

static om_uint_t stringio_write(om_obj_t self, const void *buf, om_uint_t size, int *errcode) {
    om_obj_stringio_t *o = stringio_of(self);
    vstr_t *v = stringio_vstr(self);
    om_uint_t new_pos;
    if (__builtin_add_overflow(o->pos, size, &new_pos)) {
        *errcode = STRINGIO_EFBIG;
        return OM_STREAM_ERROR;
    }
    if (o->ref_obj != OM_OBJ_NULL) {
        stringio_copy_on_write(o, new_pos);
        v = o->vstr;
    } else if (new_pos > v->alloc) {
        // Doubling keeps a run of small writes linear.
        vstr_extend(v, new_pos - v->alloc > v->alloc ? new_pos - v->alloc : v->alloc);
    }
    if (o->pos > v->len) {
        memset(v->buf + v->len, 0, o->pos - v->len);
    }
    memcpy(v->buf + o->pos, buf, size);
    o->pos = new_pos;
    if (new_pos > v->len) {
        v->len = new_pos;
    }
    return size;
}

// The new position of a seek, or -1 when it is invalid.
static int64_t stringio_seek_target(const om_obj_stringio_t *o, const om_stream_seek_t *s) {
    int64_t base;
    switch (s->whence) {
        case 0:
            return s->offset < 0 ? -1 : s->offset;
        case 1:
            base = o->pos;
            break;
        case 2:
            base = o->vstr->len;
            break;
        default:
            return -1;
    }
    int64_t target = base + s->offset;
    return target < 0 ? 0 : target;   // relative seeks clamp at the start
}

static om_uint_t stringio_ioctl(om_obj_t self, om_uint_t request, uintptr_t arg, int *errcode) {
    om_obj_stringio_t *o = stringio_of(self);
    switch (request) {
        case OM_STREAM_SEEK: {
            stringio_vstr(self);
            om_stream_seek_t *s = reinterpret_cast<om_stream_seek_t *>(arg);
            int64_t target = stringio_seek_target(o, s);
            if (target < 0 || target > INT32_MAX) {
                *errcode = OM_EINVAL;
                return OM_STREAM_ERROR;
            }
            o->pos = (om_uint_t)target;
            s->offset = (om_off_t)target;
            return 0;
        }
        case OM_STREAM_FLUSH:
            stringio_vstr(self);
            return 0;
        case OM_STREAM_CLOSE:
            if (o->ref_obj != OM_OBJ_NULL) {
                m_free(o->vstr);
            } else {
                vstr_free(o->vstr);
            }
            o->vstr = nullptr;
            o->ref_obj = OM_OBJ_NULL;
            return 0;
        default:
            *errcode = OM_EINVAL;
            return OM_STREAM_ERROR;
    }
}

// ---- Python interface ---------------------------------------------------------------------

static om_obj_t stringio_getvalue(om_obj_t self) {
    vstr_t *v = stringio_vstr(self);
    if (om_obj_get_type(self) == &om_type_stringio) {
        return om_obj_new_str(v->buf, v->len);
    }
    return om_obj_new_bytes(reinterpret_cast<const uint8_t *>(v->buf), v->len);
}
static OM_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

// StringIO() / BytesIO(): empty, 16 bytes of room. (n): empty, room for n.
// (str or bytes): borrows it. (other buffer): a copy. The position is 0.
static om_obj_t stringio_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_arg_check_num(n_args, n_kw, 0, 1, false);
    om_obj_stringio_t *o = om_obj_malloc(om_obj_stringio_t, type);
    o->vstr = nullptr;
    o->pos = 0;
    o->ref_obj = OM_OBJ_NULL;
    om_int_t capacity = 16;
    if (n_args == 1 && om_obj_get_int_maybe(args[0], &capacity)) {
        n_args = 0;
    }
    if (n_args == 0) {
        o->vstr = vstr_new(capacity < 0 ? 0 : (size_t)capacity);
        return om_obj_from_ptr(o);
    }
    om_buffer_info_t bufinfo;
    om_get_buffer(args[0], &bufinfo, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    if (om_obj_is_str_or_bytes(args[0])) {
        vstr_t *v = static_cast<vstr_t *>(m_malloc(sizeof(vstr_t)));
        vstr_init_fixed_buf(v, bufinfo.len, static_cast<char *>(bufinfo.buf));
        v->len = bufinfo.len;
        o->vstr = v;
        o->ref_obj = args[0];
    } else {
        o->vstr = vstr_new(bufinfo.len);
        memcpy(o->vstr->buf, bufinfo.buf, bufinfo.len);
        o->vstr->len = bufinfo.len;
    }
    return om_obj_from_ptr(o);
}

static const om_rom_map_elem_t stringio_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_read), OM_ROM_PTR(&om_stream_read_obj)},
    {OM_ROM_QSTR(OM_QSTR_readinto), OM_ROM_PTR(&om_stream_readinto_obj)},
    {OM_ROM_QSTR(OM_QSTR_readline), OM_ROM_PTR(&om_stream_unbuffered_readline_obj)},
    {OM_ROM_QSTR(OM_QSTR_write), OM_ROM_PTR(&om_stream_write_obj)},
    {OM_ROM_QSTR(OM_QSTR_seek), OM_ROM_PTR(&om_stream_seek_obj)},
    {OM_ROM_QSTR(OM_QSTR_tell), OM_ROM_PTR(&om_stream_tell_obj)},
    {OM_ROM_QSTR(OM_QSTR_flush), OM_ROM_PTR(&om_stream_flush_obj)},
    {OM_ROM_QSTR(OM_QSTR_close), OM_ROM_PTR(&om_stream_close_obj)},
    {OM_ROM_QSTR(OM_QSTR_getvalue), OM_ROM_PTR(&stringio_getvalue_obj)},
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&om_stream___enter___obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&om_stream___exit___obj)},
};
static OM_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

static const om_stream_p_t stringio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0};
static const om_stream_p_t bytesio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0};

OM_DEFINE_CONST_OBJ_TYPE(om_type_stringio, OM_QSTR_StringIO, OM_TYPE_FLAG_ITER_IS_STREAM,
                         OM_SLOT(make_new, stringio_make_new), OM_SLOT(print, stringio_print),
                         OM_SLOT(protocol, &stringio_stream_p), OM_SLOT(locals_dict, &stringio_locals_dict));

OM_DEFINE_CONST_OBJ_TYPE(om_type_bytesio, OM_QSTR_BytesIO, OM_TYPE_FLAG_ITER_IS_STREAM,
                         OM_SLOT(make_new, stringio_make_new), OM_SLOT(print, stringio_print),
                         OM_SLOT(protocol, &bytesio_stream_p), OM_SLOT(locals_dict, &stringio_locals_dict));
