// The json module: JSON text from Python values and Python values from JSON
// text.
//
// Writing is the object printer in PRINT_JSON kind: each JSON-capable type
// prints itself (py/obj.h, om_print_ext_t), and this module only supplies
// the sink and the two separators. Printing recurses through containers and
// each level passes the machine-stack check, so a structure nested too
// deeply raises RuntimeError instead of overflowing.
//
// Reading is a small lenient parser that never recurses: the open containers
// are kept in a list on the heap, so nesting is bounded by heap space only.
// It pulls one byte at a time, with one byte of look-ahead, from a stream,
// from any object with a readinto method (in blocks of 64 bytes) or from a
// buffer read in place. Commas and colons carry no meaning ("[1 2]" is
// [1, 2]); either bracket closes the innermost container; keys may be any
// scalar. A NUL byte reads as the end of the input.
#include <cstring>

#include "py/formatfloat.h"
#include "py/map.h"
#include "py/moderrno.h"
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/parsenumbase.h"
#include "py/runtime.h"
#include "py/stream.h"

extern const om_obj_module_t om_module_json;

// ---- Writing ----------------------------------------------------------------------------------

// dumps(obj, *, separators=None) and dump(obj, stream, *, separators=None):
// n_fixed is the number of leading positionals (1 or 2).
static void json_dump_setup(size_t n_fixed, size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args,
                            om_print_ext_t *ext) {
    static const om_arg_t allowed[] = {
        {OM_QSTR_separators, OM_ARG_OBJ | OM_ARG_KW_ONLY, {.u_obj = om_const_none}},
    };
    om_arg_val_t args[1];
    om_arg_parse_all(n_args - n_fixed, pos_args + n_fixed, kw_args, 1, allowed, args);
    if (args[0].u_obj == om_const_none) {
        ext->item_separator = ", ";
        ext->key_separator = ": ";
    } else {
        om_obj_t *items;
        om_obj_get_array_fixed_n(args[0].u_obj, 2, &items);
        ext->item_separator = om_obj_str_get_str(items[0]);
        ext->key_separator = om_obj_str_get_str(items[1]);
    }
}

static om_obj_t json_dumps(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    om_print_ext_t ext;
    json_dump_setup(1, n_args, pos_args, kw_args, &ext);
    vstr_t vstr;
    vstr_init_print(&vstr, 8, &ext.base);
    om_obj_print_helper(&ext.base, pos_args[0], PRINT_JSON);
    return om_obj_new_str_from_utf8_vstr(&vstr);
}
static OM_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

// Output goes to the stream piece by piece as the printers produce it.
static om_obj_t json_dump(size_t n_args, const om_obj_t *pos_args, om_map_t *kw_args) {
    om_print_ext_t ext;
    json_dump_setup(2, n_args, pos_args, kw_args, &ext);
    om_get_stream_raise(pos_args[1], OM_STREAM_OP_WRITE);
    ext.base.data = om_obj_to_ptr<void>(pos_args[1]);
    ext.base.print_strn = om_stream_write_adaptor;
    om_obj_print_helper(&ext.base, pos_args[0], PRINT_JSON);
    return om_const_none;
}
static OM_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

// ---- The byte source ----------------------------------------------------------------------------

#define JSON_READINTO_BLOCK (64)

// One per load/loads call, on the caller's frame. read is a stream-protocol
// read function; for the readinto and buffer sources stream_obj is this
// record itself.
struct json_stream_t {
    om_obj_t stream_obj;
    om_uint_t (*read)(om_obj_t obj, void *buf, om_uint_t size, int *errcode);
    int errcode;
    om_obj_t python_readinto[3];   // the readinto method, its receiver, the bytearray
    om_uint_t start;               // next unread byte of the block or buffer
    om_uint_t end;                 // valid bytes in the block or buffer
    const uint8_t *mem;            // the buffer of loads
    uint8_t cur;                   // the look-ahead byte; 0 at the end of the input
};

static json_stream_t *stream_record(om_obj_t obj) { return om_obj_to_ptr<json_stream_t>(obj); }

// The readinto source hands out one byte per call, refilling its block when
// it is used up. The bytearray lives on the heap (a readinto method may keep
// it), and its current buffer is fetched after every call, since the method
// may also resize it.
static om_uint_t json_readinto_read(om_obj_t obj, void *buf, om_uint_t size, int *errcode) {
    (void)size;
    json_stream_t *s = stream_record(obj);
    om_buffer_info_t info;
    if (s->start >= s->end) {
        om_obj_t ret = om_call_method_n_kw(1, 0, s->python_readinto);
        if (ret == om_const_none) {
            *errcode = OM_EAGAIN;
            return OM_STREAM_ERROR;
        }
        om_int_t n = om_obj_get_int(ret);
        om_get_buffer(s->python_readinto[2], &info, OM_BUFFER_READ);
        s->start = 0;
        s->end = n < 0 ? 0 : (om_uint_t)n;
        if (s->end > info.len) {
            s->end = (om_uint_t)info.len;   // never past the block
        }
        if (s->end == 0) {
            return 0;
        }
    }
    om_get_buffer(s->python_readinto[2], &info, OM_BUFFER_READ);
    if (s->start >= info.len) {
        return 0;   // shrunk below what it claimed to hold
    }
    *static_cast<uint8_t *>(buf) = static_cast<const uint8_t *>(info.buf)[s->start++];
    return 1;
}

