// Exception objects: records, the class table and creation without raising.
//
// Every creation path here uses non-raising allocations and falls back to
// the interpreter state's emergency exception object and the shared empty
// tuple, so raising MemoryError never needs memory.
#include "py/objexcept.h"
#include "py/objtype.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omprint.h"
#include "py/omstate.h"
#include "py/runtime.h"

OM_WEAK_TYPE_REF(objexcept_tuple_type_ref_, om_type_tuple);

static void traceback_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    // The print kind is ignored, so str() and repr() of a traceback give the same text, built from
    // the address rather than the recorded entries.
    om_printf(print, "<%q object at %p>", (qstr)OM_QSTR_traceback, OM_OBJ_TO_PTR(self));
}

// There is no make_new slot here. Traceback records are set up by om_obj_exception_add_traceback,
// and has_traceback keeps the shared empty one hidden from Python code.
OM_DEFINE_CONST_OBJ_TYPE(om_type_traceback, OM_QSTR_traceback, OM_TYPE_FLAG_NONE, OM_SLOT(print, traceback_print));

// Length and capacity are both 0, so the first append to an exception can't fit here and must take
// a record of its own. has_traceback recognises this object by address, which is why there must be
// exactly one.
const om_obj_traceback_t om_const_empty_traceback_obj = {{&om_type_traceback}, 0, 0, nullptr};

// ---- The class table ----------------------------------------------------------

// The qstr is spelled out so that the interned-string generator sees it.
// Every class shares the constructor, the printer and the attribute handler.
#define OM_EXCEPTION_SLOTS                                                              \
    OM_SLOT(make_new, om_obj_exception_make_new), OM_SLOT(print, om_obj_exception_print), \
        OM_SLOT(attr, om_obj_exception_attr)
