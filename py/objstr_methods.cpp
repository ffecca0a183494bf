// The text methods of str, bytes and bytearray, and the locals dicts of str
// and bytes.
//
// Every method reads its receiver's bytes once and builds a new object; none
// writes into the receiver, so a failed call leaves it untouched. Searches
// are byte searches: in valid UTF-8 a match of valid UTF-8 always starts and
// ends on character boundaries, so byte results convert to character
// positions without surprises. Where a method returns "the receiver itself"
// for an immutable text, a bytearray receiver gets a copy instead: handing
// back the mutable object would let a change to the result change the
// original.
#include "py/objstr.h"

#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"

OM_WEAK_TYPE_REF(bytearray_type_ref, om_type_bytearray);

// ---- Receivers and arguments ------------------------------------------------------

static const om_obj_type_t *text_type(om_obj_t o) { return om_obj_is_qstr(o) ? &om_type_str : om_obj_get_type(o); }

static bool is_str_type(const om_obj_type_t *type) { return type == &om_type_str; }

// The receiver's bytes: str and bytes directly, a bytearray through its buffer.
static const uint8_t *self_data(om_obj_t self, size_t *len) {
    if (om_obj_is_str_or_bytes(self)) {
        return reinterpret_cast<const uint8_t *>(om_obj_str_get_data_no_check(self, len));
    }
    om_buffer_info_t bufinfo;
    om_get_buffer(self, &bufinfo, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED);
    *len = bufinfo.len;
    return static_cast<const uint8_t *>(bufinfo.buf);
}

[[noreturn]] static void raise_wrong_kind(om_obj_t arg, const om_obj_type_t *self_type) {
    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                      (qstr)om_obj_get_type_qstr(arg), is_str_type(self_type) ? OM_QSTR_str : OM_QSTR_bytes);
}

// The bytes of arg, which must be text of the receiver's kind: a str for a
// str receiver; for bytes and bytearray any buffer but a str.
static const uint8_t *arg_data(const om_obj_type_t *self_type, om_obj_t arg, size_t *len) {
    if (is_str_type(self_type)) {
        if (!om_obj_is_str(arg)) {
            raise_wrong_kind(arg, self_type);
        }
        return reinterpret_cast<const uint8_t *>(om_obj_str_get_data_no_check(arg, len));
    }
    if (!om_obj_is_str(arg)) {
        om_buffer_info_t bufinfo;
        if (om_get_buffer(arg, &bufinfo, OM_BUFFER_READ)) {
            *len = bufinfo.len;
            return static_cast<const uint8_t *>(bufinfo.buf);
        }
    }
    raise_wrong_kind(arg, self_type);
}

static om_obj_t new_text(const om_obj_type_t *type, const uint8_t *data, size_t len) {
    return om_obj_new_str_of_type(type, data, len);
}

// The empty text of a type (a new object for bytearray).
static om_obj_t empty_text(const om_obj_type_t *type) {
    if (is_str_type(type)) {
        return om_obj_new_qstr(OM_QSTR_);
    }
    return type == &om_type_bytes ? om_const_empty_bytes_obj : om_obj_new_str_of_type(type, nullptr, 0);
}

// The receiver as a result: itself when immutable, a copy for a bytearray.
static om_obj_t self_result(om_obj_t self, const om_obj_type_t *type, const uint8_t *data, size_t len) {
    return type == &bytearray_type_ref ? new_text(type, data, len) : self;
}

// Optional start and end arguments (None counts as absent) as a byte range
// of the receiver: character positions walked for str, byte positions
// otherwise; both clamped as slices are. end may lie before start.
struct text_range_t {
    const uint8_t *start;
    const uint8_t *end;
};
// A str receiver (a qstr or plain str object) whose text is pure ASCII:
// character and byte positions are the same (the flag is cached).
static bool is_ascii_str(om_obj_t self, size_t len) {
    return (om_obj_is_qstr(self) || (om_obj_is_obj(self) && om_obj_get_type(self) == &om_type_str)) &&
           om_obj_str_char_count(self) == len;
}

