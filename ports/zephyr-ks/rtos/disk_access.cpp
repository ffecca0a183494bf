// Disk access: a registry of named disks and the calls that reach their
// operations. Registration happens at start-up; the lookups take the
// registry's lock only to find the record, so a disk's operations may
// block without holding anyone else up.
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <zephyr/storage/disk_access.h>

namespace {

// Guards the list head and the next links; it is released before an operation is called.
pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;
// The list is linked through the callers' own records, so a record must stay valid while
// registered.
struct disk_info *disks;

// Takes registry_lock itself, and that mutex is not recursive, so callers must not hold it. The
// record is used after the unlock and must outlive that use.
struct disk_info *find(const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    pthread_mutex_lock(&registry_lock);
    struct disk_info *d = disks;
    while (d != nullptr && strcmp(d->name, name) != 0) {
        d = d->next;
    }
    pthread_mutex_unlock(&registry_lock);
    return d;
}

}  // namespace

int disk_access_register(struct disk_info *disk) {
    if (disk == nullptr || disk->name == nullptr || disk->ops == nullptr) {
        return -EINVAL;
    }
    // Names are compared by content, so a different record with a registered name is refused too.
    if (find(disk->name) != nullptr) {
        return -EALREADY;
    }
    pthread_mutex_lock(&registry_lock);
    disk->next = disks;
    disks = disk;
    pthread_mutex_unlock(&registry_lock);
    return 0;
}

int disk_access_unregister(struct disk_info *disk) {
    pthread_mutex_lock(&registry_lock);
    // p addresses the link leading to the current record, so the head needs no special case:
    // removing B from A, B, C makes A's next point to C.
    for (struct disk_info **p = &disks; *p != nullptr; p = &(*p)->next) {
        if (*p == disk) {
            *p = disk->next;
            // Cleared only after the link was copied out, or the rest of the list would be lost.
            disk->next = nullptr;
            pthread_mutex_unlock(&registry_lock);
            return 0;
        }
    }
    pthread_mutex_unlock(&registry_lock);
    return -EINVAL;
}

int disk_access_init(const char *pdrv) {
    struct disk_info *d = find(pdrv);
    if (d == nullptr) {
        return -ENODEV;
    }
    // A disk without an init operation counts as initialised, while a missing read, write or ioctl
    // gives -ENODEV.
    if (d->ops->init == nullptr) {
        return 0;
    }
    return d->ops->init(d);
}

int disk_access_status(const char *pdrv) {
    struct disk_info *d = find(pdrv);
    if (d == nullptr || d->ops->status == nullptr) {
        return DISK_STATUS_NOMEDIA;
    }
    return d->ops->status(d);
}

int disk_access_read(const char *pdrv, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector) {
    struct disk_info *d = find(pdrv);
    if (d == nullptr || d->ops->read == nullptr) {
        return -ENODEV;
    }
    return d->ops->read(d, data_buf, start_sector, num_sector);
}

int disk_access_write(const char *pdrv, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector) {
    struct disk_info *d = find(pdrv);
    if (d == nullptr || d->ops->write == nullptr) {
        return -ENODEV;
    }
    return d->ops->write(d, data_buf, start_sector, num_sector);
}

// cmd is not interpreted here; its meaning and buff's are left to the disk's operation.
int disk_access_ioctl(const char *pdrv, uint8_t cmd, void *buff) {
    struct disk_info *d = find(pdrv);
    if (d == nullptr || d->ops->ioctl == nullptr) {
        return -ENODEV;
    }
    return d->ops->ioctl(d, cmd, buff);
}
