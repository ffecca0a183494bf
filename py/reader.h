// Byte sources for the lexer.
//
// A reader is three words: an opaque data pointer and two functions of it.
// readbyte gives the next byte (0..255) or OM_READER_EOF, and keeps giving
// OM_READER_EOF once the source is exhausted; close releases everything the
// reader holds (its data record included) and is called exactly once by the
// reader's owner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

#define OM_READER_EOF ((om_uint_t)(-1))

struct om_reader_t {
    void *data;
    om_uint_t (*readbyte)(void *data);
    void (*close)(void *data);
};

// free_len value of a buffer in read-only memory: never freed.
#define OM_READER_MEM_ROM ((size_t)(-1))

// The memory reader's record: bytes [beg, end), next byte at cur. free_len
// is the size to free beg with, or 0 / OM_READER_MEM_ROM for a buffer the
// reader does not own.
struct om_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

// Sets reader up to read the len bytes at buf. The reader takes ownership of
// buf when free_len is neither 0 nor OM_READER_MEM_ROM. Raises MemoryError
// when the record cannot be allocated; an owned buf is then freed first, so
// ownership passes on every way out.
void om_reader_new_mem(om_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// Sets reader up to read the file filename through the virtual filesystem.
// Defined by the filesystem layer, which raises OSError when the file cannot
// be opened.
void om_reader_new_file(om_reader_t *reader, qstr filename);