static text_range_t resolve_range(const om_obj_type_t *type, const uint8_t *data, size_t len, size_t n_args,
                                  const om_obj_t *args, size_t first) {
    text_range_t r = {data, data + len};
    bool chars = is_str_type(type) && !is_ascii_str(args[0], len);
    for (size_t k = 0; k < 2; ++k) {
        if (first + k >= n_args || args[first + k] == om_const_none) {
            continue;
        }
        const uint8_t *p = chars ? str_index_to_ptr(type, data, len, args[first + k], true)
                                 : data + om_get_index(type, len, args[first + k], true);
        (k == 0 ? r.start : r.end) = p;
    }
    return r;
}

// A position as the method's result: a character index for str.
static om_obj_t position_result(const om_obj_type_t *type, om_obj_t self, const uint8_t *data, size_t len,
                                const uint8_t *p) {
    bool chars = is_str_type(type) && !is_ascii_str(self, len);
    return om_obj_new_small_int((om_int_t)(chars ? utf8_ptr_to_index(data, p) : (size_t)(p - data)));
}

// The first (forward) or last occurrence of needle in [hay, hay + hay_len),
// or null. An empty needle is found at the start (forward) or the end.
static const uint8_t *find_bytes(const uint8_t *hay, size_t hay_len, const uint8_t *needle, size_t needle_len,
                                 bool forward) {
    if (needle_len > hay_len) {
        return nullptr;
    }
    if (needle_len == 0) {
        return forward ? hay : hay + hay_len;
    }
    size_t last = hay_len - needle_len;
    uint8_t first = needle[0];
    if (forward) {
        // memchr skips to each candidate first byte many bytes at a time.
        const uint8_t *p = hay;
        const uint8_t *stop = hay + last;
        while (p <= stop) {
            p = static_cast<const uint8_t *>(std::memchr(p, first, (size_t)(stop - p) + 1));
            if (p == nullptr) {
                return nullptr;
            }
            if (std::memcmp(p + 1, needle + 1, needle_len - 1) == 0) {
                return p;
            }
            ++p;
        }
        return nullptr;
    }
    for (size_t k = 0; k <= last; ++k) {
        size_t i = last - k;
        if (hay[i] == first && std::memcmp(hay + i + 1, needle + 1, needle_len - 1) == 0) {
            return hay + i;
        }
    }
    return nullptr;
}

// ---- Searching --------------------------------------------------------------------

// find, rfind, index, rindex: (self, sub[, start[, end]]).
static om_obj_t str_finder(size_t n_args, const om_obj_t *args, bool forward, bool is_index) {
    const om_obj_type_t *type = text_type(args[0]);
    size_t len, sub_len;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *sub = arg_data(type, args[1], &sub_len);
    text_range_t r = resolve_range(type, data, len, n_args, args, 2);
    const uint8_t *p = nullptr;
    if (r.end >= r.start) {
        p = find_bytes(r.start, (size_t)(r.end - r.start), sub, sub_len, forward);
    }
    if (p == nullptr) {
        if (is_index) {
            om_raise_ValueError(OM_ERROR_TEXT("substring not found"));
        }
        return om_obj_new_small_int(-1);
    }
    return position_result(type, args[0], data, len, p);
}

static om_obj_t str_find(size_t n_args, const om_obj_t *args) { return str_finder(n_args, args, true, false); }
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);

static om_obj_t str_rfind(size_t n_args, const om_obj_t *args) { return str_finder(n_args, args, false, false); }
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);

static om_obj_t str_index(size_t n_args, const om_obj_t *args) { return str_finder(n_args, args, true, true); }
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);

static om_obj_t str_rindex(size_t n_args, const om_obj_t *args) { return str_finder(n_args, args, false, true); }
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);

