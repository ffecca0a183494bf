// Raising exceptions: build the exception without raising, then jump.
//
// Messages are compressed message texts, formatted like printf into the
// exception's single str argument; when no str can be made the exception
// goes without its message.
#include <cstdarg>

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// Each helper turns its arguments into one exception object and hands it down to om_raise_obj, the
// single place that leaves through nlr_raise. Control does not come back to the caller, so locks
// and buffers have to be released before a helper is called. The helpers differ in what fills the
// exception: nothing, a message text, or argument objects such as an errno. The fixed-type helpers
// are thin wrappers that supply the type to the generic ones.
void om_raise_obj(om_obj_t exc) {
    nlr_raise(exc);
}

void om_raise_type(const om_obj_type_t *exc_type) {
    om_raise_obj(om_obj_new_exception(exc_type));
}

void om_raise_msg(const om_obj_type_t *exc_type, om_rom_error_text_t msg) {
    om_raise_obj(om_obj_new_exception_msg(exc_type, msg));
}

void om_raise_msg_varg(const om_obj_type_t *exc_type, om_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    om_obj_t exc = om_obj_new_exception_msg_vlist(exc_type, fmt, args);
    // The argument list is closed before the jump, since nothing after om_raise_obj runs.
    va_end(args);
    om_raise_obj(exc);
}

// The text goes in as the argument of a fixed "%s" format, so a percent sign inside it stays
// literal: "50%d" is not read as a conversion.
void om_raise_msg_str(const om_obj_type_t *exc_type, const char *text) {
    om_raise_msg_varg(exc_type, OM_ERROR_TEXT("%s"), text);
}

// A C variadic function cannot pass its own "..." on to om_raise_msg_varg, so the va_list steps
// are repeated here for each type. The name is pasted in twice: ValueError yields
// om_raise_ValueError_varg and om_type_ValueError.
#define OM_DEFINE_RAISE_VARG(name)                                     \
    void om_raise_##name##_varg(om_rom_error_text_t fmt, ...) {         \
        va_list args;                                                  \
        va_start(args, fmt);                                           \
        om_obj_t exc = om_obj_new_exception_msg_vlist(&om_type_##name, fmt, args); \
        va_end(args);                                                  \
        om_raise_obj(exc);                                             \
    }
OM_DEFINE_RAISE_VARG(ValueError)
OM_DEFINE_RAISE_VARG(TypeError)
OM_DEFINE_RAISE_VARG(RuntimeError)
OM_DEFINE_RAISE_VARG(IndexError)
OM_DEFINE_RAISE_VARG(NotImplementedError)
OM_DEFINE_RAISE_VARG(OverflowError)

void om_raise_ValueError(om_rom_error_text_t msg) {
    om_raise_msg(&om_type_ValueError, msg);
}

void om_raise_TypeError(om_rom_error_text_t msg) {
    om_raise_msg(&om_type_TypeError, msg);
}

void om_raise_IndexError(om_rom_error_text_t msg) {
    om_raise_msg(&om_type_IndexError, msg);
}

void om_raise_RuntimeError(om_rom_error_text_t msg) {
    om_raise_msg(&om_type_RuntimeError, msg);
}

void om_raise_OverflowError(om_rom_error_text_t msg) {
    om_raise_msg(&om_type_OverflowError, msg);
}

void om_raise_NotImplementedError(om_rom_error_text_t msg) {
    om_raise_msg(&om_type_NotImplementedError, msg);
}

// The errno becomes the sole argument, as an int object and not as text.
void om_raise_OSError(int errno_) {
    om_obj_t arg = om_obj_new_small_int(errno_);
    om_raise_obj(om_obj_new_exception_args(&om_type_OSError, 1, &arg));
}

void om_raise_OSError_msg(om_rom_error_text_t msg) {
    om_raise_msg(&om_type_OSError, msg);
}

void om_raise_OSError_errno_str(int errno_, om_obj_t text) {
    om_obj_t args[2] = {om_obj_new_small_int(errno_), text};
    om_raise_obj(om_obj_new_exception_args(&om_type_OSError, 2, args));
}

void om_raise_BrokenPipeError(void) {
    om_raise_type_arg(&om_type_BrokenPipeError, om_obj_new_small_int(32));
}

void om_raise_ConnectionError(om_rom_error_text_t msg) {
    om_raise_msg(&om_type_ConnectionError, msg);
}

void om_raise_AttributeError(om_rom_error_text_t msg) {
    om_raise_msg(&om_type_AttributeError, msg);
}

void om_raise_type_arg(const om_obj_type_t *exc_type, om_obj_t arg) {
    om_raise_obj(om_obj_new_exception_args(exc_type, 1, &arg));
}

void om_raise_StopIteration(om_obj_t value) {
    // A null value gives a StopIteration without arguments, while None is an ordinary object and
    // becomes its one argument. The first raise does not return, so the second is not reached with
    // null.
    if (value == OM_OBJ_NULL) {
        om_raise_type(&om_type_StopIteration);
    }
    om_raise_type_arg(&om_type_StopIteration, value);
}

void om_raise_ZeroDivisionError(void) {
    om_raise_msg(&om_type_ZeroDivisionError, OM_ERROR_TEXT("division by zero"));
}

void om_raise_TypeError_int_conversion(om_obj_t obj) {
    // The casts matter because variadic arguments are not converted to the type that %q reads. A
    // str object gives "can't convert str to int".
    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("can't convert %q to %q"), (qstr)om_obj_get_type_qstr(obj),
                      (qstr)OM_QSTR_int);
}

