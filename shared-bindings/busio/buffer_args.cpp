// The byte range a buffer argument selects.
#include "shared-bindings/busio/buffer_args.h"

#include "py/binary.h"
#include "shared/runtime/buffer_helper.h"

busio_byte_range_t busio_buffer_range(om_obj_t obj, om_int_t start, om_int_t end, om_uint_t flags) {
    om_buffer_info_t info;
    om_get_buffer(obj, &info, flags | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t stride = om_binary_get_size('@', (char)info.typecode, nullptr);
    size_t count = stride == 0 ? 0 : info.len / stride;
    int32_t s = (int32_t)start;
    normalize_buffer_bounds(&s, (int32_t)end, &count);
    return {static_cast<uint8_t *>(info.buf) + (size_t)s * stride, count * stride};
}
