// The formatting operators of the text types: `fmt % args` and str.format.
//
// Both append to a caller's vstr through a print sink and hand every number
// to the formatting primitives (om_print_om_int, om_print_float,
// om_print_strn), so padding, signs and grouping follow one set of rules.
// Errors are raised as soon as they are found; the caller's vstr is then
// simply dropped, so nothing half-formatted becomes visible.
#include "py/objstr.h"

#include "py/map.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// The glue between the print layer and a growing buffer. The data pointer must be a live vstr_t by
// the time anything is printed, because each call appends to it at once and keeps no state of its
// own.
static void vstr_sink(void *data, const char *str, size_t len) { vstr_add_strn(static_cast<vstr_t *>(data), str, len); }

// Small ints are held in the object word itself, so they are settled before the type is fetched.
// bool counts as an integer here, which lets True go through %c and the integer format codes. The
// type must match exactly.
static bool is_integer_obj(om_obj_t o) {
    if (om_obj_is_small_int(o)) {
        return true;
    }
    const om_obj_type_t *type = om_obj_get_type(o);
    return type == &om_type_int || type == &om_type_bool;
}

// The byte length of the first max_chars characters of UTF-8 text (all of
// it when max_chars < 0).
static size_t utf8_prefix_len(const char *data, size_t len, int max_chars) {
    if (max_chars < 0) {
        return len;
    }
    // Walks whole characters so that a cut never splits one: for "héllo" and max_chars 2 the steps
    // are 1 byte and 2 bytes, giving 3.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(data), *end = p + len;
    for (; max_chars > 0 && p < end; --max_chars) {
        p = utf8_next_char(p);
    }
    // A last character whose lead byte promises more bytes than remain would carry p beyond the
    // text, so the result is clamped to len.
    return (size_t)((p > end ? end : p) - reinterpret_cast<const uint8_t *>(data));
}

// A non-negative decimal number at *p (advanced past it).
static int parse_count(const char **p, const char *top) {
    int n = 0;
    while (*p < top && unichar_isdigit((uint8_t)**p)) {
        n = n * 10 + (**p - '0');
        // Tested after each digit, so n is at most 65535 before the next multiplication and the
        // int cannot overflow however long the digit string is.
        if (n > 0xffff) {
            om_raise_ValueError(OM_ERROR_TEXT("width or precision too big"));
        }
        ++*p;
    }
    return n;
}

// ---- fmt % args ----------------------------------------------------------------------------

[[noreturn]] static void raise_incomplete_format(void) { om_raise_ValueError(OM_ERROR_TEXT("incomplete format")); }

// The arguments of the operator: a tuple's items, or the one argument; a
// dict (exactly) is also the mapping for "%(key)" directives.
struct modulo_args_t {
    size_t n;
    om_obj_t *items;
    size_t next;
    om_obj_t mapping;
};

// Used for values and for "*" widths and precisions alike, so all of them come from one sequence
// in the order the directive reads them.
static om_obj_t next_modulo_arg(modulo_args_t *a) {
    if (a->next >= a->n) {
        om_raise_TypeError(OM_ERROR_TEXT("format string needs more arguments"));
    }
    return a->items[a->next++];
}

