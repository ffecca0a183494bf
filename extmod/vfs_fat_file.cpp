// File objects of FAT volumes: FileIO (bytes) and TextIOWrapper (text), one
// FAT file each, with the generic stream methods over the stream record
// below. A file is allocated with a finaliser, so one that a program drops
// unclosed is closed when the collector frees it.
#include "extmod/vfs_fat.h"

#include "py/gc.h"
#include "py/moderrno.h"
#include "py/objstr.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "py/stream.h"

struct fat_file_obj_t {
    om_obj_base_t base;
    FIL fp;  // fp.fs is null once closed (or never opened)
};

static FIL *fil_of(om_obj_t self) { return &om_obj_to_ptr<fat_file_obj_t>(self)->fp; }

static void file_obj_print(const om_print_t *print, om_obj_t self, om_print_kind_t) {
    om_printf(print, "<io.%q %p>", (unsigned)om_obj_get_type_qstr(self), om_obj_to_ptr<void>(self));
}

// ---- Stream record ---------------------------------------------------------------------

static om_uint_t file_obj_read(om_obj_t self, void *buf, om_uint_t size, int *errcode) {
    unsigned got = 0;
    FRESULT res = f_read(fil_of(self), buf, size, &got);
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        return OM_STREAM_ERROR;
    }
    return got;
}

// A short write without a FAT error means the volume is full.
static om_uint_t file_obj_write(om_obj_t self, const void *buf, om_uint_t size, int *errcode) {
    unsigned put = 0;
    FRESULT res = f_write(fil_of(self), buf, size, &put);
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        return OM_STREAM_ERROR;
    }
    if (put != size) {
        *errcode = OM_ENOSPC;
        return OM_STREAM_ERROR;
    }
    return put;
}

static om_uint_t file_obj_close_fil(FIL *fp, int *errcode) {
    if (fp->fs == nullptr) {
        return 0;
    }
    // The fast-seek map goes with the file; the collector frees it.
    FRESULT res = f_close(fp);
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        return OM_STREAM_ERROR;
    }
    fp->cltbl = nullptr;
    return 0;
}

static om_uint_t file_obj_ioctl(om_obj_t self, om_uint_t request, uintptr_t arg, int *errcode) {
    FIL *fp = fil_of(self);
    switch (request) {
        case OM_STREAM_SEEK: {
            om_stream_seek_t *s = reinterpret_cast<om_stream_seek_t *>(arg);
            FSIZE_t base = s->whence == 1 ? f_tell(fp) : s->whence == 2 ? f_size(fp) : 0;
            // A failed seek leaves the position where it was; the new
            // position is reported either way.
            (void)f_lseek(fp, base + (FSIZE_t)(int64_t)s->offset);
            s->offset = (om_off_t)f_tell(fp);
            return 0;
        }
        case OM_STREAM_FLUSH: {
            FRESULT res = f_sync(fp);
            if (res != FR_OK) {
                *errcode = fresult_to_errno(res);
                return OM_STREAM_ERROR;
            }
            return 0;
        }
        case OM_STREAM_CLOSE:
            return file_obj_close_fil(fp, errcode);
        default:
            *errcode = OM_EINVAL;
            return OM_STREAM_ERROR;
    }
}

static const om_stream_p_t fileio_stream_p = {0, file_obj_read, file_obj_write, file_obj_ioctl, 0, 0, 0, 0};
static const om_stream_p_t textio_stream_p = {0, file_obj_read, file_obj_write, file_obj_ioctl, 1, 0, 0, 0};

// ---- Opening ----------------------------------------------------------------------------

// Open flags of a mode text, and whether it is a text mode. Exactly one of
// r/w/x/a, at most one "+", at most one of b/t, nothing else.
static uint8_t parse_mode(const char *mode, bool *is_text) {
    uint8_t flags = 0;
    int n_kind = 0;
    int n_plus = 0;
    int n_bt = 0;
    *is_text = true;
    for (const char *c = mode; *c != '\0'; c++) {
        switch (*c) {
            case 'r':
                flags |= FA_READ;
                n_kind++;
                break;
            case 'w':
                flags |= FA_WRITE | FA_CREATE_ALWAYS;
                n_kind++;
                break;
            case 'x':
                flags |= FA_WRITE | FA_CREATE_NEW;
                n_kind++;
                break;
            case 'a':
                flags |= FA_WRITE | FA_OPEN_ALWAYS;
                n_kind++;
                break;
            case '+':
                flags |= FA_READ | FA_WRITE;
                n_plus++;
                break;
            case 'b':
                *is_text = false;
                n_bt++;
                break;
            case 't':
                *is_text = true;
                n_bt++;
                break;
            default:
                n_kind = -1;  // any other character is invalid
                break;
        }
        if (n_kind < 0) {
            break;
        }
    }
    if (n_kind != 1 || n_plus > 1 || n_bt > 1) {
        om_raise_ValueError_varg(OM_ERROR_TEXT("Invalid %q"), (unsigned)OM_QSTR_mode);
    }
    return flags;
}

