// MessagePack writer and reader straight over a stream's protocol functions.
//
// The writer picks one encoding per Python type (signed formats only for
// integers, float 32 for floats, the shortest length header for str, bin,
// ext, array and map); the reader accepts every format. Both recurse per
// nesting level and check the machine stack at each, so deeply nested or
// self-containing data raises RuntimeError. Containers are walked by index
// with their length read afresh at each step, since the `default` hook may
// change them while they are written (the stream then holds a malformed
// value, but nothing is read outside the container).
#include <cstring>

#include "py/map.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/stream.h"
#include "shared-bindings/msgpack/__init__.h"

// Converts objects to MessagePack bytes and back, directly on a stream. common_hal_msgpack_pack
// looks up the stream's write function, then pack picks a branch by type and comes back to itself
// through pack_array and pack_dict for nested values. In the other direction unpack reads one code
// byte, which settles the kind of value and the width of its length, and recurses through
// unpack_array and unpack_map. One msgpack_stream_t is passed down each recursion, and its bytes
// go through write_bytes or read_bytes, where stream errors become exceptions.
struct msgpack_stream_t {
    om_obj_t stream_obj;
    // Packing leaves read null and unpacking leaves write null, so a helper for one direction must
    // not be called in the other.
    om_uint_t (*read)(om_obj_t obj, void *buf, om_uint_t size, int *errcode);
    om_uint_t (*write)(om_obj_t obj, const void *buf, om_uint_t size, int *errcode);
    // Starts at 0 and is tested after each stream call. A nonzero value raises at once, so it
    // never needs clearing.
    int errcode;
};

// ---- Bytes in and out -------------------------------------------------------------------------

// Writes all n bytes: a write that takes part of them is repeated with the
// rest; an error raises OSError, a write of nothing EOFError.
static void write_bytes(msgpack_stream_t *s, const void *buf, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (n > 0) {
        om_uint_t done = s->write(s->stream_obj, p, (om_uint_t)n, &s->errcode);
        if (s->errcode != 0) {
            om_raise_OSError(s->errcode);
        }
        if (done == 0) {
            om_raise_type(&om_type_EOFError);
        }
        // A count above n is cut to n; otherwise n -= done would wrap round and the loop would run
        // on past the buffer.
        if (done > n) {
            done = (om_uint_t)n;
        }
        p += done;
        n -= done;
    }
}

