// wifi.Monitor: the argument checks of monitor mode. This radio has no
// monitor mode, so a monitor is never active: packet() raises and queued()
// is 0.
#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/runtime.h"
#include "shared-bindings/wifi/__init__.h"

struct wifi_monitor_obj_t {
    om_obj_base_t base;
    om_int_t channel;
    om_int_t queue;
};

static om_obj_t wifi_monitor_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *all_args) {
    enum { ARG_channel, ARG_queue };
    static const om_arg_t allowed[] = {
        {OM_QSTR_channel, OM_ARG_INT | OM_ARG_KW_ONLY, {.u_int = 1}},
        {OM_QSTR_queue, OM_ARG_INT | OM_ARG_KW_ONLY, {.u_int = 128}},
    };
    om_arg_val_t args[2];
    om_arg_parse_all_kw_array(n_args, n_kw, all_args, 2, allowed, args);
    om_arg_validate_int_range(args[ARG_channel].u_int, 1, 13, OM_QSTR_channel);
    om_arg_validate_int_min(args[ARG_queue].u_int, 0, OM_QSTR_queue);
    wifi_monitor_obj_t *self = om_obj_malloc(wifi_monitor_obj_t, type);
    self->channel = args[ARG_channel].u_int;
    self->queue = args[ARG_queue].u_int;
    return om_obj_from_ptr(self);
}

static wifi_monitor_obj_t *monitor_of(om_obj_t self) { return om_obj_to_ptr<wifi_monitor_obj_t>(self); }

static om_obj_t wifi_monitor_get_channel(om_obj_t self) { return om_obj_new_small_int(monitor_of(self)->channel); }
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_monitor_get_channel_obj, wifi_monitor_get_channel);
static om_obj_t wifi_monitor_set_channel(om_obj_t self, om_obj_t value) {
    monitor_of(self)->channel = om_arg_validate_int_range(om_obj_get_int(value), 1, 13, OM_QSTR_channel);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_2(wifi_monitor_set_channel_obj, wifi_monitor_set_channel);
static OM_PROPERTY_GETSET(wifi_monitor_channel_obj, &wifi_monitor_get_channel_obj, &wifi_monitor_set_channel_obj);

static om_obj_t wifi_monitor_get_queue(om_obj_t self) { return om_obj_new_small_int(monitor_of(self)->queue); }
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_monitor_get_queue_obj, wifi_monitor_get_queue);
static OM_PROPERTY_GETTER(wifi_monitor_queue_obj, &wifi_monitor_get_queue_obj);

static om_obj_t wifi_monitor_deinit(om_obj_t self) {
    (void)self;
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_monitor_deinit_obj, wifi_monitor_deinit);

static om_obj_t wifi_monitor_lost(om_obj_t self) {
    (void)self;
    return om_obj_new_small_int(0);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_monitor_lost_obj, wifi_monitor_lost);

static om_obj_t wifi_monitor_queued(om_obj_t self) {
    (void)self;
    return om_obj_new_small_int(0);
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_monitor_queued_obj, wifi_monitor_queued);

static om_obj_t wifi_monitor_packet(om_obj_t self) {
    (void)self;
    raise_deinited_error();
}
static OM_DEFINE_CONST_FUN_OBJ_1(wifi_monitor_packet_obj, wifi_monitor_packet);

static const om_rom_map_elem_t wifi_monitor_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_channel), OM_ROM_PTR(&wifi_monitor_channel_obj)},
    {OM_ROM_QSTR(OM_QSTR_queue), OM_ROM_PTR(&wifi_monitor_queue_obj)},
    {OM_ROM_QSTR(OM_QSTR_deinit), OM_ROM_PTR(&wifi_monitor_deinit_obj)},
    {OM_ROM_QSTR(OM_QSTR_lost), OM_ROM_PTR(&wifi_monitor_lost_obj)},
    {OM_ROM_QSTR(OM_QSTR_queued), OM_ROM_PTR(&wifi_monitor_queued_obj)},
    {OM_ROM_QSTR(OM_QSTR_packet), OM_ROM_PTR(&wifi_monitor_packet_obj)},
};
static OM_DEFINE_CONST_DICT(wifi_monitor_locals, wifi_monitor_locals_table);
OM_DEFINE_CONST_OBJ_TYPE(wifi_monitor_type, OM_QSTR_Monitor, OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS,
                         OM_SLOT(make_new, wifi_monitor_make_new), OM_SLOT(locals_dict, &wifi_monitor_locals));
