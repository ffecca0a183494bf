// The os module's working part: absolute paths against the current
// directory, and the file operations over the mount table.
//
// State: the current directory is a str in the interpreter state
// (OM_STATE_VM(cwd_path), null meaning "/"), always an absolute path; the
// current-directory mount (OM_STATE_VM(vfs_cur)) is the mount that held it
// when it was set. Every operation but rename makes its path absolute, looks
// it up in the mount table and calls the mounted object's method with the
// rest of the path inside that mount.
#include "shared-bindings/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omstate.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/settings.h"

// ---- Absolute paths -----------------------------------------------------------

// True when text[0..len) contains ".." as a whole component.
static bool has_dotdot_component(const char *text, size_t len) {
    for (size_t i = 0; i + 1 < len; i++) {
        bool starts = i == 0 || text[i - 1] == '/';
        bool ends = i + 2 == len || text[i + 2] == '/';
        if (starts && ends && text[i] == '.' && text[i + 1] == '.') {
            return true;
        }
    }
    return false;
}

// Normalises the absolute path buf (NUL-terminated) in place: walking its
// components once, "." is dropped and ".." removes itself and the component
// before it (at the root it only removes itself). Other components, empty
// ones included (so a trailing "/" stays), are kept as they are.
// Invariant: buf[0..out) is the result so far, "/" alone or "/" followed by
// components joined with "/"; it never overtakes the reading position.
static void normalise_in_place(char *buf) {
    OM_ASSERT(buf[0] == '/');
    size_t out = 1;
    const char *in = buf + 1;
    while (true) {
        const char *end = strchr(in, '/');
        size_t n = end != nullptr ? (size_t)(end - in) : strlen(in);
        if (n == 1 && in[0] == '.') {
            // dropped
        } else if (n == 2 && in[0] == '.' && in[1] == '.') {
            while (out > 1 && buf[out - 1] != '/') {  // the last component
                out--;
            }
            if (out > 1) {  // and the "/" before it, unless that is the root
                out--;
            }
        } else {
            if (out > 1) {
                buf[out++] = '/';
            }
            memmove(buf + out, in, n);
            out += n;
        }
        if (end == nullptr) {
            break;
        }
        in = end + 1;
    }
    buf[out] = '\0';
}

char *common_hal_os_path_abspath(const char *path) {
    size_t path_len = strlen(path);
    const char *cwd = "/";
    size_t cwd_len = 1;
    if (path[0] != '/' && OM_STATE_VM(cwd_path) != OM_OBJ_NULL) {
        cwd = om_obj_str_get_data(OM_STATE_VM(cwd_path), &cwd_len);
    }
    bool relative = path[0] != '/';
    bool need_sep = relative && (cwd_len == 0 || cwd[cwd_len - 1] != '/');
    size_t len = (relative ? cwd_len + (need_sep ? 1 : 0) : 0) + path_len;
    char *buf = static_cast<char *>(m_malloc_without_collect(len + 1));
    char *p = buf;
    if (relative) {
        memcpy(p, cwd, cwd_len);
        p += cwd_len;
        if (need_sep) {
            *p++ = '/';
        }
    }
    memcpy(p, path, path_len);
    buf[len] = '\0';
    if (buf[0] == '/' && has_dotdot_component(buf, len)) {
        normalise_in_place(buf);
    }
    return buf;
}

// ---- Mount lookups --------------------------------------------------------------

static om_vfs_mount_t *mount_table(void) { return static_cast<om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table)); }

om_vfs_mount_t *common_hal_os_find_mount(const char *path) {
    size_t len = strlen(path);
    for (om_vfs_mount_t *m = mount_table(); m != nullptr; m = m->next) {
        if (m->len == len && memcmp(m->str, path, len) == 0) {
            return m;
        }
    }
    return nullptr;
}

static bool is_real_mount(const om_vfs_mount_t *vfs) { return vfs != OM_VFS_ROOT && vfs != OM_VFS_NONE; }

