// The volume label: a short entry with the volume attribute in the root
// directory (what listings and the label call show) mirrored into the label
// field of the boot sector (and of its FAT32 backup), so that tools reading
// either place agree. A volume without a label entry has no label, whatever
// its boot sector says.
#include "lib/fat/ff_int.h"

#include <cstring>

using namespace ff;

namespace {

// Offsets of the extended boot record fields, by FAT family.
unsigned bs_sig_ofs(const FATFS *fs) { return fs->fs_type == FS_FAT32 ? 66 : 38; }

// Finds the label entry of the root; FR_NO_FILE when there is none. On FR_OK
// the entry is at dp in the window.
FRESULT find_label(FATFS *fs, FF_DIRPOS *dp) {
    *dp = {};
    dp->fs = fs;
    dp->id = fs->id;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) {
        return res;
    }
    uint16_t lfn[FF_MAX_LFN + 1];
    unsigned len;
    return dir_read(dp, lfn, &len, true);
}

// Turns UTF-8 label text into the 11 padded bytes stored on disk; *n = its
// length without padding (0: remove the label).
FRESULT make_label(const char *text, uint8_t out[11], unsigned *n) {
    memset(out, ' ', 11);
    unsigned k = 0;
    while (*text) {
        uint32_t uc = utf8_get(&text);
        if (uc == 0xFFFFFFFF) {
            return FR_INVALID_NAME;
        }
        uint8_t oc = uni2oem(wtoupper(uc));
        if (oc == 0) {
            oc = uni2oem(uc);  // a letter whose upper case is not in the code page stays as it is
        }
        if (oc < 0x20 || oc == 0x7F || (oc < 0x80 && strchr("\"*+,./:;<=>?[\\]|", oc))) {
            return FR_INVALID_NAME;  // 0 (not in the code page) lands here too
        }
        if (k >= 11) {
            return FR_INVALID_NAME;
        }
        out[k++] = oc;
    }
    while (k > 0 && out[k - 1] == ' ') {
        k--;
    }
    if (k > 0 && out[0] == ' ') {
        return FR_INVALID_NAME;  // a leading space would read as no label
    }
    if (out[0] == DDEM) {
        out[0] = 0x05;  // 0xE5 in the first byte marks a free entry
    }
    *n = k;
    return FR_OK;
}

// Writes the label field of the boot sector at sect when it has an extended boot record.
FRESULT put_bs_label(FATFS *fs, LBA_t sect, const uint8_t name[11]) {
    FRESULT res = move_window(fs, sect);
    if (res != FR_OK) {
        return res;
    }
    unsigned sig = bs_sig_ofs(fs);
    if (fs->win[sig] == 0x29 && ld16(fs->win + 510) == 0xAA55) {
        memcpy(fs->win + sig + 5, name, 11);
        if (fs->win[sig + 5] == 0x05) {
            fs->win[sig + 5] = DDEM;  // the boot sector holds the byte as it is
        }
        fs->wflag = 1;
    }
    return FR_OK;
}

}  // namespace

FRESULT f_getlabel(FATFS *fs, char *label, uint32_t *vsn) {
    FRESULT res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    if (label) {
        FF_DIRPOS dp;
        res = find_label(fs, &dp);
        size_t n = 0;
        if (res == FR_OK) {
            const uint8_t *e = dir_entry(&dp);
            unsigned end = 11;
            while (end > 0 && e[end - 1] == ' ') {
                end--;
            }
            for (unsigned i = 0; i < end; i++) {
                uint8_t c = (i == 0 && e[0] == 0x05) ? DDEM : e[i];
                // A stray control byte from another system still reads as text.
                utf8_put(label, FF_LABEL_BUF, &n, oem2uni(c));
            }
        } else if (res != FR_NO_FILE) {
            return res;
        }
        label[n] = 0;
    }
    if (vsn) {
        if ((res = move_window(fs, fs->volbase)) != FR_OK) {
            return res;
        }
        *vsn = ld32(fs->win + bs_sig_ofs(fs) + 1);
    }
    return FR_OK;
}

FRESULT f_setlabel(FATFS *fs, const char *label) {
    FRESULT res = check_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    uint8_t name[11];
    unsigned n;
    if ((res = make_label(label, name, &n)) != FR_OK) {
        return res;
    }
    FF_DIRPOS dp;
    res = find_label(fs, &dp);
    if (res != FR_OK && res != FR_NO_FILE) {
        return res;
    }
    if (n == 0) {
        if (res == FR_OK) {
            dir_entry(&dp)[DIR_Name] = DDEM;
            fs->wflag = 1;
        }
    } else {
        if (res == FR_NO_FILE) {
            Name nm;
            memcpy(nm.sfn, name, 11);
            nm.len = 0;
            nm.need_lfn = nm.lossy = nm.dot = false;
            dp.sclust = 0;
            if ((res = dir_register(&dp, &nm)) != FR_OK) {
                return res;
            }
        }
        uint8_t *e = dir_entry(&dp);
        memset(e, 0, SZDIRE);
        memcpy(e, name, 11);
        e[DIR_Attr] = AM_VOL;
        st32(e + DIR_ModTime, get_fattime());
        fs->wflag = 1;
    }
    static const uint8_t no_name[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
    const uint8_t *bs = n ? name : no_name;
    if ((res = put_bs_label(fs, fs->volbase, bs)) != FR_OK) {
        return res;
    }
    if (fs->fs_type == FS_FAT32) {
        uint16_t bk = ld16(fs->win + 50), nrsv = (uint16_t)(fs->fatbase - fs->volbase);
        if (bk != 0 && bk < nrsv && (res = put_bs_label(fs, fs->volbase + bk, bs)) != FR_OK) {
            return res;
        }
    }
    return sync_fs(fs);
}
