// digitalio.DigitalInOut: argument checks, state checks and properties over
// the port's common_hal_digitalio_digitalinout_ operations.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared/runtime/context_manager_helpers.h"
#include "supervisor/port.h"

static void check_result(digitalinout_result_t result) {
    if (result == DIGITALINOUT_PIN_BUSY) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q in use"), OM_QSTR_Pin);
    }
    if (result == DIGITALINOUT_INVALID_PULL) {
        om_arg_error_invalid(OM_QSTR_pull);
    }
}

static digitalio_digitalinout_obj_t *self_of(om_obj_t self_in) {
    return om_obj_to_ptr<digitalio_digitalinout_obj_t>(self_in);
}

static digitalio_digitalinout_obj_t *checked(om_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = self_of(self_in);
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Pull.UP, Pull.DOWN or None; TypeError otherwise.
static digitalio_pull_t validate_pull(om_obj_t obj, qstr arg_name) {
    if (obj == om_obj_from_ptr(&digitalio_pull_up_obj)) {
        return PULL_UP;
    }
    if (obj == om_obj_from_ptr(&digitalio_pull_down_obj)) {
        return PULL_DOWN;
    }
    if (obj != om_const_none) {
        om_raise_TypeError_varg(OM_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, OM_QSTR_Pull,
                                OM_QSTR_NoneType, om_obj_get_type_qstr(obj));
    }
    return PULL_NONE;
}

// Open drain only for DriveMode.OPEN_DRAIN; any other object is push-pull.
static digitalio_drive_mode_t drive_mode_of(om_obj_t obj) {
    return obj == om_obj_from_ptr(&digitalio_drive_mode_open_drain_obj) ? DRIVE_MODE_OPEN_DRAIN
                                                                          : DRIVE_MODE_PUSH_PULL;
}

static om_obj_t digitalio_digitalinout_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw,
                                                const om_obj_t *args) {
    (void)type;
    om_arg_check_num_sig(n_args, n_kw, OM_OBJ_FUN_MAKE_SIG(1, 1, false));
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(args[0], OM_QSTR_pin);
    digitalio_digitalinout_obj_t *self = om_obj_malloc(digitalio_digitalinout_obj_t, &digitalio_digitalinout_type);
    self->pin = nullptr;
    self->direction = DIRECTION_INPUT;
    self->value = false;
    self->drive_mode = DRIVE_MODE_PUSH_PULL;
    self->pull = PULL_NONE;
    check_result(common_hal_digitalio_digitalinout_construct(self, pin));
    return om_obj_from_ptr(self);
}

static om_obj_t digitalio_digitalinout_obj_deinit(om_obj_t self_in) {
    common_hal_digitalio_digitalinout_deinit(self_of(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_deinit_obj, digitalio_digitalinout_obj_deinit);

static om_obj_t digitalio_digitalinout_switch_to_output(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_value, ARG_drive_mode };
    static const om_arg_t allowed[] = {
        {OM_QSTR_value, OM_ARG_BOOL, {.u_bool = false}},
        {OM_QSTR_drive_mode, OM_ARG_OBJ, {.u_rom_obj = OM_ROM_PTR(&digitalio_drive_mode_push_pull_obj)}},
    };
    digitalio_digitalinout_obj_t *self = checked(pos_args[0]);
    om_arg_val_t args[2];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed, args);
    check_result(common_hal_digitalio_digitalinout_switch_to_output(self, args[ARG_value].u_bool,
                                                                     drive_mode_of(args[ARG_drive_mode].u_obj)));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_output_obj, 1,
                                  digitalio_digitalinout_switch_to_output);

static om_obj_t digitalio_digitalinout_switch_to_input(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    static const om_arg_t allowed[] = {
        {OM_QSTR_pull, OM_ARG_OBJ, {.u_rom_obj = om_const_none}},
    };
    digitalio_digitalinout_obj_t *self = checked(pos_args[0]);
    om_arg_val_t args[1];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 1, allowed, args);
    check_result(common_hal_digitalio_digitalinout_switch_to_input(self, validate_pull(args[0].u_obj, OM_QSTR_pull)));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_input_obj, 1,
                                  digitalio_digitalinout_switch_to_input);

