// The time module's Python face: argument checks, struct_time and the
// module table. The clock and the sleep are in shared-module/time.
#include "shared-bindings/time/__init__.h"

#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "py/scheduler.h"

// 2000-01-01 00:00:00 in seconds since 1970: earlier times are refused.
#define TIME_FIRST_SECOND (946684800)
#define STRUCT_TIME_FIELDS (9)

// ---- struct_time ---------------------------------------------------------------------

static const qstr struct_time_fields[STRUCT_TIME_FIELDS] = {
    OM_QSTR_tm_year, OM_QSTR_tm_mon, OM_QSTR_tm_mday, OM_QSTR_tm_hour,  OM_QSTR_tm_min,
    OM_QSTR_tm_sec,  OM_QSTR_tm_wday, OM_QSTR_tm_yday, OM_QSTR_tm_isdst,
};

static om_obj_t struct_time_new(const om_obj_t *items) {
    om_obj_tuple_t *o = om_obj_malloc_var(om_obj_tuple_t, om_obj_t, STRUCT_TIME_FIELDS, &struct_time_type);
    o->len = STRUCT_TIME_FIELDS;
    for (size_t i = 0; i < STRUCT_TIME_FIELDS; ++i) {
        o->items[i] = items[i];
    }
    return om_obj_from_ptr(o);
}

// struct_time(seq): a tuple or list of exactly 9 items, kept as they are.
static om_obj_t struct_time_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw, const om_obj_t *args) {
    (void)type;
    if (n_args != 1 || n_kw != 0) {
        om_raise_TypeError(OM_ERROR_TEXT("struct_time takes one sequence"));
    }
    size_t len;
    om_obj_t *items;
    om_obj_get_array(args[0], &len, &items);
    om_arg_validate_length(len, STRUCT_TIME_FIELDS, OM_QSTR_value);
    return struct_time_new(items);
}

static void struct_time_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_print_str(print, "struct_time");
    om_obj_attrtuple_print_helper(print, struct_time_fields, om_obj_to_ptr<om_obj_tuple_t>(self));
}

// Field names load their item, other names the tuple's methods; the fields
// cannot be set.
static void struct_time_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    if (dest[0] != OM_OBJ_NULL) {
        om_raise_AttributeError(OM_ERROR_TEXT("can't set attribute"));
    }
    for (size_t i = 0; i < STRUCT_TIME_FIELDS; ++i) {
        if (struct_time_fields[i] == attr) {
            dest[0] = om_obj_to_ptr<om_obj_tuple_t>(self)->items[i];
            return;
        }
    }
    om_obj_tuple_load_method(self, attr, dest);
}

// Instances are tuple records (the iter slot is the tuple's), so indexing,
// comparison, hashing and unpacking work as on any tuple.
OM_DEFINE_CONST_OBJ_TYPE(struct_time_type, OM_QSTR_struct_time, OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         OM_SLOT(make_new, struct_time_make_new), OM_SLOT(print, struct_time_print),
                         OM_SLOT(unary_op, om_obj_tuple_unary_op), OM_SLOT(binary_op, om_obj_tuple_binary_op),
                         OM_SLOT(attr, struct_time_attr), OM_SLOT(subscr, om_obj_tuple_subscr),
                         OM_SLOT_GETITER(om_obj_tuple_getiter),
                         OM_SLOT(parent, static_cast<const void *>(&om_type_tuple)));

om_obj_t struct_time_from_tm(const timeutils_struct_time_t *tm) {
    const om_obj_t items[STRUCT_TIME_FIELDS] = {
        om_obj_new_small_int(tm->tm_year), om_obj_new_small_int(tm->tm_mon),  om_obj_new_small_int(tm->tm_mday),
        om_obj_new_small_int(tm->tm_hour), om_obj_new_small_int(tm->tm_min),  om_obj_new_small_int(tm->tm_sec),
        om_obj_new_small_int(tm->tm_wday), om_obj_new_small_int(tm->tm_yday), om_obj_new_small_int(-1),
    };
    return struct_time_new(items);
}

// The 9 items of a struct_time or of a plain tuple of exactly 9 items;
// TypeError for anything else.
static om_obj_t *struct_time_items(om_obj_t t) {
    size_t len = 0;
    om_obj_t *items = nullptr;
    if (om_obj_is_obj(t) && (om_obj_get_type(t) == &struct_time_type || om_obj_get_type(t) == &om_type_tuple)) {
        om_obj_tuple_get(t, &len, &items);
    }
    if (len != STRUCT_TIME_FIELDS) {
        om_raise_TypeError(OM_ERROR_TEXT("Tuple or struct_time argument required"));
    }
    return items;
}

