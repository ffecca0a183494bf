// Raising exceptions: build the exception without raising, then jump.
//
// Messages are compressed message texts; until exception messages are built
// from them (a str argument formatted from the text) the raised exceptions
// carry no message argument, which is also the fallback when no str can be
// made.
#include <cstdarg>

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"

void om_raise_obj(om_obj_t exc) {
    nlr_raise(exc);
}

void om_raise_type(const om_obj_type_t *exc_type) {
    om_raise_obj(om_obj_new_exception(exc_type));
}

void om_raise_msg(const om_obj_type_t *exc_type, om_rom_error_text_t msg) {
    (void)msg;
    om_raise_obj(om_obj_new_exception(exc_type));
}

void om_raise_msg_varg(const om_obj_type_t *exc_type, om_rom_error_text_t fmt, ...) {
    (void)fmt;
    om_raise_obj(om_obj_new_exception(exc_type));
}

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

void om_raise_OSError(int errno_) {
    om_obj_t arg = om_obj_new_small_int(errno_);
    om_raise_obj(om_obj_new_exception_args(&om_type_OSError, 1, &arg));
}

void om_raise_AttributeError(om_rom_error_text_t msg) {
    om_raise_msg(&om_type_AttributeError, msg);
}

void om_raise_type_arg(const om_obj_type_t *exc_type, om_obj_t arg) {
    om_raise_obj(om_obj_new_exception_args(exc_type, 1, &arg));
}

void om_raise_StopIteration(om_obj_t value) {
    if (value == OM_OBJ_NULL) {
        om_raise_type(&om_type_StopIteration);
    }
    om_raise_type_arg(&om_type_StopIteration, value);
}

void om_raise_ZeroDivisionError(void) {
    om_raise_msg(&om_type_ZeroDivisionError, OM_ERROR_TEXT("division by zero"));
}

void om_raise_TypeError_int_conversion(om_obj_t obj) {
    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("can't convert %q to %q"), (qstr)om_obj_get_type_qstr(obj),
                      (qstr)OM_QSTR_int);
}