// direction
static om_obj_t digitalio_digitalinout_obj_get_direction(om_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    return common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT
               ? om_obj_from_ptr(&digitalio_direction_output_obj)
               : om_obj_from_ptr(&digitalio_direction_input_obj);
}
static OM_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_direction_obj, digitalio_digitalinout_obj_get_direction);

static om_obj_t digitalio_digitalinout_obj_set_direction(om_obj_t self_in, om_obj_t value) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    if (value == om_obj_from_ptr(&digitalio_direction_input_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE));
    } else if (value == om_obj_from_ptr(&digitalio_direction_output_obj)) {
        check_result(common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL));
    } else {
        om_arg_error_invalid(OM_QSTR_direction);
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_direction_obj, digitalio_digitalinout_obj_set_direction);
static OM_PROPERTY_GETSET(digitalio_digitalinout_direction_obj, &digitalio_digitalinout_get_direction_obj,
                          &digitalio_digitalinout_set_direction_obj);

// value
static om_obj_t digitalio_digitalinout_obj_get_value(om_obj_t self_in) {
    return om_obj_new_bool(common_hal_digitalio_digitalinout_get_value(checked(self_in)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_value_obj, digitalio_digitalinout_obj_get_value);

static om_obj_t digitalio_digitalinout_obj_set_value(om_obj_t self_in, om_obj_t value) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        om_raise_AttributeError(OM_ERROR_TEXT("Cannot set value when direction is input."));
    }
    common_hal_digitalio_digitalinout_set_value(self, om_obj_is_true(value));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_value_obj, digitalio_digitalinout_obj_set_value);
static OM_PROPERTY_GETSET(digitalio_digitalinout_value_obj, &digitalio_digitalinout_get_value_obj,
                          &digitalio_digitalinout_set_value_obj);

// drive_mode
static om_obj_t digitalio_digitalinout_obj_get_drive_mode(om_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        om_raise_AttributeError(OM_ERROR_TEXT("Drive mode not used when direction is input."));
    }
    return common_hal_digitalio_digitalinout_get_drive_mode(self) == DRIVE_MODE_OPEN_DRAIN
               ? om_obj_from_ptr(&digitalio_drive_mode_open_drain_obj)
               : om_obj_from_ptr(&digitalio_drive_mode_push_pull_obj);
}
static OM_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_drive_mode_obj, digitalio_digitalinout_obj_get_drive_mode);

static om_obj_t digitalio_digitalinout_obj_set_drive_mode(om_obj_t self_in, om_obj_t mode) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        om_raise_AttributeError(OM_ERROR_TEXT("Drive mode not used when direction is input."));
    }
    check_result(common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode_of(mode)));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_drive_mode_obj, digitalio_digitalinout_obj_set_drive_mode);
static OM_PROPERTY_GETSET(digitalio_digitalinout_drive_mode_obj, &digitalio_digitalinout_get_drive_mode_obj,
                          &digitalio_digitalinout_set_drive_mode_obj);

// pull
static om_obj_t digitalio_digitalinout_obj_get_pull(om_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT) {
        om_raise_AttributeError(OM_ERROR_TEXT("Pull not used when direction is output."));
    }
    digitalio_pull_t pull = common_hal_digitalio_digitalinout_get_pull(self);
    if (pull == PULL_UP) {
        return om_obj_from_ptr(&digitalio_pull_up_obj);
    }
    return pull == PULL_DOWN ? om_obj_from_ptr(&digitalio_pull_down_obj) : om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_pull_obj, digitalio_digitalinout_obj_get_pull);

static om_obj_t digitalio_digitalinout_obj_set_pull(om_obj_t self_in, om_obj_t pull_obj) {
    digitalio_digitalinout_obj_t *self = checked(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT) {
        om_raise_AttributeError(OM_ERROR_TEXT("Pull not used when direction is output."));
    }
    check_result(common_hal_digitalio_digitalinout_set_pull(self, validate_pull(pull_obj, OM_QSTR_pull)));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_pull_obj, digitalio_digitalinout_obj_set_pull);
