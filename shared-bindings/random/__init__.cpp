// The random module's Python face: argument checks and the module table.
// The generator is in shared-module/random.
#include "shared-bindings/random/__init__.h"

#include "py/objfun.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"

// seed(s): the low 32 bits of the integer s.
static om_obj_t random_seed(om_obj_t s) {
    common_hal_random_seed((uint32_t)om_obj_get_int_truncated(s));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

// getrandbits(k), 0 <= k <= 32: k = 0 does not step the generator.
static om_obj_t random_getrandbits(om_obj_t k_in) {
    om_int_t k = om_obj_get_int(k_in);
    if ((om_uint_t)k > 32) {
        om_raise_type(&om_type_ValueError);
    }
    if (k == 0) {
        return om_obj_new_small_int(0);
    }
    uint32_t mask = k == 32 ? 0xffffffffu : (1u << k) - 1;
    return om_obj_new_int_from_uint(common_hal_random_next() & mask);
}
static OM_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

// The number of values of range(start, stop, step), in 64 bits so that no
// pair of 32-bit bounds overflows it; 0 or less for an empty range.
static int64_t range_count(int32_t start, int32_t stop, int32_t step) {
    int64_t span = (int64_t)stop - start;
    return step > 0 ? (span + step - 1) / step : (span + step + 1) / step;
}

static om_obj_t random_value_of_range(int32_t start, int32_t step, int64_t count) {
    return om_obj_new_int(common_hal_random_range(start, step, (uint32_t)count));
}

// randrange(stop), randrange(start, stop[, step]).
static om_obj_t random_randrange(size_t n_args, const om_obj_t *args) {
    int32_t start = 0;
    int32_t stop;
    int32_t step = 1;
    if (n_args == 1) {
        stop = om_obj_get_int(args[0]);
    } else {
        start = om_obj_get_int(args[0]);
        stop = om_obj_get_int(args[1]);
    }
    if (n_args < 3) {
        if (start >= stop) {
            om_raise_ValueError(OM_ERROR_TEXT("empty range for randrange()"));
        }
    } else {
        step = om_obj_get_int(args[2]);
        if (step == 0) {
            om_raise_ValueError_varg(OM_ERROR_TEXT("zero step for %q()"), OM_QSTR_randrange);
        }
    }
    int64_t count = range_count(start, stop, step);
    if (count <= 0) {
        om_raise_ValueError(OM_ERROR_TEXT("empty range for randrange()"));
    }
    return random_value_of_range(start, step, count);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

// randint(a, b): a <= result <= b.
static om_obj_t random_randint(om_obj_t a_in, om_obj_t b_in) {
    int32_t a = om_obj_get_int(a_in);
    int32_t b = om_obj_get_int(b_in);
    if (b < a) {
        om_raise_type(&om_type_ValueError);
    }
    return random_value_of_range(a, 1, (int64_t)b - a + 1);
}
static OM_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

// choice(seq): an item of anything with a length and item access.
static om_obj_t random_choice(om_obj_t seq) {
    om_int_t len = om_obj_get_int(om_obj_len(seq));
    if (len == 0) {
        om_raise_IndexError(OM_ERROR_TEXT("can't choose from an empty sequence"));
    }
    om_obj_t index = random_value_of_range(0, 1, len);
    return om_obj_subscr(seq, index, OM_OBJ_SENTINEL);
}
static OM_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

static om_obj_t random_random(void) { return om_obj_new_float(common_hal_random_float()); }
static OM_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

// uniform(a, b): (b - a) * u + a in single precision; a > b is allowed.
static om_obj_t random_uniform(om_obj_t a_in, om_obj_t b_in) {
    om_float_t a = om_obj_get_float(a_in);
    om_float_t b = om_obj_get_float(b_in);
    return om_obj_new_float((b - a) * common_hal_random_float() + a);
}
static OM_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

static const om_rom_map_elem_t random_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_random)},
    {OM_ROM_QSTR(OM_QSTR_seed), OM_ROM_PTR(&random_seed_obj)},
    {OM_ROM_QSTR(OM_QSTR_getrandbits), OM_ROM_PTR(&random_getrandbits_obj)},
    {OM_ROM_QSTR(OM_QSTR_randrange), OM_ROM_PTR(&random_randrange_obj)},
    {OM_ROM_QSTR(OM_QSTR_randint), OM_ROM_PTR(&random_randint_obj)},
    {OM_ROM_QSTR(OM_QSTR_choice), OM_ROM_PTR(&random_choice_obj)},
    {OM_ROM_QSTR(OM_QSTR_random), OM_ROM_PTR(&random_random_obj)},
    {OM_ROM_QSTR(OM_QSTR_uniform), OM_ROM_PTR(&random_uniform_obj)},
};
static OM_DEFINE_CONST_DICT(random_module_globals, random_module_globals_table);

OM_DEFINE_CONST_MODULE(random_module, random_module_globals);