// count(sub[, start[, end]]): non-overlapping occurrences; an empty sub
// gives the characters (bytes for bytes) in the range plus one.
static om_obj_t str_count(size_t n_args, const om_obj_t *args) {
    const om_obj_type_t *type = text_type(args[0]);
    size_t len, sub_len;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *sub = arg_data(type, args[1], &sub_len);
    text_range_t r = resolve_range(type, data, len, n_args, args, 2);
    if (r.end < r.start) {
        return om_obj_new_small_int(0);
    }
    size_t range_len = (size_t)(r.end - r.start);
    if (sub_len == 0) {
        size_t chars = is_str_type(type) ? utf8_charlen(r.start, range_len) : range_len;
        return om_obj_new_small_int((om_int_t)(chars + 1));
    }
    size_t n = 0;
    for (const uint8_t *p = r.start; (p = find_bytes(p, (size_t)(r.end - p), sub, sub_len, true)) != nullptr;
         p += sub_len) {
        ++n;
    }
    return om_obj_new_small_int((om_int_t)n);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);

// startswith/endswith(prefix[, start[, end]]): prefix may be a tuple of
// candidates, any of which matching is enough.
static om_obj_t str_starts_ends(size_t n_args, const om_obj_t *args, bool at_end) {
    const om_obj_type_t *type = text_type(args[0]);
    size_t len;
    const uint8_t *data = self_data(args[0], &len);
    text_range_t r = resolve_range(type, data, len, n_args, args, 2);
    om_obj_t *candidates = const_cast<om_obj_t *>(&args[1]);
    size_t n_candidates = 1;
    if (om_obj_is_obj(args[1]) && om_obj_get_type(args[1]) == &om_type_tuple) {
        om_obj_tuple_get(args[1], &n_candidates, &candidates);
    }
    for (size_t i = 0; i < n_candidates; ++i) {
        size_t fix_len;
        const uint8_t *fix = arg_data(type, candidates[i], &fix_len);
        if (r.end < r.start || (size_t)(r.end - r.start) < fix_len) {
            continue;
        }
        const uint8_t *at = at_end ? r.end - fix_len : r.start;
        if (std::memcmp(at, fix, fix_len) == 0) {
            return om_const_true;
        }
    }
    return om_const_false;
}

static om_obj_t str_startswith(size_t n_args, const om_obj_t *args) { return str_starts_ends(n_args, args, false); }
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);

static om_obj_t str_endswith(size_t n_args, const om_obj_t *args) { return str_starts_ends(n_args, args, true); }
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);

// ---- Splitting and joining ----------------------------------------------------------

static bool is_space_byte(uint8_t c) { return unichar_isspace(c); }

// The maximum number of splits: -1 (no limit) when absent; any negative
// value means no limit.
static om_int_t split_limit(size_t n_args, const om_obj_t *args) {
    if (n_args < 3) {
        return -1;
    }
    om_int_t n = om_obj_get_int(args[2]);
    return n < 0 ? -1 : n;
}

// split([sep[, n]]), positional arguments only.
static om_obj_t str_split(size_t n_args, const om_obj_t *args) {
    const om_obj_type_t *type = text_type(args[0]);
    size_t len;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *end = data + len;
    om_int_t limit = split_limit(n_args, args);
    om_int_t splits = 0;
    if (n_args < 2 || args[1] == om_const_none) {
        om_obj_t result = om_obj_new_list(0, nullptr);
        // Runs of white space separate words; none at either end.
        const uint8_t *p = data;
        for (;;) {
            while (p < end && is_space_byte(*p)) {
                ++p;
            }
            if (p == end) {
                break;
            }
            if (limit >= 0 && splits == limit) {
                om_obj_list_append(result, new_text(type, p, (size_t)(end - p)));
                break;
            }
            const uint8_t *word = p;
            while (p < end && !is_space_byte(*p)) {
                ++p;
            }
            om_obj_list_append(result, new_text(type, word, (size_t)(p - word)));
            ++splits;
        }
        return result;
    }
    size_t sep_len;
    const uint8_t *sep = arg_data(type, args[1], &sep_len);
    if (sep_len == 0) {
        om_raise_ValueError(OM_ERROR_TEXT("empty separator"));
    }
    // The pieces are counted first, so that the list is made once at its
    // size and filled in place rather than grown piece by piece.
    const uint8_t *p = data;
    while (limit < 0 || splits < limit) {
        const uint8_t *hit = find_bytes(p, (size_t)(end - p), sep, sep_len, true);
        if (hit == nullptr) {
            break;
        }
        p = hit + sep_len;
        ++splits;
    }
    om_obj_t result = om_obj_new_list((size_t)splits + 1, nullptr);
    size_t n_items;
    om_obj_t *items;
    om_obj_list_get(result, &n_items, &items);
    p = data;
    for (size_t i = 0; i < (size_t)splits; ++i) {
        const uint8_t *hit = find_bytes(p, (size_t)(end - p), sep, sep_len, true);
        items[i] = new_text(type, p, (size_t)(hit - p));
        p = hit + sep_len;
    }
    items[splits] = new_text(type, p, (size_t)(end - p));
    return result;
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, str_split);

