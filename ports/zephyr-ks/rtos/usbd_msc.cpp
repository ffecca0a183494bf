// USB mass-storage class "msc_0": Bulk-Only Transport and the SCSI
// commands a host needs for a removable direct-access unit, over the LUNs
// of USBD_DEFINE_MSC_LUN.
//
// Transport. The class thread reads a 31-byte command block wrapper (CBW)
// from bulk OUT, runs its command with the data stage the command implies
// and answers with a 13-byte status wrapper (CSW) that carries the CBW's
// tag, the residue (what the host asked for minus what moved) and the
// status: 0 passed, 1 failed (the sense data says why), 2 phase error (the
// host's direction or length contradicts the command). Where the host
// expects more IN data than the command has, the data stage ends with a
// halted bulk IN; extra OUT data is read and dropped. A CBW that is not
// valid (wrong length or signature, a LUN the class lacks) halts both bulk
// endpoints until the host's Bulk-Only Mass Storage Reset; clearing the
// halts alone does not release them.
//
// Disks are reached through the disk-access layer on this thread only: the
// status operation before each command that needs the medium (it also
// says whether the host may write), read and write, and the sync ioctl for
// SYNCHRONIZE CACHE, before an eject and when the host goes away after
// writing without a sync.
#include <errno.h>
#include <string.h>

#include <atomic>

#include <zephyr/kernel.h>
#include <zephyr/logging/log.h>
#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_msc.h>

#include "usbd_internal.h"

LOG_MODULE_REGISTER(usbd_msc);

namespace {

constexpr uint32_t CBW_SIGNATURE = 0x43425355;   // "USBC"
constexpr uint32_t CSW_SIGNATURE = 0x53425355;   // "USBS"
constexpr size_t CBW_LENGTH = 31;
constexpr size_t CSW_LENGTH = 13;
constexpr uint32_t SECTOR = 512;
constexpr uint32_t CHUNK_SECTORS = 16;
constexpr size_t MAX_LUNS = 4;

constexpr uint8_t REQ_GET_MAX_LUN = 0xFE;
constexpr uint8_t REQ_BOT_RESET = 0xFF;

constexpr uint8_t CSW_PASSED = 0;
constexpr uint8_t CSW_FAILED = 1;
constexpr uint8_t CSW_PHASE_ERROR = 2;

// Sense keys and additional sense codes.
constexpr uint8_t NO_SENSE = 0x00;
constexpr uint8_t NOT_READY = 0x02;
constexpr uint8_t MEDIUM_ERROR = 0x03;
constexpr uint8_t ILLEGAL_REQUEST = 0x05;
constexpr uint8_t DATA_PROTECT = 0x07;

struct sense_t {
    uint8_t key, asc, ascq;
};

constexpr sense_t SENSE_NONE = {NO_SENSE, 0x00, 0x00};
constexpr sense_t SENSE_MEDIUM_NOT_PRESENT = {NOT_READY, 0x3A, 0x00};
constexpr sense_t SENSE_READ_ERROR = {MEDIUM_ERROR, 0x11, 0x00};
constexpr sense_t SENSE_WRITE_FAULT = {MEDIUM_ERROR, 0x03, 0x00};
constexpr sense_t SENSE_INVALID_OPCODE = {ILLEGAL_REQUEST, 0x20, 0x00};
constexpr sense_t SENSE_LBA_OUT_OF_RANGE = {ILLEGAL_REQUEST, 0x21, 0x00};
constexpr sense_t SENSE_INVALID_FIELD = {ILLEGAL_REQUEST, 0x24, 0x00};
constexpr sense_t SENSE_REMOVAL_PREVENTED = {ILLEGAL_REQUEST, 0x53, 0x02};
constexpr sense_t SENSE_WRITE_PROTECTED = {DATA_PROTECT, 0x27, 0x00};

struct lun_state_t {
    const struct usbd_msc_lun *lun;
    sense_t sense;
    bool ejected;
    bool prevent_removal;
    bool written;       // data written since the last sync
    bool initialized;   // the disk's init ran
};

// One command: what the host announced and what has moved so far.
struct command_t {
    uint32_t tag;
    uint32_t host_length;   // dCBWDataTransferLength
    bool host_in;           // direction bit
    uint8_t lun;
    uint8_t cb_length;
    uint8_t cb[16];
    uint32_t moved;         // bytes of the data stage processed (the residue's measure)
    uint32_t received;      // OUT bytes taken from the host, dropped ones included
    uint8_t status;
};

struct msc_t {
    lun_state_t luns[MAX_LUNS];
    size_t n_luns;
    std::atomic<bool> configured{false};
    std::atomic<bool> wedged{false};       // an invalid CBW: halted until a reset
    std::atomic<uint32_t> generation{0};   // changes on every enable, disable and reset
    struct k_sem wake;
    bool thread_started;
    struct k_thread thread;
    struct usbd_class_node *node;
};

msc_t msc;
K_THREAD_STACK_DEFINE(msc_stack, 64 * 1024);
alignas(4) uint8_t buffer[CHUNK_SECTORS * SECTOR];

uint8_t ep_in(void) { return (uint8_t)(USB_EP_DIR_IN | ks_usbd_msc_0.first_ep); }
uint8_t ep_out(void) { return ks_usbd_msc_0.first_ep; }
const struct device *controller(void) { return ks_usbd_controller(&ks_usbd_msc_0); }

uint32_t get_le32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
uint32_t get_be32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}
uint16_t get_be16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)(v >> (8 * i));
    }
}
void put_be32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)(v >> (24 - 8 * i));
    }
}


