// brenlow_bus_device.i2c_device.I2CDevice: a bus and a device address; the
// transfer methods pass the device's address to the bus's own methods, each
// end keyword only when it is not the default.
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-module/brenlow_bus_device/BusDevice.h"

// Binds a bus object to one device address, so that scripts can transfer without repeating the
// address. Construction, locking and unlocking are handed to the shared-module functions. The
// three transfer methods each parse their own arguments and then meet in call_bus, which looks up
// the matching method on the bus object by name and calls it as a script would. When the bus is a
// busio.I2C, those methods raise unless the bus lock is held, so transfers belong inside a with
// block on the device.
static brenlow_bus_device_i2cdevice_obj_t *self_of(om_obj_t self_in) {
    return om_obj_to_ptr<brenlow_bus_device_i2cdevice_obj_t>(self_in);
}

static om_obj_t i2cdevice_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    // These values index vals, which the parser fills in the order of the table below, so the enum
    // and the table must be reordered together.
    enum { ARG_i2c, ARG_device_address, ARG_probe };
    static const om_arg_t allowed[] = {
        {OM_QSTR_i2c, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_device_address, OM_ARG_REQUIRED | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_probe, OM_ARG_BOOL, {.u_bool = true}},
    };
    om_arg_val_t vals[3];
    om_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed, vals);
    // Allocated after parsing, so a missing or mistyped argument raises before any object exists.
    brenlow_bus_device_i2cdevice_obj_t *self = om_obj_malloc(brenlow_bus_device_i2cdevice_obj_t,
                                                             &brenlow_bus_device_i2cdevice_type);
    common_hal_brenlow_bus_device_i2cdevice_construct(self, vals[ARG_i2c].u_obj,
                                                      (uint8_t)vals[ARG_device_address].u_int, vals[ARG_probe].u_bool);
    return om_obj_from_ptr(self);
}

// Gives back the device, not the bus, so the name bound by a with statement has the transfer
// methods of this type.
static om_obj_t i2cdevice_obj___enter__(om_obj_t self_in) {
    common_hal_brenlow_bus_device_i2cdevice_lock(self_of(self_in));
    return self_in;
}
static OM_DEFINE_CONST_FUN_OBJ_1(i2cdevice___enter___obj, i2cdevice_obj___enter__);

// The with protocol passes self and three exception values, hence the exact count of 4 below.
// Returning None, which is false, lets an exception from the block carry on after the unlock.
static om_obj_t i2cdevice_obj___exit__(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    common_hal_brenlow_bus_device_i2cdevice_unlock(self_of(args[0]));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2cdevice___exit___obj, 4, 4, i2cdevice_obj___exit__);

// Calls bus.method(address, buffers..., keywords...), where the keywords
// are pairs of (name, value) and a value equal to INT32_MAX (an end left at
// its default) is left out.
static void call_bus(brenlow_bus_device_i2cdevice_obj_t *self, qstr method, size_t n_buffers, const om_obj_t *buffers,
                     size_t n_kw, const qstr *kw_names, const om_int_t *kw_values) {
    // Sized for the largest call made here: two slots for the method and its self, three for the
    // address and up to two buffers, and eight for four keyword pairs, 13 in all.
    // write_then_readinto with both ends given fills it exactly, so a further buffer or keyword
    // needs a larger array.
    om_obj_t call[2 + 3 + 2 * 4];
    om_load_method(self->i2c, method, call);
    // Slots 0 and 1 belong to om_load_method, so the arguments begin at 2.
    size_t n = 2;
    call[n++] = om_obj_new_small_int(self->device_address);
    for (size_t i = 0; i < n_buffers; ++i) {
        call[n++] = buffers[i];
    }
    size_t kws = 0;
    for (size_t i = 0; i < n_kw; ++i) {
        // The start keywords are exempt from the skip and are passed whatever their value. For
        // write(buf, start=2) the values are 2 and INT32_MAX, so end is dropped and the bus sees
        // writeto(address, buf, start=2).
        if (kw_names[i] != OM_QSTR_start && kw_names[i] != OM_QSTR_out_start && kw_names[i] != OM_QSTR_in_start &&
            kw_values[i] == INT32_MAX) {
            continue;
        }
        call[n++] = om_obj_new_qstr(kw_names[i]);
        call[n++] = om_obj_new_int(kw_values[i]);
        ++kws;
    }
    // The first count is the address plus the buffers, without self; kws counts pairs, not slots.
    // For the write example that is 2 and 1. The bus method's return value is dropped.
    om_call_method_n_kw(1 + n_buffers, kws, call);
}

