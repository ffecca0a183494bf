// ipaddress.IPv4Address (class name "Address"): packed bytes, text form,
// equality and hash.
#include "shared-bindings/ipaddress/IPv4Address.h"

#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/omprint.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Implements the address type around one field, a bytes object with the four octets. The
// constructor reduces its argument to raw bytes and has common_hal_ipaddress_new_ipv4address build
// the object; printing, equality and hashing then read that field. This helper drops the length
// because the field holds four bytes by definition.
static const uint8_t *bytes_of(om_obj_t self) {
    size_t len;
    return reinterpret_cast<const uint8_t *>(
        om_obj_str_get_data(om_obj_to_ptr<ipaddress_ipv4address_obj_t>(self)->ip_bytes, &len));
}

static om_obj_t ipaddress_ipv4address_make_new(const om_obj_type_t *type, size_t n_args, size_t n_kw,
                                               const om_obj_t *all_args) {
    (void)type;
    static const om_arg_t allowed[] = {
        {OM_QSTR_address, OM_ARG_OBJ | OM_ARG_REQUIRED, {.u_obj = OM_OBJ_NULL}},
    };
    om_arg_val_t args[1];
    om_arg_parse_all_kw_array(n_args, n_kw, all_args, 1, allowed, args);
    uint8_t ip[4];
    // Raises on unsuitable input, so no object is created from it. An int is read from the low
    // byte up: 0x0100007F becomes 127.0.0.1.
    ipaddress_ipv4address_bytes_of(args[0].u_obj, ip);
    return common_hal_ipaddress_new_ipv4address(ip);
}

static om_obj_t ipaddress_ipv4address_get_packed(om_obj_t self) {
    return om_obj_to_ptr<ipaddress_ipv4address_obj_t>(self)->ip_bytes;
}
static OM_DEFINE_CONST_FUN_OBJ_1(ipaddress_ipv4address_get_packed_obj, ipaddress_ipv4address_get_packed);
static OM_PROPERTY_GETTER(ipaddress_ipv4address_packed_obj, &ipaddress_ipv4address_get_packed_obj);

static void ipaddress_ipv4address_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    const uint8_t *b = bytes_of(self);
    // Octets print in stored order, so the bytes C0 A8 01 0A give 192.168.1.10. As kind is
    // ignored, str and repr look alike.
    om_printf(print, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

static om_obj_t ipaddress_ipv4address_binary_op(om_binary_op_t op, om_obj_t lhs, om_obj_t rhs) {
    if (op != OM_BINARY_OP_EQUAL) {
        // The null object tells the runtime that this type does not support the operation, so
        // addresses have no ordering or arithmetic.
        return OM_OBJ_NULL;
    }
    // Another type compares unequal instead of raising, and the cast of rhs below depends on this
    // test. The flag in the type definition that lets equality see other types belongs with it.
    if (om_obj_is_small_int(rhs) || om_obj_get_type(rhs) != &ipaddress_ipv4address_type) {
        return om_const_false;
    }
    return om_obj_new_bool(om_obj_equal(om_obj_to_ptr<ipaddress_ipv4address_obj_t>(lhs)->ip_bytes,
                                        om_obj_to_ptr<ipaddress_ipv4address_obj_t>(rhs)->ip_bytes));
}

static om_obj_t ipaddress_ipv4address_unary_op(om_unary_op_t op, om_obj_t self) {
    if (op != OM_UNARY_OP_HASH) {
        return OM_OBJ_NULL;
    }
    // Hashes the same bytes that equality compares, so equal addresses have equal hashes and work
    // as dictionary keys.
    return om_unary_op(OM_UNARY_OP_HASH, om_obj_to_ptr<ipaddress_ipv4address_obj_t>(self)->ip_bytes);
}

static const om_rom_map_elem_t ipaddress_ipv4address_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR_packed), OM_ROM_PTR(&ipaddress_ipv4address_packed_obj)},
};
static OM_DEFINE_CONST_DICT(ipaddress_ipv4address_locals, ipaddress_ipv4address_locals_table);

OM_DEFINE_CONST_OBJ_TYPE(ipaddress_ipv4address_type, OM_QSTR_Address,
                         OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS | OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
                         OM_SLOT(make_new, ipaddress_ipv4address_make_new), OM_SLOT(print, ipaddress_ipv4address_print),
                         OM_SLOT(binary_op, ipaddress_ipv4address_binary_op),
                         OM_SLOT(unary_op, ipaddress_ipv4address_unary_op),
                         OM_SLOT(locals_dict, &ipaddress_ipv4address_locals));