// rsplit([sep[, n]]): split without a limit; with one, the last n
// occurrences of sep, found from the right. Splitting at white space from
// the right is not supported.
static om_obj_t str_rsplit(size_t n_args, const om_obj_t *args) {
    om_int_t limit = split_limit(n_args, args);
    if (limit < 0) {
        return str_split(n_args, args);
    }
    if (args[1] == om_const_none) {
        om_raise_NotImplementedError(OM_ERROR_TEXT("rsplit(None,n)"));
    }
    const om_obj_type_t *type = text_type(args[0]);
    size_t len, sep_len;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *sep = arg_data(type, args[1], &sep_len);
    if (sep_len == 0) {
        om_raise_ValueError(OM_ERROR_TEXT("empty separator"));
    }
    // The items are found last first, then put in text order.
    om_obj_t result = om_obj_new_list(0, nullptr);
    const uint8_t *stop = data + len;
    for (om_int_t splits = 0; splits < limit; ++splits) {
        const uint8_t *hit = find_bytes(data, (size_t)(stop - data), sep, sep_len, false);
        if (hit == nullptr) {
            break;
        }
        om_obj_list_append(result, new_text(type, hit + sep_len, (size_t)(stop - hit - sep_len)));
        stop = hit;
    }
    om_obj_list_append(result, new_text(type, data, (size_t)(stop - data)));
    om_obj_list_t *list = om_obj_to_ptr<om_obj_list_t>(result);
    for (size_t i = 0, j = list->len - 1; i < j; ++i, --j) {
        om_obj_t t = list->items[i];
        list->items[i] = list->items[j];
        list->items[j] = t;
    }
    return result;
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);

// splitlines(keepends=False): lines end at "\n", "\r" or "\r\n"; a final
// line break makes no empty last line.
static om_obj_t str_splitlines(size_t n_args, const om_obj_t *args, om_map_t *kw_args) {
    static const om_arg_t allowed[] = {{OM_QSTR_keepends, OM_ARG_BOOL, {.u_bool = false}}};
    om_arg_val_t vals[1];
    om_arg_parse_all(n_args - 1, args + 1, kw_args, 1, allowed, vals);
    const om_obj_type_t *type = text_type(args[0]);
    size_t len;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *end = data + len;
    om_obj_t result = om_obj_new_list(0, nullptr);
    for (const uint8_t *p = data; p < end;) {
        const uint8_t *line = p;
        while (p < end && *p != '\n' && *p != '\r') {
            ++p;
        }
        const uint8_t *line_end = p;
        if (p < end) {
            p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
        }
        const uint8_t *kept_end = vals[0].u_bool ? p : line_end;
        om_obj_list_append(result, new_text(type, line, (size_t)(kept_end - line)));
    }
    return result;
}
OM_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);