// Sends the low n bytes of v, highest first, with n at most 4. For v = 0x1234 and n = 2 the shifts
// are 8 and 0, giving 0x12 then 0x34.
static void write_be(msgpack_stream_t *s, uint32_t v, size_t n) {
    uint8_t b[4];
    for (size_t i = 0; i < n; ++i) {
        b[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
    }
    write_bytes(s, b, n);
}

static void write1(msgpack_stream_t *s, uint8_t v) { write_be(s, v, 1); }

// Uses the byte order of write_be, but puts the code and its number in one buffer so that they go
// out in one write_bytes call. An n of 4 fills b.
static void write_code_be(msgpack_stream_t *s, uint8_t code, uint32_t v, size_t n) {
    uint8_t b[5] = {code};
    for (size_t i = 0; i < n; ++i) {
        b[1 + i] = (uint8_t)(v >> (8 * (n - 1 - i)));
    }
    write_bytes(s, b, 1 + n);
}

// One read call for exactly n bytes: an error raises OSError, nothing at
// all EOFError, fewer bytes ValueError.
static void read_bytes(msgpack_stream_t *s, void *buf, size_t n) {
    // An empty str gets here with n = 0; without this return, got would be 0 and raise EOFError.
    if (n == 0) {
        return;
    }
    om_uint_t got = s->read(s->stream_obj, buf, (om_uint_t)n, &s->errcode);
    if (s->errcode != 0) {
        om_raise_OSError(s->errcode);
    }
    if (got == 0) {
        om_raise_type(&om_type_EOFError);
    }
    if (got < n) {
        om_raise_ValueError(OM_ERROR_TEXT("short read"));
    }
}

// Builds an unsigned number from up to 8 bytes, highest first: 0x01 0x02 gives 1, then 0x0102 =
// 258. Callers that want a signed value cast the result to the width they read.
static uint64_t read_be(msgpack_stream_t *s, size_t n) {
    uint8_t b[8];
    read_bytes(s, b, n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = (v << 8) | b[i];
    }
    return v;
}

// ---- Packing ---------------------------------------------------------------------------------------

// The str 8, bin 8 and ext 8 families: code with a 1-byte length, code + 1
// with 2 bytes, code + 2 with 4.
static void write_size(msgpack_stream_t *s, uint8_t code, size_t n) {
    // For bin (code 0xc4), 255 bytes give the header 0xc4 0xff, 256 give 0xc5 0x01 0x00, and 65536
    // give 0xc6 with four length bytes.
    if (n < 256) {
        write_code_be(s, code, (uint32_t)n, 1);
    } else if (n <= 0xffff) {
        write_code_be(s, (uint8_t)(code + 1), (uint32_t)n, 2);
    } else {
        write_code_be(s, (uint8_t)(code + 2), (uint32_t)n, 4);
    }
}

// Array (fix 0x90, 16-bit 0xdc, 32-bit 0xdd) or map (0x80, 0xde, 0xdf) header.
static void write_container_header(msgpack_stream_t *s, uint8_t fix, uint8_t code16, size_t n) {
    // Up to 15 the count fits the low four bits of the code: three items give 0x93. Sixteen give
    // 0xdc 0x00 0x10.
    if (n <= 15) {
        write1(s, (uint8_t)(fix | n));
    } else if (n <= 0xffff) {
        write_code_be(s, code16, (uint32_t)n, 2);
    } else {
        write_code_be(s, (uint8_t)(code16 + 1), (uint32_t)n, 4);
    }
}

static void pack_small_int(msgpack_stream_t *s, om_int_t v) {
    // These values are their own code byte: -1 goes out as 0xff. The tests run from narrow to
    // wide, so 128, too large for one signed byte, goes out as 0xd1 0x00 0x80.
    if (v >= -31 && v <= 127) {
        write1(s, (uint8_t)v);
    } else if (v >= -128 && v < 0) {
        write_code_be(s, 0xd0, (uint32_t)v, 1);
    } else if (v >= -32768 && v <= 32767) {
        write_code_be(s, 0xd1, (uint32_t)v, 2);
    } else {
        write_code_be(s, 0xd2, (uint32_t)v, 4);
    }
}

// Compares the type itself, so an instance of a subclass does not match; pack then tries it as a
// buffer and after that with the default hook.
static bool is_exact(om_obj_t o, const om_obj_type_t *type) { return om_obj_is_obj(o) && om_obj_get_type(o) == type; }

static void pack(om_obj_t obj, msgpack_stream_t *s, om_obj_t default_);

static void pack_array(om_obj_t obj, msgpack_stream_t *s, om_obj_t default_) {
    size_t len;
    om_obj_t *items;
    if (is_exact(obj, &om_type_tuple)) {
        om_obj_tuple_get(obj, &len, &items);   // tuples never change
        write_container_header(s, 0x90, 0xdc, len);
        for (size_t i = 0; i < len; ++i) {
            pack(items[i], s, default_);
        }
        return;
    }
    om_obj_list_get(obj, &len, &items);
    write_container_header(s, 0x90, 0xdc, len);
    // The header has already fixed the count. If the hook shortens the list the loop stops early,
    // and if it lengthens it the items past len are left out. The item pointer is fetched again
    // too, since growth may move the storage.
    for (size_t i = 0; i < len; ++i) {
        size_t now;
        om_obj_list_get(obj, &now, &items);
        if (i >= now) {
            break;
        }
        pack(items[i], s, default_);
    }
}

static void pack_dict(om_obj_t obj, msgpack_stream_t *s, om_obj_t default_) {
    om_map_t *map = &om_obj_to_ptr<om_obj_dict_t>(obj)->map;
    write_container_header(s, 0x80, 0xde, map->used);
    // Walks table slots, not entries, because the hash table has unfilled slots between entries.
    // alloc and table are read through map each time, so a resize by the hook is followed.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (!om_map_slot_is_filled(map, i)) {
            continue;
        }
        // Both words before packing either: the hook may change the dict.
        om_obj_t key = map->table[i].key;
        om_obj_t value = map->table[i].value;
        pack(key, s, default_);
        pack(value, s, default_);
    }
}

