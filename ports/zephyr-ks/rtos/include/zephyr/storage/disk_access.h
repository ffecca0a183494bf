// Disk access: block devices registered by name, reached by the classes
// that serve them (the USB mass-storage class). Sector numbers count from
// the disk's first sector; every operation returns 0 or a negative errno
// unless its line says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>

// Status bits.
#define DISK_STATUS_OK 0x00
#define DISK_STATUS_UNINIT 0x01
#define DISK_STATUS_NOMEDIA 0x02
#define DISK_STATUS_WR_PROTECT 0x04

// ioctl commands.
#define DISK_IOCTL_GET_SECTOR_COUNT 1
#define DISK_IOCTL_GET_SECTOR_SIZE 2
#define DISK_IOCTL_GET_ERASE_BLOCK_SZ 4
#define DISK_IOCTL_CTRL_SYNC 5
#define DISK_IOCTL_CTRL_INIT 6
#define DISK_IOCTL_CTRL_DEINIT 7

struct disk_info;

struct disk_operations {
    int (*init)(struct disk_info *disk);
    // A DISK_STATUS_* value (not an errno).
    int (*status)(struct disk_info *disk);
    int (*read)(struct disk_info *disk, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
    int (*write)(struct disk_info *disk, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
    int (*ioctl)(struct disk_info *disk, uint8_t cmd, void *buff);
};

struct disk_info {
    struct disk_info *next;   // registry link (the layer's)
    const char *name;
    const struct disk_operations *ops;
    const struct device *dev;
    uint32_t refcnt;
};

// Adds a disk under its name: 0, -EINVAL for a record without name or
// operations, -EALREADY for a name already registered.
int disk_access_register(struct disk_info *disk);
// Removes it again (0 or -EINVAL).
int disk_access_unregister(struct disk_info *disk);

// The operations by disk name; -ENODEV for an unknown name. Status
// returns DISK_STATUS_NOMEDIA for an unknown name.
int disk_access_init(const char *pdrv);
int disk_access_status(const char *pdrv);
int disk_access_read(const char *pdrv, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
int disk_access_write(const char *pdrv, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
int disk_access_ioctl(const char *pdrv, uint8_t cmd, void *buff);
