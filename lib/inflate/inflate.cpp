// The DEFLATE decoder: bit reader, canonical Huffman codes decoded one bit at
// a time (the count/symbol form: small tables, no recursion), the three block
// types, and the zlib and gzip wrappers. See inflate.h for the contract.
#include "inflate.h"

#include <cstring>

// ---- Input --------------------------------------------------------------------------------

static void fail(inflate_t *d, int code) {
    if (d->error == INFLATE_OK) {
        d->error = code;
    }
}

// The next n (0..16) bits, least significant first; 0 once the input has
// run out (the error is then set).
static uint32_t bits(inflate_t *d, unsigned int n) {
    while (d->bit_count < n) {
        if (d->src >= d->src_end) {
            fail(d, INFLATE_DATA_ERROR);
            return 0;
        }
        d->bit_buf |= (uint32_t)*d->src++ << d->bit_count;
        d->bit_count += 8;
    }
    uint32_t v = d->bit_buf & ((1u << n) - 1);
    d->bit_buf >>= n;
    d->bit_count -= n;
    return v;
}

// A whole byte of the input, for headers and trailers (after the bit
// reader has been aligned).
static uint32_t byte(inflate_t *d) { return bits(d, 8); }

static void align_to_byte(inflate_t *d) {
    d->bit_buf >>= d->bit_count & 7;
    d->bit_count -= d->bit_count & 7;
}

// ---- Output ----------------------------------------------------------------------------------

static bool make_room(inflate_t *d) {
    if (d->dest_len < d->dest_size) {
        return true;
    }
    size_t new_size = d->dest_size + d->grow_step;
    if (new_size < d->dest_size) {
        fail(d, INFLATE_MEMORY_ERROR);
        return false;
    }
    uint8_t *p = d->grow(d->grow_ctx, d->dest, d->dest_size, new_size);
    if (p == nullptr) {
        fail(d, INFLATE_MEMORY_ERROR);
        return false;
    }
    d->dest = p;
    d->dest_size = new_size;
    return true;
}

static void put(inflate_t *d, uint8_t b) {
    if (make_room(d)) {
        d->dest[d->dest_len++] = b;
    }
}

// ---- Huffman codes ------------------------------------------------------------------------------

// Builds a code from n code lengths. Over-subscribed lengths are an error;
// an incomplete code is allowed (a symbol whose code is missing simply never
// decodes, which decode() reports).
static bool build(inflate_huffman_t *h, const uint8_t *lengths, unsigned int n) {
    std::memset(h->count, 0, sizeof(h->count));
    for (unsigned int i = 0; i < n; ++i) {
        h->count[lengths[i]]++;
    }
    if (h->count[0] == n) {
        return true;   // no codes: only an error if a symbol is ever decoded
    }
    int left = 1;
    for (unsigned int len = 1; len < 16; ++len) {
        left <<= 1;
        left -= h->count[len];
        if (left < 0) {
            return false;
        }
    }
    uint16_t offs[16];
    offs[1] = 0;
    for (unsigned int len = 1; len < 15; ++len) {
        offs[len + 1] = (uint16_t)(offs[len] + h->count[len]);
    }
    for (unsigned int i = 0; i < n; ++i) {
        if (lengths[i] != 0) {
            h->symbol[offs[lengths[i]]++] = (uint16_t)i;
        }
    }
    return true;
}