static void pack(om_obj_t obj, msgpack_stream_t *s, om_obj_t default_) {
    om_cstack_check();
    if (om_obj_is_small_int(obj)) {
        pack_small_int(s, om_obj_small_int_value(obj));
    } else if (om_obj_is_qstr(obj) || is_exact(obj, &om_type_str)) {
        size_t len;
        const char *data = om_obj_str_get_data(obj, &len);
        // The length counts bytes, not characters, and up to 31 it fits the low five bits: "abc"
        // starts with 0xa3.
        if (len <= 31) {
            write1(s, (uint8_t)(0xa0 | len));
        } else {
            write_size(s, 0xd9, len);
        }
        write_bytes(s, data, len);
    } else if (is_exact(obj, &mod_msgpack_exttype_type)) {
        mod_msgpack_extype_obj_t *ext = om_obj_to_ptr<mod_msgpack_extype_obj_t>(obj);
        om_buffer_info_t info;
        // Data without a readable buffer raises here, before any byte of this value is written.
        om_get_buffer(ext->data, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
        size_t len = info.len;
        // The table is indexed by length, so 4 gives 0xd6, and its zero entries are never reached.
        // Other lengths, 0 included, take the family at 0xc7.
        if (len == 1 || len == 2 || len == 4 || len == 8 || len == 16) {
            static const uint8_t fixext[17] = {0, 0xd4, 0xd5, 0, 0xd6, 0, 0, 0, 0xd7, 0, 0, 0, 0, 0, 0, 0, 0xd8};
            write1(s, fixext[len]);
        } else {
            write_size(s, 0xc7, len);
        }
        // The type byte follows the header and is not counted in the length. Only the low 8 bits
        // are sent: -1 becomes 0xff, which unpack_ext turns back into -1.
        write1(s, (uint8_t)ext->code);
        write_bytes(s, info.buf, len);
    } else if (is_exact(obj, &om_type_tuple) || is_exact(obj, &om_type_list)) {
        pack_array(obj, s, default_);
    } else if (om_obj_is_float(obj)) {
        om_float_t f = om_obj_float_value(obj);
        uint32_t bits;
        // Copies the bit pattern, not the value: 1.0 goes out as 0x3f800000. This relies on
        // om_float_t being as wide as bits, 4 bytes.
        std::memcpy(&bits, &f, sizeof(bits));
        write_code_be(s, 0xca, bits, 4);
    } else if (is_exact(obj, &om_type_dict)) {
        pack_dict(obj, s, default_);
    } else if (obj == om_const_none) {
        write1(s, 0xc0);
    } else if (obj == om_const_false) {
        write1(s, 0xc2);
    } else if (obj == om_const_true) {
        write1(s, 0xc3);
    } else {
        om_buffer_info_t info;
        // Without the raise flag an object that has no buffer gives false and goes on to the hook.
        // A bytearray packed here comes back from unpack as bytes.
        if (om_get_buffer(obj, &info, OM_BUFFER_READ)) {
            write_size(s, 0xc4, info.len);
            write_bytes(s, info.buf, info.len);
        } else if (default_ == om_const_none) {
            om_raise_ValueError(OM_ERROR_TEXT("no packer"));
        } else {
            // The hook's result is packed with None as the hook, so neither it nor anything inside
            // it reaches the hook again. A hook that returns its own argument therefore ends in
            // ValueError, not endless recursion.
            pack(om_call_function_1(default_, obj), s, om_const_none);
        }
    }
}

void common_hal_msgpack_pack(om_obj_t obj, om_obj_t stream, om_obj_t default_) {
    msgpack_stream_t s = {stream, nullptr, om_get_stream_raise(stream, OM_STREAM_OP_WRITE)->write, 0};
    pack(obj, &s, default_);
}

// ---- Unpacking -------------------------------------------------------------------------------------

om_obj_t common_hal_msgpack_exttype_new(int32_t code, om_obj_t data) {
    mod_msgpack_extype_obj_t *o = om_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    o->code = code;
    o->data = data;
    return om_obj_from_ptr(o);
}

// bin and ext payloads: a bytes of the full length, read in pieces of at
// most 256 bytes.
static om_obj_t read_bytes_obj(msgpack_stream_t *s, size_t n) {
    vstr_t vstr;
    vstr_init_len(&vstr, n);
    // One read call must fill each piece, as read_bytes treats a short count as an error. 600
    // bytes are read as 256, 256 and 88.
    for (size_t done = 0; done < n;) {
        size_t piece = n - done < 256 ? n - done : 256;
        read_bytes(s, vstr.buf + done, piece);
        done += piece;
    }
    return om_obj_new_bytes_from_vstr(&vstr);
}

// str payloads: one read of the full length; the text must be UTF-8.
static om_obj_t read_str_obj(msgpack_stream_t *s, size_t n) {
    // Short text is read into a stack buffer, so no vstr is allocated for it. For n = 0 nothing is
    // read and the result is an empty str.
    if (n <= 31) {
        char buf[31];
        read_bytes(s, buf, n);
        return om_obj_new_str(buf, n);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, n);
    read_bytes(s, vstr.buf, n);
    return om_obj_new_str_from_vstr(&vstr);
}

static om_obj_t unpack(msgpack_stream_t *s, om_obj_t ext_hook, bool use_list);

static om_obj_t unpack_array(msgpack_stream_t *s, size_t n, om_obj_t ext_hook, bool use_list) {
    om_obj_t seq = use_list ? om_obj_new_list(n, nullptr) : om_obj_new_tuple(n, nullptr);
    size_t len;
    om_obj_t *items;
    if (use_list) {
        om_obj_list_get(seq, &len, &items);
    } else {
        om_obj_tuple_get(seq, &len, &items);
    }
    // The sequence already has its full length, so even a tuple can be filled in place, before any
    // other code holds it.
    for (size_t i = 0; i < n; ++i) {
        items[i] = unpack(s, ext_hook, use_list);
    }
    return seq;
}

static om_obj_t unpack_map(msgpack_stream_t *s, size_t n, om_obj_t ext_hook, bool use_list) {
    om_obj_t d = om_obj_new_dict(n);
    for (size_t i = 0; i < n; ++i) {
        // Key and value are read in separate statements because the key comes first in the stream
        // and C++ does not fix the order in which call arguments are evaluated. For a repeated key
        // the later value wins.
        om_obj_t key = unpack(s, ext_hook, use_list);
        om_obj_t value = unpack(s, ext_hook, use_list);
        om_obj_dict_store(d, key, value);
    }
    return d;
}

static om_obj_t unpack_ext(msgpack_stream_t *s, size_t n, om_obj_t ext_hook) {
    // The type byte stands before the payload, so it is read first; the cast makes 0xff -1. The
    // payload is complete before the hook runs.
    int8_t code = (int8_t)read_be(s, 1);
    om_obj_t payload = read_bytes_obj(s, n);
    if (ext_hook != om_const_none) {
        return om_call_function_2(ext_hook, om_obj_new_small_int(code), payload);
    }
    return common_hal_msgpack_exttype_new(code, payload);
}

static om_obj_t unpack(msgpack_stream_t *s, om_obj_t ext_hook, bool use_list) {
    om_cstack_check();
    uint8_t code = (uint8_t)read_be(s, 1);
    // Both ranges carry the value in the code byte: 0x05 is 5, and the cast turns 0xe0 into -32
    // and 0xff into -1.
    if (code <= 0x7f || code >= 0xe0) {
        return om_obj_new_small_int((int8_t)code);
    }
    // The top bits give the kind, the low bits the length: 0xa5 is a str of 5 bytes, 0x92 an array
    // of 2 items, 0x81 a map of one pair.
    if ((code & 0xe0) == 0xa0) {
        return read_str_obj(s, code & 0x1f);
    }
    if ((code & 0xf0) == 0x90) {
        return unpack_array(s, code & 0x0f, ext_hook, use_list);
    }
    if ((code & 0xf0) == 0x80) {
        return unpack_map(s, code & 0x0f, ext_hook, use_list);
    }
    switch (code) {
        case 0xc0: return om_const_none;
        case 0xc2: return om_const_false;
        case 0xc3: return om_const_true;
        case 0xc4:
        case 0xc5:
        // The distance from the family's first code gives the width of the length: 0xc4, 0xc5 and
        // 0xc6 read 1, 2 and 4 bytes. ext and str use the same step.
        case 0xc6: return read_bytes_obj(s, (size_t)read_be(s, (size_t)1 << (code - 0xc4)));
        case 0xc7:
        case 0xc8:
        case 0xc9: return unpack_ext(s, (size_t)read_be(s, (size_t)1 << (code - 0xc7)), ext_hook);
        case 0xca: {
            uint32_t bits = (uint32_t)read_be(s, 4);
            om_float_t f;
            std::memcpy(&f, &bits, sizeof(f));
            return om_obj_new_float(f);
        }
        case 0xcb: {
            uint64_t bits = read_be(s, 8);
            double d;
            std::memcpy(&d, &bits, sizeof(d));
            // A 64-bit float is narrowed to om_float_t, which may lose precision.
            return om_obj_new_float((om_float_t)d);
        }
        case 0xcc: return om_obj_new_small_int((om_int_t)read_be(s, 1));
        case 0xcd: return om_obj_new_small_int((om_int_t)read_be(s, 2));
        // From 32 bits up a value may not fit a small int, so these cases use the general int
        // constructors.
        case 0xce: return om_obj_new_int_from_uint((om_uint_t)read_be(s, 4));
        case 0xcf: return om_obj_new_int_from_ull(read_be(s, 8));
        // The cast to the width read restores the sign: 0x80 arrives as 128 and becomes -128.
        case 0xd0: return om_obj_new_small_int((int8_t)read_be(s, 1));
        case 0xd1: return om_obj_new_small_int((int16_t)read_be(s, 2));
        case 0xd2: return om_obj_new_int((int32_t)read_be(s, 4));
        case 0xd3: return om_obj_new_int_from_ll((long long)read_be(s, 8));
        case 0xd4:
        case 0xd5:
        case 0xd6:
        case 0xd7:
        // Here the code itself gives the payload length: 0xd7 is 1 << 3 = 8 bytes.
        case 0xd8: return unpack_ext(s, (size_t)1 << (code - 0xd4), ext_hook);
        case 0xd9:
        case 0xda:
        case 0xdb: return read_str_obj(s, (size_t)read_be(s, (size_t)1 << (code - 0xd9)));
        case 0xdc:
        case 0xdd: return unpack_array(s, (size_t)read_be(s, code == 0xdc ? 2 : 4), ext_hook, use_list);
        case 0xde:
        case 0xdf: return unpack_map(s, (size_t)read_be(s, code == 0xde ? 2 : 4), ext_hook, use_list);
        default: om_raise_ValueError(OM_ERROR_TEXT("invalid format"));   // 0xc1, never used
    }
}

om_obj_t common_hal_msgpack_unpack(om_obj_t stream, om_obj_t ext_hook, bool use_list) {
    msgpack_stream_t s = {stream, om_get_stream_raise(stream, OM_STREAM_OP_READ)->read, nullptr, 0};
    // Reads exactly one value; what follows it stays in the stream for the next call.
    return unpack(&s, ext_hook, use_list);
}
