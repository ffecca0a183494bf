// busio.I2C: argument checks, the lock check and the conversion of port
// results to exceptions. Bus objects come from board.I2C() and friends;
// the constructor only checks its pins and refuses.
#include "shared-bindings/busio/I2C.h"

#include "py/objlist.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/busio/buffer_args.h"
#include "shared-bindings/microcontroller/Pin.h"

// Exposes an I2C bus to scripts on top of the port's common_hal functions. Most methods first pass
// self through checked, which rejects a closed bus, or through checked_locked, which also demands
// the lock; then they parse arguments, resolve buffer ranges and call the port. Transfer results
// go through check_result, which turns a negative errno into an OSError. A script is expected to
// call try_lock until it succeeds, do its transfers, and then unlock.
static busio_i2c_obj_t *self_of(om_obj_t self_in) { return om_obj_to_ptr<busio_i2c_obj_t>(self_in); }

// Used by the methods that need an open bus but not the lock, such as try_lock and unlock. deinit
// goes around it on purpose, through self_of.
static busio_i2c_obj_t *checked(om_obj_t self_in) {
    busio_i2c_obj_t *self = self_of(self_in);
    if (common_hal_busio_i2c_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// The closed check comes first, so a bus that is both closed and unlocked reports that it is
// closed. Callers run this before parsing, so a missing lock is reported ahead of a bad argument.
static busio_i2c_obj_t *checked_locked(om_obj_t self_in) {
    busio_i2c_obj_t *self = checked(self_in);
    if (!common_hal_busio_i2c_has_lock(self)) {
        om_raise_RuntimeError(OM_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

// Port calls return 0 or a negative errno, while OSError carries the positive number: a busy bus
// returning -16 raises OSError 16.
static void check_result(int result) {
    if (result != 0) {
        om_raise_OSError(-result);
    }
}

// The arguments are parsed and both pins checked before the refusal, so a wrong argument or pin
// gets its own error instead of the general one. No path returns an object, which is why there is
// no return statement.
static om_obj_t busio_i2c_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    enum { ARG_scl, ARG_sda, ARG_frequency, ARG_timeout };
    static const om_arg_t allowed[] = {
        {OM_QSTR_scl, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_sda, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_frequency, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 100000}},
        {OM_QSTR_timeout, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 255}},
    };
    om_arg_val_t vals[4];
    om_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed, vals);
    validate_obj_is_free_pin(vals[ARG_scl].u_obj, OM_QSTR_scl);
    validate_obj_is_free_pin(vals[ARG_sda].u_obj, OM_QSTR_sda);
    om_raise_NotImplementedError_varg(OM_ERROR_TEXT("%q buses come from board"), OM_QSTR_I2C);
}

// Works on a bus that is already closed, as it skips the checked test. The table also installs it
// as __del__, where an object closed earlier by the script must not raise.
static om_obj_t busio_i2c_obj_deinit(om_obj_t self_in) {
    common_hal_busio_i2c_deinit(self_of(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_i2c_deinit_obj, busio_i2c_obj_deinit);

// Opening a with block does not take the lock; the script still has to call try_lock inside it.
static om_obj_t busio_i2c_obj___enter__(om_obj_t self_in) {
    checked(self_in);
    return self_in;
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_i2c___enter___obj, busio_i2c_obj___enter__);

static om_obj_t busio_i2c_obj___exit__(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    // Leaving the block closes the bus, not just its lock. Unlike deinit this raises if the block
    // has already closed the bus.
    common_hal_busio_i2c_deinit(checked(args[0]));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(busio_i2c___exit___obj, 4, 4, busio_i2c_obj___exit__);

// Reports failure as False instead of raising, so that a script can retry in a loop.
static om_obj_t busio_i2c_obj_try_lock(om_obj_t self_in) {
    return om_obj_new_bool(common_hal_busio_i2c_try_lock(checked(self_in)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_i2c_try_lock_obj, busio_i2c_obj_try_lock);

static om_obj_t busio_i2c_obj_unlock(om_obj_t self_in) {
    common_hal_busio_i2c_unlock(checked(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_i2c_unlock_obj, busio_i2c_obj_unlock);

// Returns whether the port's probe succeeded, so an absent device gives False and not an OSError.
static om_obj_t busio_i2c_obj_probe(om_obj_t self_in, om_obj_t address) {
    busio_i2c_obj_t *self = checked_locked(self_in);
    return om_obj_new_bool(common_hal_busio_i2c_probe(self, (uint8_t)om_obj_get_int(address)));
}
static OM_DEFINE_CONST_FUN_OBJ_2(busio_i2c_probe_obj, busio_i2c_obj_probe);

static om_obj_t busio_i2c_obj_scan(om_obj_t self_in) {
    busio_i2c_obj_t *self = checked_locked(self_in);
    om_obj_t list = om_obj_new_list(0, nullptr);
    // Covers the 112 addresses from 0x08 to 0x77. The ranges 0x00 to 0x07 and 0x78 to 0x7F are
    // reserved in 7-bit I2C addressing and are not probed. The list comes out in ascending order,
    // and is empty when nothing answers.
    for (int addr = 0x08; addr <= 0x77; ++addr) {
        if (common_hal_busio_i2c_probe(self, (uint8_t)addr)) {
            om_obj_list_append(list, om_obj_new_small_int(addr));
        }
    }
    return list;
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_i2c_scan_obj, busio_i2c_obj_scan);

// Reads into the caller's own buffer and returns None, so the received bytes are found in the
// chosen slice.
static om_obj_t busio_i2c_obj_readfrom_into(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
    static const om_arg_t allowed[] = {
        {OM_QSTR_address, OM_ARG_REQUIRED | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
    };
    // self is checked before it is parsed around: pos_args[0] is the bus, and the parser is given
    // the arguments from index 1.
    busio_i2c_obj_t *self = checked_locked(pos_args[0]);
    om_arg_val_t vals[4];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed, vals);
    // OM_BUFFER_WRITE asks for a buffer that can be written to, since the port stores received
    // bytes in it.
    busio_byte_range_t in = busio_buffer_range(vals[ARG_buffer].u_obj, vals[ARG_start].u_int, vals[ARG_end].u_int,
                                               OM_BUFFER_WRITE);
    // An empty slice is refused here, before the bus is touched. With start equal to end, for
    // instance, the length is 0 and the minimum of 1 is not met.
    om_arg_validate_length_min(in.len, 1, OM_QSTR_buffer);
    check_result(common_hal_busio_i2c_read(self, (uint16_t)vals[ARG_address].u_int, in.data, in.len));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_readfrom_into_obj, 1, busio_i2c_obj_readfrom_into);

static om_obj_t busio_i2c_obj_writeto(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_address, ARG_buffer, ARG_start, ARG_end };
    static const om_arg_t allowed[] = {
        {OM_QSTR_address, OM_ARG_REQUIRED | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
    };
    busio_i2c_obj_t *self = checked_locked(pos_args[0]);
    om_arg_val_t vals[4];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed, vals);
    // Read access is enough, so immutable bytes can be sent. There is no minimum length as there
    // is for reads: an empty slice goes to the port with length 0.
    busio_byte_range_t out = busio_buffer_range(vals[ARG_buffer].u_obj, vals[ARG_start].u_int, vals[ARG_end].u_int,
                                                OM_BUFFER_READ);
    check_result(common_hal_busio_i2c_write(self, (uint16_t)vals[ARG_address].u_int, out.data, out.len));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_obj, 1, busio_i2c_obj_writeto);

// Hands both slices to the port in one write_read call, not as a write followed by a separate
// read. Both ranges are resolved before the call, so a bad in buffer raises before anything is
// sent.
static om_obj_t busio_i2c_obj_writeto_then_readfrom(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_address, ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const om_arg_t allowed[] = {
        {OM_QSTR_address, OM_ARG_REQUIRED | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_out_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_in_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_out_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_out_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
        {OM_QSTR_in_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_in_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
    };
    busio_i2c_obj_t *self = checked_locked(pos_args[0]);
    om_arg_val_t vals[7];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 7, allowed, vals);
    busio_byte_range_t out = busio_buffer_range(vals[ARG_out_buffer].u_obj, vals[ARG_out_start].u_int,
                                                vals[ARG_out_end].u_int, OM_BUFFER_READ);
    busio_byte_range_t in = busio_buffer_range(vals[ARG_in_buffer].u_obj, vals[ARG_in_start].u_int,
                                               vals[ARG_in_end].u_int, OM_BUFFER_WRITE);
    // The minimum applies to the in slice alone; the out slice may be empty.
    om_arg_validate_length_min(in.len, 1, OM_QSTR_in_buffer);
    check_result(
        common_hal_busio_i2c_write_read(self, (uint16_t)vals[ARG_address].u_int, out.data, out.len, in.data, in.len));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(busio_i2c_writeto_then_readfrom_obj, 1, busio_i2c_obj_writeto_then_readfrom);

// deinit and __del__ share one function object, so closing by hand and finalising take the same
// path.
static const om_rom_map_elem_t busio_i2c_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_deinit), OM_ROM_PTR(&busio_i2c_deinit_obj)},
    {OM_ROM_QSTR(OM_QSTR___del__), OM_ROM_PTR(&busio_i2c_deinit_obj)},
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&busio_i2c___enter___obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&busio_i2c___exit___obj)},
    {OM_ROM_QSTR(OM_QSTR_probe), OM_ROM_PTR(&busio_i2c_probe_obj)},
    {OM_ROM_QSTR(OM_QSTR_scan), OM_ROM_PTR(&busio_i2c_scan_obj)},
    {OM_ROM_QSTR(OM_QSTR_try_lock), OM_ROM_PTR(&busio_i2c_try_lock_obj)},
    {OM_ROM_QSTR(OM_QSTR_unlock), OM_ROM_PTR(&busio_i2c_unlock_obj)},
    {OM_ROM_QSTR(OM_QSTR_readfrom_into), OM_ROM_PTR(&busio_i2c_readfrom_into_obj)},
    {OM_ROM_QSTR(OM_QSTR_writeto), OM_ROM_PTR(&busio_i2c_writeto_obj)},
    {OM_ROM_QSTR(OM_QSTR_writeto_then_readfrom), OM_ROM_PTR(&busio_i2c_writeto_then_readfrom_obj)},
};
static OM_DEFINE_CONST_DICT(busio_i2c_locals_dict, busio_i2c_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, OM_QSTR_I2C, OM_TYPE_FLAG_NONE, OM_SLOT(make_new, busio_i2c_make_new),
                         OM_SLOT(locals_dict, &busio_i2c_locals_dict));
