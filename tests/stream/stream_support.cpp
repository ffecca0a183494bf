// The fake stream types and the call helpers of the stream tests.
#include "stream_support.h"

#include "py/nlr.h"
#include "py/objtuple.h"

namespace streamtest {
namespace {

// A plain cast without a type check, so the protocol functions below may be installed only in
// types whose objects are fake_stream_t.
fake_stream_t *fake_of(om_obj_t self) { return om_obj_to_ptr<fake_stream_t>(self); }

// With chunk 3, a request for 10 becomes 3 and one for 2 stays 2.
size_t capped(const fake_stream_t *f, size_t size) { return f->chunk != 0 && size > f->chunk ? f->chunk : size; }

// Data and the scripted error never come from the same call: the last bytes are returned first,
// and the call after them reports end_err or 0.
om_uint_t fake_read(om_obj_t self, void *buf, om_uint_t size, int *errcode) {
    fake_stream_t *f = fake_of(self);
    f->read_calls++;
    // Also covers a position that a seek moved past the end, so the subtraction below cannot wrap
    // around.
    if (f->pos >= f->len) {
        if (f->end_err != 0) {
            *errcode = f->end_err;
            return OM_STREAM_ERROR;
        }
        return 0;
    }
    size_t n = capped(f, size);
    if (n > f->len - f->pos) {
        n = f->len - f->pos;
    }
    memcpy(buf, f->data + f->pos, n);
    f->pos += n;
    return (om_uint_t)n;
}

// Takes the smallest of size, chunk and room. With chunk 2 and room 5, a writer of 7 bytes sees 2,
// 2, 1 and then write_err.
om_uint_t fake_write(om_obj_t self, const void *buf, om_uint_t size, int *errcode) {
    fake_stream_t *f = fake_of(self);
    f->write_calls++;
    size_t n = capped(f, size);
    if (n > f->room) {
        n = f->room;
    }
    if (n == 0) {
        if (f->write_err != 0) {
            *errcode = f->write_err;
            return OM_STREAM_ERROR;
        }
        return 0;
    }
    EXPECT_LE(f->out_len + n, sizeof(f->out));
    memcpy(f->out + f->out_len, buf, n);
    f->out_len += n;
    // What leaves room is added to out_len, so their sum stays at the size of out that fake_new
    // set. A test that changes room must keep the sum within that size.
    f->room -= n;
    return (om_uint_t)n;
}

om_uint_t fake_ioctl(om_obj_t self, om_uint_t request, uintptr_t arg, int *errcode) {
    fake_stream_t *f = fake_of(self);
    // Counted and recorded before the scripted failure, so a test can see which request was made
    // even when it fails.
    f->ioctl_calls++;
    f->last_request = request;
    if (f->ioctl_err != 0) {
        *errcode = f->ioctl_err;
        return OM_STREAM_ERROR;
    }
    if (request == OM_STREAM_SEEK) {
        om_stream_seek_t *s = reinterpret_cast<om_stream_seek_t *>(arg);
        // The copy must come before the new position is stored in the same record, or tests would
        // see the result in place of the request.
        f->last_seek = *s;
        // From position 4, an offset of -1 with whence 1 gives 3; with whence 2 the base is the
        // length of the data.
        int64_t base = s->whence == 0 ? 0 : s->whence == 1 ? (int64_t)f->pos : (int64_t)f->len;
        f->pos = (size_t)(base + s->offset);
        s->offset = (om_off_t)f->pos;
    }
    return 0;
}

// The methods are the stream layer's own functions, so the tests run the real code, and the fakes
// replace just the protocol beneath it.
const om_rom_map_elem_t fake_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_read), OM_ROM_PTR(&om_stream_read_obj)},
    {OM_ROM_QSTR(OM_QSTR_readinto), OM_ROM_PTR(&om_stream_readinto_obj)},
    {OM_ROM_QSTR(OM_QSTR_readline), OM_ROM_PTR(&om_stream_unbuffered_readline_obj)},
    {OM_ROM_QSTR(OM_QSTR_readlines), OM_ROM_PTR(&om_stream_unbuffered_readlines_obj)},
    {OM_ROM_QSTR(OM_QSTR_write), OM_ROM_PTR(&om_stream_write_obj)},
    {OM_ROM_QSTR(OM_QSTR_seek), OM_ROM_PTR(&om_stream_seek_obj)},
    {OM_ROM_QSTR(OM_QSTR_tell), OM_ROM_PTR(&om_stream_tell_obj)},
    {OM_ROM_QSTR(OM_QSTR_flush), OM_ROM_PTR(&om_stream_flush_obj)},
    {OM_ROM_QSTR(OM_QSTR_close), OM_ROM_PTR(&om_stream_close_obj)},
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&om_stream___enter___obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&om_stream___exit___obj)},
};
OM_DEFINE_CONST_DICT(fake_locals, fake_locals_table);

const om_stream_p_t fake_binary_p = {0, fake_read, fake_write, fake_ioctl, 0, 0, 0, 0};
// Differs from the binary protocol only in the text flag, which makes the stream layer return str
// and count characters.
const om_stream_p_t fake_text_p = {0, fake_read, fake_write, fake_ioctl, 1, 0, 0, 0};
const om_stream_p_t fake_readonly_p = {0, fake_read, nullptr, nullptr, 0, 0, 0, 0};

