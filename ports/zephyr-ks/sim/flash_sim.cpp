// The simulated NOR flash and the flash map over it (see flash_sim.h).
//
// State is guarded by one host mutex; every flash_area_* call takes it for
// its whole operation, so operations are atomic with respect to each other
// and to the reboot/exit hook that syncs the file. Each operation checks
// its arguments first (-EINVAL), then the injected faults (-EIO), then the
// NOR rule for writes (-EIO), and only then changes the device.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ks_rtos/boot.h>
#include <zephyr/logging/log.h>
#include <zephyr/storage/flash_map.h>

#include "sim/flash_sim.h"

// Emulates a NOR flash by mapping a host file into memory, so that reads, programs and erases
// become copies and fills of that mapping. A flash_area read, write or erase turns its partition
// range into a device offset with in_area, then under the mutex opens the file if needed, consults
// fault_fires and touches the mapping. Helpers ending in _locked expect the caller to hold the
// mutex already. Counters and armed faults live in plain memory and survive closing or switching
// the file.
LOG_MODULE_REGISTER(flash_sim);

namespace {

const struct device flash_device = {"flash-controller@0", nullptr};
// The 0xFF here must agree with the fill byte used by open_locked and flash_area_erase, because
// callers learn the erased value from this struct.
const struct flash_parameters flash_params = {1, 0xFF};

// flash_area_open uses the id as an index, so each entry must sit at the position equal to its id.
// The ranges must also stay inside the device, since in_area checks only the partition size; the
// last one ends at 0x181000 + 0x27F000 = 0x400000, exactly 4 MiB.
const struct flash_area partitions[] = {
    {FIXED_PARTITION_ID_CODE, 0, 0, 0x180000, &flash_device},
    {FIXED_PARTITION_ID_NVM, 0, 0x180000, 0x1000, &flash_device},
    {FIXED_PARTITION_ID_KESTRUN, 0, 0x181000, 0x27F000, &flash_device},
};

struct fault {
    uint32_t countdown;   // 0 = none armed; 1 = the next operation fails
    bool persistent;
    bool tripped;         // persistent fault has fired: fail every time
};

pthread_mutex_t flash_mutex = PTHREAD_MUTEX_INITIALIZER;
int flash_fd = -1;
uint8_t *flash_map;   // FLASH_SIM_SIZE bytes, or null while closed
char flash_path[1024];
bool hook_registered;
uint32_t erase_counts[FLASH_SIM_PAGE_COUNT];
uint32_t program_count;
// Indexed by flash_sim_op_t, so a new operation kind needs a longer array.
fault faults[3];

// Copies `path` with its terminator into `out` of `size` bytes; false (and
// nothing copied) when it does not fit, so a long path is never cut short
// into another file's name.
bool copy_path(char *out, size_t size, const char *path) {
    size_t len = strlen(path);
    if (len >= size) {
        return false;
    }
    memcpy(out, path, len + 1);
    return true;
}

// Does nothing when no file is open, which lets open_locked call it unconditionally.
void close_locked(void) {
    if (flash_map != nullptr) {
        msync(flash_map, FLASH_SIM_SIZE, MS_SYNC);
        munmap(flash_map, FLASH_SIM_SIZE);
        flash_map = nullptr;
    }
    if (flash_fd >= 0) {
        close(flash_fd);
        flash_fd = -1;
    }
}

// flash_sim_flush takes the mutex, so this hook must not run on a thread that already holds it.
void flush_hook(void) { (void)flash_sim_flush(); }

int open_locked(const char *path) {
    if (path != flash_path && strlen(path) >= sizeof(flash_path)) {
        LOG_ERR("flash file path longer than %u bytes: %s", (unsigned)sizeof(flash_path) - 1, path);
        return -ENAMETOOLONG;
    }
    close_locked();
    if (path != flash_path) {
        copy_path(flash_path, sizeof(flash_path), path);
    }
    int fd = open(flash_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        int err = errno;
        LOG_ERR("cannot open flash file %s: %s", flash_path, strerror(err));
        return -err;
    }
    // Before anything reads or sizes the file. The lock belongs to this
    // open file: closing it (or the process ending, or the re-execution of
    // a reboot, the descriptor being close-on-exec) releases it.
    // A simulator that has just stopped may hold it a few milliseconds
    // longer: the kernel drops the lock of a process with threads shortly
    // after the process is reaped. A lock held for half a second is taken.
    int lock_rc = flock(fd, LOCK_EX | LOCK_NB);
    for (int tries = 0; lock_rc != 0 && errno == EWOULDBLOCK && tries < 100; tries++) {
        usleep(5000);
        lock_rc = flock(fd, LOCK_EX | LOCK_NB);
    }
    if (lock_rc != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) {
            LOG_ERR("flash file %s is in use by another process", flash_path);
            return -EBUSY;
        }
        LOG_ERR("cannot lock flash file %s: %s", flash_path, strerror(err));
        return -err;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        LOG_ERR("cannot stat flash file %s: %s", flash_path, strerror(err));
        return -err;
    }
    // Only a new (empty) file is made into a fresh flash. A file of any other
    // size is not a flash image (perhaps a wrong path): it is left untouched.
    if (st.st_size != 0 && st.st_size != (off_t)FLASH_SIM_SIZE) {
        close(fd);
        LOG_ERR("flash file %s has %lld bytes, not %u: not a flash image, left untouched", flash_path,
                (long long)st.st_size, FLASH_SIM_SIZE);
        return -EINVAL;
    }
    bool fresh = st.st_size == 0;
    if (fresh) {
        if (ftruncate(fd, FLASH_SIM_SIZE) != 0) {
            int err = errno;
            close(fd);
            LOG_ERR("cannot size flash file %s: %s", flash_path, strerror(err));
            return -err;
        }
    }
    void *map = mmap(nullptr, FLASH_SIM_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        int err = errno;
        close(fd);
        LOG_ERR("cannot map flash file %s: %s", flash_path, strerror(err));
        return -err;
    }
    flash_fd = fd;
    flash_map = (uint8_t *)map;
    if (fresh) {
        memset(flash_map, 0xFF, FLASH_SIM_SIZE);
    }
    if (!hook_registered) {
        hook_registered = true;
        ks_rtos_on_reboot(flush_hook);
    }
    return 0;
}

