// Float and complex arithmetic, shared with the integer layer: an int with a
// float or complex operand converts itself and hands the operation over to
// the functions here.
//
// All arithmetic is IEEE single precision. Float results go through the
// object word (two mantissa bits dropped); the parts of a complex keep their
// full 32 bits.
#pragma once

#include "py/obj.h"

extern const om_obj_type_t om_type_complex;

// The plain operator an arithmetic operator stands for: in-place forms map
// to their plain form; a reflected form maps to its plain form with
// *swapped set (the operands change places). Other operators are returned
// as they are.
static inline om_binary_op_t om_binary_op_plain(om_binary_op_t op, bool *swapped) {
    *swapped = false;
    if (op >= OM_BINARY_OP_INPLACE_OR && op <= OM_BINARY_OP_INPLACE_POWER) {
        return (om_binary_op_t)(op + (OM_BINARY_OP_OR - OM_BINARY_OP_INPLACE_OR));
    }
    if (op >= OM_BINARY_OP_REVERSE_OR && op <= OM_BINARY_OP_REVERSE_POWER) {
        *swapped = true;
        return (om_binary_op_t)(op - (OM_BINARY_OP_REVERSE_OR - OM_BINARY_OP_OR));
    }
    return op;
}

// lhs_value op rhs for any binary operator, rhs any object. rhs is converted
// with om_obj_get_float_maybe; a complex rhs goes to om_obj_complex_binary_op.
// In-place operators act as their plain form; reflected ones compute
// rhs op lhs_value. Returns null for an operator or operand it does not
// handle; raises ZeroDivisionError for /, //, %, divmod by zero and for
// 0.0 ** a finite negative power.
om_obj_t om_obj_float_binary_op(om_binary_op_t op, om_float_t lhs_value, om_obj_t rhs);

// Floor division and modulo together: on return *x holds floor(x / y) and
// *y holds x - floor(x / y) * y, the remainder with the sign of y. y must
// not be zero.
void om_obj_float_divmod(om_float_t *x, om_float_t *y);

// A new complex object (may raise MemoryError).
om_obj_t om_obj_new_complex(om_float_t real, om_float_t imag);
// Unchecked: o must be a complex object.
void om_obj_complex_get(om_obj_t o, om_float_t *real, om_float_t *imag);

// (lhs_real + lhs_imag j) op rhs, rhs anything om_obj_get_complex_maybe
// converts. Same operator conventions as om_obj_float_binary_op; ==, +, -, *,
// / and ** are supported, // raises TypeError, anything else returns null.
om_obj_t om_obj_complex_binary_op(om_binary_op_t op, om_float_t lhs_real, om_float_t lhs_imag, om_obj_t rhs);