// The mount of path (already absolute) and the rest inside it as a str in
// *rest (None for the root and for an uncovered path). For a directory,
// trailing slashes are removed from the rest down to "/".
static om_vfs_mount_t *lookup(const char *path, bool is_dir, om_obj_t *rest) {
    const char *p_out = nullptr;
    om_vfs_mount_t *vfs = om_vfs_lookup_path(path, &p_out);
    *rest = om_const_none;
    if (is_real_mount(vfs)) {
        size_t len = strlen(p_out);
        while (is_dir && len > 1 && p_out[len - 1] == '/') {
            len--;
        }
        *rest = om_obj_new_str(p_out, len);
    }
    return vfs;
}

// The mount at "/" standing for the tree root (ROOT when there is none), with
// "/" as the rest.
static om_vfs_mount_t *root_mount(om_obj_t *rest) {
    om_vfs_mount_t *vfs = common_hal_os_find_mount("/");
    *rest = om_obj_new_str("/", 1);
    return vfs != nullptr ? vfs : OM_VFS_ROOT;
}

// Calls meth on the mount's object with args (the rest first); ROOT and NONE
// raise EPERM and ENODEV.
static om_obj_t call_mount(om_vfs_mount_t *vfs, qstr meth, size_t n_args, const om_obj_t *args) {
    return om_vfs_proxy_call(vfs, meth, n_args, args);
}

// ---- Operations -------------------------------------------------------------------

void common_hal_os_chdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    OM_STATE_VM(cwd_path) = om_obj_new_str(abs, strlen(abs));
    om_obj_t rest;
    om_vfs_mount_t *vfs = lookup(abs, true, &rest);
    if (vfs == OM_VFS_ROOT) {
        vfs = root_mount(&rest);
        if (vfs == OM_VFS_ROOT) {  // no "/" mount: nothing to tell
            OM_STATE_VM(vfs_cur) = nullptr;
            return;
        }
    }
    OM_STATE_VM(vfs_cur) = is_real_mount(vfs) ? vfs : nullptr;
    call_mount(vfs, OM_QSTR_chdir, 1, &rest);
}

om_obj_t common_hal_os_getcwd(void) {
    om_obj_t cwd = OM_STATE_VM(cwd_path);
    return cwd != OM_OBJ_NULL ? cwd : om_obj_new_str("/", 1);
}

om_obj_t common_hal_os_getenv(const char *key, om_obj_t default_) {
    vstr_t vstr;
    vstr_init(&vstr, 64);
    bool quoted = false;
    // Any failure gives the default, a value that is not UTF-8 (it cannot be
    // a str) included.
    if (settings_get_vstr(key, &vstr, &quoted) != SETTINGS_OK ||
        !utf8_check(reinterpret_cast<const uint8_t *>(vstr.buf), vstr.len)) {
        vstr_clear(&vstr);
        return default_;
    }
    return om_obj_new_str_from_vstr(&vstr);
}

