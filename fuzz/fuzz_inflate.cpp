// Fuzz target: the DEFLATE kit (lib/inflate) over the input, the first
// byte choosing raw, zlib or gzip data. The kit must end with one of its
// four results, never read outside the input or write outside the buffer
// it was given (AddressSanitizer watches both), and report a produced
// length within that buffer. The output is capped at 1 MiB (the grow
// function refuses more), which must come back as a memory error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lib/inflate/inflate.h"

namespace {

uint8_t *grow(void *, uint8_t *buf, size_t, size_t new_size) {
    if (new_size > (1u << 20)) {
        return nullptr;
    }
    return static_cast<uint8_t *>(realloc(buf, new_size));
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const inflate_format_t formats[3] = {INFLATE_FORMAT_RAW, INFLATE_FORMAT_ZLIB, INFLATE_FORMAT_GZIP};
    inflate_t *d = static_cast<inflate_t *>(calloc(1, sizeof(inflate_t)));
    d->src = data + 1;
    d->src_end = data + size;
    d->dest_size = (size + 15) & ~(size_t)15;
    d->dest = static_cast<uint8_t *>(malloc(d->dest_size));
    d->grow = grow;
    d->grow_step = 256;
    int status = inflate_run(d, formats[data[0] % 3]);
    if (status != INFLATE_OK && status != INFLATE_DATA_ERROR && status != INFLATE_CHECKSUM_ERROR &&
        status != INFLATE_MEMORY_ERROR) {
        fprintf(stderr, "fuzz: unknown result %d\n", status);
        abort();
    }
    if (d->dest_len > d->dest_size || d->src > d->src_end) {
        fprintf(stderr, "fuzz: positions outside the buffers\n");
        abort();
    }
    free(d->dest);
    free(d);
    return 0;
}