// The parent slot is an untyped pointer because a user class may store a tuple of bases there.
// Native classes name exactly one type, which exception_parent can follow.
#define OM_DEFINE_EXCEPTION(name, name_qstr, base)                                              \
    OM_DEFINE_CONST_OBJ_TYPE(om_type_##name, name_qstr, OM_TYPE_FLAG_NONE, OM_EXCEPTION_SLOTS, \
                             OM_SLOT(parent, static_cast<const void *>(&om_type_##base)))

// The root has no parent slot, and this is what ends every walk in type_derives_from that gets
// this far.
OM_DEFINE_CONST_OBJ_TYPE(om_type_BaseException, OM_QSTR_BaseException, OM_TYPE_FLAG_NONE, OM_EXCEPTION_SLOTS);
OM_DEFINE_EXCEPTION(SystemExit, OM_QSTR_SystemExit, BaseException);
OM_DEFINE_EXCEPTION(KeyboardInterrupt, OM_QSTR_KeyboardInterrupt, BaseException);
OM_DEFINE_EXCEPTION(GeneratorExit, OM_QSTR_GeneratorExit, BaseException);
OM_DEFINE_EXCEPTION(ReloadException, OM_QSTR_ReloadException, BaseException);
OM_DEFINE_EXCEPTION(Exception, OM_QSTR_Exception, BaseException);
OM_DEFINE_EXCEPTION(ArithmeticError, OM_QSTR_ArithmeticError, Exception);
OM_DEFINE_EXCEPTION(AssertionError, OM_QSTR_AssertionError, Exception);
OM_DEFINE_EXCEPTION(AttributeError, OM_QSTR_AttributeError, Exception);
OM_DEFINE_EXCEPTION(EOFError, OM_QSTR_EOFError, Exception);
OM_DEFINE_EXCEPTION(ImportError, OM_QSTR_ImportError, Exception);
OM_DEFINE_EXCEPTION(LookupError, OM_QSTR_LookupError, Exception);
OM_DEFINE_EXCEPTION(MemoryError, OM_QSTR_MemoryError, Exception);
OM_DEFINE_EXCEPTION(NameError, OM_QSTR_NameError, Exception);
OM_DEFINE_EXCEPTION(OSError, OM_QSTR_OSError, Exception);
OM_DEFINE_EXCEPTION(RuntimeError, OM_QSTR_RuntimeError, Exception);
OM_DEFINE_EXCEPTION(StopAsyncIteration, OM_QSTR_StopAsyncIteration, Exception);
// The `value` attribute is tied to this exact type in exception_load_attr; the parent chain isn't
// consulted for it.
OM_DEFINE_EXCEPTION(StopIteration, OM_QSTR_StopIteration, Exception);
OM_DEFINE_EXCEPTION(SyntaxError, OM_QSTR_SyntaxError, Exception);
OM_DEFINE_EXCEPTION(TypeError, OM_QSTR_TypeError, Exception);
OM_DEFINE_EXCEPTION(ValueError, OM_QSTR_ValueError, Exception);
OM_DEFINE_EXCEPTION(Warning, OM_QSTR_Warning, Exception);
OM_DEFINE_EXCEPTION(OverflowError, OM_QSTR_OverflowError, ArithmeticError);
OM_DEFINE_EXCEPTION(ZeroDivisionError, OM_QSTR_ZeroDivisionError, ArithmeticError);
OM_DEFINE_EXCEPTION(IndexError, OM_QSTR_IndexError, LookupError);
OM_DEFINE_EXCEPTION(KeyError, OM_QSTR_KeyError, LookupError);
// Classes below OSError get errno, strerror and the filename attributes through the parent chain,
// but not the "[Errno n]" text, because print_oserror compares the type exactly.
OM_DEFINE_EXCEPTION(ConnectionError, OM_QSTR_ConnectionError, OSError);
OM_DEFINE_EXCEPTION(TimeoutError, OM_QSTR_TimeoutError, OSError);
// The longest chain in the table: BrokenPipeError, ConnectionError, OSError, Exception,
// BaseException. A handler for any of these matches it.
OM_DEFINE_EXCEPTION(BrokenPipeError, OM_QSTR_BrokenPipeError, ConnectionError);
OM_DEFINE_EXCEPTION(NotImplementedError, OM_QSTR_NotImplementedError, RuntimeError);
OM_DEFINE_EXCEPTION(IndentationError, OM_QSTR_IndentationError, SyntaxError);
OM_DEFINE_EXCEPTION(UnicodeError, OM_QSTR_UnicodeError, ValueError);
OM_DEFINE_EXCEPTION(FutureWarning, OM_QSTR_FutureWarning, Warning);

// ---- Creation -------------------------------------------------------------------

void om_obj_exception_initialize0(om_obj_exception_t *obj, const om_obj_type_t *type) {
    // Every field is assigned because the record may be the emergency one, still holding the
    // arguments, traceback and chain of the exception that used it before.
    obj->base.type = type;
    // The const_cast only fits the field's type. The tuple is shared by all exceptions without
    // arguments, so code that needs arguments must swap the pointer, as om_obj_new_exception_args
    // does.
    obj->args = const_cast<om_obj_tuple_t *>(&om_const_empty_tuple_obj_);
    obj->traceback = const_cast<om_obj_traceback_t *>(&om_const_empty_traceback_obj);
    obj->cause = OM_OBJ_NULL;
    obj->context = OM_OBJ_NULL;
    obj->suppress_context = false;
    obj->marked = false;
}

om_obj_t om_obj_new_exception(const om_obj_type_t *type) {
    return om_obj_new_exception_args(type, 0, nullptr);
}

om_obj_t om_obj_new_exception_args(const om_obj_type_t *type, size_t n, const om_obj_t *args) {
    om_obj_exception_t *exc = static_cast<om_obj_exception_t *>(m_malloc_maybe(sizeof(om_obj_exception_t)));
    if (exc == nullptr) {
        // Valid until the next out-of-memory raise reuses it.
        exc = &OM_STATE_VM(om_emergency_exception_obj);
    }
    // The record is complete before the tuple is attempted, so a failed second allocation still
    // leaves a usable exception with no arguments.
    om_obj_exception_initialize0(exc, type);
    if (n > 0) {
        // Header and items share one block: for n = 2 that is the tuple header plus two object
        // words. The caller's array is copied, so it may live on the stack.
        om_obj_tuple_t *tuple =
            static_cast<om_obj_tuple_t *>(m_malloc_maybe(sizeof(om_obj_tuple_t) + n * sizeof(om_obj_t)));
        if (tuple != nullptr) {
            tuple->base.type = &objexcept_tuple_type_ref_;
            tuple->len = n;
            std::memcpy(tuple->items, args, n * sizeof(om_obj_t));
            // Attached only after the length and items are filled in, so exc->args never points at
            // a half-built tuple.
            exc->args = tuple;
        }
    }
    return om_obj_from_ptr(exc);
}

// ---- Queries ----------------------------------------------------------------------

// The base of t, or null at the root or when the base is not a single type
// (a tuple of bases, which user classes may have).
static const om_obj_type_t *exception_parent(const om_obj_type_t *t) {
    if (!OM_OBJ_TYPE_HAS_SLOT(t, parent)) {
        return nullptr;
    }
    const om_obj_base_t *parent = static_cast<const om_obj_base_t *>(OM_OBJ_TYPE_GET_SLOT(t, parent));
    // Reading the slot as a bare object header works for both a type and a tuple of bases; the
    // header's type tells them apart before the cast below.
    if (parent == nullptr || parent->type != &om_type_type) {
        return nullptr;
    }
    return reinterpret_cast<const om_obj_type_t *>(parent);
}

// The walk starts at t itself, so a type derives from itself. KeyError against LookupError matches
// on the second step; against OSError it runs through LookupError, Exception and BaseException and
// returns false.
static bool type_derives_from(const om_obj_type_t *t, const om_obj_type_t *base) {
    for (; t != nullptr; t = exception_parent(t)) {
        if (t == base) {
            return true;
        }
    }
    return false;
}

static bool is_type_object(om_obj_t obj) {
    // The om_obj_is_obj test must come first: small integers and other immediates are encoded in
    // the word itself and have no header to read.
    return om_obj_is_obj(obj) && om_obj_to_ptr<om_obj_base_t>(obj)->type == &om_type_type;
}

// Whether t is BaseException or derives from it. The native exception types
// (the built-in ones and those modules define) are known by their
// constructor without walking their bases; user classes walk.
static bool is_native_exception_type(const om_obj_type_t *t) {
    // A type without a constructor yields null here and so isn't mistaken for a native exception
    // class.
    return OM_OBJ_TYPE_GET_SLOT_OR_NULL(t, make_new) == om_obj_exception_make_new;
}

bool om_obj_is_exception_type(om_obj_t obj) {
    if (!is_type_object(obj)) {
        return false;
    }
    const om_obj_type_t *t = om_obj_to_ptr<om_obj_type_t>(obj);
    return is_native_exception_type(t) || type_derives_from(t, &om_type_BaseException);
}

// Looks at the object's type, so an exception class passed by itself is not an instance. Immediate
// values are rejected before their header would be read.
bool om_obj_is_exception_instance(om_obj_t obj) {
    if (!om_obj_is_obj(obj)) {
        return false;
    }
    const om_obj_type_t *t = om_obj_to_ptr<om_obj_base_t>(obj)->type;
    return is_native_exception_type(t) || om_obj_is_exception_type(om_obj_from_ptr(t));
}

bool om_obj_exception_match(om_obj_t exc, const om_obj_type_t *exc_type) {
    // A type is matched as itself and an instance through its type, so both `KeyError` and
    // `KeyError(1)` match LookupError. om_obj_get_type also copes with immediates, which makes any
    // object word acceptable.
    const om_obj_type_t *t = is_type_object(exc) ? om_obj_to_ptr<om_obj_type_t>(exc) : om_obj_get_type(exc);
    return type_derives_from(t, exc_type);
}

// The null result for anything but an exception instance lets callers such as
// om_obj_exception_add_traceback ignore other objects. The record returned is the live one, so
// writes through it change the exception.
om_obj_exception_t *om_obj_exception_get_native(om_obj_t exc) {
    if (!om_obj_is_exception_instance(exc)) {
        return nullptr;
    }
    // An instance of a user exception class keeps its record as its native
    // sub-object.
    exc = om_obj_native_sub_object(exc);
    return om_obj_to_ptr<om_obj_exception_t>(exc);
}

om_obj_t om_obj_exception_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    // Unlike the internal creation functions, a call from Python code is checked: keywords are
    // refused and the argument count is capped at OM_OBJ_FUN_ARGS_MAX.
    om_arg_check_num(n_args, n_kw, 0, OM_OBJ_FUN_ARGS_MAX, false);
    return om_obj_new_exception_args(type, n_args, args);
}

om_obj_t om_obj_exception_get_value(om_obj_t self) {
    om_obj_exception_t *exc = om_obj_exception_get_native(self);
    // A non-exception and an exception without arguments both give None; StopIteration(5) gives 5.
    if (exc == nullptr || exc->args->len == 0) {
        return om_const_none;
    }
    return exc->args->items[0];
}

// ---- Messages ----------------------------------------------------------------------

namespace {

// The text of a message being formatted: grows while the heap allows,
// otherwise the rest of the text is dropped at a character boundary.
struct message_buf_t {
    char *buf;
    // Capacity in bytes, including the one kept back for the terminating NUL.
    size_t alloc;
    size_t len;   // a NUL always fits after len
};

void message_buf_strn(void *data, const char *str, size_t n) {
    message_buf_t *b = static_cast<message_buf_t *>(data);
    // The extra 1 reserves the NUL. With alloc 20, len 15 and n 10, 26 bytes are needed, so 42 are
    // requested; the spare 16 save a reallocation for the next short pieces.
    if (b->len + n + 1 > b->alloc) {
        size_t want = b->len + n + 1 + 16;
        char *grown = static_cast<char *>(m_realloc_maybe(b->buf, want, true));
        if (grown != nullptr) {
            b->buf = grown;
            b->alloc = want;
        } else {
            // Fills what is left while keeping the NUL's byte: with alloc 20 and len 15, 4 bytes
            // of the piece remain. The old buffer is still in use because b->buf is replaced only
            // on success.
            n = b->alloc - 1 - b->len;
            // Never leave half a UTF-8 sequence: the text becomes a str.
            while (n > 0 && (str[n] & 0xc0) == 0x80) {
                --n;
            }
        }
    }
    std::memcpy(b->buf + b->len, str, n);
    b->len += n;
}

}   // namespace

om_obj_t om_obj_new_exception_msg_vlist(const om_obj_type_t *type, const compressed_string *fmt, va_list args) {
    // Leaves before any message memory is requested; the exception then has no argument at all,
    // rather than an empty message.
    if (fmt == nullptr || gc_is_locked()) {
        return om_obj_new_exception(type);
    }
    // The str record is taken before the text buffer, so if this fails there is nothing to give
    // back.
    om_obj_str_t *str = static_cast<om_obj_str_t *>(m_malloc_maybe(sizeof(om_obj_str_t)));
    if (str == nullptr) {
        return om_obj_new_exception(type);
    }
    // The decompressed format length is only a first guess at the size; message_buf_strn grows the
    // buffer when the placeholders expand to more.
    message_buf_t text = {static_cast<char *>(m_malloc_maybe_without_collect(decompress_length(fmt))),
                          decompress_length(fmt), 0};
    if (text.buf == nullptr) {
        // The record is useless without text, so it is returned to the heap before the exception
        // itself asks for memory.
        m_free(str);
        om_obj_t empty = om_obj_new_qstr(OM_QSTR_);
        return om_obj_new_exception_args(type, 1, &empty);
    }
    om_print_t print = {&text, message_buf_strn};
    om_vcprintf(&print, fmt, args);
    // Needs no growth check, because message_buf_strn keeps a byte free after len.
    text.buf[text.len] = '\0';
    str->base.type = &om_type_str;
    str->len = text.len;
    // The str takes over the buffer without copying it, so the buffer must not be freed or changed
    // from here on.
    str->data = reinterpret_cast<const uint8_t *>(text.buf);
    // The hash covers the final bytes, so it comes after formatting and any truncation.
    str->hash = qstr_compute_hash(str->data, str->len);
    om_obj_t arg = om_obj_from_ptr(str);
    return om_obj_new_exception_args(type, 1, &arg);
}

om_obj_t om_obj_new_exception_msg_varg(const om_obj_type_t *type, const compressed_string *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    om_obj_t exc = om_obj_new_exception_msg_vlist(type, fmt, args);
    va_end(args);
    return exc;
}

// A message without placeholders is still formatted ("%%" becomes "%").
om_obj_t om_obj_new_exception_msg(const om_obj_type_t *type, const compressed_string *msg) {
    return om_obj_new_exception_msg_varg(type, msg);
}

// ---- Printing -----------------------------------------------------------------------

// OSError(errno[, text]) with a known errno prints "[Errno n] text[: arg]".
static bool print_oserror(const om_print_t *print, const om_obj_exception_t *exc) {
    size_t n = exc->args->len;
    // One or two arguments with a small-integer errno qualify; everything else returns false with
    // nothing printed, so the caller can fall back to the ordinary form.
    if (exc->base.type != &om_type_OSError || n < 1 || n > 2 || !om_obj_is_small_int(exc->args->items[0])) {
        return false;
    }
    char buf[32];
    om_int_t errno_ = om_obj_small_int_value(exc->args->items[0]);
    const char *text = om_common_errno_to_str(errno_, buf, sizeof(buf));
    // An unknown errno is detected before any output, so the fallback doesn't follow a partial
    // line.
    if (text == nullptr) {
        return false;
    }
    om_cprintf(print, OM_ERROR_TEXT("[Errno %d] %s"), (int)errno_, text);
    if (n == 2) {
        om_print_str(print, ": ");
        om_obj_print_helper(print, exc->args->items[1], PRINT_STR);
    }
    return true;
}

// PRINT_REPR gives the class name followed by the argument tuple, PRINT_EXC the name, ": " and the
// message, and PRINT_STR the message alone.
void om_obj_exception_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    const om_obj_exception_t *exc = om_obj_exception_get_native(self);
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    // The subclass flag is stripped before the comparisons below, which test for exact kinds, and
    // before the kind is passed on to the arguments' printer.
    kind = static_cast<om_print_kind_t>(kind & ~PRINT_EXC_SUBCLASS);
    if (!is_subclass && (kind == PRINT_REPR || kind == PRINT_EXC)) {
        om_print_str(print, qstr_str(exc->base.type->name));
        if (kind == PRINT_EXC) {
            om_print_str(print, ": ");
        }
    }
    if (kind == PRINT_STR || kind == PRINT_EXC) {
        if (exc->args->len == 0 || print_oserror(print, exc)) {
            return;
        }
        // A single argument prints as plain text, so ValueError("bad") shows bad rather than a
        // one-item tuple. Two or more fall through to the tuple.
        if (exc->args->len == 1) {
            om_obj_print_helper(print, exc->args->items[0], PRINT_STR);
            return;
        }
    }
    om_obj_print_helper(print, om_obj_from_ptr(exc->args), kind);
}

// ---- Attributes ------------------------------------------------------------------------

static om_obj_t none_if_null(om_obj_t o) { return o == OM_OBJ_NULL ? om_const_none : o; }

// args[i] of an exception, or None when it has no more than i arguments.
static om_obj_t arg_or_none(const om_obj_exception_t *exc, size_t i) {
    return exc->args->len > i ? exc->args->items[i] : om_const_none;
}

static bool has_traceback(const om_obj_exception_t *exc) {
    // Compares the address, not the length: a record whose first entry could not be stored still
    // counts as a traceback.
    return exc->traceback != &om_const_empty_traceback_obj;
}

// errno text for OSError.strerror with a single argument.
static om_obj_t oserror_strerror(const om_obj_exception_t *exc) {
    // An explicit second argument wins over the errno table, even when the first argument is a
    // known errno.
    if (exc->args->len >= 2) {
        return exc->args->items[1];
    }
    if (exc->args->len == 1 && om_obj_is_small_int(exc->args->items[0])) {
        char buf[32];
        const char *text = om_common_errno_to_str(om_obj_small_int_value(exc->args->items[0]), buf, sizeof(buf));
        if (text != nullptr) {
            // The text may lie in the local buf, so it is turned into a str object before
            // returning.
            return om_obj_new_str_from_cstr(text);
        }
    }
    return om_const_none;
}

// dest[0] arrives null and stays null for an unknown attribute, which is how the lookup reports
// that nothing was found.
static void exception_load_attr(om_obj_exception_t *exc, qstr attr, om_obj_t *dest) {
    bool is_oserror = om_obj_exception_match(om_obj_from_ptr(exc), &om_type_OSError);
    switch (attr) {
        case OM_QSTR_args: dest[0] = om_obj_from_ptr(exc->args); return;
        case OM_QSTR___cause__: dest[0] = none_if_null(exc->cause); return;
        case OM_QSTR___context__: dest[0] = none_if_null(exc->context); return;
        case OM_QSTR___suppress_context__: dest[0] = om_obj_new_bool(exc->suppress_context); return;
        case OM_QSTR___traceback__:
            dest[0] = has_traceback(exc) ? om_obj_from_ptr(exc->traceback) : om_const_none;
            return;
        case OM_QSTR_value:
            if (exc->base.type == &om_type_StopIteration) {
                dest[0] = arg_or_none(exc, 0);
            }
            // Returns even for other exception types, leaving dest[0] null, so `value` is simply
            // absent there.
            return;
        default: break;
    }
    if (!is_oserror) {
        return;
    }
    switch (attr) {
        case OM_QSTR_errno: dest[0] = arg_or_none(exc, 0); break;
        case OM_QSTR_strerror: dest[0] = oserror_strerror(exc); break;
        case OM_QSTR_filename: dest[0] = exc->args->len > 2 ? exc->args->items[2] : om_const_none; break;
        // Index 4 follows Python's argument order for OSError: errno, strerror, filename,
        // winerror, filename2. The fourth is skipped.
        case OM_QSTR_filename2: dest[0] = exc->args->len > 4 ? exc->args->items[4] : om_const_none; break;
        default: break;
    }
}

// A store sets dest[0] to null on success; anything else is left for the
// runtime to report.
static void exception_store_attr(om_obj_exception_t *exc, qstr attr, om_obj_t *dest) {
    om_obj_t value = dest[1];
    if (value == OM_OBJ_NULL) {
        return;   // no exception attribute can be deleted
    }
    switch (attr) {
        case OM_QSTR___cause__:
            exc->cause = value == om_const_none ? OM_OBJ_NULL : value;
            // Setting a cause, even None, hides the implicit context, as `raise ... from None`
            // requires. Code that wants the context shown must set __suppress_context__
            // afterwards.
            exc->suppress_context = true;
            break;
        case OM_QSTR___context__: exc->context = value == om_const_none ? OM_OBJ_NULL : value; break;
        case OM_QSTR___suppress_context__: exc->suppress_context = om_obj_is_true(value); break;
        case OM_QSTR___traceback__:
            if (value == om_const_none) {
                // None is stored as the shared empty traceback, so exc->traceback is never null
                // and its length can be read without a check.
                exc->traceback = const_cast<om_obj_traceback_t *>(&om_const_empty_traceback_obj);
            } else if (om_obj_is_obj(value) && om_obj_get_type(value) == &om_type_traceback) {
                exc->traceback = om_obj_to_ptr<om_obj_traceback_t>(value);
            } else {
                om_raise_TypeError(OM_ERROR_TEXT("__traceback__ must be a traceback or None"));
            }
            break;
        default: return;
    }
    // Reached only by the cases that stored something; unknown names return earlier with dest[0]
    // untouched.
    dest[0] = OM_OBJ_NULL;
}

void om_obj_exception_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    om_obj_exception_t *exc = om_obj_exception_get_native(self);
    // The caller selects the operation: null in dest[0] means load, anything else means store, or
    // delete when dest[1] is null.
    if (dest[0] == OM_OBJ_NULL) {
        exception_load_attr(exc, attr, dest);
    } else {
        exception_store_attr(exc, attr, dest);
    }
}

