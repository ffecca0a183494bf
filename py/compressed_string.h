// The records of compressed messages and of their decoding tables, shared by
// the generated message headers (tools/gen_messages.py) and the decoder.
#pragma once

#include <cstddef>
#include <cstdint>

// One byte of a compressed message record. A message is handled as a pointer
// to element 0 of its record: element 0 holds the length of the decoded text
// in bytes (at most 255), the elements after it the bit stream, most
// significant bit of each byte first. Records are constant data in flash.
struct compressed_string {
    uint8_t byte;
};

// The decoding tables of one message catalogue.
//   lengths[i]: number of Huffman codes of length i + 1 (lengths[0] is 0: no
//               code is shorter than two bits); lengths_len entries.
//   values:     the symbols in canonical code order.
//   wlencount:  number of dictionary words of 2, 3, ... 11 symbols.
//   words:      the words' symbols, grouped by word length in that order.
struct om_message_tables_t {
    const uint8_t *lengths;
    uint8_t lengths_len;
    const uint8_t *values;
    const uint8_t *wlencount;
    const uint8_t *words;
};

// Which encodings a catalogued message uses (for tests that must reach them).
enum {
    OM_MESSAGE_USES_QSTR = 1,
    OM_MESSAGE_USES_NESTED_WORD = 2,
    OM_MESSAGE_USES_LATIN1 = 4,
};

// One catalogue entry: the source text and its record. The catalogue is only
// read at compile time (and by tests), so the texts stay out of the firmware.
struct om_message_entry_t {
    const char *text;
    uint16_t len;
    const compressed_string *record;
    uint8_t features;
};