// Hands out the object's own storage, so what readinto stores is visible in data afterwards.
om_int_t fake_buf_get_buffer(om_obj_t self, om_buffer_info_t *bufinfo, om_uint_t flags) {
    (void)flags;
    fake_buf_t *b = om_obj_to_ptr<fake_buf_t>(self);
    bufinfo->buf = b->data;
    bufinfo->len = b->len;
    bufinfo->typecode = 'B';
    return 0;
}

}   // namespace

fake_stream_t *fake_new(const om_obj_type_t *type, const char *data, size_t chunk, int end_err) {
    fake_stream_t *f = om_obj_malloc(fake_stream_t, type);
    // Clears everything behind the base, which already holds the type and must survive. Counters,
    // position and errors therefore start at 0.
    memset(reinterpret_cast<char *>(f) + sizeof(om_obj_base_t), 0, sizeof(*f) - sizeof(om_obj_base_t));
    f->data = data;
    // The data ends at its first zero byte, so a script cannot contain one.
    f->len = strlen(data);
    f->chunk = chunk;
    f->end_err = end_err;
    f->room = sizeof(f->out);
    return f;
}

om_obj_t fake_buf_new(size_t len) {
    fake_buf_t *b = om_obj_malloc(fake_buf_t, &fake_buf_type);
    b->len = len;
    // Fills all 32 bytes, whatever len is, so that any byte a test did not expect to change shows
    // up.
    memset(b->data, '.', sizeof(b->data));
    return om_obj_from_ptr(b);
}

outcome_t call_fn(om_obj_t fn, std::initializer_list<om_obj_t> args, size_t n_kw) {
    outcome_t out = {OM_OBJ_NULL, OM_OBJ_NULL};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // args holds the positional values followed by name and value pairs, so each keyword takes
        // two entries off the positional count.
        out.value = om_call_function_n_kw(fn, args.size() - 2 * n_kw, n_kw, args.begin());
        nlr_pop();
    } else {
        out.exc = nlr.ret_val;
    }
    return out;
}

outcome_t call_method(om_obj_t obj, const char *name, std::initializer_list<om_obj_t> args) {
    outcome_t out = {OM_OBJ_NULL, OM_OBJ_NULL};
    // Two slots for what om_load_method stores, the method and its object, plus at most six
    // arguments.
    om_obj_t dest[8];
    EXPECT_LE(args.size(), 6u);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // Inside the handler, so that a name the object lacks is reported as an exception like one
        // raised by the call.
        om_load_method(obj, qstr_from_str(name), dest);
        size_t i = 2;
        for (om_obj_t a : args) {
            dest[i++] = a;
        }
        out.value = om_call_method_n_kw(args.size(), 0, dest);
        nlr_pop();
    } else {
        out.exc = nlr.ret_val;
    }
    return out;
}

om_obj_t meth(om_obj_t obj, const char *name, std::initializer_list<om_obj_t> args) {
    outcome_t o = call_method(obj, name, args);
    EXPECT_EQ(o.exc, OM_OBJ_NULL) << name << " raised " << (o.exc ? repr_of(o.exc) : "");
    // After a failure None stands in for the null result, so the test can go on to its next
    // checks.
    return o.value == OM_OBJ_NULL ? om_const_none : o.value;
}

bool raised(const outcome_t &o, const om_obj_type_t *type) {
    return o.exc != OM_OBJ_NULL && om_obj_exception_match(o.exc, type);
}

int errno_of(const outcome_t &o) {
    if (!raised(o, &om_type_OSError)) {
        return -1;
    }
    om_obj_exception_t *e = om_obj_exception_get_native(o.exc);
    // An OSError that carries a message, or nothing, also gives -1; a test that needs to know it
    // was an OSError must ask raised as well.
    if (e->args->len == 0 || !om_obj_is_small_int(e->args->items[0])) {
        return -1;
    }
    return (int)om_obj_get_int(e->args->items[0]);
}

// Works for str and bytes alike, so a test that cares which one it got checks the type separately.
std::string data_of(om_obj_t o) {
    size_t len;
    const char *d = om_obj_str_get_data(o, &len);
    return std::string(d, len);
}

}   // namespace streamtest

using namespace streamtest;

OM_DEFINE_CONST_OBJ_TYPE(fake_binary_type, OM_QSTR_object, OM_TYPE_FLAG_ITER_IS_STREAM,
                         OM_SLOT(protocol, &fake_binary_p), OM_SLOT(locals_dict, &fake_locals));
OM_DEFINE_CONST_OBJ_TYPE(fake_text_type, OM_QSTR_object, OM_TYPE_FLAG_ITER_IS_STREAM,
                         OM_SLOT(protocol, &fake_text_p), OM_SLOT(locals_dict, &fake_locals));
// Has the full method table but no iteration flag, and its protocol can only read.
OM_DEFINE_CONST_OBJ_TYPE(fake_readonly_type, OM_QSTR_object, OM_TYPE_FLAG_NONE,
                         OM_SLOT(protocol, &fake_readonly_p), OM_SLOT(locals_dict, &fake_locals));
OM_DEFINE_CONST_OBJ_TYPE(fake_buf_type, OM_QSTR_object, OM_TYPE_FLAG_NONE,
                         OM_SLOT(buffer, fake_buf_get_buffer));
