// busio.SPI: argument checks, the lock check and failures as OSError 5.
// Bus objects come from board.SPI(); the constructor only checks its pins
// and refuses.
#include "shared-bindings/busio/SPI.h"

#include "py/objint.h"
#include "py/objproperty.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/busio/buffer_args.h"
#include "shared-bindings/microcontroller/Pin.h"

// Exposes an SPI bus to scripts on top of the port's common_hal functions. Configuring and
// transferring need an open bus whose lock is held, which checked_locked enforces; the lock calls
// and the frequency property need just an open bus. Each transfer method resolves its buffer
// slices, skips the port when there is nothing to move, and turns a false result into an OSError.
// The usual order is try_lock, configure, transfers, unlock.
static busio_spi_obj_t *self_of(om_obj_t self_in) { return om_obj_to_ptr<busio_spi_obj_t>(self_in); }

// Returns self so that callers can test and convert in one expression.
static busio_spi_obj_t *checked(om_obj_t self_in) {
    busio_spi_obj_t *self = self_of(self_in);
    if (common_hal_busio_spi_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

// Tests for a closed bus before asking about the lock, so the port's has_lock is not called on a
// closed one.
static busio_spi_obj_t *checked_locked(om_obj_t self_in) {
    busio_spi_obj_t *self = checked(self_in);
    if (!common_hal_busio_spi_has_lock(self)) {
        om_raise_RuntimeError(OM_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

// The port reports plain success or failure here, with no errno as I2C has, so every failed
// transfer raises the same number.
static void check_ok(bool ok) {
    if (!ok) {
        om_raise_OSError(5);
    }
}

// Ends in an exception on every path, hence no return statement. Argument and pin errors are
// raised first, and the refusal is reached when the arguments are acceptable.
static om_obj_t busio_spi_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    enum { ARG_clock, ARG_MOSI, ARG_MISO, ARG_half_duplex };
    static const om_arg_t allowed[] = {
        {OM_QSTR_clock, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_MOSI, OM_ARG_OBJ, {.u_rom_obj = om_const_none}},
        {OM_QSTR_MISO, OM_ARG_OBJ, {.u_rom_obj = om_const_none}},
        {OM_QSTR_half_duplex, OM_ARG_KW_ONLY | OM_ARG_BOOL, {.u_bool = false}},
    };
    om_arg_val_t vals[4];
    om_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed, vals);
    validate_obj_is_free_pin(vals[ARG_clock].u_obj, OM_QSTR_clock);
    // MOSI and MISO may each be None, which comes back as a null pointer; the test below needs at
    // least one real pin. A clock and MOSI alone pass it, while a clock alone raises the
    // ValueError.
    const mcu_pin_obj_t *mosi = validate_obj_is_free_pin_or_none(vals[ARG_MOSI].u_obj, OM_QSTR_MOSI);
    const mcu_pin_obj_t *miso = validate_obj_is_free_pin_or_none(vals[ARG_MISO].u_obj, OM_QSTR_MISO);
    if (mosi == nullptr && miso == nullptr) {
        om_raise_ValueError(OM_ERROR_TEXT("Must provide MISO or MOSI pin"));
    }
    om_raise_NotImplementedError_varg(OM_ERROR_TEXT("%q buses come from board"), OM_QSTR_SPI);
}

// Has no closed test, so calling it twice does not raise from here. That matters because the table
// also uses it as __del__, which may run on a bus the script has closed.
static om_obj_t busio_spi_obj_deinit(om_obj_t self_in) {
    common_hal_busio_spi_deinit(self_of(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_spi_deinit_obj, busio_spi_obj_deinit);

// Checks that the bus is open but does not lock it, so try_lock is still needed inside the block.
static om_obj_t busio_spi_obj___enter__(om_obj_t self_in) {
    checked(self_in);
    return self_in;
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_spi___enter___obj, busio_spi_obj___enter__);

static om_obj_t busio_spi_obj___exit__(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    // Closes the bus at the end of the block, and raises if the block has closed it already.
    common_hal_busio_spi_deinit(checked(args[0]));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(busio_spi___exit___obj, 4, 4, busio_spi_obj___exit__);

// All settings are keyword-only and have defaults. A setting left out therefore goes back to its
// default instead of keeping the value from an earlier call: configure(baudrate=1000000) also sets
// polarity 0, phase 0 and 8 bits.
static om_obj_t busio_spi_obj_configure(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_baudrate, ARG_polarity, ARG_phase, ARG_bits };
    static const om_arg_t allowed[] = {
        {OM_QSTR_baudrate, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 100000}},
        {OM_QSTR_polarity, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_phase, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_bits, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 8}},
    };
    busio_spi_obj_t *self = checked_locked(pos_args[0]);
    om_arg_val_t vals[4];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed, vals);
    // The range checks come before the narrowing casts, so a value such as 256 raises instead of
    // wrapping to 0. All three run before the port call, so a rejected value leaves the bus
    // settings as they were.
    uint8_t polarity = (uint8_t)om_arg_validate_int_range(vals[ARG_polarity].u_int, 0, 1, OM_QSTR_polarity);
    uint8_t phase = (uint8_t)om_arg_validate_int_range(vals[ARG_phase].u_int, 0, 1, OM_QSTR_phase);
    uint8_t bits = (uint8_t)om_arg_validate_int_range(vals[ARG_bits].u_int, 8, 9, OM_QSTR_bits);
    common_hal_busio_spi_configure(self, (uint32_t)vals[ARG_baudrate].u_int, polarity, phase, bits);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(busio_spi_configure_obj, 1, busio_spi_obj_configure);

// Gives True or False and does not raise when the lock is taken, so scripts can poll it.
static om_obj_t busio_spi_obj_try_lock(om_obj_t self_in) {
    return om_obj_new_bool(common_hal_busio_spi_try_lock(checked(self_in)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_spi_try_lock_obj, busio_spi_obj_try_lock);

// Checks that the bus is open, not that the lock is held.
static om_obj_t busio_spi_obj_unlock(om_obj_t self_in) {
    common_hal_busio_spi_unlock(checked(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_spi_unlock_obj, busio_spi_obj_unlock);

static om_obj_t busio_spi_obj_write(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end };
    static const om_arg_t allowed[] = {
        {OM_QSTR_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
    };
    busio_spi_obj_t *self = checked_locked(pos_args[0]);
    om_arg_val_t vals[3];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed, vals);
    busio_byte_range_t out = busio_buffer_range(vals[ARG_buffer].u_obj, vals[ARG_start].u_int, vals[ARG_end].u_int,
                                                OM_BUFFER_READ);
    // An empty slice is a successful no-op and does not reach the port. The lock and the arguments
    // have been checked by then, so those errors are still raised for an empty buffer.
    if (out.len > 0) {
        check_ok(common_hal_busio_spi_write(self, out.data, out.len));
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_obj, 1, busio_spi_obj_write);

// SPI shifts a byte out for each byte in, so write_value supplies what is sent while reading; it
// defaults to 0.
static om_obj_t busio_spi_obj_readinto(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_buffer, ARG_start, ARG_end, ARG_write_value };
    static const om_arg_t allowed[] = {
        {OM_QSTR_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
        {OM_QSTR_write_value, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
    };
    busio_spi_obj_t *self = checked_locked(pos_args[0]);
    om_arg_val_t vals[4];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed, vals);
    // Asks for a writable buffer, as the received bytes are stored in the slice in place.
    busio_byte_range_t in = busio_buffer_range(vals[ARG_buffer].u_obj, vals[ARG_start].u_int, vals[ARG_end].u_int,
                                               OM_BUFFER_WRITE);
    if (in.len > 0) {
        // The cast keeps the low 8 bits of write_value, so 0x1FF is passed as 0xFF.
        check_ok(common_hal_busio_spi_read(self, in.data, in.len, (uint8_t)vals[ARG_write_value].u_int));
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(busio_spi_readinto_obj, 1, busio_spi_obj_readinto);

// Sends one slice while filling the other in a single full-duplex transfer, so the port takes one
// length for both.
static om_obj_t busio_spi_obj_write_readinto(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const om_arg_t allowed[] = {
        {OM_QSTR_out_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_in_buffer, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_out_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_out_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
        {OM_QSTR_in_start, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = 0}},
        {OM_QSTR_in_end, OM_ARG_KW_ONLY | OM_ARG_INT, {.u_int = INT32_MAX}},
    };
    busio_spi_obj_t *self = checked_locked(pos_args[0]);
    om_arg_val_t vals[6];
    om_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, allowed, vals);
    busio_byte_range_t out = busio_buffer_range(vals[ARG_out_buffer].u_obj, vals[ARG_out_start].u_int,
                                                vals[ARG_out_end].u_int, OM_BUFFER_READ);
    busio_byte_range_t in = busio_buffer_range(vals[ARG_in_buffer].u_obj, vals[ARG_in_start].u_int,
                                               vals[ARG_in_end].u_int, OM_BUFFER_WRITE);
    // The slices are compared, not the whole buffers. An 8-byte out buffer with out_start=2 and
    // out_end=6 gives 4 bytes and matches a 4-byte in buffer; a 5-byte one raises before anything
    // is clocked.
    if (out.len != in.len) {
        om_raise_ValueError(OM_ERROR_TEXT("buffer slices must be of equal length"));
    }
    // The lengths are equal by now, so testing one covers both.
    if (out.len > 0) {
        check_ok(common_hal_busio_spi_transfer(self, out.data, in.data, out.len));
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(busio_spi_write_readinto_obj, 1, busio_spi_obj_write_readinto);

// Needs no lock, as it reads a value from the port and transfers nothing. The port's number is
// unsigned, hence the conversion from uint.
static om_obj_t busio_spi_obj_get_frequency(om_obj_t self_in) {
    return om_obj_new_int_from_uint(common_hal_busio_spi_get_frequency(checked(self_in)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_spi_get_frequency_obj, busio_spi_obj_get_frequency);
// A getter without a setter: scripts change the rate through configure.
static OM_PROPERTY_GETTER(busio_spi_frequency_obj, &busio_spi_get_frequency_obj);

static const om_rom_map_elem_t busio_spi_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_deinit), OM_ROM_PTR(&busio_spi_deinit_obj)},
    {OM_ROM_QSTR(OM_QSTR___del__), OM_ROM_PTR(&busio_spi_deinit_obj)},
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&busio_spi___enter___obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&busio_spi___exit___obj)},
    {OM_ROM_QSTR(OM_QSTR_configure), OM_ROM_PTR(&busio_spi_configure_obj)},
    {OM_ROM_QSTR(OM_QSTR_try_lock), OM_ROM_PTR(&busio_spi_try_lock_obj)},
    {OM_ROM_QSTR(OM_QSTR_unlock), OM_ROM_PTR(&busio_spi_unlock_obj)},
    {OM_ROM_QSTR(OM_QSTR_readinto), OM_ROM_PTR(&busio_spi_readinto_obj)},
    {OM_ROM_QSTR(OM_QSTR_write), OM_ROM_PTR(&busio_spi_write_obj)},
    {OM_ROM_QSTR(OM_QSTR_write_readinto), OM_ROM_PTR(&busio_spi_write_readinto_obj)},
    {OM_ROM_QSTR(OM_QSTR_frequency), OM_ROM_PTR(&busio_spi_frequency_obj)},
};
static OM_DEFINE_CONST_DICT(busio_spi_locals_dict, busio_spi_locals_dict_table);

// The special accessors flag goes with the frequency property in the table above; busio.I2C has no
// properties and is declared without it.
OM_DEFINE_CONST_OBJ_TYPE(busio_spi_type, OM_QSTR_SPI, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(make_new, busio_spi_make_new), OM_SLOT(locals_dict, &busio_spi_locals_dict));