// join(iterable): a list or tuple is used as it is, anything else is first
// collected into a list; the length is measured before one buffer is filled.
static om_obj_t str_join(om_obj_t self, om_obj_t iterable) {
    const om_obj_type_t *type = text_type(self);
    size_t sep_len;
    const uint8_t *sep = self_data(self, &sep_len);
    if (!om_obj_is_obj(iterable) ||
        (om_obj_get_type(iterable) != &om_type_list && om_obj_get_type(iterable) != &om_type_tuple)) {
        om_obj_t list = om_obj_new_list(0, nullptr);
        om_obj_iter_buf_t iter_buf;
        om_obj_t iter = om_getiter(iterable, &iter_buf);
        om_obj_t item;
        while ((item = om_iternext(iter)) != OM_OBJ_STOP_ITERATION) {
            om_obj_list_append(list, item);
        }
        iterable = list;
    }
    size_t n;
    om_obj_t *items;
    om_obj_get_array(iterable, &n, &items);
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        size_t item_len;
        arg_data(type, items[i], &item_len);
        total += item_len + (i > 0 ? sep_len : 0);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    uint8_t *out = reinterpret_cast<uint8_t *>(vstr.buf);
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            std::memcpy(out, sep, sep_len);
            out += sep_len;
        }
        size_t item_len;
        const uint8_t *item = arg_data(type, items[i], &item_len);
        std::memcpy(out, item, item_len);
        out += item_len;
    }
    return om_obj_new_str_type_from_vstr(type, &vstr);
}
OM_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);

// partition(sep) and rpartition(sep): three items of the receiver's kind.
static om_obj_t str_partitioner(om_obj_t self, om_obj_t arg, bool forward) {
    const om_obj_type_t *type = text_type(self);
    size_t len, sep_len;
    const uint8_t *data = self_data(self, &len);
    const uint8_t *sep = arg_data(type, arg, &sep_len);
    if (sep_len == 0) {
        om_raise_ValueError(OM_ERROR_TEXT("empty separator"));
    }
    om_obj_t items[3];
    const uint8_t *hit = find_bytes(data, len, sep, sep_len, forward);
    if (hit == nullptr) {
        size_t whole = forward ? 0 : 2;
        for (size_t i = 0; i < 3; ++i) {
            items[i] = i == whole ? self_result(self, type, data, len) : empty_text(type);
        }
    } else {
        items[0] = new_text(type, data, (size_t)(hit - data));
        items[1] = new_text(type, sep, sep_len);
        items[2] = new_text(type, hit + sep_len, (size_t)(data + len - hit - sep_len));
    }
    return om_obj_new_tuple(3, items);
}

static om_obj_t str_partition(om_obj_t self, om_obj_t arg) { return str_partitioner(self, arg, true); }
OM_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);

static om_obj_t str_rpartition(om_obj_t self, om_obj_t arg) { return str_partitioner(self, arg, false); }
OM_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);

// ---- Trimming, padding and replacing ----------------------------------------------------

enum strip_side_t { STRIP_LEFT = 1, STRIP_RIGHT = 2, STRIP_BOTH = 3 };

// strip([chars]): the set is matched byte by byte, so a character of the
// text goes when each of its bytes is in the set.
static om_obj_t str_stripper(size_t n_args, const om_obj_t *args, int sides) {
    static const uint8_t whitespace[] = " \t\n\r\v\f";
    const om_obj_type_t *type = text_type(args[0]);
    size_t len;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *set = whitespace;
    size_t set_len = sizeof(whitespace) - 1;
    if (n_args > 1 && args[1] != om_const_none) {
        set = arg_data(type, args[1], &set_len);
    }
    const uint8_t *start = data, *end = data + len;
    if (sides & STRIP_LEFT) {
        while (start < end && std::memchr(set, *start, set_len) != nullptr) {
            ++start;
        }
    }
    if (sides & STRIP_RIGHT) {
        while (end > start && std::memchr(set, end[-1], set_len) != nullptr) {
            --end;
        }
    }
    if (is_str_type(type)) {
        // A character is removed only when all its bytes are: a cut inside
        // one moves out to its boundary, so the result stays valid UTF-8.
        while (start > data && start < data + len && UTF8_IS_CONT(*start)) {
            --start;
        }
        while (end < data + len && UTF8_IS_CONT(*end)) {
            ++end;
        }
    }
    if (start == data && end == data + len) {
        return self_result(args[0], type, data, len);
    }
    return new_text(type, start, (size_t)(end - start));
}

static om_obj_t str_strip(size_t n_args, const om_obj_t *args) { return str_stripper(n_args, args, STRIP_BOTH); }
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);

