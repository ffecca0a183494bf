// The hardware random source and the device ID of the simulated board.
//
// Random bytes come from the host's getrandom(). The device ID is fixed so
// that output showing it (the USB serial number, microcontroller.cpu.uid)
// is the same on every run: by default the 32 bytes of text
// KS_RTOS_DEFAULT_DEVICE_ID, the processor's full ID length; the command line
// can set another.
#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <ks_rtos/boot.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/random/random.h>

namespace {

constexpr size_t kMaxIdLength = 32;
static_assert(sizeof(KS_RTOS_DEFAULT_DEVICE_ID) - 1 == kMaxIdLength, "the default ID is a full one");
uint8_t device_id[kMaxIdLength + 1] = KS_RTOS_DEFAULT_DEVICE_ID;   // + 1: the text's NUL
size_t device_id_length = kMaxIdLength;

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

int sys_csrand_get(void *dst, size_t len) {
    uint8_t *out = (uint8_t *)dst;
    while (len > 0) {
        ssize_t n = getrandom(out, len, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -EIO;
        }
        out += n;
        len -= (size_t)n;
    }
    return 0;
}

ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    size_t n = length < device_id_length ? length : device_id_length;
    memcpy(buffer, device_id, n);
    return (ssize_t)n;
}

int ks_rtos_set_device_id_hex(const char *hex) {
    size_t digits = hex != nullptr ? strlen(hex) : 0;
    if (digits < 2 || digits > 2 * kMaxIdLength || digits % 2 != 0) {
        return -EINVAL;
    }
    uint8_t id[kMaxIdLength];
    for (size_t i = 0; i < digits / 2; i++) {
        int hi = hex_value(hex[2 * i]);
        int lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return -EINVAL;
        }
        id[i] = (uint8_t)(hi << 4 | lo);
    }
    memcpy(device_id, id, digits / 2);
    device_id_length = digits / 2;
    return 0;
}
