// Raising Python exceptions. Every function here ends in a non-local jump to
// the newest handler (py/nlr.h) and never returns.
//
// Messages: every human-readable message is written as OM_ERROR_TEXT("...").
// The macro resolves at compile time to the text's compressed record
// (py/translate.h); code never passes a plain char
// pointer where a message is expected. decompress() turns a message into text.
#pragma once

#include "py/nlr.h"
#include "py/obj.h"
#include "py/translate.h"

typedef const compressed_string *om_rom_error_text_t;
#define OM_ERROR_TEXT(s) (om_message_lookup(s))

[[noreturn]] void om_raise_obj(om_obj_t exc);
[[noreturn]] void om_raise_type(const om_obj_type_t *exc_type);
[[noreturn]] void om_raise_msg(const om_obj_type_t *exc_type, om_rom_error_text_t msg);
[[noreturn]] void om_raise_msg_varg(const om_obj_type_t *exc_type, om_rom_error_text_t fmt, ...);
[[noreturn]] void om_raise_ValueError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_TypeError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_IndexError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_RuntimeError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_OverflowError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_NotImplementedError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_OSError(int errno_);
[[noreturn]] void om_raise_OSError_msg(om_rom_error_text_t msg);
// OSError(errno, text).
[[noreturn]] void om_raise_OSError_errno_str(int errno_, om_obj_t text);
// OSError 32 as BrokenPipeError.
[[noreturn]] void om_raise_BrokenPipeError(void);
[[noreturn]] void om_raise_ConnectionError(om_rom_error_text_t msg);
// A plain text as the message (through a "%s" format).
[[noreturn]] void om_raise_msg_str(const om_obj_type_t *exc_type, const char *text);
[[noreturn]] void om_raise_ValueError_varg(om_rom_error_text_t fmt, ...);
[[noreturn]] void om_raise_TypeError_varg(om_rom_error_text_t fmt, ...);
[[noreturn]] void om_raise_RuntimeError_varg(om_rom_error_text_t fmt, ...);
[[noreturn]] void om_raise_IndexError_varg(om_rom_error_text_t fmt, ...);
[[noreturn]] void om_raise_NotImplementedError_varg(om_rom_error_text_t fmt, ...);
[[noreturn]] void om_raise_OverflowError_varg(om_rom_error_text_t fmt, ...);
[[noreturn]] void om_raise_AttributeError(om_rom_error_text_t msg);
// The exception class instantiated with one argument (KeyError(key)).
[[noreturn]] void om_raise_type_arg(const om_obj_type_t *exc_type, om_obj_t arg);
// StopIteration carrying value as its argument (none when value is null).
[[noreturn]] void om_raise_StopIteration(om_obj_t value);
[[noreturn]] void om_raise_ZeroDivisionError(void);
// TypeError: obj cannot be converted to an int.
[[noreturn]] void om_raise_TypeError_int_conversion(om_obj_t obj);
// RuntimeError: maximum recursion depth exceeded.
[[noreturn]] void om_raise_recursion_depth(void);
// MemoryError for a failed allocation of num_bytes (never needs memory).
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// ---- Operators -----------------------------------------------------------------

// Unary operators through the type's slot, with the small-integer and
// string-hash fast paths. Unsupported: bool gives True, the three *_MAYBE
// conversions give null, anything else raises TypeError.
om_obj_t om_unary_op(om_unary_op_t op, om_obj_t arg);
// Binary operators: small-integer fast paths, then the left type's slot, the
// normal form of an in-place operator, the reflected operator on the right
// type; CONTAINS falls back to iteration; otherwise TypeError.
om_obj_t om_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs);
// The special-method name of each operator, indexed by its number (used for
// class lookup and in messages); OM_QSTRnull where an operator has none.
extern const qstr om_unary_op_method_name[OM_UNARY_OP_SIZEOF + 1];
extern const qstr om_binary_op_method_name[OM_BINARY_OP_IS_NOT + 1];

// ---- Calls ------------------------------------------------------------------------

