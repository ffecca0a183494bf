// Compressed messages: every human-readable message of the firmware is
// written as OM_ERROR_TEXT("literal") and stored as a compressed record
// (compressed_string.h) built by tools/gen_messages.py. The macro resolves at
// compile time to the literal's record; a literal that is not in the
// generated catalogue is a compile error. At run time messages are only
// decoded, never built.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/compressed_string.h"
#include "genhdr/messages.generated.h"

// Bytes decompress needs: the decoded length plus the terminating NUL.
static inline size_t decompress_length(const compressed_string *message) { return (size_t)message[0].byte + 1; }
// A buffer of this size holds any message (texts are at most 255 bytes).
#define OM_MESSAGE_BUF_SIZE (256)

// Writes the NUL-terminated text of message into buffer, which holds
// decompress_length(message) bytes, and returns buffer. Never allocates.
char *decompress(const compressed_string *message, char *buffer);

// The same for a message of another catalogue (tests).
char *decompress_with_tables(const om_message_tables_t *tables, const compressed_string *message, char *buffer);

// Called only when a literal is missing from the catalogue; being neither
// constexpr nor defined, it turns that case into a compile error.
void om_message_not_in_catalogue_run_gen_messages(void);

// The index of text[0..len) in a sorted catalogue, or n_entries when it is
// absent: a bisection comparing bytes as unsigned values (the generator's
// sort order). An index, not the record's address: records are inline
// variables, whose addresses a compiler may refuse to compare at compile time.
constexpr size_t om_message_find(const om_message_entry_t *catalogue, size_t n_entries, const char *text,
                                 size_t len) {
    size_t low = 0;
    size_t high = n_entries;
    while (low < high) {
        size_t mid = (low + high) / 2;
        const om_message_entry_t &e = catalogue[mid];
        int cmp = 0;
        size_t common = e.len < len ? e.len : len;
        for (size_t i = 0; i < common && cmp == 0; i++) {
            cmp = (int)(unsigned char)e.text[i] - (int)(unsigned char)text[i];
        }
        if (cmp == 0) {
            cmp = (int)e.len - (int)len;
        }
        if (cmp == 0) {
            return mid;
        }
        if (cmp < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return n_entries;
}

// The record of a literal of the firmware's catalogue (OM_ERROR_TEXT).
template <size_t N>
consteval const compressed_string *om_message_lookup(const char (&text)[N]) {
    size_t i = om_message_find(om_message_catalogue, om_message_catalogue_len, text, N - 1);
    if (i == om_message_catalogue_len) {
        om_message_not_in_catalogue_run_gen_messages();
    }
    return om_message_catalogue[i].record;
}