// The next symbol of code h, or -1 (error set) when no code matches.
static int decode(inflate_t *d, const inflate_huffman_t *h) {
    int code = 0;    // bits read so far
    int first = 0;   // first code of the current length
    int index = 0;   // index of that code in symbol[]
    for (unsigned int len = 1; len < 16; ++len) {
        code |= (int)bits(d, 1);
        if (d->error != INFLATE_OK) {
            return -1;
        }
        int count = h->count[len];
        if (code - count < first) {
            return h->symbol[index + (code - first)];
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    fail(d, INFLATE_DATA_ERROR);
    return -1;
}

// ---- Blocks --------------------------------------------------------------------------------------

static const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                       193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

static void stored_block(inflate_t *d) {
    align_to_byte(d);
    uint32_t len = byte(d);
    len |= byte(d) << 8;
    uint32_t nlen = byte(d);
    nlen |= byte(d) << 8;
    if (d->error != INFLATE_OK) {
        return;
    }
    if (len != (~nlen & 0xffff)) {
        fail(d, INFLATE_DATA_ERROR);
        return;
    }
    // The bit buffer is empty after whole bytes were taken from it.
    if ((size_t)(d->src_end - d->src) < len) {
        fail(d, INFLATE_DATA_ERROR);
        return;
    }
    while (len-- > 0 && d->error == INFLATE_OK) {
        put(d, *d->src++);
    }
}

// Literal/length and distance symbols until the end-of-block symbol.
static void codes(inflate_t *d) {
    while (d->error == INFLATE_OK) {
        int sym = decode(d, &d->lencode);
        if (sym < 0) {
            return;
        }
        if (sym < 256) {
            put(d, (uint8_t)sym);
            continue;
        }
        if (sym == 256) {
            return;
        }
        sym -= 257;
        if (sym >= 29) {
            fail(d, INFLATE_DATA_ERROR);
            return;
        }
        size_t len = length_base[sym] + bits(d, length_extra[sym]);
        int dsym = decode(d, &d->distcode);
        if (dsym < 0) {
            return;
        }
        if (dsym >= 30) {
            fail(d, INFLATE_DATA_ERROR);
            return;
        }
        size_t dist = dist_base[dsym] + bits(d, dist_extra[dsym]);
        if (d->error != INFLATE_OK) {
            return;
        }
        if (dist > d->dest_len) {
            fail(d, INFLATE_DATA_ERROR);   // before the start of the output
            return;
        }
        // Byte by byte: the copy may overlap what it writes.
        while (len-- > 0 && make_room(d)) {
            d->dest[d->dest_len] = d->dest[d->dest_len - dist];
            d->dest_len++;
        }
    }
}

static void fixed_block(inflate_t *d) {
    uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    build(&d->lencode, lengths, 288);
    std::memset(lengths, 5, 30);
    build(&d->distcode, lengths, 30);
    codes(d);
}

static void dynamic_block(inflate_t *d) {
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    unsigned int nlen = bits(d, 5) + 257;
    unsigned int ndist = bits(d, 5) + 1;
    unsigned int ncode = bits(d, 4) + 4;
    if (d->error != INFLATE_OK) {
        return;
    }
    if (nlen > 286 || ndist > 30) {
        fail(d, INFLATE_DATA_ERROR);
        return;
    }
    uint8_t lengths[286 + 30] = {};
    for (unsigned int i = 0; i < ncode; ++i) {
        lengths[order[i]] = (uint8_t)bits(d, 3);
    }
    if (d->error != INFLATE_OK || !build(&d->lencode, lengths, 19)) {
        fail(d, INFLATE_DATA_ERROR);
        return;
    }
    unsigned int index = 0;
    while (index < nlen + ndist) {
        int sym = decode(d, &d->lencode);
        if (sym < 0) {
            return;
        }
        if (sym < 16) {
            lengths[index++] = (uint8_t)sym;
            continue;
        }
        uint8_t len = 0;
        unsigned int repeat;
        if (sym == 16) {
            if (index == 0) {
                fail(d, INFLATE_DATA_ERROR);   // nothing to repeat
                return;
            }
            len = lengths[index - 1];
            repeat = 3 + bits(d, 2);
        } else if (sym == 17) {
            repeat = 3 + bits(d, 3);
        } else {
            repeat = 11 + bits(d, 7);
        }
        if (d->error != INFLATE_OK || index + repeat > nlen + ndist) {
            fail(d, INFLATE_DATA_ERROR);
            return;
        }
        while (repeat-- > 0) {
            lengths[index++] = len;
        }
    }
    // The end-of-block symbol must have a code.
    if (lengths[256] == 0 || !build(&d->lencode, lengths, nlen) || !build(&d->distcode, lengths + nlen, ndist)) {
        fail(d, INFLATE_DATA_ERROR);
        return;
    }
    codes(d);
}

static void deflate_blocks(inflate_t *d) {
    bool last = false;
    while (!last && d->error == INFLATE_OK) {
        last = bits(d, 1) != 0;
        switch (bits(d, 2)) {
            case 0: stored_block(d); break;
            case 1: fixed_block(d); break;
            case 2: dynamic_block(d); break;
            default: fail(d, INFLATE_DATA_ERROR); break;
        }
    }
}

// ---- Wrappers ------------------------------------------------------------------------------------

uint32_t inflate_adler32(uint32_t adler, const uint8_t *p, size_t n) {
    uint32_t a = adler & 0xffff;
    uint32_t b = adler >> 16;
    while (n > 0) {
        // 5552 bytes keep b below 2^32 before the reduction.
        size_t k = n < 5552 ? n : 5552;
        n -= k;
        while (k-- > 0) {
            a += *p++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

uint32_t inflate_crc32(uint32_t crc, const uint8_t *p, size_t n) {
    // Four bits at a time: a 16-entry table of the reflected polynomial 0xEDB88320.
    static const uint32_t table[16] = {0x00000000, 0x1db71064, 0x3b6e20c8, 0x26d930ac, 0x76dc4190, 0x6b6b51f4,
                                       0x4db26158, 0x5005713c, 0xedb88320, 0xf00f9344, 0xd6d6a3e8, 0xcb61b38c,
                                       0x9b64c2b0, 0x86d3d2d4, 0xa00ae278, 0xbdbdf21c};
    crc = ~crc;
    while (n-- > 0) {
        crc ^= *p++;
        crc = (crc >> 4) ^ table[crc & 15];
        crc = (crc >> 4) ^ table[crc & 15];
    }
    return ~crc;
}

static void skip_bytes(inflate_t *d, size_t n) {
    while (n-- > 0 && d->error == INFLATE_OK) {
        byte(d);
    }
}

static void skip_string(inflate_t *d) {
    while (d->error == INFLATE_OK && byte(d) != 0) {
    }
}

static void gzip_header(inflate_t *d) {
    uint32_t id1 = byte(d);
    uint32_t id2 = byte(d);
    uint32_t method = byte(d);
    uint32_t flags = byte(d);
    if (d->error != INFLATE_OK || id1 != 0x1f || id2 != 0x8b || method != 8 || flags > 31) {
        fail(d, INFLATE_DATA_ERROR);
        return;
    }
    skip_bytes(d, 6);   // time, extra flags, operating system
    if (flags & 4) {
        uint32_t n = byte(d);
        n |= byte(d) << 8;
        skip_bytes(d, n);
    }
    if (flags & 8) {
        skip_string(d);   // file name
    }
    if (flags & 16) {
        skip_string(d);   // comment
    }
    if (flags & 2) {
        skip_bytes(d, 2);   // header CRC, not checked
    }
}

static void zlib_header(inflate_t *d) {
    uint32_t cmf = byte(d);
    uint32_t flg = byte(d);
    if (d->error != INFLATE_OK || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 ||
        ((cmf << 8) | flg) % 31 != 0) {
        fail(d, INFLATE_DATA_ERROR);
    }
}

int inflate_run(inflate_t *d, inflate_format_t format) {
    d->error = INFLATE_OK;
    if (format == INFLATE_FORMAT_GZIP) {
        gzip_header(d);
    } else if (format == INFLATE_FORMAT_ZLIB) {
        zlib_header(d);
    }
    if (d->error == INFLATE_OK) {
        deflate_blocks(d);
    }
    if (d->error != INFLATE_OK) {
        return d->error;
    }
    align_to_byte(d);
    if (format == INFLATE_FORMAT_ZLIB) {
        uint32_t want = 0;
        for (int i = 0; i < 4; ++i) {
            want = (want << 8) | byte(d);
        }
        if (d->error != INFLATE_OK) {
            return d->error;
        }
        if (want != inflate_adler32(1, d->dest, d->dest_len)) {
            return INFLATE_CHECKSUM_ERROR;
        }
    } else if (format == INFLATE_FORMAT_GZIP) {
        uint32_t want = 0;
        for (int i = 0; i < 4; ++i) {
            want |= byte(d) << (8 * i);
        }
        if (d->error != INFLATE_OK) {
            return d->error;
        }
        if (want != inflate_crc32(0, d->dest, d->dest_len)) {
            return INFLATE_CHECKSUM_ERROR;
        }
        // The size field that follows is not checked.
    }
    return INFLATE_OK;
}