// args: n_args positionals, then n_kw (qstr word, value) pairs.
om_obj_t om_call_function_n_kw(om_obj_t fun, size_t n_args, size_t n_kw, const om_obj_t *args);
om_obj_t om_call_function_0(om_obj_t fun);
om_obj_t om_call_function_1(om_obj_t fun, om_obj_t arg);
om_obj_t om_call_function_2(om_obj_t fun, om_obj_t arg1, om_obj_t arg2);
// args[0] the method, args[1] self or null (skipped), then the arguments.
om_obj_t om_call_method_n_kw(size_t n_args, size_t n_kw, const om_obj_t *args);
// A call with starred arguments. args: the function, self when have_self,
// the n_args positionals, n_kw (key, value) pairs where a null key marks a
// ** mapping, and last a small int whose bit i marks positional i as *-
// unpacked. n_args_n_kw = n_args | n_kw << 8. The combined argument array
// is built on the Python stack.
om_obj_t om_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const om_obj_t *args);

// ---- Attributes and methods -----------------------------------------------------

// dest[0], dest[1]: (null, null) not found; (value, null) a plain attribute;
// (function, self) a method to call with self prepended.
void om_load_method_maybe(om_obj_t obj, qstr attr, om_obj_t *dest);
// The same; AttributeError when not found.
void om_load_method(om_obj_t obj, qstr attr, om_obj_t *dest);
// The same as _maybe, swallowing an AttributeError raised during the lookup
// (any Exception when catch_all; a keyboard interrupt, reload or SystemExit
// always propagates).
void om_load_method_protected(om_obj_t obj, qstr attr, om_obj_t *dest, bool catch_all);
// The attribute's value; a method comes back bound to obj.
om_obj_t om_load_attr(om_obj_t obj, qstr attr);
// Stores value (deletes when value is null); AttributeError when impossible.
void om_store_attr(om_obj_t obj, qstr attr, om_obj_t value);
// Binds a member found in type's locals for self (null when looked up on the
// class itself): native functions bind self, static methods unwrap, class
// methods bind the class, properties of native types call their getter.
void om_convert_member_lookup(om_obj_t self, const om_obj_type_t *type, om_obj_t member, om_obj_t *dest);

// ---- Iteration ----------------------------------------------------------------------

// An iterator for obj. iter_buf is optional caller storage (four words) for
// iterators that need no heap; null means allocate when needed. TypeError
// when obj is not iterable.
om_obj_t om_getiter(om_obj_t obj, om_obj_iter_buf_t *iter_buf);
// The next value, or OM_OBJ_STOP_ITERATION (then stop_iteration_arg holds the
// generator's return value or null). A StopIteration raised by a Python-level
// __next__ is turned into the stop sentinel.
om_obj_t om_iternext(om_obj_t iter);
// The same, letting a StopIteration from __next__ propagate.
om_obj_t om_iternext_allow_raise(om_obj_t iter);
// next(iterator[, default]): StopIteration when exhausted without a default.
// Also what __next__ gives on a type that is its own iterator.
extern const struct om_obj_fun_builtin_var_t om_builtin_next_obj;

// ---- Argument checking --------------------------------------------------------------

// Raises TypeError unless n_args positionals and n_kw keywords fit sig (the
// packed signature of py/objfun.h: min << 17 | max << 1 | takes_kw).
void om_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);
// Exactly as the packed form, from its parts.
static inline void om_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw) {
    om_arg_check_num_sig(n_args, n_kw,
                         (uint32_t)((n_args_min << 17) | (n_args_max << 1) | (takes_kw ? 1u : 0u)));
}

typedef enum {
    OM_ARG_BOOL = 0x001,
    OM_ARG_INT = 0x002,
    OM_ARG_OBJ = 0x003,
    OM_ARG_KIND_MASK = 0x0ff,
    OM_ARG_REQUIRED = 0x100,
    OM_ARG_KW_ONLY = 0x200,
} om_arg_flag_t;

typedef union {
    bool u_bool;
    om_int_t u_int;
    om_obj_t u_obj;
    om_obj_t u_rom_obj;
} om_arg_val_t;

