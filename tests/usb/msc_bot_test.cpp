// The USB device stack, its mass-storage class and the simulated controller,
// driven from the cable's other end: enumeration and descriptors, the SCSI
// commands with their data, status and sense, the Bulk-Only Transport's
// length and direction cases, invalid command wrappers and reset recovery,
// eject, and a host that disappears in the middle of a write. The disk is
// a RAM disk registered with the disk-access layer, whose answers the
// cases switch (write protection, no medium, failing sectors).
#include <errno.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_msc.h>
#include <zephyr/usb/usbd.h>

#include "../rtos/rtos_test_util.h"
#include "sim/udc_sim.h"
#include "sim/usb_host_sim.h"

namespace {

constexpr uint32_t SECTORS = 256;
constexpr uint32_t SECTOR = 512;

struct ram_disk_t {
    std::vector<uint8_t> data = std::vector<uint8_t>(SECTORS * SECTOR);
    int status = DISK_STATUS_OK;
    int fail_sector = -1;   // reads and writes of this sector fail
    int syncs = 0;
    int inits = 0;
    int writes = 0;
};

ram_disk_t ram;

int ram_init(struct disk_info *) {
    ram.inits++;
    return 0;
}
int ram_status(struct disk_info *) { return ram.status; }
bool failing(uint32_t start, uint32_t count) {
    return ram.fail_sector >= 0 && (uint32_t)ram.fail_sector >= start && (uint32_t)ram.fail_sector < start + count;
}
int ram_read(struct disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    if (start + count > SECTORS || failing(start, count)) {
        return -EIO;
    }
    memcpy(buf, ram.data.data() + start * SECTOR, count * SECTOR);
    return 0;
}
int ram_write(struct disk_info *, const uint8_t *buf, uint32_t start, uint32_t count) {
    if (start + count > SECTORS || failing(start, count)) {
        return -EIO;
    }
    memcpy(ram.data.data() + start * SECTOR, buf, count * SECTOR);
    ram.writes++;
    return 0;
}
int ram_ioctl(struct disk_info *, uint8_t cmd, void *buff) {
    switch (cmd) {
        case DISK_IOCTL_GET_SECTOR_COUNT:
            *static_cast<uint32_t *>(buff) = SECTORS;
            return 0;
        case DISK_IOCTL_GET_SECTOR_SIZE:
            *static_cast<uint32_t *>(buff) = SECTOR;
            return 0;
        case DISK_IOCTL_CTRL_SYNC:
            ram.syncs++;
            return 0;
        default:
            return -ENOTSUP;
    }
}

const struct disk_operations ram_ops = {ram_init, ram_status, ram_read, ram_write, ram_ioctl};
struct disk_info ram_info = {nullptr, "RAM", &ram_ops, nullptr, 0};
USBD_DEFINE_MSC_LUN(ram, "RAM", "Test", "RAM disk", "0.1");

USBD_DEVICE_DEFINE(test_usbd, DEVICE_DT_GET(DT_NODELABEL(zephyr_udc0)), 0x1209, 0x0001);
USBD_DESC_LANG_DEFINE(test_lang);
USBD_DESC_MANUFACTURER_DEFINE(test_mfr, "Maker");
USBD_DESC_PRODUCT_DEFINE(test_product, "Board");
USBD_CONFIGURATION_DEFINE(test_config, USB_SCD_SELF_POWERED, 100, nullptr);

struct msg_log_t {
    int vbus_ready = 0;
    int vbus_removed = 0;
};
msg_log_t msgs;

void on_msg(struct usbd_context *const ctx, const struct usbd_msg *const msg) {
    if (msg->type == USBD_MSG_VBUS_READY) {
        msgs.vbus_ready++;
        (void)usbd_enable(ctx);
    } else if (msg->type == USBD_MSG_VBUS_REMOVED) {
        msgs.vbus_removed++;
        (void)usbd_disable(ctx);
    }
}

void put_be32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)(v >> (24 - 8 * i));
    }
}
uint32_t get_be32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}
uint32_t get_le32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

