// The simulated USB host's Bulk-Only Transport client over the simulated
// controller (udc_sim.h): enumeration, commands with their data stage and
// status, and the reset recovery the transport prescribes after a phase
// error or a stalled status.
#include "sim/usb_host_sim.h"

#include <errno.h>
#include <string.h>

#include "sim/udc_sim.h"

namespace {

constexpr int CONTROL_TIMEOUT_MS = 5000;
constexpr int COMMAND_TIMEOUT_MS = 60000;   // a sanitized build on a loaded machine writes slowly
// Each CBW carries the next value, and its CSW must echo it; only equality with the tag just sent
// matters, so wrapping past 0xFFFFFFFF does no harm.
uint32_t next_tag = 1;

// Writes byte by byte, so the result depends on neither the host's byte order nor p's alignment:
// 0x43425355 goes out as 55 53 42 43, the letters "USBC".
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)(v >> (8 * i));
    }
}
uint32_t get_le32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Skips the two header bytes (length and type), then takes one UTF-16LE unit per step. Units
// outside printable ASCII become '?', so 4B 00 gives "K" and E9 00 gives "?". The n + 1 < room
// test keeps a place for the terminator, so room must be at least 1.
void ascii_of_string_descriptor(const uint8_t *d, int len, char *out, size_t room) {
    size_t n = 0;
    for (int i = 2; i + 1 < len && n + 1 < room; i += 2) {
        out[n++] = d[i + 1] == 0 && d[i] >= 0x20 && d[i] < 0x7F ? (char)d[i] : '?';
    }
    out[n] = '\0';
}

// Empties out before anything can fail, so the caller has a valid string even when it ignores the
// result. Index 0 is how a descriptor says it has no such string, which counts as success.
int get_string(uint8_t idx, char *out, size_t room) {
    out[0] = '\0';
    if (idx == 0) {
        return 0;
    }
    // A descriptor's length is a single byte, so 255 bytes hold the longest one.
    uint8_t d[255];
    int n = udc_sim_control(0x80, 6, (uint16_t)(0x0300 | idx), 0x0409, d, sizeof(d));
    if (n < 2) {
        return n < 0 ? n : -EPROTO;
    }
    ascii_of_string_descriptor(d, n, out, room);
    return 0;
}

// Reads the CSW, clearing one halt of bulk IN on the way.
int read_status(const usb_host_device_t *dev, uint8_t *csw) {
    int n = udc_sim_bulk_in(dev->msc_in, csw, 13, COMMAND_TIMEOUT_MS);
    // A device may end its data stage by stalling bulk IN, and that halt is still set when the
    // status is read. One clear and one more read fetch the CSW; a second -EPIPE goes up to
    // usb_host_scsi, which answers it with reset recovery.
    if (n == -EPIPE) {
        (void)udc_sim_clear_halt(dev->msc_in);
        n = udc_sim_bulk_in(dev->msc_in, csw, 13, COMMAND_TIMEOUT_MS);
    }
    return n;
}

}  // namespace

int usb_host_enumerate(usb_host_device_t *dev, int timeout_ms) {
    memset(dev, 0, sizeof(*dev));
    // Interface 0 is a valid number, so "none found" needs a negative value.
    dev->msc_interface = -1;
    int rc = udc_sim_wait_connected(timeout_ms);
    if (rc != 0) {
        return rc;
    }
    if ((rc = udc_sim_bus_reset()) != 0) {
        return rc;
    }
    uint8_t d[18];
    if (udc_sim_control(0x80, 6, 0x0100, 0, d, 8) != 8) {   // the first 8 bytes, as hosts do
        return -EPROTO;
    }
    if (udc_sim_control(0x00, 5, 7, 0, nullptr, 0) != 0) {   // SET_ADDRESS
        return -EPROTO;
    }
    if (udc_sim_control(0x80, 6, 0x0100, 0, d, 18) != 18 || d[0] != 18 || d[1] != 1) {
        return -EPROTO;
    }
    dev->device_class = d[4];
    dev->device_subclass = d[5];
    dev->device_protocol = d[6];
    dev->vid = (uint16_t)(d[8] | (d[9] << 8));
    dev->pid = (uint16_t)(d[10] | (d[11] << 8));
    dev->bcd_device = (uint16_t)(d[12] | (d[13] << 8));
    (void)get_string(d[14], dev->manufacturer, sizeof(dev->manufacturer));
    (void)get_string(d[15], dev->product, sizeof(dev->product));
    uint8_t cfg[512];
    // The 9-byte header comes first because its bytes 2 and 3 give the total length to ask for in
    // the second read.
    int n = udc_sim_control(0x80, 6, 0x0200, 0, cfg, 9);
    if (n != 9) {
        return -EPROTO;
    }
    uint16_t total = (uint16_t)(cfg[2] | (cfg[3] << 8));
    if (total > sizeof(cfg)) {
        return -EPROTO;
    }
    n = udc_sim_control(0x80, 6, 0x0200, 0, cfg, total);
    if (n != total) {
        return -EPROTO;
    }
    dev->n_interfaces = cfg[4];
    dev->self_powered = (cfg[7] & 0x40) != 0;
    // The mass-storage interface whose endpoints are being walked, or -1 while inside another
    // interface, whose endpoints are then ignored.
    int current = -1;
    // Each descriptor states its own length in its first byte, which is the step to the next one.
    // A length below 2 ends the walk; a zero would otherwise keep it in place forever.
    for (int i = 0; i + 1 < n && cfg[i] >= 2; i += cfg[i]) {
        const uint8_t *x = cfg + i;
        if (x[1] == 4 && x[0] >= 9) {
            // Class 8, subclass 6, protocol 0x50: mass storage, SCSI command set, Bulk-Only
            // Transport.
            current = x[5] == 0x08 && x[6] == 0x06 && x[7] == 0x50 ? x[2] : -1;
            if (current >= 0) {
                dev->msc_interface = current;
            }
        } else if (x[1] == 5 && x[0] >= 7 && current >= 0 && (x[3] & 3) == 2) {
            // Bit 7 of the endpoint address gives the direction: 0x81 is stored as msc_in, 0x02 as
            // msc_out.
            if (x[2] & 0x80) {
                dev->msc_in = x[2];
            } else {
                dev->msc_out = x[2];
            }
        }
    }
    if (udc_sim_control(0x00, 9, 1, 0, nullptr, 0) != 0) {
        return -EPROTO;
    }
    if (dev->msc_interface < 0 || dev->msc_in == 0 || dev->msc_out == 0) {
        return -ENODEV;
    }
    // A device with a single unit may stall this request, so anything but a one-byte answer is
    // taken as LUN 0 only.
    uint8_t max_lun = 0;
    n = udc_sim_control(0xA1, 0xFE, 0, (uint16_t)dev->msc_interface, &max_lun, 1);
    dev->max_lun = n == 1 ? max_lun : 0;
    return 0;
}