// The buffer source of loads: the caller's bytes, read in place.
static om_uint_t json_buffer_read(om_obj_t obj, void *buf, om_uint_t size, int *errcode) {
    (void)size;
    (void)errcode;
    json_stream_t *s = stream_record(obj);
    if (s->start >= s->end) {
        return 0;
    }
    *static_cast<uint8_t *>(buf) = s->mem[s->start++];
    return 1;
}

// Reads the next byte into cur (0 at the end) and returns it; a read error
// raises OSError with its code.
static uint8_t json_stream_next(json_stream_t *s) {
    uint8_t b = 0;
    om_uint_t n = s->read(s->stream_obj, &b, 1, &s->errcode);
    if (s->errcode != 0) {
        om_raise_OSError(s->errcode);
    }
    s->cur = n == 0 ? 0 : b;
    return s->cur;
}

// ---- Parsing -------------------------------------------------------------------------------

[[noreturn]] static void json_syntax_error(void) { om_raise_ValueError(OM_ERROR_TEXT("syntax error in JSON")); }

static bool is_number_char(uint8_t c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

static unsigned int hex_digit_value(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (c | 0x20) - 'a' + 10;
    }
    return 0;   // not checked: a bad digit counts as 0
}

// The four bytes after "\u" as a code point.
static unichar read_hex4(json_stream_t *s) {
    unichar v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 4) | hex_digit_value(json_stream_next(s));
    }
    return v;
}

// A string token; cur is the byte after the opening quote. Ends with cur the
// byte after the closing quote. A high surrogate escape followed by a low
// surrogate escape is joined into one character (as JSON writers encode
// characters beyond the basic plane); any other surrogate is encoded alone.
static om_obj_t json_read_string(json_stream_t *s, vstr_t *vstr) {
    vstr_reset(vstr);
    unichar pending_high = 0;
    while (s->cur != '"') {
        uint8_t c = s->cur;
        if (c == 0) {
            json_syntax_error();
        }
        if (c == '\\') {
            uint8_t e = json_stream_next(s);
            if (e == 'u') {
                unichar u = read_hex4(s);
                if (pending_high != 0 && u >= 0xdc00 && u < 0xe000) {
                    vstr_add_char(vstr, 0x10000 + ((pending_high - 0xd800) << 10) + (u - 0xdc00));
                    pending_high = 0;
                } else {
                    if (pending_high != 0) {
                        vstr_add_char(vstr, pending_high);
                        pending_high = 0;
                    }
                    if (u >= 0xd800 && u < 0xdc00) {
                        pending_high = u;
                    } else {
                        vstr_add_char(vstr, u);
                    }
                }
                json_stream_next(s);
                continue;
            }
            switch (e) {
                case 'b': c = 0x08; break;
                case 'f': c = 0x0c; break;
                case 'n': c = 0x0a; break;
                case 'r': c = 0x0d; break;
                case 't': c = 0x09; break;
                case 0: json_syntax_error();
                default: c = e; break;   // '"', '\\', '/' and any other byte stand for themselves
            }
        }
        if (pending_high != 0) {
            vstr_add_char(vstr, pending_high);
            pending_high = 0;
        }
        vstr_add_byte(vstr, c);
        json_stream_next(s);
    }
    if (pending_high != 0) {
        vstr_add_char(vstr, pending_high);
    }
    json_stream_next(s);
    return om_obj_new_str(vstr->buf, vstr->len);
}

// A number token starting with first; cur is the byte after it. Ends with
// cur the byte that ended the token.
static om_obj_t json_read_number(json_stream_t *s, vstr_t *vstr, uint8_t first) {
    vstr_reset(vstr);
    vstr_add_byte(vstr, first);
    bool is_float = false;
    while (is_number_char(s->cur)) {
        if (s->cur == '.' || s->cur == 'e' || s->cur == 'E') {
            is_float = true;
        }
        vstr_add_byte(vstr, s->cur);
        json_stream_next(s);
    }
    if (is_float) {
        return om_parse_num_decimal(vstr->buf, vstr->len, false, false, nullptr);
    }
    return om_parse_num_integer(vstr->buf, vstr->len, 10, nullptr);
}

// The rest of "null", "true" or "false" after its first letter.
static void json_expect_word(json_stream_t *s, const char *rest) {
    for (const char *p = rest; *p != '\0'; ++p) {
        if (s->cur != (uint8_t)*p) {
            json_syntax_error();
        }
        json_stream_next(s);
    }
}

static bool is_container(om_obj_t o) {
    return om_obj_is_obj(o) && (om_obj_get_type(o) == &om_type_list || om_obj_get_type(o) == &om_type_dict);
}