// Opens the default file when none is open.
int ensure_open_locked(void) {
    if (flash_map != nullptr) {
        return 0;
    }
    const char *path = ks_rtos_option("flash");
    if (path == nullptr || path[0] == '\0') {
        path = flash_path[0] != '\0' ? flash_path : FLASH_SIM_DEFAULT_PATH;
    }
    return open_locked(path);
}

// True when the injected fault for `op` fires on this operation.
bool fault_fires(flash_sim_op_t op) {
    fault &f = faults[op];
    if (f.tripped) {
        return true;
    }
    // Testing for 0 first keeps an unarmed counter from wrapping. Armed with 3, two calls count
    // down to 2 and 1 and pass, and the third reaches 0 and fires. The counter then rests at 0, so
    // a fault that is not persistent fires once.
    if (f.countdown == 0 || --f.countdown != 0) {
        return false;
    }
    f.tripped = f.persistent;
    return true;
}

// Checks [off, off + len) against the partition; device offset in *dev_off.
bool in_area(const struct flash_area *fa, off_t off, size_t len, int64_t *dev_off) {
    // The sign is tested before the cast, which would turn a negative offset into a huge one. The
    // end may equal fa_size: in a 0x1000-byte partition, offset 0xF00 with length 0x100 passes and
    // 0x101 does not. On false, *dev_off is not set.
    if (fa == nullptr || off < 0 || (uint64_t)off + len > fa->fa_size) {
        return false;
    }
    *dev_off = (int64_t)fa->fa_off + off;
    return true;
}

}  // namespace

// ---- Test and board hooks --------------------------------------------------

int flash_sim_open(const char *path) {
    pthread_mutex_lock(&flash_mutex);
    int rc = open_locked(path);
    pthread_mutex_unlock(&flash_mutex);
    return rc;
}

void flash_sim_close(void) {
    pthread_mutex_lock(&flash_mutex);
    close_locked();
    pthread_mutex_unlock(&flash_mutex);
}

int flash_sim_flush(void) {
    pthread_mutex_lock(&flash_mutex);
    int rc = 0;
    // A closed device counts as success, as there is nothing to sync.
    if (flash_map != nullptr && msync(flash_map, FLASH_SIM_SIZE, MS_SYNC) != 0) {
        rc = -errno;
    }
    pthread_mutex_unlock(&flash_mutex);
    return rc;
}

const char *flash_sim_path(void) {
    if (flash_path[0] != '\0') {
        return flash_path;
    }
    const char *path = ks_rtos_option("flash");
    return path != nullptr && path[0] != '\0' ? path : FLASH_SIM_DEFAULT_PATH;
}

uint32_t flash_sim_erase_count(uint32_t page) {
    pthread_mutex_lock(&flash_mutex);
    uint32_t n = page < FLASH_SIM_PAGE_COUNT ? erase_counts[page] : 0;
    pthread_mutex_unlock(&flash_mutex);
    return n;
}

uint32_t flash_sim_program_count(void) {
    pthread_mutex_lock(&flash_mutex);
    uint32_t n = program_count;
    pthread_mutex_unlock(&flash_mutex);
    return n;
}

void flash_sim_reset_counters(void) {
    pthread_mutex_lock(&flash_mutex);
    memset(erase_counts, 0, sizeof(erase_counts));
    program_count = 0;
    pthread_mutex_unlock(&flash_mutex);
}

void flash_sim_fail_after(flash_sim_op_t op, uint32_t n, bool persistent) {
    pthread_mutex_lock(&flash_mutex);
    // Replaces whatever was armed for this operation, including a persistent fault that has
    // already fired; n = 0 disarms it.
    faults[op] = {n, persistent, false};
    pthread_mutex_unlock(&flash_mutex);
}