std::vector<uint8_t> cdb10(uint8_t op, uint32_t lba, uint16_t blocks) {
    std::vector<uint8_t> c(10, 0);
    c[0] = op;
    put_be32(c.data() + 2, lba);
    c[7] = (uint8_t)(blocks >> 8);
    c[8] = (uint8_t)blocks;
    return c;
}

class Msc : public ::testing::Test {
protected:
    usb_host_device_t dev{};

    void SetUp() override {
        ram = ram_disk_t{};
        msgs = msg_log_t{};
        for (uint32_t i = 0; i < SECTORS * SECTOR; i++) {
            ram.data[i] = (uint8_t)(i / SECTOR);
        }
        (void)disk_access_register(&ram_info);
        struct usbd_context *ctx = &test_usbd;
        ASSERT_EQ(usbd_add_descriptor(ctx, &test_lang), 0);
        ASSERT_EQ(usbd_add_descriptor(ctx, &test_mfr), 0);
        ASSERT_EQ(usbd_add_descriptor(ctx, &test_product), 0);
        ASSERT_EQ(usbd_add_configuration(ctx, USBD_SPEED_FS, &test_config), 0);
        ASSERT_EQ(usbd_register_class(ctx, "cdc_acm_0", USBD_SPEED_FS, 1), 0);
        ASSERT_EQ(usbd_register_class(ctx, "msc_0", USBD_SPEED_FS, 1), 0);
        ASSERT_EQ(usbd_device_set_code_triple(ctx, USBD_SPEED_FS, 0xEF, 0x02, 0x01), 0);
        ASSERT_EQ(usbd_device_set_bcd_device(ctx, 0x0404), 0);
        ASSERT_EQ(usbd_self_powered(ctx, true), 0);
        ASSERT_EQ(usbd_msg_register_cb(ctx, on_msg), 0);
        ASSERT_EQ(usbd_init(ctx), 0);
        ASSERT_TRUE(usbd_can_detect_vbus(ctx));
        udc_sim_plug();
        ASSERT_EQ(usb_host_enumerate(&dev, 10000), 0);
    }

    // The messages of the cable's removal are delivered before the next
    // test starts counting.
    void TearDown() override {
        if (udc_sim_plugged()) {
            int removed = msgs.vbus_removed;
            udc_sim_unplug();
            EXPECT_TRUE(ks_test::wait_for([removed] { return msgs.vbus_removed > removed; }, 5000));
        }
        (void)usbd_shutdown(&test_usbd);
    }

    usb_host_scsi_result_t scsi(const std::vector<uint8_t> &cdb, bool in, void *buf, uint32_t len) {
        return usb_host_scsi(&dev, cdb.data(), (uint8_t)cdb.size(), in, buf, len);
    }

    // Sense key, ASC, ASCQ packed as 0xKKAAQQ.
    uint32_t sense() {
        uint8_t key = 0xFF, asc = 0xFF, ascq = 0xFF;
        EXPECT_EQ(usb_host_request_sense(&dev, &key, &asc, &ascq), 0);
        return ((uint32_t)key << 16) | ((uint32_t)asc << 8) | ascq;
    }

    // Sends raw bytes as the CBW; the status wrapper's raw bytes (or none).
    int raw_out(const void *data, size_t len) { return udc_sim_bulk_out(dev.msc_out, data, len, 5000); }
};

