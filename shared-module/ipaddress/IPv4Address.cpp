// IPv4 addresses: dotted-decimal parsing with the interpreter's number
// parser, and construction from four bytes.
#include "shared-bindings/ipaddress/IPv4Address.h"

#include "py/nlr.h"
#include "py/objstr.h"
#include "py/parsenumbase.h"
#include "py/runtime.h"

om_obj_t common_hal_ipaddress_new_ipv4address(const uint8_t ip[4]) {
    ipaddress_ipv4address_obj_t *self = om_obj_malloc(ipaddress_ipv4address_obj_t, &ipaddress_ipv4address_type);
    self->ip_bytes = om_obj_new_bytes(ip, 4);
    return om_obj_from_ptr(self);
}

// One field as a decimal integer through the interpreter's parser; false
// when the parser rejects it.
static bool parse_field(const char *text, size_t len, om_int_t *out) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *out = om_obj_get_int(om_parse_num_integer(text, len, 10, nullptr));
        nlr_pop();
        return true;
    }
    return false;
}

// Each field must be a decimal integer for the interpreter's parser, from
// 0 to 255; a field the parser rejects, an empty one or one out of range
// fails the whole text.
bool ipaddress_parse_ipv4address(const char *text, size_t len, uint8_t ip[4]) {
    size_t dots = 0;
    for (size_t i = 0; i < len; i++) {
        dots += text[i] == '.';
    }
    if (dots > 3) {
        return false;
    }
    uint32_t value = 0;
    size_t start = 0;
    for (int field = 0; field < 4; field++) {
        size_t end = start;
        while (end < len && text[end] != '.') {
            end++;
        }
        if (end == start || start > len) {
            return false;
        }
        om_int_t n = 0;
        if (!parse_field(text + start, end - start, &n) || n < 0 || n > 255) {
            return false;
        }
        value |= (uint32_t)n << (8 * field);
        start = end + 1;
    }
    for (int i = 0; i < 4; i++) {
        ip[i] = (uint8_t)(value >> (8 * i));
    }
    return true;
}

void ipaddress_ipv4address_bytes_of(om_obj_t address, uint8_t ip[4]) {
    if (om_obj_is_small_int(address) || om_obj_get_type(address) == &om_type_int) {
        uint32_t v = (uint32_t)om_obj_get_int_truncated(address);
        for (int i = 0; i < 4; i++) {
            ip[i] = (uint8_t)(v >> (8 * i));
        }
        return;
    }
    if (om_obj_is_str(address)) {
        size_t len;
        const char *text = om_obj_str_get_data(address, &len);
        if (!ipaddress_parse_ipv4address(text, len, ip)) {
            om_raise_ValueError(OM_ERROR_TEXT("Not a valid IP string"));
        }
        return;
    }
    om_buffer_info_t buf;
    if (!om_get_buffer(address, &buf, OM_BUFFER_READ) || buf.len != 4) {
        om_raise_ValueError(OM_ERROR_TEXT("Address must be 4 bytes long"));
    }
    for (int i = 0; i < 4; i++) {
        ip[i] = static_cast<const uint8_t *>(buf.buf)[i];
    }
}
