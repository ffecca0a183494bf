// A DEFLATE decompressor (RFC 1951) with the zlib (RFC 1950) and gzip
// (RFC 1952) wrappers, written from the RFCs.
//
// The whole input is in memory and the output goes to one buffer that the
// host grows on request; back-references are resolved in the output itself,
// so no separate window is kept. The decoder never reads outside
// [src, src_end) and never writes outside [dest, dest + dest_size): every
// length and distance is checked before use, and a code that decodes to no
// symbol within 15 bits is an error.
//
// What the host supplies: the grow function (a new buffer of at least
// new_size bytes holding the old contents, or null when there is no memory).
#pragma once

#include <cstddef>
#include <cstdint>

// Results of inflate_run.
#define INFLATE_OK (0)
#define INFLATE_DATA_ERROR (-3)       // bad header, bad block, bad code, input ending early
#define INFLATE_CHECKSUM_ERROR (-4)   // the trailer's Adler-32 or CRC-32 differs
#define INFLATE_MEMORY_ERROR (-5)     // grow returned null

enum inflate_format_t {
    INFLATE_FORMAT_RAW,    // bare DEFLATE blocks
    INFLATE_FORMAT_ZLIB,   // 2-byte header, Adler-32 trailer (big-endian)
    INFLATE_FORMAT_GZIP,   // gzip member header, CRC-32 and size trailer (little-endian)
};

// A canonical Huffman code: the number of codes of each length and the
// symbols in code order.
struct inflate_huffman_t {
    uint16_t count[16];
    uint16_t symbol[288];
};

struct inflate_t {
    // Input.
    const uint8_t *src;
    const uint8_t *src_end;
    uint32_t bit_buf;
    unsigned int bit_count;
    // Output: dest_len bytes produced of dest_size.
    uint8_t *dest;
    size_t dest_len;
    size_t dest_size;
    uint8_t *(*grow)(void *ctx, uint8_t *buf, size_t old_size, size_t new_size);
    void *grow_ctx;
    size_t grow_step;   // bytes added whenever the output is full
    // Set by the first failure; every step stops once it is set.
    int error;
    inflate_huffman_t lencode;
    inflate_huffman_t distcode;
};

// Decodes the whole input into the output buffer. The record's src, src_end,
// dest, dest_size, grow, grow_ctx and grow_step must be set and the rest
// zeroed. Input after the end of the stream (and its trailer) is ignored.
// On every result dest and dest_size describe the current buffer (it may
// have moved), dest_len the bytes produced.
int inflate_run(inflate_t *d, inflate_format_t format);

// The checksums, continued from a previous value (1 and 0 to start).
uint32_t inflate_adler32(uint32_t adler, const uint8_t *p, size_t n);
uint32_t inflate_crc32(uint32_t crc, const uint8_t *p, size_t n);
