// The errno module: the constants, the errorcode dict from number to name,
// and the texts printed with OSError.
#include "py/moderrno.h"

#include "py/runtime.h"

// Number to name, in the module's order (the names are spelled out so that
// the interned-string generator sees them).
static const om_rom_map_elem_t errorcode_table[] = {
    {OM_ROM_INT(OM_EPERM), OM_ROM_QSTR(OM_QSTR_EPERM)},
    {OM_ROM_INT(OM_ENOENT), OM_ROM_QSTR(OM_QSTR_ENOENT)},
    {OM_ROM_INT(OM_EIO), OM_ROM_QSTR(OM_QSTR_EIO)},
    {OM_ROM_INT(OM_EBADF), OM_ROM_QSTR(OM_QSTR_EBADF)},
    {OM_ROM_INT(OM_EAGAIN), OM_ROM_QSTR(OM_QSTR_EAGAIN)},
    {OM_ROM_INT(OM_ENOMEM), OM_ROM_QSTR(OM_QSTR_ENOMEM)},
    {OM_ROM_INT(OM_EACCES), OM_ROM_QSTR(OM_QSTR_EACCES)},
    {OM_ROM_INT(OM_EEXIST), OM_ROM_QSTR(OM_QSTR_EEXIST)},
    {OM_ROM_INT(OM_ENODEV), OM_ROM_QSTR(OM_QSTR_ENODEV)},
    {OM_ROM_INT(OM_EISDIR), OM_ROM_QSTR(OM_QSTR_EISDIR)},
    {OM_ROM_INT(OM_EINVAL), OM_ROM_QSTR(OM_QSTR_EINVAL)},
    {OM_ROM_INT(OM_ENOSPC), OM_ROM_QSTR(OM_QSTR_ENOSPC)},
    {OM_ROM_INT(OM_EROFS), OM_ROM_QSTR(OM_QSTR_EROFS)},
    {OM_ROM_INT(OM_EOPNOTSUPP), OM_ROM_QSTR(OM_QSTR_EOPNOTSUPP)},
    {OM_ROM_INT(OM_EADDRINUSE), OM_ROM_QSTR(OM_QSTR_EADDRINUSE)},
    {OM_ROM_INT(OM_ECONNABORTED), OM_ROM_QSTR(OM_QSTR_ECONNABORTED)},
    {OM_ROM_INT(OM_ECONNRESET), OM_ROM_QSTR(OM_QSTR_ECONNRESET)},
    {OM_ROM_INT(OM_ENOBUFS), OM_ROM_QSTR(OM_QSTR_ENOBUFS)},
    {OM_ROM_INT(OM_ENOTCONN), OM_ROM_QSTR(OM_QSTR_ENOTCONN)},
    {OM_ROM_INT(OM_ETIMEDOUT), OM_ROM_QSTR(OM_QSTR_ETIMEDOUT)},
    {OM_ROM_INT(OM_ECONNREFUSED), OM_ROM_QSTR(OM_QSTR_ECONNREFUSED)},
    {OM_ROM_INT(OM_EHOSTUNREACH), OM_ROM_QSTR(OM_QSTR_EHOSTUNREACH)},
    {OM_ROM_INT(OM_EALREADY), OM_ROM_QSTR(OM_QSTR_EALREADY)},
    {OM_ROM_INT(OM_EINPROGRESS), OM_ROM_QSTR(OM_QSTR_EINPROGRESS)},
};
// Keys are numbers, so this constant dict is not an all-qstr one.
static const om_obj_dict_t errorcode_dict = {
    {&om_type_dict_weak_ref_},
    {0, 1, 1, (uint32_t)(sizeof(errorcode_table) / sizeof(errorcode_table[0])),
     sizeof(errorcode_table) / sizeof(errorcode_table[0]), const_cast<om_map_elem_t *>(errorcode_table)},
};