// The iterative parser. With return_first the first complete top-level
// value is returned as soon as it ends (one byte after it has been read as
// look-ahead); otherwise only white space may follow it.
static om_obj_t json_parse(json_stream_t *s, bool return_first) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    json_stream_next(s);
    om_obj_t stack_top = OM_OBJ_NULL;   // the innermost open container
    om_obj_t stack = OM_OBJ_NULL;       // the enclosing containers, innermost last
    om_obj_t key = OM_OBJ_NULL;         // a dict key waiting for its value
    om_obj_t result = OM_OBJ_NULL;
    for (;;) {
        uint8_t c = s->cur;
        if (c == 0) {
            json_syntax_error();
        }
        json_stream_next(s);
        om_obj_t next;
        switch (c) {
            case '\t':
            case '\n':
            case '\r':
            case ' ':
            case ',':
            case ':':
                continue;
            case '"':
                next = json_read_string(s, &vstr);
                break;
            case 'n':
                json_expect_word(s, "ull");
                next = om_const_none;
                break;
            case 't':
                json_expect_word(s, "rue");
                next = om_const_true;
                break;
            case 'f':
                json_expect_word(s, "alse");
                next = om_const_false;
                break;
            case '[':
                next = om_obj_new_list(0, nullptr);
                break;
            case '{':
                next = om_obj_new_dict(0);
                break;
            case ']':
            case '}': {
                if (stack_top == OM_OBJ_NULL) {
                    json_syntax_error();
                }
                key = OM_OBJ_NULL;   // a key left without a value is dropped
                size_t depth = 0;
                om_obj_t *items = nullptr;
                if (stack != OM_OBJ_NULL) {
                    om_obj_list_get(stack, &depth, &items);
                }
                if (depth == 0) {
                    result = stack_top;
                    goto done;
                }
                stack_top = om_obj_list_pop(stack, -1);
                continue;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    next = json_read_number(s, &vstr, c);
                    break;
                }
                json_syntax_error();
        }
        // Place the value: the top level, a list item, a dict key or a value.
        if (stack_top == OM_OBJ_NULL) {
            if (!is_container(next)) {
                result = next;
                goto done;
            }
            stack_top = next;
            continue;
        }
        if (om_obj_get_type(stack_top) == &om_type_list) {
            om_obj_list_append(stack_top, next);
        } else if (key == OM_OBJ_NULL) {
            if (is_container(next)) {
                json_syntax_error();
            }
            key = next;
        } else {
            om_obj_dict_store(stack_top, key, next);
            key = OM_OBJ_NULL;
        }
        if (is_container(next)) {
            if (stack == OM_OBJ_NULL) {
                stack = om_obj_new_list(1, &stack_top);
            } else {
                om_obj_list_append(stack, stack_top);
            }
            stack_top = next;
        }
    }
done:
    if (!return_first) {
        while (s->cur == ' ' || s->cur == '\t' || s->cur == '\n' || s->cur == '\r' || s->cur == '\v' ||
               s->cur == '\f') {
            json_stream_next(s);
        }
        if (s->cur != 0) {
            json_syntax_error();
        }
    }
    vstr_clear(&vstr);
    return result;
}

// A stream is read through its protocol; anything else through its
// readinto method.
static om_obj_t json_load_from(om_obj_t obj, bool return_first) {
    json_stream_t s = {};
    const om_obj_type_t *type = om_obj_get_type(obj);
    if (OM_OBJ_TYPE_HAS_SLOT(type, protocol) && om_get_stream(obj)->name == 0) {
        s.read = om_get_stream_raise(obj, OM_STREAM_OP_READ)->read;
        s.stream_obj = obj;
    } else {
        om_load_method(obj, OM_QSTR_readinto, s.python_readinto);
        s.python_readinto[2] = om_obj_new_bytearray_of_zeros(JSON_READINTO_BLOCK);
        s.read = json_readinto_read;
        s.stream_obj = om_obj_from_ptr(&s);
    }
    return json_parse(&s, return_first);
}

static om_obj_t json_load(om_obj_t stream) { return json_load_from(stream, true); }
static OM_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

static om_obj_t json_loads(om_obj_t text) {
    om_buffer_info_t info;
    om_get_buffer(text, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    json_stream_t s = {};
    s.mem = static_cast<const uint8_t *>(info.buf);
    s.end = (om_uint_t)info.len;
    s.read = json_buffer_read;
    s.stream_obj = om_obj_from_ptr(&s);
    return json_parse(&s, false);
}
static OM_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

static const om_rom_map_elem_t json_module_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_json)},
    {OM_ROM_QSTR(OM_QSTR_dump), OM_ROM_PTR(&json_dump_obj)},
    {OM_ROM_QSTR(OM_QSTR_dumps), OM_ROM_PTR(&json_dumps_obj)},
    {OM_ROM_QSTR(OM_QSTR_load), OM_ROM_PTR(&json_load_obj)},
    {OM_ROM_QSTR(OM_QSTR_loads), OM_ROM_PTR(&json_loads_obj)},
};
static OM_DEFINE_CONST_DICT(json_module_globals, json_module_globals_table);

OM_DEFINE_CONST_MODULE(om_module_json, json_module_globals);