// Gives a file opened for reading only a fast-seek cluster map. Without
// memory for it, or when the map cannot be built, the file works without.
static void add_fast_seek_map(FIL *fp) {
    uint32_t probe[2] = {2, 0};
    fp->cltbl = probe;
    FRESULT res = f_lseek(fp, CREATE_LINKMAP);
    fp->cltbl = nullptr;
    if (res != FR_NOT_ENOUGH_CORE && res != FR_OK) {
        return;
    }
    size_t words = ((size_t)probe[0] + 1) * 2;
    uint32_t *map = static_cast<uint32_t *>(m_malloc_maybe_without_collect(words * sizeof(uint32_t)));
    if (map == nullptr) {
        return;
    }
    map[0] = (uint32_t)words;
    fp->cltbl = map;
    if (f_lseek(fp, CREATE_LINKMAP) != FR_OK) {
        fp->cltbl = nullptr;
        m_free(map);
    }
}

om_obj_t fat_vfs_open(om_obj_t self_in, om_obj_t path_in, om_obj_t mode_in) {
    fs_user_mount_t *vfs = om_obj_to_ptr<fs_user_mount_t>(self_in);
    bool is_text;
    uint8_t flags = parse_mode(om_obj_str_get_str(mode_in), &is_text);
    if ((flags & FA_WRITE) && !filesystem_is_writable_by_python(vfs)) {
        om_raise_OSError(OM_EROFS);
    }
    const om_obj_type_t *type = is_text ? &om_type_vfs_fat_textio : &om_type_vfs_fat_fileio;
    fat_file_obj_t *o = om_obj_malloc_with_finaliser(fat_file_obj_t, type);
    const char *path = om_obj_str_get_str(path_in);
    FRESULT res = f_open(&vfs->fatfs, &o->fp, path, flags);
    if (fat_vfs_collect_open_files(res)) {
        res = f_open(&vfs->fatfs, &o->fp, path, flags);
    }
    if (res != FR_OK) {
        o->fp.fs = nullptr;
        m_free(o);
        om_raise_OSError_errno_str(fresult_to_errno(res), path_in);
    }
    if (flags & FA_OPEN_ALWAYS) {
        (void)f_lseek(&o->fp, f_size(&o->fp));  // append mode starts at the end
    }
    if (flags == FA_READ) {
        add_fast_seek_map(&o->fp);
    }
    return om_obj_from_ptr(o);
}

// ---- Types -------------------------------------------------------------------------------

static const om_rom_map_elem_t file_obj_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_read), OM_ROM_PTR(&om_stream_read_obj)},
    {OM_ROM_QSTR(OM_QSTR_readinto), OM_ROM_PTR(&om_stream_readinto_obj)},
    {OM_ROM_QSTR(OM_QSTR_readline), OM_ROM_PTR(&om_stream_unbuffered_readline_obj)},
    {OM_ROM_QSTR(OM_QSTR_readlines), OM_ROM_PTR(&om_stream_unbuffered_readlines_obj)},
    {OM_ROM_QSTR(OM_QSTR_write), OM_ROM_PTR(&om_stream_write_obj)},
    {OM_ROM_QSTR(OM_QSTR_flush), OM_ROM_PTR(&om_stream_flush_obj)},
    {OM_ROM_QSTR(OM_QSTR_close), OM_ROM_PTR(&om_stream_close_obj)},
    {OM_ROM_QSTR(OM_QSTR_seek), OM_ROM_PTR(&om_stream_seek_obj)},
    {OM_ROM_QSTR(OM_QSTR_tell), OM_ROM_PTR(&om_stream_tell_obj)},
    {OM_ROM_QSTR(OM_QSTR___del__), OM_ROM_PTR(&om_stream_close_obj)},
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&om_stream___enter___obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&om_stream___exit___obj)},
};
static OM_DEFINE_CONST_DICT(file_obj_locals_dict, file_obj_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(om_type_vfs_fat_fileio, OM_QSTR_FileIO, OM_TYPE_FLAG_ITER_IS_STREAM,
                         OM_SLOT(print, file_obj_print),
                         OM_SLOT(protocol, &fileio_stream_p), OM_SLOT(locals_dict, &file_obj_locals_dict));
OM_DEFINE_CONST_OBJ_TYPE(om_type_vfs_fat_textio, OM_QSTR_TextIOWrapper, OM_TYPE_FLAG_ITER_IS_STREAM,
                         OM_SLOT(print, file_obj_print),
                         OM_SLOT(protocol, &textio_stream_p), OM_SLOT(locals_dict, &file_obj_locals_dict));
