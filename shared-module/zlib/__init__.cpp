// zlib.decompress over the DEFLATE kit (lib/inflate): the output starts at
// the input size rounded up to 16 bytes and grows by 256 bytes whenever it
// fills; it is allocated without being scanned by the collector, shrunk to
// the result at the end and handed to the bytearray that is returned.
#include "lib/inflate/inflate.h"
#include "py/misc.h"
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/zlib/__init__.h"

#define ZLIB_GROW_STEP (256)

static uint8_t *zlib_grow(void *ctx, uint8_t *buf, size_t old_size, size_t new_size) {
    (void)ctx;
    (void)old_size;
    return static_cast<uint8_t *>(m_realloc_maybe(buf, new_size, true));
}

om_obj_t common_hal_zlib_decompress(const uint8_t *data, size_t len, om_int_t wbits) {
    inflate_t *d = static_cast<inflate_t *>(m_malloc0(sizeof(inflate_t)));
    d->src = data;
    d->src_end = data + len;
    d->dest_size = (len + 15) & ~(size_t)15;
    if (d->dest_size < len || d->dest_size == 0) {
        d->dest_size = len < 16 ? 16 : len;
    }
    d->dest = static_cast<uint8_t *>(m_malloc_without_collect(d->dest_size));
    d->grow = zlib_grow;
    d->grow_step = ZLIB_GROW_STEP;
    inflate_format_t format = wbits >= 16 ? INFLATE_FORMAT_GZIP : wbits < 0 ? INFLATE_FORMAT_RAW : INFLATE_FORMAT_ZLIB;
    int status = inflate_run(d, format);
    uint8_t *out = d->dest;
    size_t out_len = d->dest_len;
    size_t out_size = d->dest_size;
    m_free(d);
    if (status != INFLATE_OK) {
        m_free(out);
        if (status == INFLATE_MEMORY_ERROR) {
            om_raise_type(&om_type_MemoryError);
        }
        om_obj_t arg = om_obj_new_small_int(status);
        om_raise_type_arg(&om_type_ValueError, arg);
    }
    // Shrink in place to the result (one byte more for the text end the
    // buffer types keep).
    uint8_t *shrunk = static_cast<uint8_t *>(m_realloc_maybe(out, out_len + 1, false));
    if (shrunk != nullptr) {
        out = shrunk;
        out_size = out_len + 1;
    }
    vstr_t vstr = {out_size, out_len, reinterpret_cast<char *>(out), false};
    return om_obj_new_str_type_from_vstr(&om_type_bytearray, &vstr);
}