// Why the last transfer failed: -ESHUTDOWN when the session ended (the
// host went away or reset the bus), -ECONNRESET when the host's reset
// request dropped the command in progress.
int transfer_error;

// A read or write on the bulk endpoints; false (transfer_error set) when
// the command cannot go on.
bool receive(void *buf, size_t len, size_t *got) {
    int n = udc_ep_read(controller(), ep_out(), buf, len, K_FOREVER);
    if (n < 0) {
        transfer_error = n == -ECONNRESET ? n : -ESHUTDOWN;
        return false;
    }
    *got = (size_t)n;
    return true;
}

bool send(const void *buf, size_t len) {
    int n = udc_ep_write(controller(), ep_in(), buf, len, K_FOREVER);
    if (n < 0) {
        transfer_error = -ESHUTDOWN;
        return false;
    }
    return true;
}

// Reads exactly len bytes of the data stage (fewer when the host's transfer
// ended early: *got tells). False when the session ended.
bool receive_all(uint8_t *buf, size_t len, size_t *got) {
    size_t total = 0;
    while (total < len) {
        size_t n = 0;
        if (!receive(buf + total, len - total, &n)) {
            return false;
        }
        total += n;
        if (n == 0) {
            break;   // a zero-length transfer: the host has nothing more
        }
    }
    *got = total;
    return true;
}

// Reads and drops what is left of the host's OUT data stage.
bool drain(command_t *c) {
    while (c->received < c->host_length) {
        size_t want = c->host_length - c->received;
        if (want > sizeof(buffer)) {
            want = sizeof(buffer);
        }
        size_t got = 0;
        if (!receive_all(buffer, want, &got)) {
            return false;
        }
        c->received += (uint32_t)got;
        if (got < want) {
            break;
        }
    }
    return true;
}

lun_state_t *lun_of(command_t *c) { return &msc.luns[c->lun]; }

void fail(command_t *c, sense_t sense) {
    lun_of(c)->sense = sense;
    c->status = CSW_FAILED;
}

// Ends a command that moves no data (or failed before its data): the host's
// data stage, if it announced one, is refused (IN: halt) or drained (OUT).
bool finish_without_data(command_t *c) {
    if (c->host_length == 0 || (c->host_in ? c->moved : c->received) >= c->host_length) {
        return true;
    }
    if (c->host_in) {
        (void)udc_ep_set_halt(controller(), ep_in());
        return true;
    }
    return drain(c);
}

// The data stage of a command that answers `len` bytes from buffer.
bool answer(command_t *c, const uint8_t *data, uint32_t len) {
    if (c->host_length == 0) {
        c->status = CSW_PHASE_ERROR;   // the host expects no data
        return true;
    }
    if (!c->host_in) {
        c->status = CSW_PHASE_ERROR;   // the host sends where the device would send
        (void)udc_ep_set_halt(controller(), ep_out());
        return true;
    }
    uint32_t n = len < c->host_length ? len : c->host_length;
    if (!send(data, n)) {
        return false;
    }
    c->moved = n;
    if (len > c->host_length) {
        c->status = CSW_PHASE_ERROR;
    } else if (n < c->host_length) {
        (void)udc_ep_set_halt(controller(), ep_in());
    }
    return true;
}

