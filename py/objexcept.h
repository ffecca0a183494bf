// Exception objects, traceback records and the built-in exception classes.
//
// Exception creation never raises: when the heap cannot give an object the
// interpreter state's emergency exception object is used, and when it cannot
// give an argument tuple the shared empty tuple is, so MemoryError can always
// be reported.
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "py/translate.h"

// Three words per entry: source file qstr, line number, block name qstr (0
// when unknown). The first entry is the innermost frame.
struct om_obj_traceback_t {
    om_obj_base_t base;
    uint16_t alloc;   // words allocated at data
    uint16_t len;     // words used
    size_t *data;
};

struct om_obj_exception_t {
    om_obj_base_t base;
    om_obj_tuple_t *args;           // the shared empty tuple when there are none
    om_obj_traceback_t *traceback;  // the shared empty traceback when there is none
    om_obj_t cause;                 // exception or null
    om_obj_t context;               // exception or null
    bool suppress_context;
    bool marked;                    // set while a chain print visits it
};

extern const om_obj_type_t om_type_traceback;
// The traceback every exception starts with: no entries, never written.
extern const om_obj_traceback_t om_const_empty_traceback_obj;

// The built-in exception classes; each type's parent slot names its base.
extern const om_obj_type_t om_type_BaseException;
extern const om_obj_type_t om_type_SystemExit;
extern const om_obj_type_t om_type_KeyboardInterrupt;
extern const om_obj_type_t om_type_GeneratorExit;
extern const om_obj_type_t om_type_ReloadException;
extern const om_obj_type_t om_type_Exception;
extern const om_obj_type_t om_type_ArithmeticError;
extern const om_obj_type_t om_type_AssertionError;
extern const om_obj_type_t om_type_AttributeError;
extern const om_obj_type_t om_type_EOFError;
extern const om_obj_type_t om_type_ImportError;
extern const om_obj_type_t om_type_LookupError;
extern const om_obj_type_t om_type_MemoryError;
extern const om_obj_type_t om_type_NameError;
extern const om_obj_type_t om_type_OSError;
extern const om_obj_type_t om_type_RuntimeError;
extern const om_obj_type_t om_type_StopAsyncIteration;
extern const om_obj_type_t om_type_StopIteration;
extern const om_obj_type_t om_type_SyntaxError;
extern const om_obj_type_t om_type_TypeError;
extern const om_obj_type_t om_type_ValueError;
extern const om_obj_type_t om_type_Warning;
extern const om_obj_type_t om_type_OverflowError;
extern const om_obj_type_t om_type_ZeroDivisionError;
extern const om_obj_type_t om_type_IndexError;
extern const om_obj_type_t om_type_KeyError;
extern const om_obj_type_t om_type_ConnectionError;
extern const om_obj_type_t om_type_TimeoutError;
extern const om_obj_type_t om_type_BrokenPipeError;
extern const om_obj_type_t om_type_NotImplementedError;
extern const om_obj_type_t om_type_IndentationError;
extern const om_obj_type_t om_type_UnicodeError;
extern const om_obj_type_t om_type_FutureWarning;

// Sets up a pre-allocated exception record as a fresh exception of type:
// no arguments, the empty traceback, no cause or context, flags clear.
void om_obj_exception_initialize0(om_obj_exception_t *obj, const om_obj_type_t *type);

// A new exception of type without arguments; the emergency exception object
// when the heap cannot give one. Never raises.
om_obj_t om_obj_new_exception(const om_obj_type_t *type);
// The same with n arguments in a new tuple; without the tuple (no memory, or
// n == 0) the exception has the empty tuple. Never raises.
om_obj_t om_obj_new_exception_args(const om_obj_type_t *type, size_t n, const om_obj_t *args);

// A new exception whose single argument is the message text formatted like
// printf from the compressed format (msg null: no argument). Allocates only
// without raising: with no room for the str the exception has no argument,
// with no room for the text an empty one; the text is cut when the buffer
// cannot grow. While the heap is locked nothing is allocated (no argument).
om_obj_t om_obj_new_exception_msg(const om_obj_type_t *type, const compressed_string *msg);
om_obj_t om_obj_new_exception_msg_varg(const om_obj_type_t *type, const compressed_string *fmt, ...);
om_obj_t om_obj_new_exception_msg_vlist(const om_obj_type_t *type, const compressed_string *fmt, va_list args);

// The constructor shared by every exception class: any number of positional
// arguments, no keywords.
om_obj_t om_obj_exception_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args);
void om_obj_exception_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind);
void om_obj_exception_attr(om_obj_t self, qstr attr, om_obj_t *dest);
// The first argument, or None.
om_obj_t om_obj_exception_get_value(om_obj_t self);

// Appends (file, line, block) to the traceback (block 0 when unknown); the
// entry is dropped when no memory can hold it.
void om_obj_exception_add_traceback(om_obj_t self, qstr file, size_t line, qstr block);
// Empty traceback, no cause, no context, flags cleared.
void om_obj_exception_clear_traceback(om_obj_t self);
void om_obj_exception_get_traceback(om_obj_t self, size_t *n, size_t **values);

// Prints exc with its chained exceptions and traceback: limit > 0 keeps the
// limit outermost entries, limit < 0 the -limit innermost, 0 all.
void om_obj_print_exception_with_limit(const om_print_t *print, om_obj_t exc, om_int_t limit);

// True for BaseException and every type whose parent chain reaches it.
bool om_obj_is_exception_type(om_obj_t obj);
bool om_obj_is_exception_instance(om_obj_t obj);
// True when exc (an instance or a type) is, or derives from, exc_type.
bool om_obj_exception_match(om_obj_t exc, const om_obj_type_t *exc_type);
// Checked: the exception record of an exception instance.
om_obj_exception_t *om_obj_exception_get_native(om_obj_t exc);