om_obj_t common_hal_os_listdir(const char *path, bool bytes_names) {
    const char *abs = common_hal_os_path_abspath(path);
    om_obj_t rest;
    om_vfs_mount_t *vfs = lookup(abs, true, &rest);
    if (vfs == OM_VFS_ROOT) {
        vfs = root_mount(&rest);
    }
    if (bytes_names && vfs != OM_VFS_NONE) {
        // ilistdir names its entries with the type of the path it is given.
        size_t len;
        const char *r = om_obj_str_get_data(rest, &len);
        rest = om_obj_new_bytes(reinterpret_cast<const uint8_t *>(r), len);
    }
    om_obj_t iter = call_mount(vfs, OM_QSTR_ilistdir, 1, &rest);
    om_obj_t names = om_obj_new_list(0, nullptr);
    om_obj_t item;
    while ((item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION) {
        om_obj_t *fields;
        size_t n;
        om_obj_get_array(item, &n, &fields);
        if (n == 0) {
            om_raise_OSError(OM_EIO);  // a listing item always starts with the name
        }
        om_obj_list_append(names, fields[0]);
        background_callback_run_all();
    }
    return names;
}

void common_hal_os_mkdir(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    om_obj_t rest;
    om_vfs_mount_t *vfs = lookup(abs, true, &rest);
    if (vfs == OM_VFS_ROOT) {
        om_raise_OSError(OM_EEXIST);
    }
    if (is_real_mount(vfs)) {
        size_t len;
        const char *r = om_obj_str_get_data(rest, &len);
        if (len == 1 && r[0] == '/') {  // the root of a mount
            om_raise_OSError(OM_EEXIST);
        }
    }
    call_mount(vfs, OM_QSTR_mkdir, 1, &rest);
}

// An operation that calls the mount's method with the rest and the extra
// arguments (at most one).
static void call_on_path(const char *path, bool is_dir, qstr meth, om_obj_t extra) {
    const char *abs = common_hal_os_path_abspath(path);
    om_obj_t args[2];
    om_vfs_mount_t *vfs = lookup(abs, is_dir, &args[0]);
    args[1] = extra;
    call_mount(vfs, meth, extra != OM_OBJ_NULL ? 2 : 1, args);
}

void common_hal_os_remove(const char *path) { call_on_path(path, false, OM_QSTR_remove, OM_OBJ_NULL); }

void common_hal_os_rmdir(const char *path) { call_on_path(path, true, OM_QSTR_rmdir, OM_OBJ_NULL); }

void common_hal_os_utime(const char *path, om_obj_t times) { call_on_path(path, false, OM_QSTR_utime, times); }

void common_hal_os_rename(const char *old_path, const char *new_path) {
    om_obj_t args[2];
    om_vfs_mount_t *old_vfs = lookup(old_path, false, &args[0]);
    om_vfs_mount_t *new_vfs = lookup(new_path, false, &args[1]);
    if (old_vfs != new_vfs) {
        om_raise_OSError(OM_EPERM);
    }
    call_mount(old_vfs, OM_QSTR_rename, 2, args);
}

om_obj_t common_hal_os_stat(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    om_obj_t rest;
    om_vfs_mount_t *vfs = lookup(abs, false, &rest);
    if (vfs == OM_VFS_ROOT) {
        // The tree root is a directory whatever is mounted.
        om_obj_t items[10];
        items[0] = om_obj_new_small_int(OM_S_IFDIR);
        for (size_t i = 1; i < 10; i++) {
            items[i] = om_obj_new_small_int(0);
        }
        return om_obj_new_tuple(10, items);
    }
    return call_mount(vfs, OM_QSTR_stat, 1, &rest);
}

om_obj_t common_hal_os_statvfs(const char *path) {
    const char *abs = common_hal_os_path_abspath(path);
    om_obj_t rest;
    om_vfs_mount_t *vfs = lookup(abs, false, &rest);
    if (vfs == OM_VFS_ROOT) {
        vfs = root_mount(&rest);
        if (vfs == OM_VFS_ROOT) {  // nothing at "/": nine zeros and the name length limit
            om_obj_t items[10];
            for (size_t i = 0; i < 9; i++) {
                items[i] = om_obj_new_small_int(0);
            }
            items[9] = om_obj_new_small_int(96);
            return om_obj_new_tuple(10, items);
        }
    }
    return call_mount(vfs, OM_QSTR_statvfs, 1, &rest);
}

void common_hal_os_sync(void) {
    for (om_vfs_mount_t *m = mount_table(); m != nullptr; m = m->next) {
        if (om_obj_get_type(m->obj) == &om_fat_vfs_type) {
            fs_user_mount_t *vfs = om_obj_to_ptr<fs_user_mount_t>(m->obj);
            (void)disk_ioctl(vfs, CTRL_SYNC, nullptr);  // a failing device has nothing more to tell here
        }
    }
}

bool common_hal_os_urandom(uint8_t *buf, size_t n) { return port_random_bytes(buf, n); }
