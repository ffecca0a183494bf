// The math module: the usual functions on the interpreter's single-precision
// float, each computed by the single-precision library routine of the same
// name. Every argument goes through the float conversion (int, bool or
// float; TypeError otherwise). Only sqrt and log check their domain; every
// other function gives nan or inf for arguments outside it, as the library
// routine does. Results pass through the immediate float form.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

static om_float_t arg_float(om_obj_t x) { return om_obj_get_float(x); }

static uint32_t float_bits(om_float_t f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

static om_float_t float_from_bits(uint32_t b) {
    om_float_t f;
    std::memcpy(&f, &b, sizeof(f));
    return f;
}

[[noreturn]] static void math_error(void) { om_raise_ValueError(OM_ERROR_TEXT("math domain error")); }

// One-argument functions without a domain check.
#define MATH_FUN_1(py_name, c_name)                                                                  \
    static om_obj_t math_##py_name(om_obj_t x) { return om_obj_new_float(c_name(arg_float(x))); } \
    static OM_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

#define MATH_FUN_2(py_name, c_name)                                           \
    static om_obj_t math_##py_name(om_obj_t x, om_obj_t y) {                   \
        return om_obj_new_float(c_name(arg_float(x), arg_float(y)));           \
    }                                                                          \
    static OM_DEFINE_CONST_FUN_OBJ_2(math_##py_name##_obj, math_##py_name)

// floor, ceil and trunc give an int (exact for large values; nan raises
// ValueError and an infinity OverflowError in the conversion).
#define MATH_FUN_1_TO_INT(py_name, c_name)                                                                      \
    static om_obj_t math_##py_name(om_obj_t x) { return om_obj_new_int_from_float(c_name(arg_float(x))); } \
    static OM_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name)

MATH_FUN_2(pow, powf);
MATH_FUN_1(exp, expf);
MATH_FUN_1(cos, cosf);
MATH_FUN_1(sin, sinf);
MATH_FUN_1(tan, tanf);
MATH_FUN_1(acos, acosf);
MATH_FUN_1(asin, asinf);
MATH_FUN_1(atan, atanf);
MATH_FUN_2(atan2, atan2f);
MATH_FUN_2(fmod, fmodf);
MATH_FUN_1_TO_INT(ceil, ceilf);
MATH_FUN_1_TO_INT(floor, floorf);
MATH_FUN_1_TO_INT(trunc, truncf);

// sqrt(x): -0.0 is allowed (and gives -0.0); any other negative x is not.
static om_obj_t math_sqrt(om_obj_t x_in) {
    om_float_t x = arg_float(x_in);
    if (x < 0.0f) {
        math_error();
    }
    return om_obj_new_float(sqrtf(x));
}
static OM_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

// log(x[, base]): x and base must be positive and base must not be 1.
static om_obj_t math_log(size_t n_args, const om_obj_t *args) {
    om_float_t x = arg_float(args[0]);
    if (x <= 0.0f) {
        math_error();
    }
    om_float_t l = logf(x);
    if (n_args == 2) {
        om_float_t base = arg_float(args[1]);
        if (base <= 0.0f || base == 1.0f) {
            math_error();
        }
        l /= logf(base);
    }
    return om_obj_new_float(l);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

// copysign(x, y): the magnitude bits of x with the sign bit of y.
static om_obj_t math_copysign(om_obj_t x, om_obj_t y) {
    uint32_t b = (float_bits(arg_float(x)) & 0x7fffffffu) | (float_bits(arg_float(y)) & 0x80000000u);
    return om_obj_new_float(float_from_bits(b));
}
static OM_DEFINE_CONST_FUN_OBJ_2(math_copysign_obj, math_copysign);

static om_obj_t math_fabs(om_obj_t x) { return om_obj_new_float(float_from_bits(float_bits(arg_float(x)) & 0x7fffffffu)); }
static OM_DEFINE_CONST_FUN_OBJ_1(math_fabs_obj, math_fabs);

// ldexp(x, i): i is converted as a float and truncated toward zero. Beyond
// +-1000 every result is already 0 or inf, so the exponent is clamped there
// before it becomes a machine integer.
static om_obj_t math_ldexp(om_obj_t x, om_obj_t i_in) {
    om_float_t i = arg_float(i_in);
    int e;
    if (i != i) {
        e = 0;   // nan: leaves x as it is, as the library does for a zero exponent
    } else if (i > 1000.0f) {
        e = 1000;
    } else if (i < -1000.0f) {
        e = -1000;
    } else {
        e = (int)i;
    }
    return om_obj_new_float(scalbnf(arg_float(x), e));
}
static OM_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

static om_obj_t math_frexp(om_obj_t x) {
    int e = 0;
    om_float_t m = frexpf(arg_float(x), &e);
    om_obj_t items[2] = {om_obj_new_float(m), om_obj_new_small_int(e)};
    return om_obj_new_tuple(2, items);
}
static OM_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

static om_obj_t math_modf(om_obj_t x) {
    om_float_t ipart;
    om_float_t fpart = modff(arg_float(x), &ipart);
    om_obj_t items[2] = {om_obj_new_float(fpart), om_obj_new_float(ipart)};
    return om_obj_new_tuple(2, items);
}
static OM_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

// The largest finite single-precision magnitude.
static const uint32_t FLOAT_MAX_BITS = 0x7f7fffffu;

static om_obj_t math_isfinite(om_obj_t x_in) {
    om_float_t x = arg_float(x_in);
    return om_obj_new_bool(x == x && (float_bits(x) & 0x7fffffffu) <= FLOAT_MAX_BITS);
}
static OM_DEFINE_CONST_FUN_OBJ_1(math_isfinite_obj, math_isfinite);

static om_obj_t math_isinf(om_obj_t x_in) {
    om_float_t x = arg_float(x_in);
    return om_obj_new_bool(x == x && (float_bits(x) & 0x7fffffffu) > FLOAT_MAX_BITS);
}
static OM_DEFINE_CONST_FUN_OBJ_1(math_isinf_obj, math_isinf);

static om_obj_t math_isnan(om_obj_t x_in) {
    om_float_t x = arg_float(x_in);
    return om_obj_new_bool(x != x);
}
static OM_DEFINE_CONST_FUN_OBJ_1(math_isnan_obj, math_isnan);

// Degrees per radian and radians per degree, as single-precision constants.
static om_obj_t math_degrees(om_obj_t x) { return om_obj_new_float(arg_float(x) * float_from_bits(0x42652EE0u)); }
static OM_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_degrees);

