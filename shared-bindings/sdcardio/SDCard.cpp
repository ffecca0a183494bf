// sdcardio.SDCard: an SD card on a busio.SPI bus with its chip-select pin,
// as a block device (readblocks, writeblocks, count, sync) that VfsFat
// mounts.
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/sdcardio/SDCard.h"

static sdcardio_sdcard_obj_t *checked(om_obj_t self_in) {
    sdcardio_sdcard_obj_t *self = om_obj_to_ptr<sdcardio_sdcard_obj_t>(self_in);
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static om_obj_t sdcardio_sdcard_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    enum { ARG_spi, ARG_cs, ARG_baudrate };
    static const om_arg_t allowed[] = {
        {OM_QSTR_spi, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_cs, OM_ARG_REQUIRED | OM_ARG_OBJ, {.u_obj = OM_OBJ_NULL}},
        {OM_QSTR_baudrate, OM_ARG_INT, {.u_int = 8000000}},
    };
    om_arg_val_t vals[3];
    om_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed, vals);
    busio_spi_obj_t *spi = om_obj_to_ptr<busio_spi_obj_t>(
        om_arg_validate_type(vals[ARG_spi].u_obj, &busio_spi_type, OM_QSTR_spi));
    validate_obj_is_free_pin(vals[ARG_cs].u_obj, OM_QSTR_cs);
    sdcardio_sdcard_obj_t *self = om_obj_malloc_with_finaliser(sdcardio_sdcard_obj_t, &sdcardio_sdcard_type);
    self->bus = nullptr;
    self->cs = om_const_none;
    self->own_cs = false;
    common_hal_sdcardio_sdcard_construct(self, spi, vals[ARG_cs].u_obj, (uint32_t)vals[ARG_baudrate].u_int);
    return om_obj_from_ptr(self);
}

static om_obj_t sdcardio_sdcard_count(om_obj_t self_in) {
    return om_obj_new_int_from_uint(common_hal_sdcardio_sdcard_get_blockcount(checked(self_in)));
}
static OM_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_count_obj, sdcardio_sdcard_count);

static om_obj_t sdcardio_sdcard_deinit(om_obj_t self_in) {
    common_hal_sdcardio_sdcard_deinit(om_obj_to_ptr<sdcardio_sdcard_obj_t>(self_in));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_deinit_obj, sdcardio_sdcard_deinit);

// The blocks a buffer covers; ValueError unless a whole number of them.
static uint32_t blocks_of(const om_buffer_info_t &info) {
    if (info.len % 512 != 0) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("Buffer length must be a multiple of 512; %d left over"),
                                 (int)(info.len % 512));
    }
    return (uint32_t)(info.len / 512);
}

static void check_result(int result) {
    if (result < 0) {
        om_raise_OSError(-result);
    }
}

static om_obj_t sdcardio_sdcard_readblocks(om_obj_t self_in, om_obj_t start_block, om_obj_t buf) {
    sdcardio_sdcard_obj_t *self = checked(self_in);
    uint32_t start = (uint32_t)om_obj_get_int(start_block);
    om_buffer_info_t info;
    om_get_buffer(buf, &info, OM_BUFFER_WRITE | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    uint32_t n = blocks_of(info);
    if (n > 0) {
        check_result(common_hal_sdcardio_sdcard_readblocks(self, start, static_cast<uint8_t *>(info.buf), n));
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_readblocks_obj, sdcardio_sdcard_readblocks);

static om_obj_t sdcardio_sdcard_writeblocks(om_obj_t self_in, om_obj_t start_block, om_obj_t buf) {
    sdcardio_sdcard_obj_t *self = checked(self_in);
    uint32_t start = (uint32_t)om_obj_get_int(start_block);
    om_buffer_info_t info;
    om_get_buffer(buf, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    uint32_t n = blocks_of(info);
    if (n > 0) {
        check_result(common_hal_sdcardio_sdcard_writeblocks(self, start, static_cast<const uint8_t *>(info.buf), n));
    }
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_writeblocks_obj, sdcardio_sdcard_writeblocks);

static om_obj_t sdcardio_sdcard_sync(om_obj_t self_in) {
    check_result(common_hal_sdcardio_sdcard_sync(checked(self_in)));
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_sync_obj, sdcardio_sdcard_sync);

static const om_rom_map_elem_t sdcardio_sdcard_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_count), OM_ROM_PTR(&sdcardio_sdcard_count_obj)},
    {OM_ROM_QSTR(OM_QSTR_deinit), OM_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
    {OM_ROM_QSTR(OM_QSTR___del__), OM_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
    {OM_ROM_QSTR(OM_QSTR_readblocks), OM_ROM_PTR(&sdcardio_sdcard_readblocks_obj)},
    {OM_ROM_QSTR(OM_QSTR_sync), OM_ROM_PTR(&sdcardio_sdcard_sync_obj)},
    {OM_ROM_QSTR(OM_QSTR_writeblocks), OM_ROM_PTR(&sdcardio_sdcard_writeblocks_obj)},
};
static OM_DEFINE_CONST_DICT(sdcardio_sdcard_locals_dict, sdcardio_sdcard_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(sdcardio_sdcard_type, OM_QSTR_SDCard, OM_TYPE_FLAG_NONE,
                         OM_SLOT(make_new, sdcardio_sdcard_make_new),
                         OM_SLOT(locals_dict, &sdcardio_sdcard_locals_dict));