// ---- Module functions ------------------------------------------------------------------

static om_obj_t time_monotonic(void) {
    return om_obj_new_float((om_float_t)common_hal_time_monotonic_ms() / 1000.0f);
}
static OM_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

// Milliseconds are seconds * 1000 + 0.5, truncated. A sleep longer than the
// supervisor's 32-bit delay is done in parts; it ends early when an
// exception becomes pending, which is raised here.
static om_obj_t time_sleep(om_obj_t seconds_in) {
    om_float_t ms = om_obj_get_float(seconds_in) * 1000.0f + 0.5f;
    if (ms != ms) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q must be a number"), OM_QSTR_seconds);
    }
    if (ms < 0.0f) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q must be >= 0"), OM_QSTR_seconds);
    }
    if (ms >= 18446744073709551616.0f) {
        om_raise_OverflowError_varg(OM_ERROR_TEXT("%q too large"), OM_QSTR_seconds);
    }
    uint64_t remaining = (uint64_t)ms;
    while (remaining > 0 && !om_sched_exception_pending()) {
        uint32_t part = remaining > 0x7fffffff ? 0x7fffffff : (uint32_t)remaining;
        common_hal_time_delay_ms(part);
        remaining -= part;
    }
    om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

[[noreturn]] static void raise_no_time_source(void) {
    om_raise_RuntimeError(OM_ERROR_TEXT("the board has no time source"));
}

static om_obj_t time_time(void) { raise_no_time_source(); }
static OM_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// localtime(secs): a float is truncated to an int first. Seconds before
// 2000 are refused; the conversions cover up to the end of 2099, and the
// int itself is limited to a signed 32-bit value (early 2038).
static om_obj_t time_localtime(size_t n_args, const om_obj_t *args) {
    if (n_args == 0 || args[0] == om_const_none) {
        raise_no_time_source();
    }
    om_obj_t secs_in = args[0];
    om_int_t secs;
    if (om_obj_is_float(secs_in)) {
        om_float_t f = om_obj_get_float(secs_in);
        if (!(f > -2147483648.0f && f < 2147483648.0f)) {
            om_raise_OverflowError(OM_ERROR_TEXT("timestamp out of range for platform time_t"));
        }
        secs = (om_int_t)f;
    } else {
        secs = om_obj_get_int(secs_in);
    }
    if (secs < TIME_FIRST_SECOND) {
        om_raise_OverflowError(OM_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_epoch_to_struct_time((om_uint_t)secs, &tm);
    return struct_time_from_tm(&tm);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

// mktime(t): seconds since 1970 from the first six fields; fields outside
// their range carry into the next larger one.
static om_obj_t time_mktime(om_obj_t t) {
    om_obj_t *items = struct_time_items(t);
    om_int_t year = om_obj_get_int(items[0]);
    if (year < 2000) {
        om_raise_OverflowError_varg(OM_ERROR_TEXT("%q out of range"), OM_QSTR_tm_year);
    }
    om_uint_t secs = timeutils_mktime((om_uint_t)year, om_obj_get_int(items[1]), om_obj_get_int(items[2]),
                                      om_obj_get_int(items[3]), om_obj_get_int(items[4]), om_obj_get_int(items[5]));
    return om_obj_new_int_from_uint(secs);
}
static OM_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

static om_obj_t time_monotonic_ns(void) { return om_obj_new_int_from_ull(common_hal_time_monotonic_ns()); }
static OM_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

static const om_rom_map_elem_t time_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_time)},
    {OM_ROM_QSTR(OM_QSTR_monotonic), OM_ROM_PTR(&time_monotonic_obj)},
    {OM_ROM_QSTR(OM_QSTR_sleep), OM_ROM_PTR(&time_sleep_obj)},
    {OM_ROM_QSTR(OM_QSTR_struct_time), OM_ROM_PTR(&struct_time_type)},
    {OM_ROM_QSTR(OM_QSTR_localtime), OM_ROM_PTR(&time_localtime_obj)},
    {OM_ROM_QSTR(OM_QSTR_mktime), OM_ROM_PTR(&time_mktime_obj)},
    {OM_ROM_QSTR(OM_QSTR_time), OM_ROM_PTR(&time_time_obj)},
    {OM_ROM_QSTR(OM_QSTR_monotonic_ns), OM_ROM_PTR(&time_monotonic_ns_obj)},
};
static OM_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

OM_DEFINE_CONST_MODULE(time_module, time_module_globals);