// ---- Tracebacks -------------------------------------------------------------------------

// Room for `want` words of traceback data, keeping the entries so far, or
// null when there is none. When the heap cannot give even the first entry
// (a MemoryError on a full heap), the state's emergency words hold it, so
// the innermost frame is still reported; like the emergency objects they are
// valid until the next such failure. They are never reallocated: growing
// out of them copies into heap memory.
static size_t *grow_traceback_data(om_obj_traceback_t *tb, size_t want) {
    size_t *emergency = OM_STATE_VM(om_emergency_traceback_data);
    if (tb->data == nullptr) {
        size_t *data = static_cast<size_t *>(m_malloc_maybe_without_collect(want * sizeof(size_t)));
        // sizeof is applied to the state's array itself, since `emergency` is already a pointer
        // and would give the pointer's size.
        if (data == nullptr && want <= sizeof(OM_STATE_VM(om_emergency_traceback_data)) / sizeof(size_t)) {
            data = emergency;
        }
        return data;
    }
    // The emergency words aren't a heap block, so they can't go to m_realloc_maybe. Only the
    // tb->len words in use are copied, and a null result leaves them in place.
    if (tb->data == emergency) {
        size_t *data = static_cast<size_t *>(m_malloc_maybe_without_collect(want * sizeof(size_t)));
        if (data != nullptr) {
            std::memcpy(data, emergency, tb->len * sizeof(size_t));
        }
        return data;
    }
    return static_cast<size_t *>(m_realloc_maybe(tb->data, want * sizeof(size_t), true));
}