struct om_arg_t {
    uint16_t qst;
    uint16_t flags;
    om_arg_val_t defval;
};

// Fills vals (one per table entry, in table order) from the positionals and
// the keyword map (may be null); TypeError for missing, extra or unknown
// arguments.
void om_arg_parse_all(size_t n_pos, const om_obj_t *pos, om_map_t *kws, size_t n_allowed, const om_arg_t *allowed,
                      om_arg_val_t *vals);
// The same over one array of positionals followed by n_kw key/value pairs.
void om_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const om_obj_t *args, size_t n_allowed,
                               const om_arg_t *allowed, om_arg_val_t *vals);

// Validators of native-function arguments: each returns its value when it
// passes and raises (ValueError unless said otherwise) naming the argument.
// min <= i <= max.
om_int_t om_arg_validate_int_range(om_int_t i, om_int_t min, om_int_t max, qstr arg_name);
// length == required.
size_t om_arg_validate_length(size_t length, size_t required, qstr arg_name);
// i >= min (ValueError).
om_int_t om_arg_validate_int_min(om_int_t i, om_int_t min, qstr arg_name);
// min <= i <= max, raising IndexError.
om_int_t om_arg_validate_index_range(om_int_t i, om_int_t min, om_int_t max, qstr arg_name);
// min <= length <= max.
size_t om_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name);
// length >= min.
size_t om_arg_validate_length_min(size_t length, size_t min, qstr arg_name);
// The float value of a float, int or bool; TypeError naming the argument and
// the type given otherwise.
om_float_t om_arg_validate_type_float(om_obj_t obj, qstr arg_name);
// As om_arg_validate_type_float, with default_for_null for an absent (null)
// argument; ValueError when negative or NaN.
om_float_t om_arg_validate_obj_float_non_negative(om_obj_t obj, om_float_t default_for_null, qstr arg_name);
// An object whose type is exactly type (no subclass, no immediate value);
// TypeError otherwise. Not for bool, int, str or NoneType.
om_obj_t om_arg_validate_type(om_obj_t obj, const om_obj_type_t *type, qstr arg_name);
// None, or as om_arg_validate_type.
om_obj_t om_arg_validate_type_or_none(om_obj_t obj, const om_obj_type_t *type, qstr arg_name);
// The machine integer of an int or bool; TypeError for other kinds,
// OverflowError for an int that does not fit.
om_int_t om_arg_validate_type_int(om_obj_t obj, qstr arg_name);
// ValueError: the named argument is invalid.
[[noreturn]] void om_arg_error_invalid(qstr arg_name);
// NotImplementedError: the function takes no keyword arguments on this board.
[[noreturn]] void om_arg_error_unimpl_kw(void);
// ValueError: the object was deinitialised.
[[noreturn]] void raise_deinited_error(void);

// Parses, compiles and calls the source of lex (which it takes over) with the
// given globals and locals as the current name dictionaries, restoring the
// caller's afterwards, also when an exception leaves. A single-input
// statement prints the value of an expression statement. Returns the call's
// result.
struct om_lexer_t;
om_obj_t om_parse_compile_execute(om_lexer_t *lex, int input_kind, om_obj_dict_t *globals, om_obj_dict_t *locals);

// The caller's name dictionaries while code runs with others; a jump
// callback puts them back even when an exception leaves. Lives in the
// caller's frame between enter and leave.
struct om_dicts_swap_t {
    nlr_jump_callback_node_t node;   // first: the callback gets this address
    om_obj_dict_t *globals;
    om_obj_dict_t *locals;
};
// Saves the current dictionaries in swap, pushes its callback and makes
// globals and locals current.
void om_dicts_swap_enter(om_dicts_swap_t *swap, om_obj_dict_t *globals, om_obj_dict_t *locals);
// Pops the callback, which puts the saved dictionaries back.
void om_dicts_swap_leave(void);

// Runtime set-up for one interpreter run (after gc_init), and shut-down.
void om_init(void);
void om_deinit(void);

// Prints exc with its chained exceptions and traceback to print.
void om_obj_print_exception(const om_print_t *print, om_obj_t exc);
