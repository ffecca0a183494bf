// The live drive: the simulated USB host shows the board's mass-storage
// unit as one file in a FUSE mount (--usb-drive DIR), so that host tools
// (mtools, fsck.fat, mount -o loop) work on the running board's drive.
//
// The file is the unit's FAT partition (the first one of its partition
// table), as a desktop shows a drive's volume; every read and write of
// DIR/drive.img becomes READ(10) and WRITE(10)
// commands (a write that covers part of a sector reads that sector first);
// flush and fsync become SYNCHRONIZE CACHE. The file's mode follows the
// unit's write-protect bit (MODE SENSE): 0444 while the board keeps the
// host from writing, and opening it for writing then fails with EROFS.
// Unmounting DIR ejects the unit (START STOP UNIT) and pulls the cable;
// usb_drive_replug (SIGUSR1) plugs it in again and mounts DIR once more.
// The mount goes before the process ends, by any of its stop paths (the
// before-reboot hooks).
//
// Compiled with 64-bit file offsets, as libfuse3 requires; nothing it
// shares with the rest of the simulator uses off_t.
#define FUSE_USE_VERSION 35
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <ks_rtos/boot.h>
#include <zephyr/logging/log.h>

#include "sim/udc_sim.h"
#include "sim/usb_host_sim.h"

LOG_MODULE_REGISTER(usb_host);

namespace {

constexpr uint32_t SECTOR = 512;
constexpr uint32_t CHUNK_SECTORS = 128;

struct drive_t {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    char dir[4096];
    pthread_t thread;
    bool started;
    bool stopping;
    bool replug;
    bool running;                 // the host thread has not ended
    struct fuse *fuse;            // while mounted
    usb_host_device_t dev;
    uint32_t sectors;             // the unit's capacity
    uint32_t base;                // the file: sectors [base, base + length) of the unit
    uint32_t length;
    uint8_t buf[CHUNK_SECTORS * SECTOR];
};

drive_t drive = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {}, {}, false, false, false, false, nullptr, {}, 0, 0, 0, {}};

const char file_path[] = "/" USB_DRIVE_FILE;

void put_be32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)(v >> (24 - 8 * i));
    }
}
uint32_t get_be32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

// The errno for a failed command: what its sense data says.
int command_errno(const usb_host_scsi_result_t &r) {
    if (r.transport != 0) {
        return -EIO;
    }
    if (r.status == 0) {
        return 0;
    }
    uint8_t key = 0, asc = 0, ascq = 0;
    if (usb_host_request_sense(&drive.dev, &key, &asc, &ascq) != 0) {
        return -EIO;
    }
    if (key == 0x07) {
        return -EROFS;
    }
    if (key == 0x02) {
        return -ENOMEDIUM;
    }
    if (key == 0x05 && asc == 0x21) {
        return -ENOSPC;
    }
    return -EIO;
}

int simple_command(const uint8_t *cdb, uint8_t len) {
    usb_host_scsi_result_t r = usb_host_scsi(&drive.dev, cdb, len, false, nullptr, 0);
    return command_errno(r);
}

// Sectors of the unit itself (not of the file).
int unit_rw(bool write, uint32_t lba, uint32_t count, uint8_t *data) {
    uint8_t cdb[10] = {(uint8_t)(write ? 0x2A : 0x28)};
    put_be32(cdb + 2, lba);
    cdb[7] = (uint8_t)(count >> 8);
    cdb[8] = (uint8_t)count;
    usb_host_scsi_result_t r = usb_host_scsi(&drive.dev, cdb, sizeof(cdb), !write, data, count * SECTOR);
    int rc = command_errno(r);
    if (rc == 0 && (r.residue != 0 || r.moved != count * SECTOR)) {
        rc = -EIO;
    }
    return rc;
}

// Sectors of the file.
int rw_sectors(bool write, uint32_t lba, uint32_t count, uint8_t *data) { return unit_rw(write, drive.base + lba, count, data); }

