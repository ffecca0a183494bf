// busio.UART: the board's UART as a stream (read, readinto, readline,
// write), with in_waiting, reset_input_buffer and the receive timeout.
// The constructor refuses: the UART comes from board.UART().
#include "shared-bindings/busio/UART.h"

#include "py/objproperty.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/stream.h"

static busio_uart_obj_t *checked(om_obj_t self_in) {
    busio_uart_obj_t *self = om_obj_to_ptr<busio_uart_obj_t>(self_in);
    if (common_hal_busio_uart_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static om_obj_t busio_uart_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    (void)n_args;
    (void)n_kw;
    (void)args;
    om_raise_type(&om_type_NotImplementedError);
}

static om_uint_t busio_uart_read(om_obj_t self_in, void *buf, om_uint_t size, int *errcode) {
    (void)errcode;
    busio_uart_obj_t *self = checked(self_in);
    if (size == 0) {
        return 0;
    }
    return common_hal_busio_uart_read(self, static_cast<uint8_t *>(buf), size);
}

static om_uint_t busio_uart_write(om_obj_t self_in, const void *buf, om_uint_t size, int *errcode) {
    (void)errcode;
    return common_hal_busio_uart_write(checked(self_in), static_cast<const uint8_t *>(buf), size);
}

static om_uint_t busio_uart_ioctl(om_obj_t self_in, om_uint_t request, uintptr_t arg, int *errcode) {
    busio_uart_obj_t *self = checked(self_in);
    if (request == OM_STREAM_POLL) {
        om_uint_t ret = 0;
        if ((arg & OM_STREAM_POLL_RD) && common_hal_busio_uart_rx_characters_available(self) > 0) {
            ret |= OM_STREAM_POLL_RD;
        }
        if (arg & OM_STREAM_POLL_WR) {
            ret |= OM_STREAM_POLL_WR;
        }
        return ret;
    }
    *errcode = 22;
    return OM_STREAM_ERROR;
}

static om_obj_t busio_uart_obj_get_in_waiting(om_obj_t self_in) {
    return om_obj_new_small_int((om_int_t)common_hal_busio_uart_rx_characters_available(checked(self_in)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_uart_get_in_waiting_obj, busio_uart_obj_get_in_waiting);
static OM_PROPERTY_GETTER(busio_uart_in_waiting_obj, &busio_uart_get_in_waiting_obj);

static om_obj_t busio_uart_obj_reset_input_buffer(om_obj_t self_in) {
    common_hal_busio_uart_clear_rx_buffer(checked(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_uart_reset_input_buffer_obj, busio_uart_obj_reset_input_buffer);

// timeout: float seconds, or None for waiting forever.
static om_obj_t busio_uart_obj_get_timeout(om_obj_t self_in) {
    om_float_t t = common_hal_busio_uart_get_timeout(checked(self_in));
    return t < 0 ? om_const_none : om_obj_new_float(t);
}
static OM_DEFINE_CONST_FUN_OBJ_1(busio_uart_get_timeout_obj, busio_uart_obj_get_timeout);

static om_obj_t busio_uart_obj_set_timeout(om_obj_t self_in, om_obj_t value) {
    busio_uart_obj_t *self = checked(self_in);
    om_float_t t = value == om_const_none ? (om_float_t)-1.0 : om_arg_validate_type_float(value, OM_QSTR_timeout);
    common_hal_busio_uart_set_timeout(self, t);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(busio_uart_set_timeout_obj, busio_uart_obj_set_timeout);
static OM_PROPERTY_GETSET(busio_uart_timeout_obj, &busio_uart_get_timeout_obj, &busio_uart_set_timeout_obj);

static const om_rom_map_elem_t busio_uart_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_read), OM_ROM_PTR(&om_stream_read_obj)},
    {OM_ROM_QSTR(OM_QSTR_readinto), OM_ROM_PTR(&om_stream_readinto_obj)},
    {OM_ROM_QSTR(OM_QSTR_readline), OM_ROM_PTR(&om_stream_unbuffered_readline_obj)},
    {OM_ROM_QSTR(OM_QSTR_write), OM_ROM_PTR(&om_stream_write_obj)},
    {OM_ROM_QSTR(OM_QSTR_in_waiting), OM_ROM_PTR(&busio_uart_in_waiting_obj)},
    {OM_ROM_QSTR(OM_QSTR_reset_input_buffer), OM_ROM_PTR(&busio_uart_reset_input_buffer_obj)},
    {OM_ROM_QSTR(OM_QSTR_timeout), OM_ROM_PTR(&busio_uart_timeout_obj)},
};
static OM_DEFINE_CONST_DICT(busio_uart_locals_dict, busio_uart_locals_dict_table);

static const om_stream_p_t busio_uart_stream_p = {
    0, busio_uart_read, busio_uart_write, busio_uart_ioctl, 0, 0, 0, 0,
};

OM_DEFINE_CONST_OBJ_TYPE(busio_uart_type, OM_QSTR_UART, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(make_new, busio_uart_make_new), OM_SLOT(protocol, &busio_uart_stream_p),
                         OM_SLOT(locals_dict, &busio_uart_locals_dict));
