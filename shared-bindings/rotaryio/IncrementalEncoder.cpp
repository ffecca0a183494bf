// rotaryio.IncrementalEncoder(pin_a, pin_b, divisor=4): the position of a
// quadrature encoder, counted in interrupts.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "py/objfun.h"
#include "py/objint.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared/runtime/context_manager_helpers.h"

// Presents a quadrature encoder as a Python object that owns two pins until it is released. The
// constructor checks the pins, allocates the object and lets the common_hal layer start it; the
// position and divisor properties then pass through to that layer. Every access except deinit goes
// through checked, which raises once the encoder has been released. Release can come from deinit,
// from leaving a with block, or from the finaliser.
static rotaryio_incrementalencoder_obj_t *self_of(om_obj_t self_in) {
    return om_obj_to_ptr<rotaryio_incrementalencoder_obj_t>(self_in);
}

// The gate for methods that need a live encoder: it raises for a released one and otherwise
// returns the typed pointer, so calls can be nested around it.
static rotaryio_incrementalencoder_obj_t *checked(om_obj_t self_in) {
    rotaryio_incrementalencoder_obj_t *self = self_of(self_in);
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static om_obj_t rotaryio_incrementalencoder_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw,
                                                     const om_obj_t *args) {
    (void)type;
    // The order must match the allowed table, because vals is filled by position. Only divisor may
    // be left out, and it is then 4.
    enum { ARG_pin_a, ARG_pin_b, ARG_divisor };
    static const om_arg_t allowed[] = {
        {OM_QSTR_pin_a, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_pin_b, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_divisor, OM_ARG_INT, {.u_int = 4}},
    };
    om_arg_val_t vals[3];
    om_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed, vals);
    // Both pins are validated before anything is allocated, so a bad or busy pin raises without
    // leaving a half-made object behind.
    const mcu_pin_obj_t *pin_a = validate_obj_is_free_pin(vals[ARG_pin_a].u_obj, OM_QSTR_pin_a);
    const mcu_pin_obj_t *pin_b = validate_obj_is_free_pin(vals[ARG_pin_b].u_obj, OM_QSTR_pin_b);
    // The finaliser variant is what makes the collector call __del__, so an encoder that a script
    // simply drops still reaches deinit.
    rotaryio_incrementalencoder_obj_t *self = om_obj_malloc_with_finaliser(rotaryio_incrementalencoder_obj_t,
                                                                           &rotaryio_incrementalencoder_type);
    // From the allocation on, the finaliser can reach this object, even if construct fails, so
    // pin_a gets a definite null value before construct runs.
    self->pin_a = nullptr;
    // Set before construct, so the divisor is already in place when counting begins.
    self->divisor = (int8_t)vals[ARG_divisor].u_int;
    int err = common_hal_rotaryio_incrementalencoder_construct(self, pin_a, pin_b);
    if (err != 0) {
        // construct reports failure as a negative errno and the exception takes a positive one: -5
        // becomes OSError(5).
        om_raise_OSError(-err);
    }
    return om_obj_from_ptr(self);
}

// Uses self_of instead of checked, so it raises no released-object error when called a second time
// or by the finaliser after an explicit deinit.
static om_obj_t rotaryio_incrementalencoder_deinit(om_obj_t self_in) {
    common_hal_rotaryio_incrementalencoder_deinit(self_of(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_deinit_obj, rotaryio_incrementalencoder_deinit);

static om_obj_t rotaryio_incrementalencoder___enter__(om_obj_t self_in) {
    // Entering a with block on a released encoder raises here, before the body runs.
    checked(self_in);
    return self_in;
}
static OM_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder___enter___obj, rotaryio_incrementalencoder___enter__);

static om_obj_t rotaryio_incrementalencoder___exit__(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    // Goes through checked, so if the body has already called deinit, leaving the block raises the
    // released-object error.
    common_hal_rotaryio_incrementalencoder_deinit(checked(args[0]));
    // None is false, so an exception raised in the with body is not suppressed.
    return om_const_none;
}
// Exactly four arguments: the object plus the exception type, value and traceback that the with
// statement passes.
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(rotaryio_incrementalencoder___exit___obj, 4, 4,
                                           rotaryio_incrementalencoder___exit__);

static om_obj_t rotaryio_incrementalencoder_get_position(om_obj_t self_in) {
    // The position may be beyond the small integer range, so the general integer constructor is
    // used.
    return om_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(checked(self_in)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_get_position_obj,
                                 rotaryio_incrementalencoder_get_position);

static om_obj_t rotaryio_incrementalencoder_set_position(om_obj_t self_in, om_obj_t value) {
    // Replaces the count, so a script can set any position as its new reference, such as 0 for the
    // present one.
    common_hal_rotaryio_incrementalencoder_set_position(checked(self_in), om_obj_get_int(value));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(rotaryio_incrementalencoder_set_position_obj,
                                 rotaryio_incrementalencoder_set_position);
static OM_PROPERTY_GETSET(rotaryio_incrementalencoder_position_obj, &rotaryio_incrementalencoder_get_position_obj,
                          &rotaryio_incrementalencoder_set_position_obj);

static om_obj_t rotaryio_incrementalencoder_get_divisor(om_obj_t self_in) {
    // The divisor is kept in 8 bits, which fits a small integer.
    return om_obj_new_small_int(common_hal_rotaryio_incrementalencoder_get_divisor(checked(self_in)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_get_divisor_obj, rotaryio_incrementalencoder_get_divisor);

static om_obj_t rotaryio_incrementalencoder_set_divisor(om_obj_t self_in, om_obj_t value) {
    // The divisor can change while the encoder runs; the common_hal setter applies it, not a
    // direct write to the field as in the constructor.
    common_hal_rotaryio_incrementalencoder_set_divisor(checked(self_in), (int8_t)om_obj_get_int(value));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(rotaryio_incrementalencoder_set_divisor_obj, rotaryio_incrementalencoder_set_divisor);
static OM_PROPERTY_GETSET(rotaryio_incrementalencoder_divisor_obj, &rotaryio_incrementalencoder_get_divisor_obj,
                          &rotaryio_incrementalencoder_set_divisor_obj);

// deinit and __del__ share one function object, so explicit release and collection follow the same
// path.
static const om_rom_map_elem_t rotaryio_incrementalencoder_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_deinit), OM_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {OM_ROM_QSTR(OM_QSTR___del__), OM_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&rotaryio_incrementalencoder___enter___obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&rotaryio_incrementalencoder___exit___obj)},
    {OM_ROM_QSTR(OM_QSTR_position), OM_ROM_PTR(&rotaryio_incrementalencoder_position_obj)},
    {OM_ROM_QSTR(OM_QSTR_divisor), OM_ROM_PTR(&rotaryio_incrementalencoder_divisor_obj)},
};
static OM_DEFINE_CONST_DICT(rotaryio_incrementalencoder_locals_dict, rotaryio_incrementalencoder_locals_dict_table);

// The accessor flag is needed for position and divisor to run their getters and setters on
// attribute access.
OM_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, OM_QSTR_IncrementalEncoder,
                         OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS, OM_SLOT(make_new, rotaryio_incrementalencoder_make_new),
                         OM_SLOT(locals_dict, &rotaryio_incrementalencoder_locals_dict));
