// Error numbers: the names of the errno module and the descriptions printed
// with OSError. The numbers are those of the board's C library and are what
// OSError.errno carries throughout the system, also in the simulation, whose
// host library numbers some of them differently: code outside the port uses
// these constants, never <cerrno>, and the port translates host numbers.
#pragma once

#include <cstddef>

#include "py/obj.h"

enum om_errno_t : om_int_t {
    OM_EPERM = 1,
    OM_ENOENT = 2,
    OM_EIO = 5,
    OM_EBADF = 9,
    OM_EAGAIN = 11,
    OM_ENOMEM = 12,
    OM_EACCES = 13,
    OM_EEXIST = 17,
    OM_ENODEV = 19,
    OM_EISDIR = 21,
    OM_EINVAL = 22,
    OM_ENOSPC = 28,
    OM_EROFS = 30,
    OM_EOPNOTSUPP = 95,
    OM_EADDRINUSE = 112,
    OM_ECONNABORTED = 113,
    OM_ECONNRESET = 104,
    OM_ENOBUFS = 105,
    OM_ENOTCONN = 128,
    OM_ETIMEDOUT = 116,
    OM_ECONNREFUSED = 111,
    OM_EHOSTUNREACH = 118,
    OM_EALREADY = 120,
    OM_EINPROGRESS = 119,
};

// The qstr of the constant's name ("ENOENT"), or 0 when the number is unknown.
qstr om_errno_to_str(om_int_t errno_);
// The text printed for an OSError: a description for the common numbers
// (decoded into buf when it fits len bytes), else the constant's name; null
// for unknown numbers.
const char *om_common_errno_to_str(om_int_t errno_, char *buf, size_t len);

extern const om_obj_module_t om_module_errno;