static om_obj_t str_lstrip(size_t n_args, const om_obj_t *args) { return str_stripper(n_args, args, STRIP_LEFT); }
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);

static om_obj_t str_rstrip(size_t n_args, const om_obj_t *args) { return str_stripper(n_args, args, STRIP_RIGHT); }
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);

// center(width): spaces only; widths in bytes; the left side gets half the
// padding rounded down.
static om_obj_t str_center(om_obj_t self, om_obj_t width_in) {
    const om_obj_type_t *type = text_type(self);
    size_t len;
    const uint8_t *data = self_data(self, &len);
    om_int_t width = om_obj_get_int(width_in);
    if (width <= 0 || (size_t)width <= len) {
        return self_result(self, type, data, len);
    }
    size_t left = ((size_t)width - len) / 2;
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)width);
    std::memset(vstr.buf, ' ', (size_t)width);
    std::memcpy(vstr.buf + left, data, len);
    return om_obj_new_str_type_from_vstr(type, &vstr);
}
OM_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);

// replace(old, new[, count]) with an empty old: new goes before each
// character and after the last, count permitting.
static om_obj_t replace_empty(const om_obj_type_t *type, const uint8_t *data, size_t len, const uint8_t *rep,
                              size_t rep_len, om_int_t max) {
    size_t points = (is_str_type(type) ? utf8_charlen(data, len) : len) + 1;
    size_t count = max < 0 || (size_t)max > points ? points : (size_t)max;
    vstr_t vstr;
    vstr_init_len(&vstr, len + count * rep_len);
    uint8_t *out = reinterpret_cast<uint8_t *>(vstr.buf);
    const uint8_t *p = data, *end = data + len;
    for (size_t i = 0; i < count; ++i) {
        std::memcpy(out, rep, rep_len);
        out += rep_len;
        if (p < end) {
            const uint8_t *next = is_str_type(type) ? utf8_next_char(p) : p + 1;
            next = next > end ? end : next;
            std::memcpy(out, p, (size_t)(next - p));
            out += next - p;
            p = next;
        }
    }
    std::memcpy(out, p, (size_t)(end - p));
    return om_obj_new_str_type_from_vstr(type, &vstr);
}

// replace(old, new[, count]): occurrences left to right without overlap,
// counted, then copied. A zero count, an old longer than the text or one
// that does not occur gives the receiver.
static om_obj_t str_replace(size_t n_args, const om_obj_t *args) {
    const om_obj_type_t *type = text_type(args[0]);
    size_t len, old_len, rep_len;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *old = arg_data(type, args[1], &old_len);
    const uint8_t *rep = arg_data(type, args[2], &rep_len);
    om_int_t max = n_args > 3 ? om_obj_get_int(args[3]) : -1;
    const uint8_t *end = data + len;
    if (max == 0 || old_len > len) {
        return self_result(args[0], type, data, len);
    }
    if (old_len == 0) {
        return replace_empty(type, data, len, rep, rep_len, max);
    }
    size_t count = 0;
    for (const uint8_t *p = data; max < 0 || count < (size_t)max; ++count) {
        const uint8_t *hit = find_bytes(p, (size_t)(end - p), old, old_len, true);
        if (hit == nullptr) {
            break;
        }
        p = hit + old_len;
    }
    if (count == 0) {
        return self_result(args[0], type, data, len);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, len - count * old_len + count * rep_len);
    uint8_t *out = reinterpret_cast<uint8_t *>(vstr.buf);
    const uint8_t *p = data;
    for (size_t done = 0; done < count; ++done) {
        const uint8_t *hit = find_bytes(p, (size_t)(end - p), old, old_len, true);
        std::memcpy(out, p, (size_t)(hit - p));
        out += hit - p;
        std::memcpy(out, rep, rep_len);
        out += rep_len;
        p = hit + old_len;
    }
    std::memcpy(out, p, (size_t)(end - p));
    return om_obj_new_str_type_from_vstr(type, &vstr);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);

// ---- Case and classification ----------------------------------------------------------