// Each error number appears here as name to number and in errorcode_table as number to name, so a
// new constant needs its enum value and a row in both tables. A row missing there would leave the
// constant usable from programs while errorcode and om_errno_to_str do not know it.
static const om_rom_map_elem_t errno_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_errno)},
    {OM_ROM_QSTR(OM_QSTR_errorcode), OM_ROM_PTR(&errorcode_dict)},
    {OM_ROM_QSTR(OM_QSTR_EPERM), OM_ROM_INT(OM_EPERM)},
    {OM_ROM_QSTR(OM_QSTR_ENOENT), OM_ROM_INT(OM_ENOENT)},
    {OM_ROM_QSTR(OM_QSTR_EIO), OM_ROM_INT(OM_EIO)},
    {OM_ROM_QSTR(OM_QSTR_EBADF), OM_ROM_INT(OM_EBADF)},
    {OM_ROM_QSTR(OM_QSTR_EAGAIN), OM_ROM_INT(OM_EAGAIN)},
    {OM_ROM_QSTR(OM_QSTR_ENOMEM), OM_ROM_INT(OM_ENOMEM)},
    {OM_ROM_QSTR(OM_QSTR_EACCES), OM_ROM_INT(OM_EACCES)},
    {OM_ROM_QSTR(OM_QSTR_EEXIST), OM_ROM_INT(OM_EEXIST)},
    {OM_ROM_QSTR(OM_QSTR_ENODEV), OM_ROM_INT(OM_ENODEV)},
    {OM_ROM_QSTR(OM_QSTR_EISDIR), OM_ROM_INT(OM_EISDIR)},
    {OM_ROM_QSTR(OM_QSTR_EINVAL), OM_ROM_INT(OM_EINVAL)},
    {OM_ROM_QSTR(OM_QSTR_ENOSPC), OM_ROM_INT(OM_ENOSPC)},
    {OM_ROM_QSTR(OM_QSTR_EROFS), OM_ROM_INT(OM_EROFS)},
    {OM_ROM_QSTR(OM_QSTR_EOPNOTSUPP), OM_ROM_INT(OM_EOPNOTSUPP)},
    {OM_ROM_QSTR(OM_QSTR_EADDRINUSE), OM_ROM_INT(OM_EADDRINUSE)},
    {OM_ROM_QSTR(OM_QSTR_ECONNABORTED), OM_ROM_INT(OM_ECONNABORTED)},
    {OM_ROM_QSTR(OM_QSTR_ECONNRESET), OM_ROM_INT(OM_ECONNRESET)},
    {OM_ROM_QSTR(OM_QSTR_ENOBUFS), OM_ROM_INT(OM_ENOBUFS)},
    {OM_ROM_QSTR(OM_QSTR_ENOTCONN), OM_ROM_INT(OM_ENOTCONN)},
    {OM_ROM_QSTR(OM_QSTR_ETIMEDOUT), OM_ROM_INT(OM_ETIMEDOUT)},
    {OM_ROM_QSTR(OM_QSTR_ECONNREFUSED), OM_ROM_INT(OM_ECONNREFUSED)},
    {OM_ROM_QSTR(OM_QSTR_EHOSTUNREACH), OM_ROM_INT(OM_EHOSTUNREACH)},
    {OM_ROM_QSTR(OM_QSTR_EALREADY), OM_ROM_INT(OM_EALREADY)},
    {OM_ROM_QSTR(OM_QSTR_EINPROGRESS), OM_ROM_INT(OM_EINPROGRESS)},
};
static OM_DEFINE_CONST_DICT(errno_module_globals, errno_module_globals_table);
// The extern declaration in py/moderrno.h gives this constant external linkage; in C++ a const
// object at namespace scope is otherwise local to its source file.
OM_DEFINE_CONST_MODULE(om_module_errno, errno_module_globals);

// Scans the same table that backs the errorcode dict, so both give the same names. For 2 the
// second row matches and the result is the qstr ENOENT.
qstr om_errno_to_str(om_int_t errno_) {
    for (const om_rom_map_elem_t &e : errorcode_table) {
        // Keys are stored as small-int objects, so the number is boxed the same way and the object
        // words are compared directly.
        if (e.key == om_obj_new_small_int(errno_)) {
            return om_obj_qstr_value(e.value);
        }
    }
    // Zero is the not-found mark that om_common_errno_to_str tests for.
    return 0;
}

// Tries a description first and falls back to the constant's name. The result may lie in buf or be
// the interned string's own text, so callers must use the returned pointer rather than read buf,
// and keep buf alive as long as the result is in use.
const char *om_common_errno_to_str(om_int_t errno_, char *buf, size_t len) {
    const compressed_string *desc = nullptr;
    switch (errno_) {
        case OM_EPERM: desc = OM_ERROR_TEXT("Operation not permitted"); break;
        case OM_ENOENT: desc = OM_ERROR_TEXT("No such file/directory"); break;
        case OM_EIO: desc = OM_ERROR_TEXT("Input/output error"); break;
        case OM_EACCES: desc = OM_ERROR_TEXT("Permission denied"); break;
        case OM_EEXIST: desc = OM_ERROR_TEXT("File exists"); break;
        case OM_ENODEV: desc = OM_ERROR_TEXT("No such device"); break;
        case OM_EINVAL: desc = OM_ERROR_TEXT("Invalid argument"); break;
        case OM_ENOSPC: desc = OM_ERROR_TEXT("No space left on device"); break;
        case OM_EROFS: desc = OM_ERROR_TEXT("Read-only filesystem"); break;
        // Known numbers without a description also land here: 11 leaves desc null and comes out as
        // "EAGAIN".
        default: break;
    }
    // decompress is not told the size of buf, so this test is what keeps it within len bytes. A
    // text that does not fit is not cut short: with too small a buffer, 2 gives "ENOENT" instead
    // of "No such file/directory".
    if (desc != nullptr && decompress_length(desc) <= len) {
        return decompress(desc, buf);
    }
    qstr name = om_errno_to_str(errno_);
    // Zero has to become null before qstr_str is called, or an unknown number such as 3 would be
    // given the text of qstr 0 and callers could not tell that it has no name.
    return name == 0 ? nullptr : qstr_str(name);
}