static om_obj_t i2cdevice_obj_readinto(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const om_arg_t allowed[] = {
        {OM_QSTR_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
    };
    om_arg_val_t vals[3];
    // pos_args[0] is self, so parsing starts one place further on. The minimum of 1 in the
    // function object below guarantees that self is there.
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, vals);
    const qstr names[] = {OM_QSTR_start, OM_QSTR_end};
    const om_int_t values[] = {vals[ARG_start].u_int, vals[ARG_end].u_int};
    // The address of the single parsed object serves as a buffer array of length 1. Neither the
    // buffer's type nor the range is checked here; that is left to the bus method.
    call_bus(self_of(pos_args[0]), OM_QSTR_readfrom_into, 1, &vals[ARG_buffer].u_obj, 2, names, values);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_readinto_obj, 1, i2cdevice_obj_readinto);

static om_obj_t i2cdevice_obj_write(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const om_arg_t allowed[] = {
        {OM_QSTR_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
    };
    om_arg_val_t vals[3];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, vals);
    const qstr names[] = {OM_QSTR_start, OM_QSTR_end};
    const om_int_t values[] = {vals[ARG_start].u_int, vals[ARG_end].u_int};
    call_bus(self_of(pos_args[0]), OM_QSTR_writeto, 1, &vals[ARG_buffer].u_obj, 2, names, values);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_obj, 1, i2cdevice_obj_write);

static om_obj_t i2cdevice_obj_write_then_readinto(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const om_arg_t allowed[] = {
        {OM_QSTR_out_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_in_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_out_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_out_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
        {OM_QSTR_in_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_in_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
    };
    om_arg_val_t vals[6];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, allowed, vals);
    const om_obj_t buffers[] = {vals[ARG_out_buffer].u_obj, vals[ARG_in_buffer].u_obj};
    // call_bus pairs names and values by index, so both arrays must keep the same order. The out
    // buffer comes first in buffers because the bus method takes it before the in buffer.
    const qstr names[] = {OM_QSTR_out_start, OM_QSTR_out_end, OM_QSTR_in_start, OM_QSTR_in_end};
    const om_int_t values[] = {vals[ARG_out_start].u_int, vals[ARG_out_end].u_int, vals[ARG_in_start].u_int,
                               vals[ARG_in_end].u_int};
    call_bus(self_of(pos_args[0]), OM_QSTR_writeto_then_readfrom, 2, buffers, 4, names, values);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_then_readinto_obj, 1, i2cdevice_obj_write_then_readinto);

static const om_rom_map_elem_t i2cdevice_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&i2cdevice___enter___obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&i2cdevice___exit___obj)},
    {OM_ROM_QSTR(OM_QSTR_readinto), OM_ROM_PTR(&i2cdevice_readinto_obj)},
    {OM_ROM_QSTR(OM_QSTR_write), OM_ROM_PTR(&i2cdevice_write_obj)},
    {OM_ROM_QSTR(OM_QSTR_write_then_readinto), OM_ROM_PTR(&i2cdevice_write_then_readinto_obj)},
};
static OM_DEFINE_CONST_DICT(i2cdevice_locals_dict, i2cdevice_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(brenlow_bus_device_i2cdevice_type, OM_QSTR_I2CDevice, OM_TYPE_FLAG_NONE,
                         OM_SLOT(make_new, i2cdevice_make_new), OM_SLOT(locals_dict, &i2cdevice_locals_dict));
