// The simulated board's QSPI flash: a 4 MiB NOR device backed by a file,
// behind the flash map (zephyr/storage/flash_map.h).
//
// NOR rules: an erase sets whole 4096-byte pages to 0xFF; programming can
// only clear bits. A write that would set a bit (program a 1 over a 0) is a
// driver error: -EIO, logged, and nothing of that write is applied.
//
// The backing file is opened lazily by the first flash_area_open, at the
// path of the --flash option or FLASH_SIM_DEFAULT_PATH (relative to the
// working directory; no directory is created). A file that is missing or
// empty is created as an erased device; a file of any other size is refused
// (-EINVAL) and left untouched. The open file holds an exclusive lock
// (flock): a file another process (another simulated board) has open is
// refused with -EBUSY, so two boards never write one flash.
// The file is mapped shared, so the host keeps every completed write even if
// the process dies; the reboot/exit hook also syncs it to disk.
//
// The rest of this header is for tests: choosing the file, wear counters and
// fault injection.
#pragma once

#include <cstddef>
#include <cstdint>

#define FLASH_SIM_SIZE (4u * 1024u * 1024u)
#define FLASH_SIM_PAGE_SIZE 4096u
#define FLASH_SIM_PAGE_COUNT (FLASH_SIM_SIZE / FLASH_SIM_PAGE_SIZE)
#define FLASH_SIM_DEFAULT_PATH "./build/kestrun-flash.bin"

// Opens (or creates) the flash file at `path`, closing the current one
// first. 0 or a negative errno (-EBUSY: locked by another process); a path
// longer than 1023 bytes is refused (-ENAMETOOLONG) and the current file
// stays open.
int flash_sim_open(const char *path);
// Syncs and closes the flash file; the next flash access reopens lazily.
void flash_sim_close(void);
// Syncs the mapped file to disk. 0 or a negative errno.
int flash_sim_flush(void);
// Path of the open flash file, or of the one the next open will use.
const char *flash_sim_path(void);

// Erases of device page `page` since the last reset (0 for a bad index).
uint32_t flash_sim_erase_count(uint32_t page);
// Successful program (write) operations since the last reset.
uint32_t flash_sim_program_count(void);
// Clears the erase and program counters.
void flash_sim_reset_counters(void);

typedef enum {
    FLASH_SIM_OP_READ,
    FLASH_SIM_OP_WRITE,
    FLASH_SIM_OP_ERASE,
} flash_sim_op_t;

// Makes the nth next operation of kind `op` fail with -EIO (n = 1: the very
// next one), changing nothing; with `persistent`, that one and every later
// one fail until flash_sim_clear_faults. Calls rejected for bad arguments
// (-EINVAL) do not count.
void flash_sim_fail_after(flash_sim_op_t op, uint32_t n, bool persistent);
void flash_sim_clear_faults(void);
