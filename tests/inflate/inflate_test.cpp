// The DEFLATE kit on its own: the checksums' check values, output growth by
// any step (including one byte at a time), a host that runs out of memory,
// and streams cut at every byte. The kit against CPython's compressor is
// tests/data_modules/zlib_oracle.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/inflate/inflate.h"

namespace {

// zlib.compress(b"hello hello hello hello", 9) from CPython.
const std::vector<uint8_t> kHello = {0x78, 0xda, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x27, 0x01,
                                     0x68, 0x03, 0x08, 0xb1};
const char *kHelloText = "hello hello hello hello";

struct Host {
    size_t limit = 1 << 20;   // grow refuses buffers above this
    int grows = 0;
};

uint8_t *grow(void *ctx, uint8_t *buf, size_t, size_t new_size) {
    Host *h = static_cast<Host *>(ctx);
    if (new_size > h->limit) {
        return nullptr;
    }
    h->grows++;
    return static_cast<uint8_t *>(realloc(buf, new_size));
}

struct Result {
    int status;
    std::string out;
    int grows;
};

Result run(const std::vector<uint8_t> &in, inflate_format_t format, size_t first_size, size_t step,
           size_t limit = 1 << 20) {
    Host host;
    host.limit = limit;
    inflate_t d;
    std::memset(&d, 0, sizeof(d));
    d.src = in.data();
    d.src_end = in.data() + in.size();
    d.dest_size = first_size;
    d.dest = static_cast<uint8_t *>(malloc(first_size == 0 ? 1 : first_size));
    d.grow = grow;
    d.grow_ctx = &host;
    d.grow_step = step;
    int status = inflate_run(&d, format);
    EXPECT_LE(d.dest_len, d.dest_size);
    Result r{status, std::string(reinterpret_cast<char *>(d.dest), d.dest_len), host.grows};
    free(d.dest);
    return r;
}

TEST(Inflate, ChecksumCheckValues) {
    const uint8_t *wiki = reinterpret_cast<const uint8_t *>("Wikipedia");
    EXPECT_EQ(inflate_adler32(1, wiki, 9), 0x11E60398u);
    const uint8_t *digits = reinterpret_cast<const uint8_t *>("123456789");
    EXPECT_EQ(inflate_crc32(0, digits, 9), 0xCBF43926u);
    // Continued over two pieces, the same as over one.
    EXPECT_EQ(inflate_crc32(inflate_crc32(0, digits, 4), digits + 4, 5), 0xCBF43926u);
    EXPECT_EQ(inflate_adler32(inflate_adler32(1, wiki, 3), wiki + 3, 6), 0x11E60398u);
    // Long runs of 0xff keep Adler-32's sums in range.
    std::vector<uint8_t> ones(100000, 0xff);
    uint32_t a = 1, b = 0;
    for (uint8_t v : ones) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(inflate_adler32(1, ones.data(), ones.size()), (b << 16) | a);
}

TEST(Inflate, OutputGrowsByAnyStep) {
    const struct {
        size_t first;
        size_t step;
    } cases[] = {{0, 1}, {1, 1}, {16, 256}, {64, 7}, {23, 1}, {1000, 256}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.step));
        Result r = run(kHello, INFLATE_FORMAT_ZLIB, c.first, c.step);
        EXPECT_EQ(r.status, INFLATE_OK);
        EXPECT_EQ(r.out, kHelloText);
        EXPECT_EQ(r.grows > 0, c.first < 23);
    }
}

TEST(Inflate, HostOutOfMemory) {
    Result r = run(kHello, INFLATE_FORMAT_ZLIB, 4, 4, 12);
    EXPECT_EQ(r.status, INFLATE_MEMORY_ERROR);
    EXPECT_EQ(r.out, std::string(kHelloText, 12));
}

TEST(Inflate, EveryCutIsADataError) {
    for (size_t cut = 0; cut < kHello.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> in(kHello.begin(), kHello.begin() + cut);
        EXPECT_EQ(run(in, INFLATE_FORMAT_ZLIB, 16, 256).status, INFLATE_DATA_ERROR);
    }
    // The raw form without header and trailer, cut inside its blocks.
    std::vector<uint8_t> raw(kHello.begin() + 2, kHello.end() - 4);
    EXPECT_EQ(run(raw, INFLATE_FORMAT_RAW, 16, 256).out, kHelloText);
    for (size_t cut = 0; cut + 1 < raw.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> in(raw.begin(), raw.begin() + cut);
        EXPECT_EQ(run(in, INFLATE_FORMAT_RAW, 16, 256).status, INFLATE_DATA_ERROR);
    }
}

TEST(Inflate, EveryChangedTrailerByteIsAChecksumError) {
    for (size_t i = kHello.size() - 4; i < kHello.size(); ++i) {
        std::vector<uint8_t> in = kHello;
        in[i] ^= 0x10;
        EXPECT_EQ(run(in, INFLATE_FORMAT_ZLIB, 16, 256).status, INFLATE_CHECKSUM_ERROR) << i;
    }
}

}   // namespace