void flash_sim_clear_faults(void) {
    pthread_mutex_lock(&flash_mutex);
    memset(faults, 0, sizeof(faults));
    pthread_mutex_unlock(&flash_mutex);
}

// ---- Flash map -------------------------------------------------------------

int flash_area_open(uint8_t id, const struct flash_area **fa) {
    if (id >= sizeof(partitions) / sizeof(partitions[0])) {
        return -ENOENT;
    }
    pthread_mutex_lock(&flash_mutex);
    int rc = ensure_open_locked();
    pthread_mutex_unlock(&flash_mutex);
    // Every open failure is reported as -EIO; the precise cause appears only in the log.
    if (rc != 0) {
        return -EIO;
    }
    *fa = &partitions[id];
    return 0;
}

// Handles point into the static partition table, so there is nothing to release, and the backing
// file stays open.
void flash_area_close(const struct flash_area *fa) { (void)fa; }

int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len) {
    int64_t at;
    if (!in_area(fa, off, len, &at)) {
        return -EINVAL;
    }
    pthread_mutex_lock(&flash_mutex);
    // The condition groups as (open failed || fault fires). When the open fails, fault_fires is
    // not called and the countdown does not move.
    int rc = ensure_open_locked() != 0 || fault_fires(FLASH_SIM_OP_READ) ? -EIO : 0;
    if (rc == 0) {
        memcpy(dst, flash_map + at, len);
    }
    pthread_mutex_unlock(&flash_mutex);
    return rc;
}

int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len) {
    int64_t at;
    if (!in_area(fa, off, len, &at)) {
        return -EINVAL;
    }
    const uint8_t *bytes = (const uint8_t *)src;
    pthread_mutex_lock(&flash_mutex);
    int rc = ensure_open_locked() != 0 || fault_fires(FLASH_SIM_OP_WRITE) ? -EIO : 0;
    // All bytes are checked before the copy below, so a refused write leaves no partial data.
    for (size_t i = 0; rc == 0 && i < len; i++) {
        // Finds bits that are 1 in the source but 0 in flash. Over 0xF0, writing 0x30 passes (0x30
        // & 0x0F = 0), while 0x31 leaves 0x01 and is refused.
        if ((bytes[i] & ~flash_map[at + i]) != 0) {
            LOG_ERR("program of 0x%02x over 0x%02x at 0x%06llx: bits can only be cleared", bytes[i],
                    flash_map[at + i], (long long)(at + i));
            rc = -EIO;
        }
    }
    if (rc == 0) {
        memcpy(flash_map + at, bytes, len);
        // Counts calls, not bytes, so a zero-length write that succeeds adds one too.
        program_count++;
    }
    pthread_mutex_unlock(&flash_mutex);
    return rc;
}

int flash_area_erase(const struct flash_area *fa, off_t off, size_t len) {
    int64_t at;
    // in_area must come first because it sets `at`. Alignment is tested on the device offset,
    // which is what page boundaries refer to.
    if (!in_area(fa, off, len, &at) || at % FLASH_SIM_PAGE_SIZE != 0 || len % FLASH_SIM_PAGE_SIZE != 0) {
        return -EINVAL;
    }
    pthread_mutex_lock(&flash_mutex);
    int rc = ensure_open_locked() != 0 || fault_fires(FLASH_SIM_OP_ERASE) ? -EIO : 0;
    if (rc == 0) {
        memset(flash_map + at, 0xFF, len);
        // Counts by device page, not partition page: erasing 0x2000 bytes at device offset
        // 0x182000 increments pages 386 and 387.
        for (size_t page = (size_t)at / FLASH_SIM_PAGE_SIZE; page < (at + len) / FLASH_SIM_PAGE_SIZE; page++) {
            erase_counts[page]++;
        }
    }
    pthread_mutex_unlock(&flash_mutex);
    return rc;
}

const struct device *flash_area_get_device(const struct flash_area *fa) { return fa->fa_dev; }

uint8_t flash_area_erased_val(const struct flash_area *fa) {
    (void)fa;
    return flash_params.erase_value;
}

// The offset is relative to the device, so a caller holding a partition offset must add fa_off
// first.
int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info) {
    if (dev != &flash_device || offset < 0 || (uint64_t)offset >= FLASH_SIM_SIZE) {
        return -EINVAL;
    }
    // Division rounds down to the containing page: offset 0x181234 gives index 385 and start
    // 0x181000.
    info->index = (uint32_t)offset / FLASH_SIM_PAGE_SIZE;
    info->start_offset = (off_t)(info->index * FLASH_SIM_PAGE_SIZE);
    info->size = FLASH_SIM_PAGE_SIZE;
    return 0;
}

size_t flash_get_page_count(const struct device *dev) {
    return dev == &flash_device ? FLASH_SIM_PAGE_COUNT : 0;
}

const struct flash_parameters *flash_get_parameters(const struct device *dev) {
    (void)dev;
    return &flash_params;
}