static OM_PROPERTY_GETSET(digitalio_digitalinout_pull_obj, &digitalio_digitalinout_get_pull_obj,
                          &digitalio_digitalinout_set_pull_obj);

static const om_rom_map_elem_t digitalio_digitalinout_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_deinit), OM_ROM_PTR(&digitalio_digitalinout_deinit_obj)},
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&om_identity_obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&default___exit___obj)},
    {OM_ROM_QSTR(OM_QSTR_switch_to_output), OM_ROM_PTR(&digitalio_digitalinout_switch_to_output_obj)},
    {OM_ROM_QSTR(OM_QSTR_switch_to_input), OM_ROM_PTR(&digitalio_digitalinout_switch_to_input_obj)},
    {OM_ROM_QSTR(OM_QSTR_direction), OM_ROM_PTR(&digitalio_digitalinout_direction_obj)},
    {OM_ROM_QSTR(OM_QSTR_value), OM_ROM_PTR(&digitalio_digitalinout_value_obj)},
    {OM_ROM_QSTR(OM_QSTR_drive_mode), OM_ROM_PTR(&digitalio_digitalinout_drive_mode_obj)},
    {OM_ROM_QSTR(OM_QSTR_pull), OM_ROM_PTR(&digitalio_digitalinout_pull_obj)},
};
static OM_DEFINE_CONST_DICT(digitalio_digitalinout_locals_dict, digitalio_digitalinout_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, OM_QSTR_DigitalInOut, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(make_new, digitalio_digitalinout_make_new),
                         OM_SLOT(locals_dict, &digitalio_digitalinout_locals_dict));

// ---- For other native modules --------------------------------------------------------------

om_obj_t digitalinout_protocol_from_pin(om_obj_t pin_or_none, qstr name, bool allow_none, bool use_port_allocation,
                                        bool *out_owns_pin) {
    *out_owns_pin = false;
    if (allow_none && pin_or_none == om_const_none) {
        return om_const_none;
    }
    const mcu_pin_obj_t *pin = allow_none ? validate_obj_is_free_pin_or_none(pin_or_none, name)
                                          : validate_obj_is_free_pin(pin_or_none, name);
    digitalio_digitalinout_obj_t *self;
    if (use_port_allocation) {
        self = static_cast<digitalio_digitalinout_obj_t *>(port_malloc(sizeof(digitalio_digitalinout_obj_t)));
        if (self == nullptr) {
            om_raise_msg_varg(&om_type_MemoryError, OM_ERROR_TEXT("%q could not be initialised"), name);
        }
        self->base.type = &digitalio_digitalinout_type;
    } else {
        self = om_obj_malloc(digitalio_digitalinout_obj_t, &digitalio_digitalinout_type);
    }
    self->pin = nullptr;
    self->direction = DIRECTION_INPUT;
    self->value = false;
    self->drive_mode = DRIVE_MODE_PUSH_PULL;
    self->pull = PULL_NONE;
    *out_owns_pin = true;
    if (common_hal_digitalio_digitalinout_construct(self, pin) != DIGITALINOUT_OK) {
        *out_owns_pin = false;
        if (use_port_allocation) {
            port_free(self);
        }
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q could not be initialised"), name);
    }
    return om_obj_from_ptr(self);
}

void digitalinout_deinit(om_obj_t obj) { common_hal_digitalio_digitalinout_deinit(self_of(obj)); }

digitalinout_result_t digitalinout_switch_to_output(om_obj_t obj, bool value, digitalio_drive_mode_t drive_mode) {
    return common_hal_digitalio_digitalinout_switch_to_output(self_of(obj), value, drive_mode);
}

digitalinout_result_t digitalinout_set_value(om_obj_t obj, bool value) {
    common_hal_digitalio_digitalinout_set_value(self_of(obj), value);
    return DIGITALINOUT_OK;
}