// The medium's state for a command that needs it; false (with the sense
// set) when there is none.
bool medium_ready(command_t *c, bool *write_protected) {
    lun_state_t *l = lun_of(c);
    if (l->ejected) {
        fail(c, SENSE_MEDIUM_NOT_PRESENT);
        return false;
    }
    int status = disk_access_status(l->lun->disk);
    if ((status & (DISK_STATUS_NOMEDIA | DISK_STATUS_UNINIT)) != 0) {
        fail(c, SENSE_MEDIUM_NOT_PRESENT);
        return false;
    }
    if (write_protected != nullptr) {
        *write_protected = (status & DISK_STATUS_WR_PROTECT) != 0;
    }
    return true;
}

bool sector_count(command_t *c, uint32_t *count) {
    uint32_t n = 0;
    if (disk_access_ioctl(lun_of(c)->lun->disk, DISK_IOCTL_GET_SECTOR_COUNT, &n) != 0) {
        fail(c, SENSE_MEDIUM_NOT_PRESENT);
        return false;
    }
    *count = n;
    return true;
}

bool sync_disk(lun_state_t *l) {
    int rc = disk_access_ioctl(l->lun->disk, DISK_IOCTL_CTRL_SYNC, nullptr);
    l->written = false;
    return rc == 0;
}

void space_padded(uint8_t *dst, const char *text, size_t width) {
    size_t n = text != nullptr ? strlen(text) : 0;
    for (size_t i = 0; i < width; i++) {
        dst[i] = i < n ? (uint8_t)text[i] : (uint8_t)' ';
    }
}

bool cmd_inquiry(command_t *c) {
    if ((c->cb[1] & 0x01) != 0 || c->cb[2] != 0) {
        fail(c, SENSE_INVALID_FIELD);   // no vital product data pages
        return finish_without_data(c);
    }
    uint8_t d[36] = {};
    d[0] = 0x00;   // direct-access block device
    d[1] = 0x80;   // removable
    d[2] = 0x04;   // SPC-2
    d[3] = 0x02;   // response data format
    d[4] = 31;
    space_padded(d + 8, lun_of(c)->lun->vendor, 8);
    space_padded(d + 16, lun_of(c)->lun->product, 16);
    space_padded(d + 32, lun_of(c)->lun->revision, 4);
    uint16_t alloc = get_be16(c->cb + 3);
    return answer(c, d, alloc < sizeof(d) ? alloc : sizeof(d));
}

bool cmd_request_sense(command_t *c) {
    lun_state_t *l = lun_of(c);
    uint8_t d[18] = {};
    d[0] = 0x70;   // current error, fixed format
    d[2] = l->sense.key;
    d[7] = 10;
    d[12] = l->sense.asc;
    d[13] = l->sense.ascq;
    l->sense = SENSE_NONE;
    uint8_t alloc = c->cb[4];
    return answer(c, d, alloc < sizeof(d) ? alloc : sizeof(d));
}

bool cmd_test_unit_ready(command_t *c) {
    (void)medium_ready(c, nullptr);
    return finish_without_data(c);
}

bool cmd_read_capacity(command_t *c) {
    uint32_t count = 0;
    if (!medium_ready(c, nullptr) || !sector_count(c, &count) || count == 0) {
        if (c->status == CSW_PASSED) {
            fail(c, SENSE_MEDIUM_NOT_PRESENT);
        }
        return finish_without_data(c);
    }
    uint8_t d[8];
    put_be32(d, count - 1);
    put_be32(d + 4, SECTOR);
    return answer(c, d, sizeof(d));
}

bool cmd_read_format_capacities(command_t *c) {
    uint32_t count = 0;
    if (!medium_ready(c, nullptr) || !sector_count(c, &count)) {
        return finish_without_data(c);
    }
    uint8_t d[12] = {};
    d[3] = 8;
    put_be32(d + 4, count);
    d[8] = 0x02;   // formatted medium
    d[9] = 0x00;
    d[10] = (uint8_t)(SECTOR >> 8);
    d[11] = (uint8_t)SECTOR;
    uint16_t alloc = get_be16(c->cb + 7);
    return answer(c, d, alloc < sizeof(d) ? alloc : sizeof(d));
}