// Only the class reset decides the result: if it fails, the halts are left as they are, and
// failures to clear them are ignored.
int usb_host_reset_recovery(const usb_host_device_t *dev) {
    int rc = udc_sim_control(0x21, 0xFF, 0, (uint16_t)dev->msc_interface, nullptr, 0);
    if (rc != 0) {
        return rc;
    }
    (void)udc_sim_clear_halt(dev->msc_in);
    (void)udc_sim_clear_halt(dev->msc_out);
    return 0;
}

// A command the device rejects still has transport 0 and shows in status; moved counts the bytes
// seen by the host, while residue is the device's own figure from the CSW.
usb_host_scsi_result_t usb_host_scsi(const usb_host_device_t *dev, const uint8_t *cdb, uint8_t cdb_len,
                                     bool data_in, void *buf, uint32_t len) {
    usb_host_scsi_result_t r = {0, 0, 0, 0};
    uint8_t cbw[31] = {};
    uint32_t tag = next_tag++;
    put_le32(cbw, 0x43425355);
    put_le32(cbw + 4, tag);
    put_le32(cbw + 8, len);
    cbw[12] = data_in ? 0x80 : 0x00;
    cbw[13] = 0;
    cbw[14] = cdb_len;
    memcpy(cbw + 15, cdb, cdb_len > 16 ? 16 : cdb_len);
    int n = udc_sim_bulk_out(dev->msc_out, cbw, sizeof(cbw), COMMAND_TIMEOUT_MS);
    // A stalled CBW was not accepted, so after recovery the same block is sent once more with the
    // same tag.
    if (n == -EPIPE) {
        (void)usb_host_reset_recovery(dev);
        n = udc_sim_bulk_out(dev->msc_out, cbw, sizeof(cbw), COMMAND_TIMEOUT_MS);
    }
    if (n != (int)sizeof(cbw)) {
        r.transport = n < 0 ? n : -EPROTO;
        return r;
    }
    if (len > 0) {
        if (data_in) {
            uint32_t got = 0;
            while (got < len) {
                n = udc_sim_bulk_in(dev->msc_in, static_cast<uint8_t *>(buf) + got, len - got, COMMAND_TIMEOUT_MS);
                if (n == -EPIPE) {
                    break;   // the device has no more: the status follows the cleared halt
                }
                if (n < 0) {
                    r.transport = n;
                    return r;
                }
                got += (uint32_t)n;
                // A total that is no multiple of 64 must have ended in a short packet. With len
                // 512, a first read of 36 bytes ends the stage, while one of 64 bytes reads on.
                if (n == 0 || got % 64 != 0) {
                    break;   // a short transfer ends the stage
                }
            }
            r.moved = got;
        } else {
            n = udc_sim_bulk_out(dev->msc_out, buf, len, COMMAND_TIMEOUT_MS);
            if (n == -EPIPE) {
                (void)udc_sim_clear_halt(dev->msc_out);
            } else if (n < 0) {
                r.transport = n;
                return r;
            } else {
                r.moved = (uint32_t)n;
            }
        }
    }
    uint8_t csw[13];
    n = read_status(dev, csw);
    // A status counts only if it is 13 bytes long, has the signature "USBS" and repeats this
    // command's tag. Anything else means host and device are out of step, so the transport is
    // reset and the command reported as failed.
    if (n == -EPIPE || (n == 13 && (get_le32(csw) != 0x53425355 || get_le32(csw + 4) != tag)) || (n >= 0 && n != 13)) {
        (void)usb_host_reset_recovery(dev);
        r.transport = -EPROTO;
        return r;
    }
    if (n < 0) {
        r.transport = n;
        return r;
    }
    r.residue = get_le32(csw + 8);
    r.status = csw[12];
    if (r.status == 2) {
        (void)usb_host_reset_recovery(dev);   // the transport's answer to a phase error
    }
    return r;
}

int usb_host_request_sense(const usb_host_device_t *dev, uint8_t *key, uint8_t *asc, uint8_t *ascq) {
    uint8_t cdb[6] = {0x03, 0, 0, 0, 18, 0};
    uint8_t d[18] = {};
    usb_host_scsi_result_t r = usb_host_scsi(dev, cdb, sizeof(cdb), true, d, sizeof(d));
    if (r.transport != 0) {
        return r.transport;
    }
    // ASCQ is byte 13, so at least 14 bytes must have arrived; the outputs are written only past
    // this check.
    if (r.status != 0 || r.moved < 14) {
        return -EIO;
    }
    *key = d[2] & 0x0F;
    *asc = d[12];
    *ascq = d[13];
    return 0;
}
