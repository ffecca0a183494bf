// Argument checking for native functions: the arity check against a packed
// signature and the table-driven parser of positional and keyword
// arguments.
//
// The parser never ignores an argument: every positional must land on an
// entry that may be given positionally, and every keyword must name an
// entry that was not already filled by position.
#include "py/map.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

void om_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    bool takes_kw = sig & 1;
    size_t n_args_max = (sig >> 1) & 0xffff;
    size_t n_args_min = sig >> 17;
    if (n_kw != 0 && !takes_kw) {
        om_raise_TypeError(OM_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                              (int)n_args_min, (int)n_args);
        }
        return;
    }
    if (n_args < n_args_min) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("function missing %d required positional arguments"),
                          (int)(n_args_min - n_args));
    }
    if (n_args > n_args_max) {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("function expected at most %d arguments, got %d"),
                          (int)n_args_max, (int)n_args);
    }
}

static void convert_arg(const om_arg_t *entry, om_obj_t given, om_arg_val_t *out) {
    switch (entry->flags & OM_ARG_KIND_MASK) {
        case OM_ARG_BOOL:
            out->u_bool = om_obj_is_true(given);
            break;
        case OM_ARG_INT:
            out->u_int = om_obj_get_int(given);
            break;
        default:
            OM_ASSERT((entry->flags & OM_ARG_KIND_MASK) == OM_ARG_OBJ);
            out->u_obj = given;
            break;
    }
}

// Called when the map holds keywords that no entry consumed: names the first
// one that no entry from index n_pos on accepts. If each is accepted, the
// map named one parameter twice.
[[noreturn]] static void raise_bad_keyword(size_t n_pos, const om_map_t *kws, size_t n_allowed, const om_arg_t *allowed) {
    size_t end = kws->is_ordered ? kws->used : kws->alloc;
    for (size_t i = 0; i < end; ++i) {
        if (!om_map_slot_is_filled(kws, i)) {
            continue;
        }
        om_obj_t key = kws->table[i].key;
        bool known = false;
        for (size_t j = n_pos; j < n_allowed && !known; ++j) {
            known = om_obj_new_qstr(allowed[j].qst) == key;
        }
        if (!known) {
            if (om_obj_is_qstr(key)) {
                om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("unexpected keyword argument '%q'"),
                                  (qstr)om_obj_qstr_value(key));
            }
            om_raise_TypeError(OM_ERROR_TEXT("unexpected keyword argument"));
        }
    }
    om_raise_TypeError(OM_ERROR_TEXT("extra keyword arguments given"));
}

void om_arg_parse_all(size_t n_pos, const om_obj_t *pos, om_map_t *kws, size_t n_allowed, const om_arg_t *allowed,
                      om_arg_val_t *vals) {
    size_t pos_found = 0, kws_found = 0;
    for (size_t i = 0; i < n_allowed; ++i) {
        om_obj_t given;
        if (i < n_pos) {
            if (allowed[i].flags & OM_ARG_KW_ONLY) {
                om_raise_TypeError(OM_ERROR_TEXT("extra positional arguments given"));
            }
            ++pos_found;
            given = pos[i];
        } else {
            om_map_elem_t *elem =
                kws == nullptr ? nullptr : om_map_lookup(kws, om_obj_new_qstr(allowed[i].qst), OM_MAP_LOOKUP);
            if (elem == nullptr) {
                if (allowed[i].flags & OM_ARG_REQUIRED) {
                    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("'%q' argument required"),
                                      (qstr)allowed[i].qst);
                }
                vals[i] = allowed[i].defval;
                continue;
            }
            ++kws_found;
            given = elem->value;
        }
        convert_arg(&allowed[i], given, &vals[i]);
    }
    if (pos_found < n_pos) {
        om_raise_TypeError(OM_ERROR_TEXT("extra positional arguments given"));
    }
    if (kws != nullptr && kws_found < kws->used) {
        raise_bad_keyword(n_pos, kws, n_allowed, allowed);
    }
}

void om_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const om_obj_t *args, size_t n_allowed,
                               const om_arg_t *allowed, om_arg_val_t *vals) {
    om_map_t kw_args;
    om_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    om_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, vals);
}

// ---- Validators ---------------------------------------------------------------------------

om_int_t om_arg_validate_int_range(om_int_t i, om_int_t min, om_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

size_t om_arg_validate_length(size_t length, size_t required, qstr arg_name) {
    if (length != required) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q length must be %d"), arg_name, (int)required);
    }
    return length;
}

om_int_t om_arg_validate_int_min(om_int_t i, om_int_t min, qstr arg_name) {
    if (i < min) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

om_int_t om_arg_validate_index_range(om_int_t i, om_int_t min, om_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        om_raise_IndexError_varg(OM_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

size_t om_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name) {
    if (length < min || length > max) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q length must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return length;
}

size_t om_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

[[noreturn]] static void raise_wrong_type(qstr arg_name, qstr wanted, om_obj_t obj) {
    om_raise_TypeError_varg(OM_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, wanted,
                            om_obj_get_type_qstr(obj));
}

om_float_t om_arg_validate_type_float(om_obj_t obj, qstr arg_name) {
    om_float_t value;
    if (!om_obj_get_float_maybe(obj, &value)) {
        raise_wrong_type(arg_name, OM_QSTR_float, obj);
    }
    return value;
}

om_float_t om_arg_validate_obj_float_non_negative(om_obj_t obj, om_float_t default_for_null, qstr arg_name) {
    om_float_t value = obj == OM_OBJ_NULL ? default_for_null : om_arg_validate_type_float(obj, arg_name);
    // NaN is not at least 0 either.
    if (!(value >= 0.0f)) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return value;
}

om_obj_t om_arg_validate_type(om_obj_t obj, const om_obj_type_t *type, qstr arg_name) {
    if (!om_obj_is_obj(obj) || om_obj_get_type(obj) != type) {
        raise_wrong_type(arg_name, type->name, obj);
    }
    return obj;
}

om_obj_t om_arg_validate_type_or_none(om_obj_t obj, const om_obj_type_t *type, qstr arg_name) {
    if (obj == om_const_none) {
        return obj;
    }
    if (!om_obj_is_obj(obj) || om_obj_get_type(obj) != type) {
        om_raise_TypeError_varg(OM_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, type->name,
                                OM_QSTR_NoneType, om_obj_get_type_qstr(obj));
    }
    return obj;
}

om_int_t om_arg_validate_type_int(om_obj_t obj, qstr arg_name) {
    om_int_t value;
    // An int too large for a machine word raises OverflowError in the conversion.
    if (!om_obj_get_int_maybe(obj, &value)) {
        raise_wrong_type(arg_name, OM_QSTR_int, obj);
    }
    return value;
}

void om_arg_error_invalid(qstr arg_name) { om_raise_ValueError_varg(OM_ERROR_TEXT("Invalid %q"), arg_name); }

void om_arg_error_unimpl_kw(void) {
    om_raise_NotImplementedError(OM_ERROR_TEXT("keyword arguments not implemented - use normal args instead"));
}

void raise_deinited_error(void) {
    om_raise_ValueError(OM_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}