bool cmd_mode_sense(command_t *c, bool ten) {
    bool wp = false;
    if (!medium_ready(c, &wp)) {
        return finish_without_data(c);
    }
    uint8_t d[8] = {};
    uint32_t len;
    uint16_t alloc;
    if (ten) {
        d[1] = 6;   // mode data length after this field
        d[3] = wp ? 0x80 : 0x00;
        len = 8;
        alloc = get_be16(c->cb + 7);
    } else {
        d[0] = 3;
        d[2] = wp ? 0x80 : 0x00;   // device-specific parameter: write protect
        len = 4;
        alloc = c->cb[4];
    }
    return answer(c, d, alloc < len ? alloc : len);
}

bool cmd_prevent_allow(command_t *c) {
    lun_of(c)->prevent_removal = (c->cb[4] & 0x01) != 0;
    return finish_without_data(c);
}

bool cmd_start_stop(command_t *c) {
    lun_state_t *l = lun_of(c);
    bool start = (c->cb[4] & 0x01) != 0;
    bool load_eject = (c->cb[4] & 0x02) != 0;
    if (load_eject) {
        if (start) {
            l->ejected = false;
        } else if (l->prevent_removal) {
            fail(c, SENSE_REMOVAL_PREVENTED);
        } else {
            if (l->written) {
                (void)sync_disk(l);
            }
            l->ejected = true;
            LOG_INF("%s ejected by the host", l->lun->disk);
        }
    }
    return finish_without_data(c);
}

bool cmd_synchronize_cache(command_t *c) {
    if (medium_ready(c, nullptr) && !sync_disk(lun_of(c))) {
        fail(c, SENSE_WRITE_FAULT);
    }
    return finish_without_data(c);
}

// READ(10) and WRITE(10): the range checked against the medium, then the
// sectors streamed in chunks through the buffer.
bool cmd_read_write(command_t *c, bool write) {
    lun_state_t *l = lun_of(c);
    uint32_t lba = get_be32(c->cb + 2);
    uint32_t blocks = get_be16(c->cb + 7);
    uint64_t length = (uint64_t)blocks * SECTOR;
    // Direction and length against what the host announced.
    if (c->host_length == 0 && blocks != 0) {
        c->status = CSW_PHASE_ERROR;
        return true;
    }
    if (blocks != 0 && c->host_in == write) {
        c->status = CSW_PHASE_ERROR;
        (void)udc_ep_set_halt(controller(), write ? ep_in() : ep_out());
        return true;
    }
    bool wp = false;
    uint32_t count = 0;
    if (!medium_ready(c, &wp) || !sector_count(c, &count)) {
        return finish_without_data(c);
    }
    if ((uint64_t)lba + blocks > count) {
        fail(c, SENSE_LBA_OUT_OF_RANGE);
        return finish_without_data(c);
    }
    if (write && wp) {
        fail(c, SENSE_WRITE_PROTECTED);
        return finish_without_data(c);
    }
    // Case 7 and 13: the host moves less than the command needs. Only
    // whole sectors within the host's length are transferred.
    bool short_host = length > c->host_length;
    uint32_t limit_blocks = short_host ? c->host_length / SECTOR : blocks;
    uint32_t done = 0;
    while (done < limit_blocks) {
        uint32_t n = limit_blocks - done;
        if (n > CHUNK_SECTORS) {
            n = CHUNK_SECTORS;
        }
        if (write) {
            size_t got = 0;
            if (!receive_all(buffer, n * SECTOR, &got)) {
                return false;
            }
            c->received += (uint32_t)got;
            if (got < n * SECTOR) {
                c->status = CSW_PHASE_ERROR;   // the host's data ended before its length
                return true;
            }
            l->written = true;
            if (disk_access_write(l->lun->disk, buffer, lba + done, n) != 0) {
                fail(c, SENSE_WRITE_FAULT);
                return finish_without_data(c);
            }
            c->moved += n * SECTOR;
        } else {
            if (disk_access_read(l->lun->disk, buffer, lba + done, n) != 0) {
                fail(c, SENSE_READ_ERROR);
                return finish_without_data(c);
            }
            if (!send(buffer, n * SECTOR)) {
                return false;
            }
            c->moved += n * SECTOR;
        }
        done += n;
    }
    if (short_host) {
        c->status = CSW_PHASE_ERROR;
        if (write && c->received < c->host_length) {
            return drain(c);   // the partial sector the host still sends
        }
        if (!write && c->moved < c->host_length) {
            (void)udc_ep_set_halt(controller(), ep_in());
        }
        return true;
    }
    return finish_without_data(c);   // case 5 and 9: the host asked for more
}