// The file is the unit's first partition when sector 0 holds a partition
// table naming one within the unit (as a desktop shows a drive's volume),
// else the whole unit.
void choose_extent(void) {
    drive.base = 0;
    drive.length = drive.sectors;
    uint8_t mbr[SECTOR];
    if (drive.sectors == 0 || unit_rw(false, 0, 1, mbr) != 0 || mbr[510] != 0x55 || mbr[511] != 0xAA) {
        return;
    }
    const uint8_t *entry = mbr + 446;
    uint32_t start = (uint32_t)entry[8] | ((uint32_t)entry[9] << 8) | ((uint32_t)entry[10] << 16) |
                     ((uint32_t)entry[11] << 24);
    uint32_t count = (uint32_t)entry[12] | ((uint32_t)entry[13] << 8) | ((uint32_t)entry[14] << 16) |
                     ((uint32_t)entry[15] << 24);
    // A FAT boot sector is no partition table, though it ends the same way.
    bool boot_sector = mbr[0] == 0xEB || mbr[0] == 0xE9;
    if (!boot_sector && entry[4] != 0 && start != 0 && count != 0 && (uint64_t)start + count <= drive.sectors) {
        drive.base = start;
        drive.length = count;
    }
}

bool write_protected(void) {
    uint8_t cdb[6] = {0x1A, 0, 0x3F, 0, 4, 0};
    uint8_t d[4] = {};
    usb_host_scsi_result_t r = usb_host_scsi(&drive.dev, cdb, sizeof(cdb), true, d, sizeof(d));
    return r.transport == 0 && r.status == 0 && r.moved >= 3 && (d[2] & 0x80) != 0;
}

int read_capacity(uint32_t *sectors) {
    uint8_t cdb[10] = {0x25};
    uint8_t d[8] = {};
    usb_host_scsi_result_t r = usb_host_scsi(&drive.dev, cdb, sizeof(cdb), true, d, sizeof(d));
    int rc = command_errno(r);
    if (rc != 0) {
        return rc;
    }
    if (r.moved != 8 || get_be32(d + 4) != SECTOR) {
        return -EIO;
    }
    *sectors = get_be32(d) + 1;
    return 0;
}

// ---- FUSE operations -----------------------------------------------------------

void *op_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
    (void)conn;
    cfg->direct_io = 1;   // every read reaches the board: the board's own writes show at once
    cfg->kernel_cache = 0;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

int op_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    (void)fi;
    memset(st, 0, sizeof(*st));
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, file_path) != 0) {
        return -ENOENT;
    }
    st->st_mode = S_IFREG | (write_protected() ? 0444 : 0644);
    st->st_nlink = 1;
    st->st_size = (off_t)drive.length * SECTOR;
    st->st_blksize = SECTOR;
    st->st_blocks = (blkcnt_t)drive.length;
    return 0;
}

int op_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info *fi,
               enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    filler(buf, ".", nullptr, 0, (enum fuse_fill_dir_flags)0);
    filler(buf, "..", nullptr, 0, (enum fuse_fill_dir_flags)0);
    filler(buf, USB_DRIVE_FILE, nullptr, 0, (enum fuse_fill_dir_flags)0);
    return 0;
}

int op_open(const char *path, struct fuse_file_info *fi) {
    if (strcmp(path, file_path) != 0) {
        return -ENOENT;
    }
    uint8_t tur[6] = {0x00};
    int rc = simple_command(tur, sizeof(tur));
    if (rc != 0) {
        return rc;
    }
    if ((fi->flags & O_ACCMODE) != O_RDONLY && write_protected()) {
        return -EROFS;
    }
    fi->direct_io = 1;
    return 0;
}

int op_read(const char *path, char *out, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)path;
    (void)fi;
    uint64_t end = (uint64_t)drive.length * SECTOR;
    if (off < 0 || (uint64_t)off >= end) {
        return 0;
    }
    if ((uint64_t)off + size > end) {
        size = (size_t)(end - (uint64_t)off);
    }
    size_t done = 0;
    while (done < size) {
        uint64_t pos = (uint64_t)off + done;
        uint32_t lba = (uint32_t)(pos / SECTOR);
        uint32_t skip = (uint32_t)(pos % SECTOR);
        uint64_t want = size - done;
        uint32_t count = (uint32_t)((skip + want + SECTOR - 1) / SECTOR);
        if (count > CHUNK_SECTORS) {
            count = CHUNK_SECTORS;
        }
        int rc = rw_sectors(false, lba, count, drive.buf);
        if (rc != 0) {
            return done > 0 ? (int)done : rc;
        }
        size_t n = (size_t)count * SECTOR - skip;
        if (n > want) {
            n = (size_t)want;
        }
        memcpy(out + done, drive.buf + skip, n);
        done += n;
    }
    return (int)done;
}

