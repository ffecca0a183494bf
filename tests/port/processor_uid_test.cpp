// The processor's unique ID as the microcontroller layer reports it: the
// hardware-info device ID (set here as on the simulator's command line),
// zero-padded to 32 bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <ks_rtos/boot.h>

#include "shared-bindings/microcontroller/Processor.h"

namespace {

std::vector<uint8_t> uid() {
    std::vector<uint8_t> raw(COMMON_HAL_MCU_PROCESSOR_UID_LENGTH, 0xA5);
    common_hal_mcu_processor_get_uid(raw.data());
    return raw;
}

TEST(ProcessorUid, DeviceIdPaddedWithZeros) {
    struct Case {
        const char *hex;
        std::vector<uint8_t> head;
    } const cases[] = {
        {"0123456789abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
        {"ff", {0xff}},
        {"4b5352503233353000", {'K', 'S', 'R', 'P', '2', '3', '5', '0', 0x00}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ks_rtos_set_device_id_hex(c.hex), 0) << c.hex;
        std::vector<uint8_t> expect = c.head;
        expect.resize(COMMON_HAL_MCU_PROCESSOR_UID_LENGTH, 0);
        EXPECT_EQ(uid(), expect) << c.hex;
    }
    // A full-length ID is reported whole.
    std::string full;
    std::vector<uint8_t> expect;
    for (int i = 0; i < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH; i++) {
        static const char digits[] = "0123456789abcdef";
        uint8_t b = (uint8_t)(0xF0 - i);
        full += digits[b >> 4];
        full += digits[b & 15];
        expect.push_back(b);
    }
    ASSERT_EQ(ks_rtos_set_device_id_hex(full.c_str()), 0);
    EXPECT_EQ(uid(), expect);
    ASSERT_EQ(ks_rtos_set_device_id_hex("4b535250323335302073696d756c6174656420626f6172642030303030303031"), 0);  // the simulator's default again
}

}  // namespace
