// Decoding of compressed messages.
//
// A record is byte 0 (the decoded length) followed by a bit stream read most
// significant bit first. The stream is a sequence of canonical Huffman codes;
// each decodes to a symbol:
//   1         an interned string follows as an 11-bit qstr number;
//   128..212  dictionary word number symbol - 128, itself a sequence of
//             symbols (words may contain other words);
//   other     a code point: one byte below 128, two-byte UTF-8 above 212.
// The generator guarantees that every record decodes to exactly its stored
// length, that words nest at most a few levels deep and never in a cycle.
// The decoder still never writes past the length it was given, so a broken
// table can only shorten a text.
#include "py/translate.h"

#include "py/qstr.h"
#include "py/runtime.h"

namespace {

constexpr uint8_t QSTR_REF = 1;
constexpr unsigned QSTR_BITS = 11;
constexpr uint8_t WORD_FIRST = 128;
constexpr uint8_t WORD_LAST = 212;
constexpr unsigned WORD_MIN_LEN = 2;
constexpr unsigned WORD_LEN_GROUPS = 10;   // words of 2..11 symbols
constexpr unsigned MAX_WORD_DEPTH = 16;    // well above what the generator makes

struct decoder_t {
    const om_message_tables_t *tables;
    const compressed_string *stream;   // element 1 of the record
    size_t bit;                        // next bit to read
    char *out;
    size_t len;                        // bytes produced
    size_t cap;                        // the decoded length
};

unsigned next_bit(decoder_t *d) {
    unsigned b = (d->stream[d->bit >> 3].byte >> (7 - (d->bit & 7))) & 1;
    d->bit++;
    return b;
}

void put(decoder_t *d, uint8_t c) {
    if (d->len < d->cap) {
        d->out[d->len++] = (char)c;
    }
}

void emit_symbol(decoder_t *d, uint8_t s, unsigned depth) {
    if (s < WORD_FIRST || s > WORD_LAST) {
        if (s < 0x80) {
            put(d, s);
        } else {
            put(d, (uint8_t)(0xC0 | (s >> 6)));
            put(d, (uint8_t)(0x80 | (s & 0x3F)));
        }
        return;
    }
    if (depth >= MAX_WORD_DEPTH) {
        return;
    }
    unsigned n = s - WORD_FIRST;
    const uint8_t *word = d->tables->words;
    for (unsigned i = 0; i < WORD_LEN_GROUPS; i++) {
        unsigned len = WORD_MIN_LEN + i;
        unsigned count = d->tables->wlencount[i];
        if (n < count) {
            word += n * len;
            for (unsigned k = 0; k < len; k++) {
                emit_symbol(d, word[k], depth + 1);
            }
            return;
        }
        n -= count;
        word += count * len;
    }
}

// One canonical Huffman symbol. lengths[n] counts the codes one bit longer
// than n, so after n bits the codes of exactly n bits are those below limit.
// Returns false for a bit pattern that is no code (a broken table).
bool read_symbol(decoder_t *d, uint8_t *symbol) {
    const om_message_tables_t *t = d->tables;
    unsigned code = 0;
    unsigned limit = 0;
    unsigned base = 0;
    for (unsigned n = 1;; n++) {
        code = 2 * code + next_bit(d);
        if (code < limit) {
            break;
        }
        if (n >= t->lengths_len) {
            return false;
        }
        limit = 2 * limit + t->lengths[n];
        base += t->lengths[n];
    }
    *symbol = t->values[base + code - limit];
    return true;
}

}  // namespace

char *decompress_with_tables(const om_message_tables_t *tables, const compressed_string *message, char *buffer) {
    decoder_t d = {tables, message + 1, 0, buffer, 0, message[0].byte};
    while (d.len < d.cap) {
        uint8_t s;
        if (!read_symbol(&d, &s)) {
            break;
        }
        if (s == QSTR_REF) {
            qstr q = 0;
            for (unsigned i = 0; i < QSTR_BITS; i++) {
                q = 2 * q + next_bit(&d);
            }
            for (const char *p = qstr_str(q); *p != '\0'; p++) {
                put(&d, (uint8_t)*p);
            }
        } else {
            emit_symbol(&d, s, 0);
        }
    }
    buffer[d.len] = '\0';
    return buffer;
}

char *decompress(const compressed_string *message, char *buffer) {
    return decompress_with_tables(&om_message_tables, message, buffer);
}
