// ipaddress.IPv4Address and the module's parser of dotted-decimal text.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct ipaddress_ipv4address_obj_t {
    om_obj_base_t base;
    om_obj_t ip_bytes;   // 4-byte bytes, first octet first
};

extern const om_obj_type_t ipaddress_ipv4address_type;

// A new address from 4 bytes, first octet first.
om_obj_t common_hal_ipaddress_new_ipv4address(const uint8_t ip[4]);
// Parses dotted-decimal text into ip; false when it does not parse (more
// than three dots, a missing or non-decimal field, a field above 255).
bool ipaddress_parse_ipv4address(const char *text, size_t len, uint8_t ip[4]);
// An int (first octet in the low byte), a str, or any object with a 4-byte
// buffer as 4 bytes; ValueError otherwise.
void ipaddress_ipv4address_bytes_of(om_obj_t address, uint8_t ip[4]);