TEST_F(Msc, EnumerationShowsTheDescriptorsInRegistrationOrder) {
    EXPECT_EQ(dev.vid, 0x1209);
    EXPECT_EQ(dev.pid, 0x0001);
    EXPECT_EQ(dev.bcd_device, 0x0404);
    EXPECT_EQ(dev.device_class, 0xEF);
    EXPECT_EQ(dev.device_subclass, 0x02);
    EXPECT_EQ(dev.device_protocol, 0x01);
    EXPECT_TRUE(dev.self_powered);
    EXPECT_STREQ(dev.manufacturer, "Maker");
    EXPECT_STREQ(dev.product, "Board");
    EXPECT_EQ(dev.n_interfaces, 3);    // CDC communication and data, then mass storage
    EXPECT_EQ(dev.msc_interface, 2);
    EXPECT_EQ(dev.msc_in, 0x83);       // CDC took endpoints 1 and 2
    EXPECT_EQ(dev.msc_out, 0x03);
    EXPECT_EQ(dev.max_lun, 0);
    EXPECT_EQ(msgs.vbus_ready, 1);
    EXPECT_TRUE(usbd_is_configured(&test_usbd));
    // Language list, and no device qualifier on a full-speed device.
    uint8_t d[8] = {};
    EXPECT_EQ(udc_sim_control(0x80, 6, 0x0300, 0, d, sizeof(d)), 4);
    EXPECT_EQ(d[2] | (d[3] << 8), 0x0409);
    EXPECT_EQ(udc_sim_control(0x80, 6, 0x0600, 0, d, sizeof(d)), -EPIPE);
    // Changes after usbd_init are refused.
    EXPECT_EQ(usbd_register_class(&test_usbd, "cdc_acm_1", USBD_SPEED_FS, 1), -EPERM);
    EXPECT_EQ(usbd_add_configuration(&test_usbd, USBD_SPEED_HS, &test_config), -ENOTSUP);
}

TEST_F(Msc, RegisteringUnknownOrRepeatedClassesFails) {
    TearDown();
    struct usbd_context *ctx = &test_usbd;
    ASSERT_EQ(usbd_add_configuration(ctx, USBD_SPEED_FS, &test_config), 0);
    EXPECT_EQ(usbd_register_class(ctx, "msc_1", USBD_SPEED_FS, 1), -ENOENT);
    EXPECT_EQ(usbd_register_class(ctx, "msc_0", USBD_SPEED_FS, 1), 0);
    EXPECT_EQ(usbd_register_class(ctx, "msc_0", USBD_SPEED_FS, 1), -EALREADY);
    EXPECT_EQ(usbd_register_class(ctx, "msc_0", USBD_SPEED_FS, 2), -EINVAL);
    (void)usbd_shutdown(ctx);
    SetUp();
}

TEST_F(Msc, InquiryCapacityAndReadyAnswers) {
    uint8_t inq[36] = {};
    std::vector<uint8_t> inquiry = {0x12, 0, 0, 0, 36, 0};
    usb_host_scsi_result_t r = scsi(inquiry, true, inq, sizeof(inq));
    ASSERT_EQ(r.transport, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.residue, 0u);
    EXPECT_EQ(inq[0], 0x00);
    EXPECT_EQ(inq[1], 0x80);   // removable
    EXPECT_EQ(std::string((char *)inq + 8, 8), "Test    ");
    EXPECT_EQ(std::string((char *)inq + 16, 16), "RAM disk        ");
    EXPECT_EQ(std::string((char *)inq + 32, 4), "0.1 ");

    uint8_t cap[8] = {};
    r = scsi(cdb10(0x25, 0, 0), true, cap, sizeof(cap));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get_be32(cap), SECTORS - 1);
    EXPECT_EQ(get_be32(cap + 4), SECTOR);

    EXPECT_EQ(scsi({0, 0, 0, 0, 0, 0}, false, nullptr, 0).status, 0);   // TEST UNIT READY
    EXPECT_EQ(ram.inits, 1);
    ram.status = DISK_STATUS_NOMEDIA;
    EXPECT_EQ(scsi({0, 0, 0, 0, 0, 0}, false, nullptr, 0).status, 1);
    EXPECT_EQ(sense(), 0x023A00u);   // NOT READY, medium not present
    EXPECT_EQ(sense(), 0x000000u);   // reported once
}