void om_obj_exception_add_traceback(om_obj_t self, qstr file, size_t line, qstr block) {
    om_obj_exception_t *exc = om_obj_exception_get_native(self);
    if (exc == nullptr) {
        return;
    }
    // The shared empty traceback can't be appended to, so the first entry gives the exception its
    // own record, from the heap or the interpreter state.
    if (!has_traceback(exc)) {
        om_obj_traceback_t *tb = static_cast<om_obj_traceback_t *>(m_malloc_maybe(sizeof(om_obj_traceback_t)));
        if (tb == nullptr) {
            tb = &OM_STATE_VM(om_emergency_traceback_obj);
        }
        tb->base.type = &om_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        // Null data tells grow_traceback_data that nothing is allocated yet. It also clears what
        // an earlier user left in the emergency record.
        tb->data = nullptr;
        exc->traceback = tb;
    }
    om_obj_traceback_t *tb = exc->traceback;
    // Capacity grows by one entry at a time, so a full record has len equal to alloc: the first
    // call goes from 0 to 3 words, the second to 6.
    if (tb->len + 3 > tb->alloc) {
        // The words are qstr and line numbers, never pointers: not scanned.
        size_t want = (size_t)tb->alloc + 3;
        // alloc is 16 bits wide. It reaches 65535 after exactly 21845 entries; the next would need
        // 65538, so it and later, outer frames are dropped.
        if (want > UINT16_MAX) {
            return;
        }
        size_t *data = grow_traceback_data(tb, want);
        if (data == nullptr) {
            return;
        }
        // Data and capacity change together and only after success, so a failed growth keeps the
        // earlier entries readable.
        tb->data = data;
        tb->alloc = (uint16_t)want;
    }
    // The order file, line, block is the record format that readers of the traceback rely on.
    tb->data[tb->len++] = file;
    tb->data[tb->len++] = line;
    tb->data[tb->len++] = block;
}

void om_obj_exception_clear_traceback(om_obj_t self) {
    om_obj_exception_t *exc = om_obj_exception_get_native(self);
    if (exc == nullptr) {
        return;
    }
    // Only the reference is dropped. The old record isn't freed, because Python code may still
    // hold it through __traceback__. The arguments are kept.
    exc->traceback = const_cast<om_obj_traceback_t *>(&om_const_empty_traceback_obj);
    exc->cause = OM_OBJ_NULL;
    exc->context = OM_OBJ_NULL;
    exc->suppress_context = false;
    exc->marked = false;
}

// n counts words, not entries, so two frames give 6. The values point into the record itself, and
// a later om_obj_exception_add_traceback may move them.
void om_obj_exception_get_traceback(om_obj_t self, size_t *n, size_t **values) {
    om_obj_exception_t *exc = om_obj_exception_get_native(self);
    if (exc == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = exc->traceback->len;
    *values = exc->traceback->data;
}