static om_obj_t str_caseconv(om_obj_t self, uint8_t from) {
    const om_obj_type_t *type = text_type(self);
    size_t len;
    const uint8_t *data = self_data(self, &len);
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    // Only ASCII letters change: bytes of 0x80 and above are left alone, so
    // UTF-8 stays valid. from is 'a' for upper and 'A' for lower.
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = data[i];
        vstr.buf[i] = (char)((uint8_t)(c - from) < 26 ? c ^ 0x20 : c);
    }
    return om_obj_new_str_type_from_vstr(type, &vstr);
}

static om_obj_t str_lower(om_obj_t self) { return str_caseconv(self, 'A'); }
OM_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);

static om_obj_t str_upper(om_obj_t self) { return str_caseconv(self, 'a'); }
OM_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);

// True when the text is not empty and every byte passes f.
static om_obj_t str_all_bytes(om_obj_t self, bool (*f)(unichar)) {
    size_t len;
    const uint8_t *data = self_data(self, &len);
    if (len == 0) {
        return om_const_false;
    }
    for (size_t i = 0; i < len; ++i) {
        if (!f(data[i])) {
            return om_const_false;
        }
    }
    return om_const_true;
}

static om_obj_t str_isspace(om_obj_t self) { return str_all_bytes(self, unichar_isspace); }
OM_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);

static om_obj_t str_isalpha(om_obj_t self) { return str_all_bytes(self, unichar_isalpha); }
OM_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);

static om_obj_t str_isdigit(om_obj_t self) { return str_all_bytes(self, unichar_isdigit); }
OM_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);

// isupper/islower as Python has them: at least one letter, and no letter of
// the other case (digits and punctuation do not count).
static om_obj_t str_case_test(om_obj_t self, bool (*same)(unichar), bool (*other)(unichar)) {
    size_t len;
    const uint8_t *data = self_data(self, &len);
    bool any = false;
    for (size_t i = 0; i < len; ++i) {
        if (other(data[i])) {
            return om_const_false;
        }
        any = any || same(data[i]);
    }
    return om_obj_new_bool(any);
}

static om_obj_t str_isupper(om_obj_t self) { return str_case_test(self, unichar_isupper, unichar_islower); }
OM_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);

static om_obj_t str_islower(om_obj_t self) { return str_case_test(self, unichar_islower, unichar_isupper); }
OM_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);

// ---- Formatting -----------------------------------------------------------------------------

// format(*args, **kwargs); a str result is checked to be UTF-8 (a "c"
// conversion of an integer prints a single byte).
static om_obj_t str_format(size_t n_args, const om_obj_t *args, om_map_t *kw_args) {
    const om_obj_type_t *type = text_type(args[0]);
    size_t len;
    const char *data = reinterpret_cast<const char *>(self_data(args[0], &len));
    vstr_t vstr;
    vstr_init(&vstr, len + 16);
    int arg_i = 0;
    om_obj_str_format_helper(&vstr, data, data + len, &arg_i, n_args - 1, args + 1, kw_args);
    if (is_str_type(type)) {
        return om_obj_new_str_from_vstr(&vstr);
    }
    return om_obj_new_str_type_from_vstr(type, &vstr);
}
OM_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, str_format);

// ---- Encoding and hexadecimal text ------------------------------------------------------------

// encode([encoding[, errors]]): UTF-8 is the only encoding; the bytes share
// the str's data.
static om_obj_t str_encode(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    return om_obj_str_to_bytes_sharing(args[0]);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);

// decode([encoding[, errors]]): the bytes must be UTF-8 (UnicodeError
// without a message); a bytes receiver's data is shared, a bytearray's
// copied (it may change later).
static om_obj_t bytes_decode(size_t n_args, const om_obj_t *args) {
    (void)n_args;
    size_t len;
    const uint8_t *data = self_data(args[0], &len);
    if (!utf8_check(data, len)) {
        om_raise_type(&om_type_UnicodeError);
    }
    if (om_obj_is_str_or_bytes(args[0])) {
        return om_obj_new_str_sharing(data, len, om_obj_str_share_word(args[0]));
    }
    return om_obj_new_str_of_type(&om_type_str, data, len);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);