// One "%" directive whose conversion character is conv, with the argument
// already chosen.
static void modulo_convert(const om_print_t *print, char conv, om_obj_t arg, unsigned int flags, char fill,
                           int width, int prec, bool alt, bool is_bytes) {
    switch (conv) {
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            om_print_float(print, om_obj_get_float(arg), conv, flags, fill, width, prec);
            return;
        case 'x': case 'X':
            // base_char picks the letter case of the digits above 9; "#" adds the prefix through a
            // flag.
            om_print_om_int(print, arg, 16, conv == 'x' ? 'a' : 'A', flags | (alt ? PF_FLAG_SHOW_PREFIX : 0), fill,
                            width, prec);
            return;
        case 'o':
            om_print_om_int(print, arg, 8, 'a', flags | (alt ? PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER : 0),
                            fill, width, prec);
            return;
        case 'd': case 'i': case 'u':
            // Only the decimal conversions turn a float into an int object first; x and o hand the
            // argument on as it is.
            if (om_obj_is_float(arg)) {
                arg = om_obj_new_int_from_float(om_obj_float_value(arg));
            }
            om_print_om_int(print, arg, 10, 'a', flags, fill, width, prec);
            return;
        case 'c': {
            char ch;
            // The length is counted in bytes, so a str qualifies only when it is a single one-byte
            // character.
            if (om_obj_is_str(arg) && om_obj_str_get_len(arg) == 1) {
                size_t len;
                ch = om_obj_str_get_data_no_check(arg, &len)[0];
            } else if (is_integer_obj(arg)) {
                ch = (char)om_obj_get_int(arg);
            } else {
                om_raise_TypeError(OM_ERROR_TEXT("%%c requires an int or a char"));
            }
            // Pads with spaces whatever the fill is, so a "0" flag does not put zeros around a
            // character. The s and r conversions do the same.
            om_print_strn(print, &ch, 1, flags, ' ', width);
            return;
        }
        case 'r':
        case 's': {
            // The text is first printed into a buffer of its own, because its length has to be
            // known before it can be cut to the precision and padded to the width.
            vstr_t text;
            om_print_t text_print = {&text, vstr_sink};
            vstr_init(&text, 16);
            om_print_kind_t kind = conv == 'r' ? PRINT_REPR : PRINT_STR;
            // Within a bytes format, %s of a bytes object inserts the bytes themselves and not
            // their b'...' form; %r still gives the quoted form.
            if (is_bytes && conv == 's' && om_obj_is_obj(arg) && om_obj_get_type(arg) == &om_type_bytes) {
                kind = PRINT_RAW;
            }
            om_obj_print_helper(&text_print, arg, kind);
            // Precision counts bytes for a bytes format and characters for a str. The cut comes
            // before the padding: "%5.2s" % "hello" gives "he" behind three spaces.
            size_t len = is_bytes ? (prec >= 0 && (size_t)prec < text.len ? (size_t)prec : text.len)
                                  : utf8_prefix_len(text.buf, text.len, prec);
            om_print_strn(print, text.buf, len, flags, ' ', width);
            vstr_clear(&text);
            return;
        }
        default:
            break;
    }
    OM_ASSERT(false);
}