bool run_command(command_t *c) {
    switch (c->cb[0]) {
        case 0x00:
            return cmd_test_unit_ready(c);
        case 0x03:
            return cmd_request_sense(c);
        case 0x12:
            return cmd_inquiry(c);
        case 0x1A:
            return cmd_mode_sense(c, false);
        case 0x5A:
            return cmd_mode_sense(c, true);
        case 0x1B:
            return cmd_start_stop(c);
        case 0x1E:
            return cmd_prevent_allow(c);
        case 0x23:
            return cmd_read_format_capacities(c);
        case 0x25:
            return cmd_read_capacity(c);
        case 0x28:
            return cmd_read_write(c, false);
        case 0x2A:
            return cmd_read_write(c, true);
        case 0x35:
            return cmd_synchronize_cache(c);
        default:
            fail(c, SENSE_INVALID_OPCODE);
            return finish_without_data(c);
    }
}

bool send_status(const command_t *c) {
    uint8_t csw[CSW_LENGTH];
    put_le32(csw, CSW_SIGNATURE);
    put_le32(csw + 4, c->tag);
    put_le32(csw + 8, c->host_length > c->moved ? c->host_length - c->moved : 0);
    csw[12] = c->status;
    return send(csw, sizeof(csw));
}

void wedge(void) {
    msc.wedged = true;
    (void)udc_ep_set_halt(controller(), ep_in());
    (void)udc_ep_set_halt(controller(), ep_out());
}

// Serves commands until the session ends.
void serve(uint32_t generation) {
    uint8_t cbw[64];
    while (msc.configured && msc.generation == generation) {
        size_t n = 0;
        if (!receive(cbw, sizeof(cbw), &n)) {
            if (transfer_error == -ECONNRESET) {
                continue;
            }
            return;
        }
        if (msc.wedged) {
            continue;   // nothing counts until the reset
        }
        command_t c = {};
        if (n != CBW_LENGTH || get_le32(cbw) != CBW_SIGNATURE || (cbw[13] & 0xF0) != 0 || cbw[13] >= msc.n_luns ||
            cbw[14] == 0 || cbw[14] > 16) {
            LOG_WRN("invalid command block wrapper (%u bytes)", (unsigned)n);
            wedge();
            continue;
        }
        c.tag = get_le32(cbw + 4);
        c.host_length = get_le32(cbw + 8);
        c.host_in = (cbw[12] & 0x80) != 0;
        c.lun = cbw[13];
        c.cb_length = cbw[14];
        memcpy(c.cb, cbw + 15, 16);
        c.status = CSW_PASSED;
        if (!run_command(&c) || !send_status(&c)) {
            if (transfer_error == -ECONNRESET) {
                continue;   // the host's reset dropped the command: no status
            }
            return;
        }
    }
}

void msc_thread_entry(void *, void *, void *) {
    uint32_t served = msc.generation - 1;
    for (;;) {
        // A new session: the host configured the device since the last one.
        while (!msc.configured || msc.generation == served) {
            (void)k_sem_take(&msc.wake, K_FOREVER);
        }
        uint32_t generation = msc.generation;
        served = generation;
        for (size_t i = 0; i < msc.n_luns; i++) {
            lun_state_t *l = &msc.luns[i];
            if (!l->initialized) {
                (void)disk_access_init(l->lun->disk);
                l->initialized = true;
            }
        }
        serve(generation);
        {
            // The host went away, reset the bus or left the configuration:
            // what it wrote without a sync is made durable now, as a sync
            // would.
            for (size_t i = 0; i < msc.n_luns; i++) {
                lun_state_t *l = &msc.luns[i];
                if (l->written) {
                    LOG_INF("host gone after writing %s: syncing", l->lun->disk);
                    (void)sync_disk(l);
                }
                l->ejected = false;
                l->prevent_removal = false;
                l->sense = SENSE_NONE;
            }
        }
    }
}