TEST_F(Msc, ModeSenseCarriesTheWriteProtectBit) {
    struct {
        int status;
        uint8_t bit;
    } cases[] = {{DISK_STATUS_OK, 0x00}, {DISK_STATUS_WR_PROTECT, 0x80}};
    for (auto &c : cases) {
        ram.status = c.status;
        uint8_t d6[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        usb_host_scsi_result_t r = scsi({0x1A, 0, 0x3F, 0, 4, 0}, true, d6, sizeof(d6));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(d6[2], c.bit) << "MODE SENSE(6), status " << c.status;
        uint8_t d10[8] = {};
        r = scsi({0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 8, 0}, true, d10, sizeof(d10));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(d10[3], c.bit) << "MODE SENSE(10), status " << c.status;
    }
}

TEST_F(Msc, ReadsAndWritesMoveTheSectors) {
    std::vector<uint8_t> buf(40 * SECTOR);   // more than one chunk of the class
    usb_host_scsi_result_t r = scsi(cdb10(0x28, 10, 40), true, buf.data(), (uint32_t)buf.size());
    ASSERT_EQ(r.transport, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.residue, 0u);
    EXPECT_EQ(0, memcmp(buf.data(), ram.data.data() + 10 * SECTOR, buf.size()));

    for (size_t i = 0; i < buf.size(); i++) {
        buf[i] = (uint8_t)(i * 7 + 3);
    }
    r = scsi(cdb10(0x2A, 200, 40), false, buf.data(), (uint32_t)buf.size());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.residue, 0u);
    EXPECT_EQ(0, memcmp(buf.data(), ram.data.data() + 200 * SECTOR, buf.size()));
    EXPECT_EQ(scsi(cdb10(0x35, 0, 0), false, nullptr, 0).status, 0);   // SYNCHRONIZE CACHE
    EXPECT_EQ(ram.syncs, 1);
}

// Commands that fail, with the status, residue and sense they must give.
TEST_F(Msc, FailuresGiveCheckConditionWithTheirSense) {
    std::vector<uint8_t> buf(4 * SECTOR, 0xAB);
    struct {
        const char *what;
        std::vector<uint8_t> cdb;
        bool in;
        uint32_t len;
        int disk_status;
        int fail_sector;
        uint32_t sense;
    } cases[] = {
        {"read one sector past the end", cdb10(0x28, SECTORS, 1), true, SECTOR, DISK_STATUS_OK, -1, 0x052100},
        {"read across the end", cdb10(0x28, SECTORS - 1, 2), true, 2 * SECTOR, DISK_STATUS_OK, -1, 0x052100},
        {"write past the end", cdb10(0x2A, SECTORS, 1), false, SECTOR, DISK_STATUS_OK, -1, 0x052100},
        {"write to a protected disk", cdb10(0x2A, 5, 4), false, 4 * SECTOR, DISK_STATUS_WR_PROTECT, -1, 0x072700},
        {"read without a medium", cdb10(0x28, 0, 1), true, SECTOR, DISK_STATUS_NOMEDIA, -1, 0x023A00},
        {"failing read", cdb10(0x28, 7, 2), true, 2 * SECTOR, DISK_STATUS_OK, 8, 0x031100},
        {"failing write", cdb10(0x2A, 7, 2), false, 2 * SECTOR, DISK_STATUS_OK, 7, 0x030300},
        {"unknown command", {0xC5, 0, 0, 0, 0, 0}, false, 0, DISK_STATUS_OK, -1, 0x052000},
        {"inquiry of a product data page", {0x12, 1, 0x80, 0, 36, 0}, true, 36, DISK_STATUS_OK, -1, 0x052400},
    };
    for (auto &c : cases) {
        ram.status = c.disk_status;
        ram.fail_sector = c.fail_sector;
        std::vector<uint8_t> before = ram.data;
        usb_host_scsi_result_t r = scsi(c.cdb, c.in, buf.data(), c.len);
        ram.status = DISK_STATUS_OK;
        ram.fail_sector = -1;
        ASSERT_EQ(r.transport, 0) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.residue, c.len) << c.what;   // nothing counted as moved
        EXPECT_EQ(sense(), c.sense) << c.what;
        EXPECT_TRUE(ram.data == before) << c.what << ": the disk changed";
        // The transport is in step: the next command passes.
        EXPECT_EQ(scsi({0, 0, 0, 0, 0, 0}, false, nullptr, 0).status, 0) << c.what;
    }
}