static om_obj_t math_radians(om_obj_t x) { return om_obj_new_float(arg_float(x) * float_from_bits(0x3C8EFA35u)); }
static OM_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_radians);

// e and pi: the single-precision values 0x402DF854 and 0x40490FDB in the
// immediate form (the two lowest mantissa bits are dropped, and refilled
// when read back).
static constexpr om_obj_t immediate_float_const(uint32_t bits) { return ((bits & ~3u) + 0x80800000u) | 2u; }

static const om_rom_map_elem_t math_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_math)},
    {OM_ROM_QSTR(OM_QSTR_e), immediate_float_const(0x402DF854u)},
    {OM_ROM_QSTR(OM_QSTR_pi), immediate_float_const(0x40490FDBu)},
    {OM_ROM_QSTR(OM_QSTR_sqrt), OM_ROM_PTR(&math_sqrt_obj)},
    {OM_ROM_QSTR(OM_QSTR_pow), OM_ROM_PTR(&math_pow_obj)},
    {OM_ROM_QSTR(OM_QSTR_exp), OM_ROM_PTR(&math_exp_obj)},
    {OM_ROM_QSTR(OM_QSTR_log), OM_ROM_PTR(&math_log_obj)},
    {OM_ROM_QSTR(OM_QSTR_cos), OM_ROM_PTR(&math_cos_obj)},
    {OM_ROM_QSTR(OM_QSTR_sin), OM_ROM_PTR(&math_sin_obj)},
    {OM_ROM_QSTR(OM_QSTR_tan), OM_ROM_PTR(&math_tan_obj)},
    {OM_ROM_QSTR(OM_QSTR_acos), OM_ROM_PTR(&math_acos_obj)},
    {OM_ROM_QSTR(OM_QSTR_asin), OM_ROM_PTR(&math_asin_obj)},
    {OM_ROM_QSTR(OM_QSTR_atan), OM_ROM_PTR(&math_atan_obj)},
    {OM_ROM_QSTR(OM_QSTR_atan2), OM_ROM_PTR(&math_atan2_obj)},
    {OM_ROM_QSTR(OM_QSTR_ceil), OM_ROM_PTR(&math_ceil_obj)},
    {OM_ROM_QSTR(OM_QSTR_copysign), OM_ROM_PTR(&math_copysign_obj)},
    {OM_ROM_QSTR(OM_QSTR_fabs), OM_ROM_PTR(&math_fabs_obj)},
    {OM_ROM_QSTR(OM_QSTR_floor), OM_ROM_PTR(&math_floor_obj)},
    {OM_ROM_QSTR(OM_QSTR_fmod), OM_ROM_PTR(&math_fmod_obj)},
    {OM_ROM_QSTR(OM_QSTR_frexp), OM_ROM_PTR(&math_frexp_obj)},
    {OM_ROM_QSTR(OM_QSTR_ldexp), OM_ROM_PTR(&math_ldexp_obj)},
    {OM_ROM_QSTR(OM_QSTR_modf), OM_ROM_PTR(&math_modf_obj)},
    {OM_ROM_QSTR(OM_QSTR_isfinite), OM_ROM_PTR(&math_isfinite_obj)},
    {OM_ROM_QSTR(OM_QSTR_isinf), OM_ROM_PTR(&math_isinf_obj)},
    {OM_ROM_QSTR(OM_QSTR_isnan), OM_ROM_PTR(&math_isnan_obj)},
    {OM_ROM_QSTR(OM_QSTR_trunc), OM_ROM_PTR(&math_trunc_obj)},
    {OM_ROM_QSTR(OM_QSTR_radians), OM_ROM_PTR(&math_radians_obj)},
    {OM_ROM_QSTR(OM_QSTR_degrees), OM_ROM_PTR(&math_degrees_obj)},
};
static OM_DEFINE_CONST_DICT(math_module_globals, math_module_globals_table);

extern const om_obj_module_t math_module;
OM_DEFINE_CONST_MODULE(math_module, math_module_globals);