// hex([sep]): two lowercase digits per byte, the first character of sep
// (str or bytes) between bytes.
static om_obj_t bytes_hex(size_t n_args, const om_obj_t *args) {
    size_t len;
    const uint8_t *data = self_data(args[0], &len);
    const uint8_t *sep = nullptr;
    size_t sep_len = 0;
    if (n_args > 1) {
        sep = reinterpret_cast<const uint8_t *>(om_obj_str_get_data(args[1], &sep_len));
        if (sep_len > 0) {
            // A whole character, so that the result stays valid UTF-8.
            const uint8_t *next = utf8_next_char(sep);
            sep_len = next > sep + sep_len ? sep_len : (size_t)(next - sep);
        }
    }
    if (len == 0) {
        return om_obj_new_qstr(OM_QSTR_);
    }
    vstr_t vstr;
    vstr_init(&vstr, len * (2 + sep_len));
    for (size_t i = 0; i < len; ++i) {
        if (i > 0 && sep_len > 0) {
            vstr_add_strn(&vstr, reinterpret_cast<const char *>(sep), sep_len);
        }
        vstr_add_byte(&vstr, (uint8_t)"0123456789abcdef"[data[i] >> 4]);
        vstr_add_byte(&vstr, (uint8_t)"0123456789abcdef"[data[i] & 0xf]);
    }
    if (!utf8_check(reinterpret_cast<const uint8_t *>(vstr.buf), vstr.len)) {
        om_raise_type(&om_type_UnicodeError);   // a bytes separator that is not UTF-8
    }
    return om_obj_new_str_from_utf8_vstr(&vstr);
}
OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_hex_obj, 1, 2, bytes_hex);

// fromhex(text), a class method: pairs of hexadecimal digits, white space
// allowed between pairs. The result is of the class it is called on
// (bytes or bytearray).
static om_obj_t bytes_fromhex(om_obj_t cls, om_obj_t text) {
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(om_obj_str_get_data(text, &len));
    const uint8_t *end = data + len;
    vstr_t vstr;
    vstr_init(&vstr, len / 2 + 1);
    for (const uint8_t *p = data; p < end;) {
        if (unichar_isspace(*p)) {
            ++p;
            continue;
        }
        if (p + 1 >= end || !unichar_isxdigit(p[0]) || !unichar_isxdigit(p[1])) {
            om_raise_ValueError(OM_ERROR_TEXT("non-hex digit found"));
        }
        vstr_add_byte(&vstr, (uint8_t)(unichar_xdigit_value(p[0]) << 4 | unichar_xdigit_value(p[1])));
        p += 2;
    }
    const om_obj_type_t *type = om_obj_to_ptr<const om_obj_type_t>(cls);
    return om_obj_new_str_type_from_vstr(type == &bytearray_type_ref ? type : &om_type_bytes, &vstr);
}
static OM_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
OM_DEFINE_CONST_CLASSMETHOD_OBJ(bytes_fromhex_obj, &bytes_fromhex_fun_obj);

// ---- The locals dicts -------------------------------------------------------------------------

static const om_rom_map_elem_t str_locals_dict_table[] = {
    OM_STR_TEXT_METHODS_TABLE_ENTRIES,
    {OM_ROM_QSTR(OM_QSTR_encode), OM_ROM_PTR(&str_encode_obj)},
};
OM_DEFINE_CONST_DICT(om_str_locals_dict, str_locals_dict_table);

static const om_rom_map_elem_t bytes_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_hex), OM_ROM_PTR(&bytes_hex_obj)},
    {OM_ROM_QSTR(OM_QSTR_fromhex), OM_ROM_PTR(&bytes_fromhex_obj)},
    {OM_ROM_QSTR(OM_QSTR_decode), OM_ROM_PTR(&bytes_decode_obj)},
    OM_STR_TEXT_METHODS_TABLE_ENTRIES,
};
OM_DEFINE_CONST_DICT(om_bytes_locals_dict, bytes_locals_dict_table);