// The length and direction cases of the transport.
TEST_F(Msc, HostAndDeviceDisagreeingOnTheDataStage) {
    std::vector<uint8_t> buf(4 * SECTOR);
    // Host expects more than the device has (INQUIRY of 36 bytes, 64 asked): residue, passed.
    usb_host_scsi_result_t r = scsi({0x12, 0, 0, 0, 36, 0}, true, buf.data(), 64);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.moved, 36u);
    EXPECT_EQ(r.residue, 28u);
    // Host expects data of a command that has none (TEST UNIT READY with 512 IN).
    r = scsi({0, 0, 0, 0, 0, 0}, true, buf.data(), SECTOR);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.residue, SECTOR);
    // Host sends more than a write needs: the extra is read and dropped.
    r = scsi(cdb10(0x2A, 3, 1), false, buf.data(), 2 * SECTOR);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.residue, SECTOR);
    // Host expects less than the read has: phase error.
    r = scsi(cdb10(0x28, 0, 2), true, buf.data(), SECTOR);
    EXPECT_EQ(r.status, 2);
    // Host expects no data of a read: phase error.
    r = scsi(cdb10(0x28, 0, 2), true, nullptr, 0);
    EXPECT_EQ(r.status, 2);
    // Host sends where the device would send: phase error.
    r = scsi(cdb10(0x28, 0, 1), false, buf.data(), SECTOR);
    EXPECT_EQ(r.status, 2);
    // Host reads where the device would receive: phase error, nothing written.
    std::vector<uint8_t> before = ram.data;
    r = scsi(cdb10(0x2A, 0, 1), true, buf.data(), SECTOR);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(ram.data == before);
    // After each phase error the host's reset recovery brought the transport back.
    EXPECT_EQ(scsi({0, 0, 0, 0, 0, 0}, false, nullptr, 0).status, 0);
}

TEST_F(Msc, InvalidCommandWrappersHaltUntilTheResetRecovery) {
    uint8_t good[31] = {};
    memcpy(good, "USBC", 4);
    ASSERT_EQ(get_le32(good), 0x43425355u);
    good[14] = 6;   // a TEST UNIT READY
    struct {
        const char *what;
        size_t len;
        int byte;   // offset to spoil, -1 none
    } cases[] = {{"30 bytes", 30, -1}, {"32 bytes", 32, -1}, {"bad signature", 31, 0}, {"LUN 1", 31, 13},
                 {"command length 0", 31, 14}};
    for (auto &c : cases) {
        uint8_t cbw[32];
        memcpy(cbw, good, sizeof(good));
        cbw[31] = 0;
        if (c.byte == 13) {
            cbw[13] = 1;
        } else if (c.byte == 14) {
            cbw[14] = 0;
        } else if (c.byte >= 0) {
            cbw[c.byte] ^= 0xFF;
        }
        ASSERT_EQ(raw_out(cbw, c.len), (int)c.len) << c.what;
        uint8_t csw[13];
        EXPECT_EQ(udc_sim_bulk_in(dev.msc_in, csw, sizeof(csw), 5000), -EPIPE) << c.what;
        // Clearing the halts is not enough: the endpoints stay halted.
        EXPECT_EQ(udc_sim_clear_halt(dev.msc_in), 0);
        EXPECT_EQ(udc_sim_clear_halt(dev.msc_out), 0);
        EXPECT_EQ(udc_sim_bulk_in(dev.msc_in, csw, sizeof(csw), 5000), -EPIPE) << c.what;
        EXPECT_EQ(raw_out(good, sizeof(good)), -EPIPE) << c.what;
        ASSERT_EQ(usb_host_reset_recovery(&dev), 0);
        // A valid wrapper now gets its status, with its tag.
        uint8_t tagged[31];
        memcpy(tagged, good, sizeof(tagged));
        tagged[4] = 0x78;
        tagged[5] = 0x56;
        ASSERT_EQ(raw_out(tagged, sizeof(tagged)), 31) << c.what;
        ASSERT_EQ(udc_sim_bulk_in(dev.msc_in, csw, sizeof(csw), 5000), 13) << c.what;
        EXPECT_EQ(get_le32(csw), 0x53425355u);
        EXPECT_EQ(get_le32(csw + 4), 0x5678u);
        EXPECT_EQ(csw[12], 0);
    }
}