size_t msc_descriptors(struct usbd_class_node *node, uint8_t *buf, size_t room) {
    uint8_t in = (uint8_t)(USB_EP_DIR_IN | node->first_ep);
    uint8_t out = node->first_ep;
    // clang-format off
    const uint8_t d[] = {
        9, 0x04, node->first_iface, 0, 2, 0x08, 0x06, 0x50, 0,   // mass storage, SCSI transparent, bulk-only
        7, 0x05, in, 0x02, 64, 0, 0,
        7, 0x05, out, 0x02, 64, 0, 0,
    };
    // clang-format on
    if (room < sizeof(d)) {
        return 0;
    }
    memcpy(buf, d, sizeof(d));
    return sizeof(d);
}

int msc_init(struct usbd_class_node *node) {
    if (msc.n_luns == 0) {
        return -ENODEV;
    }
    msc.node = node;
    if (!msc.thread_started) {
        k_sem_init(&msc.wake, 0, 1);
        k_thread_create(&msc.thread, msc_stack, K_THREAD_STACK_SIZEOF(msc_stack), msc_thread_entry, nullptr, nullptr,
                        nullptr, 10, 0, K_NO_WAIT);
        k_thread_name_set(&msc.thread, "usbd_msc");
        msc.thread_started = true;
    }
    return 0;
}

void msc_enable(struct usbd_class_node *node) {
    (void)node;
    msc.wedged = false;
    msc.generation++;
    msc.configured = true;
    k_sem_give(&msc.wake);
}

void msc_disable(struct usbd_class_node *node) {
    (void)node;
    msc.configured = false;
    msc.generation++;
    k_sem_give(&msc.wake);
}

int msc_control(struct usbd_class_node *node, const struct usb_setup_packet *setup, uint8_t *data, size_t len) {
    if (setup->wIndex != node->first_iface) {
        return -ENOTSUP;
    }
    if (setup->bRequest == REQ_GET_MAX_LUN && setup->bmRequestType == 0xA1 && setup->wValue == 0 && len >= 1) {
        data[0] = (uint8_t)(msc.n_luns - 1);
        return 1;
    }
    if (setup->bRequest == REQ_BOT_RESET && setup->bmRequestType == 0x21 && setup->wValue == 0 &&
        setup->wLength == 0) {
        // Ready for the next CBW: queued data dropped, the halts may now be
        // cleared by the host. A command in progress ends with the flush.
        msc.wedged = false;
        (void)udc_ep_flush(controller(), ep_in());
        (void)udc_ep_flush(controller(), ep_out());
        return 0;
    }
    return -ENOTSUP;
}

bool msc_may_clear_halt(struct usbd_class_node *node, uint8_t ep) {
    (void)node;
    (void)ep;
    return !msc.wedged;
}

void msc_shutdown(struct usbd_class_node *node) {
    msc_disable(node);
    for (size_t i = 0; i < msc.n_luns; i++) {
        msc.luns[i].initialized = false;
    }
}

const struct usbd_class_api msc_api = {
    1, 1, msc_descriptors, msc_init, msc_enable, msc_disable, msc_control, msc_may_clear_halt, msc_shutdown,
};

}  // namespace

struct usbd_class_node ks_usbd_msc_0 = {"msc_0", &msc_api, &msc, nullptr, 0, 0};

int ks_usbd_msc_add_lun(const struct usbd_msc_lun *lun) {
    if (lun == nullptr || lun->disk == nullptr) {
        return -EINVAL;
    }
    for (size_t i = 0; i < msc.n_luns; i++) {
        if (msc.luns[i].lun == lun || strcmp(msc.luns[i].lun->disk, lun->disk) == 0) {
            return -EALREADY;
        }
    }
    if (msc.n_luns == MAX_LUNS) {
        return -ENOMEM;
    }
    msc.luns[msc.n_luns] = lun_state_t{lun, SENSE_NONE, false, false, false, false};
    msc.n_luns++;
    return 0;
}
