// The allocation front end: the only heap interface the rest of the
// interpreter uses. Every allocation is zeroed; a request of 0 bytes gives
// null without raising. "without_collect" means the collector does not scan
// the contents (raw data only); any allocation may still run a collection.
#pragma once

#include <cstddef>

// m_malloc_helper flags.
#define M_MALLOC_RAISE_ERROR (2)
#define M_MALLOC_COLLECT (4)
#define M_MALLOC_WITH_FINALISER (8)

// Scanned; raises MemoryError on failure.
void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
// Scanned; null on failure.
void *m_malloc_maybe(size_t num_bytes);
// Not scanned; raises on failure.
void *m_malloc_without_collect(size_t num_bytes);
// Not scanned; null on failure.
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_malloc_helper(size_t num_bytes, unsigned int flags);
// Keeps the block's flags, moves if needed; raises on failure. 0 bytes frees
// and returns null.
void *m_realloc(void *ptr, size_t new_num_bytes);
// Null on failure, the old block then untouched.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);

// Tracked allocations stay alive without a Python reference until
// m_tracked_free: the nodes form a list headed by the state's m_tracked_head.
struct m_tracked_node_t {
    m_tracked_node_t *prev;
    m_tracked_node_t *next;
    unsigned char data[];
};
// nmemb x size zeroed bytes, scanned; null on failure or when the product
// overflows.
void *m_tracked_calloc(size_t nmemb, size_t size);
void m_tracked_free(void *ptr);

// ---- Growable byte buffers (py/vstr.cpp) ------------------------------------------

#include <cstdint>

struct om_print_t;

// alloc bytes at buf, len of them used. A fixed buffer belongs to the caller
// and never grows: a write that needs more raises RuntimeError.
struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
};

void vstr_init(vstr_t *vstr, size_t alloc);
// len + 1 bytes, len of them counted; len == SIZE_MAX raises MemoryError.
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
// Also sets print up to append to vstr.
void vstr_init_print(vstr_t *vstr, size_t alloc, om_print_t *print);
void vstr_clear(vstr_t *vstr);   // frees unless fixed
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
static inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
static inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
static inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
// Room for size more bytes: new alloc ((len + size + 16) & ~7) + 8. Size
// overflow raises MemoryError.
void vstr_ensure_extra(vstr_t *vstr, size_t size);
// Grows alloc by exactly size bytes.
void vstr_extend(vstr_t *vstr, size_t size);
// Reserves len bytes at the end and returns their place.
char *vstr_add_len(vstr_t *vstr, size_t len);
// Adds a NUL that len does not count and returns buf.
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, uint8_t v);
// A code point as 1 to 4 bytes of UTF-8 (above 0x10FFFF is an internal assertion).
void vstr_add_char(vstr_t *vstr, uint32_t chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
// Insert one byte at byte_pos (clamped to the end).
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);

// ---- UTF-8 and character classes (py/unicode.cpp) ------------------------------------

typedef uint32_t unichar;

// Decodes one sequence at s without validation.
unichar utf8_get_char(const uint8_t *s);
// Past the sequence at s (skips continuation bytes 0x80..0xBF).
const uint8_t *utf8_next_char(const uint8_t *s);
// The character index of byte position ptr in s.
size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr);
// Characters in len bytes (bytes that are not continuation bytes).
size_t utf8_charlen(const uint8_t *str, size_t len);
// True when the len bytes at p are well-formed UTF-8.
bool utf8_check(const uint8_t *p, size_t len);
static inline bool UTF8_IS_NONASCII(uint8_t ch) { return ch & 0x80; }
static inline bool UTF8_IS_CONT(uint8_t ch) { return (ch & 0xc0) == 0x80; }

// ASCII classification: false for every code point of 128 or more.
bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);   // letter, digit or "_"
bool unichar_isalnum(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
// The value of a hex digit (0..15); unchecked.
uint8_t unichar_xdigit_value(unichar c);

// ---- Internal assertions ---------------------------------------------------------

// An invariant that Python code cannot break (a bad qstr number, a store into
// a fixed map that a binding failed to check): checked in every build and
// fatal when false.
#define OM_ASSERT(cond)            \
    do {                           \
        if (!(cond)) {             \
            __builtin_trap();      \
        }                          \
    } while (0)