TEST_F(Msc, EjectAndLoad) {
    EXPECT_EQ(scsi({0x1E, 0, 0, 0, 1, 0}, false, nullptr, 0).status, 0);   // prevent removal
    EXPECT_EQ(scsi({0x1B, 0, 0, 0, 0x02, 0}, false, nullptr, 0).status, 1);
    EXPECT_EQ(sense(), 0x055302u);
    EXPECT_EQ(scsi({0x1E, 0, 0, 0, 0, 0}, false, nullptr, 0).status, 0);   // allow
    std::vector<uint8_t> buf(SECTOR, 0x5A);
    EXPECT_EQ(scsi(cdb10(0x2A, 1, 1), false, buf.data(), SECTOR).status, 0);
    EXPECT_EQ(scsi({0x1B, 0, 0, 0, 0x02, 0}, false, nullptr, 0).status, 0);   // eject
    EXPECT_EQ(ram.syncs, 1);   // what was written is made durable first
    EXPECT_EQ(scsi({0, 0, 0, 0, 0, 0}, false, nullptr, 0).status, 1);
    EXPECT_EQ(sense(), 0x023A00u);
    EXPECT_EQ(scsi(cdb10(0x28, 0, 1), true, buf.data(), SECTOR).status, 1);
    EXPECT_EQ(scsi({0x1B, 0, 0, 0, 0x03, 0}, false, nullptr, 0).status, 0);   // load
    EXPECT_EQ(scsi({0, 0, 0, 0, 0, 0}, false, nullptr, 0).status, 0);
}

TEST_F(Msc, HostGoneMidWriteLeavesWholeChunksAndTheClassServesTheNextHost) {
    // A WRITE(10) of 32 sectors of which the host sends 20, then the cable goes.
    std::vector<uint8_t> cbw(31, 0);
    cbw[0] = 0x55, cbw[1] = 0x53, cbw[2] = 0x42, cbw[3] = 0x43;
    uint32_t len = 32 * SECTOR;
    cbw[8] = (uint8_t)len, cbw[9] = (uint8_t)(len >> 8);
    cbw[14] = 10;
    std::vector<uint8_t> cdb = cdb10(0x2A, 100, 32);
    memcpy(cbw.data() + 15, cdb.data(), 10);
    std::vector<uint8_t> before = ram.data;
    ASSERT_EQ(raw_out(cbw.data(), cbw.size()), 31);
    std::vector<uint8_t> data(20 * SECTOR, 0xEE);
    ASSERT_EQ(raw_out(data.data(), data.size()), (int)data.size());
    // The class has taken all 20 sectors; the first chunk of 16 reaches the disk.
    ASSERT_TRUE(ks_test::wait_for([] { return ram.writes == 1; }, 5000));
    udc_sim_unplug();
    ASSERT_TRUE(ks_test::wait_for([] { return ram.syncs == 1; }, 5000));   // synced as the host left
    EXPECT_TRUE(ks_test::wait_for([] { return msgs.vbus_removed == 1; }, 5000));
    for (uint32_t s = 0; s < SECTORS; s++) {
        bool rewritten = s >= 100 && s < 116;
        const uint8_t *now = ram.data.data() + s * SECTOR;
        const uint8_t *was = before.data() + s * SECTOR;
        if (rewritten) {
            EXPECT_EQ(now[0], 0xEE) << "sector " << s;
            EXPECT_EQ(now[SECTOR - 1], 0xEE) << "sector " << s;
        } else {
            EXPECT_EQ(0, memcmp(now, was, SECTOR)) << "sector " << s << " changed";
        }
    }
    udc_sim_plug();
    ASSERT_EQ(usb_host_enumerate(&dev, 10000), 0);
    std::vector<uint8_t> buf(SECTOR);
    usb_host_scsi_result_t r = scsi(cdb10(0x28, 116, 1), true, buf.data(), SECTOR);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(0, memcmp(buf.data(), before.data() + 116 * SECTOR, SECTOR));
}

}  // namespace