int op_write(const char *path, const char *in, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)path;
    (void)fi;
    uint64_t end = (uint64_t)drive.length * SECTOR;
    if (off < 0 || (uint64_t)off + size > end) {
        return -ENOSPC;
    }
    size_t done = 0;
    while (done < size) {
        uint64_t pos = (uint64_t)off + done;
        uint32_t lba = (uint32_t)(pos / SECTOR);
        uint32_t skip = (uint32_t)(pos % SECTOR);
        uint64_t want = size - done;
        uint32_t count = (uint32_t)((skip + want + SECTOR - 1) / SECTOR);
        if (count > CHUNK_SECTORS) {
            count = CHUNK_SECTORS;
        }
        size_t n = (size_t)count * SECTOR - skip;
        if (n > want) {
            n = (size_t)want;
        }
        // Partly covered sectors at either edge keep their other bytes.
        if (skip != 0) {
            int rc = rw_sectors(false, lba, 1, drive.buf);
            if (rc != 0) {
                return rc;
            }
        }
        if ((skip + n) % SECTOR != 0 && (count > 1 || skip == 0)) {
            int rc = rw_sectors(false, lba + count - 1, 1, drive.buf + (size_t)(count - 1) * SECTOR);
            if (rc != 0) {
                return rc;
            }
        }
        memcpy(drive.buf + skip, in + done, n);
        int rc = rw_sectors(true, lba, count, drive.buf);
        if (rc != 0) {
            return done > 0 ? (int)done : rc;
        }
        done += n;
    }
    return (int)done;
}

int sync_cache(void) {
    uint8_t cdb[10] = {0x35};
    return simple_command(cdb, sizeof(cdb));
}

int op_flush(const char *path, struct fuse_file_info *fi) {
    (void)path;
    (void)fi;
    return sync_cache();
}

int op_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
    (void)path;
    (void)datasync;
    (void)fi;
    return sync_cache();
}

int op_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
    (void)path;
    (void)fi;
    return (uint64_t)size == (uint64_t)drive.length * SECTOR ? 0 : -EINVAL;   // a unit has its size
}

int op_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
    (void)path;
    (void)tv;
    (void)fi;
    return 0;
}

struct fuse_operations make_ops(void) {
    struct fuse_operations ops = {};
    ops.init = op_init;
    ops.getattr = op_getattr;
    ops.readdir = op_readdir;
    ops.open = op_open;
    ops.read = op_read;
    ops.write = op_write;
    ops.flush = op_flush;
    ops.fsync = op_fsync;
    ops.truncate = op_truncate;
    ops.utimens = op_utimens;
    return ops;
}

// A FUSE mount that lost its process answers ENOTCONN: detach it.
void detach_stale_mount(const char *dir) {
    struct stat st;
    if (stat(dir, &st) != 0 && errno == ENOTCONN) {
        LOG_WRN("detaching a stale mount at %s", dir);
        (void)umount2(dir, MNT_DETACH);
    }
}