// Each directive is read in the order key, flags, width, precision, conversion. Every branch of
// the loop moves p on by itself, as the loop header has no step.
void om_obj_str_modulo_format(vstr_t *vstr, const char *fmt, size_t fmt_len, om_obj_t args_in, bool is_bytes) {
    om_print_t print = {vstr, vstr_sink};
    // By default the whole right operand is the single argument. items then points at this
    // function's own parameter, which lives as long as the loop does.
    modulo_args_t a = {1, &args_in, 0, OM_OBJ_NULL};
    if (om_obj_is_obj(args_in)) {
        const om_obj_type_t *type = om_obj_get_type(args_in);
        // Tuples are recognised by their iterator function, so other types that share it also
        // spread their items. The flag is tested first because the slot is read as a getiter only
        // when it is clear.
        if (OM_OBJ_TYPE_HAS_SLOT(type, iter) && (type->flags & OM_TYPE_FLAG_ITER_IS_STREAM) == 0 &&
            OM_OBJ_TYPE_ITER_SLOT(type).getiter == om_obj_tuple_getiter) {
            om_obj_tuple_get(args_in, &a.n, &a.items);
        } else if (type == &om_type_dict) {
            // n stays 1 here, so a plain "%s" can still print the dict as a whole.
            a.mapping = args_in;
        }
    }
    const char *top = fmt + fmt_len;
    for (const char *p = fmt; p < top;) {
        if (*p != '%') {
            const char *run = p;
            while (p < top && *p != '%') {
                ++p;
            }
            vstr_add_strn(vstr, run, (size_t)(p - run));
            continue;
        }
        if (++p >= top) {
            raise_incomplete_format();
        }
        // Only a directly following "%" is an escape, and it uses no argument. In "%5%" the second
        // "%" is reached as a conversion character and raises ValueError.
        if (*p == '%') {
            vstr_add_byte(vstr, '%');
            ++p;
            continue;
        }
        om_obj_t arg = OM_OBJ_NULL;
        if (*p == '(') {
            if (a.mapping == OM_OBJ_NULL) {
                om_raise_TypeError(OM_ERROR_TEXT("format requires a dict"));
            }
            const char *key = ++p;
            // The key runs to the first ")"; parentheses are not nested.
            while (p < top && *p != ')') {
                ++p;
            }
            if (p >= top) {
                om_raise_ValueError(OM_ERROR_TEXT("incomplete format key"));
            }
            // The key is interned, so each distinct key text used in a format becomes a qstr.
            om_obj_t key_obj = om_obj_new_str_via_qstr(key, (size_t)(p - key));
            om_map_elem_t *elem = om_map_lookup(om_obj_dict_get_map(a.mapping), key_obj, OM_MAP_LOOKUP);
            if (elem == nullptr) {
                om_raise_type_arg(&om_type_KeyError, key_obj);
            }
            // Taken from the mapping, so a.next does not move; the non-null arg later stops a
            // positional argument from being fetched.
            arg = elem->value;
            ++p;
        }
        unsigned int flags = 0;
        char fill = ' ';
        bool alt = false;
        // Flags may come in any order and may repeat. As "0" is consumed here, a width never
        // starts with it: "%05d" gives fill '0' and width 5.
        for (; p < top; ++p) {
            if (*p == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*p == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*p == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*p == '#') {
                alt = true;
            } else if (*p == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        if (flags & PF_FLAG_LEFT_ADJUST) {
            fill = ' ';   // left adjustment pads with spaces after the text
        }
        int width = 0;
        if (p < top && *p == '*') {
            width = (int)om_obj_get_int(next_modulo_arg(&a));
            ++p;
        } else {
            width = parse_count(&p, top);
        }
        // -1 means no precision was given. A bare "." gives 0, since parse_count then finds no
        // digits.
        int prec = -1;
        if (p < top && *p == '.') {
            ++p;
            if (p < top && *p == '*') {
                prec = (int)om_obj_get_int(next_modulo_arg(&a));
                ++p;
            } else {
                prec = parse_count(&p, top);
            }
        }
        if (p >= top) {
            raise_incomplete_format();
        }
        char conv = *p;
        // strchr also matches the terminating NUL of its list, so a NUL byte in the format has to
        // be excluded separately.
        if (std::strchr("eEfFgGxXodiucrs", conv) == nullptr || conv == '\0') {
            om_raise_msg_varg(&om_type_ValueError,
                              OM_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), conv,
                              (unsigned int)(uint8_t)conv, (int)(p - fmt));
        }
        ++p;
        // Fetched only after width and precision, so "%*.*f" % (8, 3, 2.5) takes 8 as the width, 3
        // as the precision and 2.5 as the value.
        if (arg == OM_OBJ_NULL) {
            arg = next_modulo_arg(&a);
        }
        modulo_convert(&print, conv, arg, flags, fill, width, prec, alt, is_bytes);
    }
    // Leftover arguments are an error: "abc" % 5 raises with next 0 and n 1, while "abc" % ()
    // passes with both 0. A dict is exempt, because lookups by key do not advance next.
    if (a.mapping == OM_OBJ_NULL && a.next != a.n) {
        om_raise_TypeError(OM_ERROR_TEXT("format string didn't convert all arguments"));
    }
}

// ---- str.format --------------------------------------------------------------------------

// A parsed format spec: [[fill] align] [sign] ["#"] ["0"] [width] ["," | "_"]
// ["." precision] [type]. fill and align are 0 when not given.
struct format_spec_t {
    char fill;
    char align;
    char sign;
    bool alt;
    bool zero;
    int width;
    char grouping;
    int prec;
    char type;
};

// The NUL test is needed because strchr would find the terminator of its list.
static bool is_align(char c) { return c != '\0' && std::strchr("<>=^", c) != nullptr; }

// Takes each part in its fixed order and raises if anything is left over. "*^+#010,.2f" gives fill
// '*', align '^', sign '+', alt, zero, width 10, grouping ',', prec 2 and type 'f'.
static format_spec_t parse_format_spec(const char *s, const char *top) {
    format_spec_t f = {0, 0, 0, false, false, -1, 0, -1, 0};
    // The two-character form is tried first, so that an alignment character can itself be the
    // fill: "<<5" means fill '<', align '<', width 5.
    if (top - s >= 2 && is_align(s[1])) {
        f.fill = s[0];
        f.align = s[1];
        s += 2;
    } else if (s < top && is_align(s[0])) {
        f.align = *s++;
    }
    if (s < top && (*s == '+' || *s == '-' || *s == ' ')) {
        f.sign = *s++;
    }
    if (s < top && *s == '#') {
        f.alt = true;
        ++s;
    }
    // The zero is taken apart from the width, so "05" gives zero and width 5, while "0" alone
    // leaves the width at -1.
    if (s < top && *s == '0') {
        f.zero = true;
        ++s;
    }
    if (s < top && unichar_isdigit((uint8_t)*s)) {
        f.width = parse_count(&s, top);
    }
    if (s < top && (*s == ',' || *s == '_')) {
        f.grouping = *s++;
    }
    if (s < top && *s == '.') {
        ++s;
        f.prec = parse_count(&s, top);
    }
    if (s < top && std::strchr("bcdeEfFgGnosxX%", *s) != nullptr && *s != '\0') {
        f.type = *s++;
    }
    // Catches parts that are out of order as well as unknown type letters.
    if (s < top) {
        om_raise_ValueError(OM_ERROR_TEXT("invalid format specifier"));
    }
    if (f.sign != 0 && f.type == 's') {
        om_raise_ValueError(OM_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (f.sign != 0 && f.type == 'c') {
        om_raise_ValueError(OM_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
    }
    return f;
}

// The print flags of the spec's sign, alignment and grouping; numbers align
// right unless told otherwise, text left.
static unsigned int spec_flags(const format_spec_t *f, bool is_number) {
    unsigned int flags = 0;
    if (f->sign == '+') {
        flags |= PF_FLAG_SHOW_SIGN;
    } else if (f->sign == ' ') {
        flags |= PF_FLAG_SPACE_SIGN;
    }
    // Right alignment has no flag of its own; it is what results when none of the three alignment
    // flags is set.
    char align = f->align != 0 ? f->align : (is_number ? '>' : '<');
    if (align == '<') {
        flags |= PF_FLAG_LEFT_ADJUST;
    } else if (align == '^') {
        flags |= PF_FLAG_CENTER_ADJUST;
    } else if (align == '=') {
        flags |= PF_FLAG_PAD_AFTER_SIGN;
    }
    if (f->grouping != 0) {
        // The separator character itself is stored in the upper flag bits, so the printer can read
        // back ',' or '_'.
        flags |= (unsigned int)(uint8_t)f->grouping << PF_FLAG_SEP_POS;
    }
    return flags;
}

[[noreturn]] static void raise_unknown_code(char type, om_obj_t arg) {
    om_raise_msg_varg(&om_type_ValueError, OM_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                      (qstr)om_obj_get_type_qstr(arg));
}

// Serves floats and also ints with a float type code; is_int tells them apart. A precision of -1
// is passed on as "not given".
static void format_float(const om_print_t *print, om_float_t value, format_spec_t *f, char fill, bool is_int) {
    unsigned int flags = spec_flags(f, true);
    char type = f->type;
    if (type == 0 && !is_int) {
        flags |= PF_FLAG_ALWAYS_DECIMAL;   // as str() prints a float: 2.0, not 2
        type = 'g';
    } else if (type == 0 || type == 'n') {
        type = 'g';
    } else if (type == '%') {
        // Scaled before printing, with the percent sign added by flag: 0.25 with ".0%" becomes 25
        // with type 'f' and precision 0, shown as 25%.
        value *= 100;
        type = 'f';
        flags |= PF_FLAG_ADD_PERCENT;
    }
    om_print_float(print, value, type, flags, fill, f->width, f->prec);
}

static void format_int(const om_print_t *print, om_obj_t arg, format_spec_t *f, char fill) {
    unsigned int base;
    int base_char = 'a';
    unsigned int flags = spec_flags(f, true);
    switch (f->type) {
        case 0: case 'd': case 'n':
            base = 10;
            break;
        case 'X':
            base_char = 'A';
            [[fallthrough]];
        case 'x':
            base = 16;
            break;
        case 'b':
            base = 2;
            break;
        case 'o':
            base = 8;
            flags |= PF_FLAG_SHOW_OCTAL_LETTER;
            break;
        case 'c': {
            // One byte, the low 8 bits, aligned as a number.
            char ch = (char)(om_obj_get_int(arg) & 0xff);
            om_print_strn(print, &ch, 1, flags & ~(unsigned int)PF_FLAG_PAD_AFTER_SIGN, fill, f->width);
            return;
        }
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
            // The spec is handed on whole, so precision applies to an int printed this way.
            format_float(print, om_obj_get_float(arg), f, fill, true);
            return;
        default:
            raise_unknown_code(f->type, arg);
    }
    if (f->alt) {
        flags |= PF_FLAG_SHOW_PREFIX;
    }
    // Precision is passed as 0: the spec's own precision has no effect on the integer codes.
    om_print_om_int(print, arg, base, base_char, flags, fill, f->width, 0);
}

// Reached by everything that is neither an integer nor a float. Other objects raise TypeError with
// a non-empty spec unless "!r" or "!s" has made them a str first.
static void format_text(const om_print_t *print, om_obj_t arg, format_spec_t *f, char fill) {
    if (f->align == '=') {
        om_raise_ValueError(OM_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (f->type != 0 && f->type != 's') {
        raise_unknown_code(f->type, arg);
    }
    if (!om_obj_is_str(arg)) {
        om_raise_TypeError(OM_ERROR_TEXT("format argument must be a str"));
    }
    size_t len;
    const char *data = om_obj_str_get_data_no_check(arg, &len);
    // Precision limits the number of characters and is applied before padding, as for %s.
    om_print_strn(print, data, utf8_prefix_len(data, len, f->prec), spec_flags(f, false), fill, f->width);
}

// Formats arg by the spec text [spec, spec_top).
static void format_with_spec(const om_print_t *print, om_obj_t arg, const char *spec, const char *spec_top) {
    format_spec_t f = parse_format_spec(spec, spec_top);
    bool is_number = is_integer_obj(arg) || om_obj_is_float(arg);
    char fill = f.fill != 0 ? f.fill : ' ';
    // A leading zero is shorthand for fill '0' with '=' alignment, but an explicit fill or
    // alignment wins. Text gets only the fill, not '=', which format_text would reject: "ab" with
    // "05" becomes "ab000".
    if (f.zero) {
        if (f.fill == 0) {
            fill = '0';
        }
        if (f.align == 0 && is_number) {
            f.align = '=';
        }
    }
    if (is_integer_obj(arg)) {
        format_int(print, arg, &f, fill);
    } else if (om_obj_is_float(arg)) {
        // Integer and text codes such as 'd', 'x' or 's' are refused for a float, whereas an int
        // accepts the float codes.
        if (f.type != 0 && std::strchr("eEfFgGn%", f.type) == nullptr) {
            raise_unknown_code(f.type, arg);
        }
        format_float(print, om_obj_float_value(arg), &f, fill, false);
    } else {
        format_text(print, arg, &f, fill);
    }
}

// The argument a field name [name, name_top) selects.
static om_obj_t format_field_arg(const char *name, const char *name_top, int *arg_i, size_t n_args,
                                 const om_obj_t *args, om_map_t *kwargs) {
    const char *key_top = name;
    while (key_top < name_top && *key_top != '.' && *key_top != '[') {
        ++key_top;
    }
    om_obj_t arg;
    if (key_top == name) {
        if (key_top < name_top) {
            om_raise_NotImplementedError(OM_ERROR_TEXT("attributes not supported"));
        }
        if (*arg_i < 0) {
            om_raise_ValueError(
                OM_ERROR_TEXT("can't switch from manual field numbering to automatic field numbering"));
        }
        // Advanced in the caller's counter, so nested specs and later fields carry on from here.
        size_t index = (size_t)(*arg_i)++;
        if (index >= n_args) {
            om_raise_IndexError(OM_ERROR_TEXT("tuple index out of range"));
        }
        return args[index];
    }
    if (unichar_isdigit((uint8_t)*name)) {
        // "{} {0}" fails here because the first field left the counter at 1; "{0} {}" fails in the
        // automatic branch above because it is then -1.
        if (*arg_i > 0) {
            om_raise_ValueError(
                OM_ERROR_TEXT("can't switch from automatic field numbering to manual field numbering"));
        }
        *arg_i = -1;
        const char *p = name;
        int index = parse_count(&p, key_top);
        // A name that starts with a digit must be all digits up to key_top, so "{0x}" is rejected
        // and not looked up as a keyword.
        if (p != key_top) {
            om_raise_ValueError(OM_ERROR_TEXT("invalid format specifier"));
        }
        if ((size_t)index >= n_args) {
            om_raise_IndexError(OM_ERROR_TEXT("tuple index out of range"));
        }
        arg = args[index];
    } else {
        om_obj_t key = om_obj_new_str_via_qstr(name, (size_t)(key_top - name));
        om_map_elem_t *elem = kwargs != nullptr ? om_map_lookup(kwargs, key, OM_MAP_LOOKUP) : nullptr;
        if (elem == nullptr) {
            om_raise_type_arg(&om_type_KeyError, key);
        }
        arg = elem->value;
    }
    // Checked after the selection, so "{0.x}" without arguments raises IndexError and not
    // NotImplementedError.
    if (key_top < name_top) {
        om_raise_NotImplementedError(OM_ERROR_TEXT("attributes not supported"));
    }
    return arg;
}

// arg printed in str (or, for "!r", repr) kind as a str object.
static om_obj_t convert_to_str(om_obj_t arg, char conversion) {
    vstr_t text;
    om_print_t text_print = {&text, vstr_sink};
    vstr_init(&text, 16);
    om_obj_print_helper(&text_print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
    // The new string takes over the buffer, so text must not be cleared here.
    return om_obj_new_str_from_vstr(&text);
}

void om_obj_str_format_helper(vstr_t *vstr, const char *str, const char *top, int *arg_i, size_t n_args,
                              const om_obj_t *args, om_map_t *kwargs) {
    om_print_t print = {vstr, vstr_sink};
    for (const char *p = str; p < top;) {
        // A "}" seen by this loop is never the end of a field, as the field code below consumes
        // its own; it must therefore be doubled.
        if (*p == '}') {
            if (++p < top && *p == '}') {
                vstr_add_byte(vstr, '}');
                ++p;
                continue;
            }
            om_raise_ValueError(OM_ERROR_TEXT("single '}' encountered in format string"));
        }
        if (*p != '{') {
            const char *run = p;
            while (p < top && *p != '{' && *p != '}') {
                ++p;
            }
            vstr_add_strn(vstr, run, (size_t)(p - run));
            continue;
        }
        // A lone "{" at the very end passes this test with p at top, yields an empty name and is
        // reported as unmatched below.
        if (++p < top && *p == '{') {
            vstr_add_byte(vstr, '{');
            ++p;
            continue;
        }
        // "{" field-name ["!" conversion] [":" spec] "}"
        const char *name = p;
        while (p < top && *p != '!' && *p != ':' && *p != '}') {
            ++p;
        }
        const char *name_top = p;
        char conversion = 0;
        if (p < top && *p == '!') {
            if (++p >= top) {
                om_raise_ValueError(OM_ERROR_TEXT("end of format while looking for conversion specifier"));
            }
            conversion = *p++;
            if (conversion != 'r' && conversion != 's') {
                om_raise_ValueError(OM_ERROR_TEXT("bad conversion specifier"));
            }
            if (p < top && *p != ':' && *p != '}') {
                om_raise_ValueError(OM_ERROR_TEXT("expected ':' after conversion specifier"));
            }
        }
        const char *spec = nullptr, *spec_top = nullptr;
        bool nested = false;
        if (p < top && *p == ':') {
            spec = ++p;
            // Depth counting finds the "}" that belongs to this field: in "{:>{}}" the inner pair
            // raises depth to 1 and back to 0, and the next "}" ends the spec.
            for (int depth = 0; p < top && (*p != '}' || depth > 0); ++p) {
                if (*p == '{') {
                    ++depth;
                    nested = true;
                } else if (*p == '}') {
                    --depth;
                }
            }
            spec_top = p;
        }
        if (p >= top) {
            om_raise_ValueError(OM_ERROR_TEXT("unmatched '{' in format"));
        }
        ++p;   // the closing "}"
        // The field's own argument is selected before its nested spec is expanded.
        // "{:>{}}".format("ab", 5) thus takes "ab" as item 0 and 5 as item 1, and the spec becomes
        // ">5".
        om_obj_t arg = format_field_arg(name, name_top, arg_i, n_args, args, kwargs);
        vstr_t spec_vstr;
        spec_vstr.buf = nullptr;
        if (nested) {
            // Fields inside the spec are expanded first, sharing the numbering.
            om_cstack_check();
            vstr_init(&spec_vstr, (size_t)(spec_top - spec) + 16);
            om_obj_str_format_helper(&spec_vstr, spec, spec_top, arg_i, n_args, args, kwargs);
            // spec now points into spec_vstr, so that buffer may be released only after
            // format_with_spec has returned.
            spec = spec_vstr.buf;
            spec_top = spec_vstr.buf + spec_vstr.len;
        }
        // The pointers are equal both without a colon (both null) and for an empty spec. Any
        // object can then be printed directly, without the type rules of format_with_spec.
        if (conversion != 0 || spec == spec_top) {
            if (spec == spec_top) {
                om_obj_print_helper(&print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
                continue;
            }
            // From here the value is a str and follows the text rules: "{!r:>6}" of 7 pads the
            // text "7" with five spaces, and "{!s:d}" raises ValueError.
            arg = convert_to_str(arg, conversion);
        }
        format_with_spec(&print, arg, spec, spec_top);
        if (nested) {
            vstr_clear(&spec_vstr);
        }
    }
}