struct fuse *mount_drive(void) {
    static const struct fuse_operations ops = make_ops();
    char arg0[] = "kestrun-sim";
    char opt[] = "-o";
    char opts[] = "fsname=kestrun,subtype=kestrun,default_permissions";
    char *argv[] = {arg0, opt, opts, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    struct fuse *f = fuse_new(&args, &ops, sizeof(ops), nullptr);
    if (f == nullptr) {
        return nullptr;
    }
    detach_stale_mount(drive.dir);
    if (fuse_mount(f, drive.dir) != 0) {
        fuse_destroy(f);
        return nullptr;
    }
    return f;
}

// One plug-in: enumerate, mount, serve until unmounted. False to stop.
bool session(void) {
    udc_sim_plug();
    for (;;) {
        pthread_mutex_lock(&drive.lock);
        bool stopping = drive.stopping;
        pthread_mutex_unlock(&drive.lock);
        if (stopping) {
            return false;
        }
        if (usb_host_enumerate(&drive.dev, 1000) == 0) {
            break;
        }
    }
    LOG_INF("device %04x:%04x \"%s\" \"%s\", mass storage on interface %d", drive.dev.vid, drive.dev.pid,
            drive.dev.manufacturer, drive.dev.product, drive.dev.msc_interface);
    // A unit becomes ready once the board has its drive; ask until then.
    uint8_t tur[6] = {0x00};
    int rc = -EIO;
    for (int i = 0; i < 100 && rc != 0; i++) {
        rc = simple_command(tur, sizeof(tur));
        if (rc == 0) {
            rc = read_capacity(&drive.sectors);
        }
        if (rc != 0) {
            usleep(50000);
        }
    }
    if (rc != 0) {
        LOG_ERR("the unit is not ready (%d); no drive mounted", rc);
        drive.sectors = 0;
    }
    choose_extent();
    pthread_mutex_lock(&drive.lock);
    if (drive.stopping) {
        pthread_mutex_unlock(&drive.lock);
        return false;
    }
    drive.fuse = mount_drive();
    struct fuse *f = drive.fuse;
    pthread_mutex_unlock(&drive.lock);
    if (f == nullptr) {
        LOG_ERR("cannot mount the drive at %s", drive.dir);
        return false;
    }
    LOG_INF("drive mounted at %s/" USB_DRIVE_FILE " (sectors %u to %u of the unit)", drive.dir, (unsigned)drive.base,
            (unsigned)(drive.base + drive.length));
    (void)fuse_loop(f);
    pthread_mutex_lock(&drive.lock);
    fuse_unmount(f);
    drive.fuse = nullptr;
    bool stopping = drive.stopping;
    pthread_mutex_unlock(&drive.lock);
    fuse_destroy(f);
    // Safe removal, as a desktop does: eject, then the cable goes.
    uint8_t eject[6] = {0x1B, 0, 0, 0, 0x02, 0};
    (void)simple_command(eject, sizeof(eject));
    udc_sim_unplug();
    LOG_INF("drive unmounted from %s: unit ejected, cable out", drive.dir);
    return !stopping;
}

void *host_thread(void *) {
    while (session()) {
        pthread_mutex_lock(&drive.lock);
        while (!drive.replug && !drive.stopping) {
            pthread_cond_wait(&drive.changed, &drive.lock);
        }
        drive.replug = false;
        bool stopping = drive.stopping;
        pthread_mutex_unlock(&drive.lock);
        if (stopping) {
            break;
        }
        LOG_INF("cable in again");
    }
    pthread_mutex_lock(&drive.lock);
    drive.running = false;
    pthread_cond_broadcast(&drive.changed);
    pthread_mutex_unlock(&drive.lock);
    return nullptr;
}

// Before the process ends: the mount goes (lazily, should a program still
// hold the file open), and the host thread gets a moment to finish.
void stop_drive(void) {
    pthread_mutex_lock(&drive.lock);
    drive.stopping = true;
    if (drive.fuse != nullptr) {
        fuse_exit(drive.fuse);
        (void)umount2(drive.dir, MNT_DETACH);
    }
    pthread_cond_broadcast(&drive.changed);
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 3;
    while (drive.running) {
        if (pthread_cond_timedwait(&drive.changed, &drive.lock, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    pthread_mutex_unlock(&drive.lock);
}

}  // namespace

int usb_drive_start(const char *dir) {
    struct stat st;
    detach_stale_mount(dir);
    if (stat(dir, &st) != 0) {
        return -errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return -ENOTDIR;
    }
    if (realpath(dir, drive.dir) == nullptr) {
        return -errno;
    }
    pthread_mutex_lock(&drive.lock);
    if (drive.started) {
        pthread_mutex_unlock(&drive.lock);
        return -EALREADY;
    }
    drive.started = true;
    drive.running = true;
    pthread_mutex_unlock(&drive.lock);
    ks_rtos_on_reboot(stop_drive);
    if (pthread_create(&drive.thread, nullptr, host_thread, nullptr) != 0) {
        drive.running = false;
        return -EAGAIN;
    }
    pthread_detach(drive.thread);
    return 0;
}

void usb_drive_replug(void) {
    pthread_mutex_lock(&drive.lock);
    drive.replug = true;
    pthread_cond_broadcast(&drive.changed);
    pthread_mutex_unlock(&drive.lock);
}
