// The message decoder: every record of the firmware's catalogue and of the
// test catalogue decodes to exactly its source text; the compile-time lookup
// finds every text; a hand-assembled code checks the bit-level format
// independently of the generator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/qstr.h"
#include "py/runtime.h"
#include "py/translate.h"
#include "test_messages.generated.h"

namespace {

std::string decoded(const om_message_tables_t *tables, const compressed_string *record) {
    std::vector<char> buf(decompress_length(record) + 16, '\x7f');
    decompress_with_tables(tables, record, buf.data());
    // The decoder writes exactly the stored length and its NUL, nothing past it.
    size_t n = decompress_length(record);
    EXPECT_EQ(buf[n - 1], '\0');
    EXPECT_EQ(buf[n], '\x7f');
    return std::string(buf.data(), n - 1);
}

void expect_catalogue_decodes(const om_message_tables_t *tables, const om_message_entry_t *catalogue, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const om_message_entry_t &e = catalogue[i];
        SCOPED_TRACE(std::string(e.text, e.len));
        EXPECT_EQ(decompress_length(e.record), e.len + 1u);
        EXPECT_EQ(decoded(tables, e.record), std::string(e.text, e.len));
    }
}

TEST(Messages, FirmwareCatalogueDecodesToItsTexts) {
    ASSERT_GT(om_message_catalogue_len, 0u);
    expect_catalogue_decodes(&om_message_tables, om_message_catalogue, om_message_catalogue_len);
    // decompress uses the firmware's tables.
    for (size_t i = 0; i < om_message_catalogue_len; i++) {
        const om_message_entry_t &e = om_message_catalogue[i];
        std::vector<char> buf(decompress_length(e.record));
        EXPECT_STREQ(decompress(e.record, buf.data()), std::string(e.text, e.len).c_str());
    }
}

TEST(Messages, TestCatalogueDecodesToItsTexts) {
    expect_catalogue_decodes(&om_test_message_tables, om_test_message_catalogue, om_test_message_catalogue_len);
}

// The test catalogue exists to reach these encodings: each must really occur.
TEST(Messages, TestCatalogueReachesEveryEncoding) {
    unsigned seen = 0;
    bool empty = false;
    for (size_t i = 0; i < om_test_message_catalogue_len; i++) {
        const om_message_entry_t &e = om_test_message_catalogue[i];
        seen |= e.features;
        if (e.len == 0) {
            empty = true;
            EXPECT_EQ(e.record[0].byte, 0);
            EXPECT_EQ(decompress_length(e.record), 1u);
        }
    }
    EXPECT_TRUE(empty);
    EXPECT_NE(seen & OM_MESSAGE_USES_QSTR, 0u);
    EXPECT_NE(seen & OM_MESSAGE_USES_NESTED_WORD, 0u);
    EXPECT_NE(seen & OM_MESSAGE_USES_LATIN1, 0u);
    // No one-bit codes: the decoder's first count entry is never read.
    EXPECT_EQ(om_test_message_tables.lengths[0], 0);
    EXPECT_EQ(om_message_tables.lengths[0], 0);
}

TEST(Messages, SpecificTextsOfTheTestCatalogue) {
    struct {
        const char *text;
        size_t len;
    } cases[] = {
        {"Gr\xc3\xb6\xc3\x9f" "e \xc3\xbc" "ber dem Maximum", 25},
        {"d\xc3\xa9j\xc3\xa0 vu: \xc3\x95 bis \xc3\xbf", 20},
        {"unsupported: NotImplementedError from __floordiv__", 50},
        {"tab\there, quote \"q\", backslash \\, octal A0, hex B", 49},
        {"", 0},
    };
    for (const auto &c : cases) {
        size_t i = om_message_find(om_test_message_catalogue, om_test_message_catalogue_len, c.text, c.len);
        ASSERT_LT(i, om_test_message_catalogue_len) << c.text;
        EXPECT_EQ(decoded(&om_test_message_tables, om_test_message_catalogue[i].record), std::string(c.text, c.len));
    }
}

// The lookup behind OM_ERROR_TEXT finds every catalogued text, at compile time.
consteval bool lookup_finds_every_entry(const om_message_entry_t *catalogue, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (om_message_find(catalogue, n, catalogue[i].text, catalogue[i].len) != i) {
            return false;
        }
    }
    return true;
}
static_assert(lookup_finds_every_entry(om_test_message_catalogue, om_test_message_catalogue_len));
static_assert(lookup_finds_every_entry(om_message_catalogue, om_message_catalogue_len));
// A prefix, an extension and a text that sorts between entries are absent.
consteval bool absent(const char *text, size_t len) {
    return om_message_find(om_test_message_catalogue, om_test_message_catalogue_len, text, len) ==
           om_test_message_catalogue_len;
}
static_assert(absent("the valu", 8) && absent("values differ!", 14) && absent("the value ", 10));
static_assert(!absent("the value", 9));

TEST(Messages, MacroResolvesToTheCatalogueRecord) {
    // A firmware message (py/malloc.cpp) through the macro itself.
    om_rom_error_text_t m = OM_ERROR_TEXT("memory allocation failed, heap is locked");
    size_t i = om_message_find(om_message_catalogue, om_message_catalogue_len,
                               "memory allocation failed, heap is locked", 40);
    ASSERT_LT(i, om_message_catalogue_len);
    EXPECT_EQ(m, om_message_catalogue[i].record);
    char text[OM_MESSAGE_BUF_SIZE];
    EXPECT_STREQ(decompress(m, text), "memory allocation failed, heap is locked");
}

// A code assembled by hand, in the format the decoder reads:
//   'a' 00, 'b' 01 (two bits); 'c' 100, word 128 101, qstr 110 (three bits);
//   U+00E9 1110, word 129 1111 (four bits).
// lengths[i] counts the codes of i + 1 bits. Word 128 is "ab"; word 129 is
// word 128 followed by 'c', so it nests.
struct bits_t {
    std::vector<compressed_string> bytes;
    size_t n = 0;
    void put(const std::string &s) {
        for (char c : s) {
            if (c == ' ') {
                continue;
            }
            if (n % 8 == 0) {
                bytes.push_back({0});
            }
            if (c == '1') {
                bytes.back().byte |= (uint8_t)(0x80 >> (n % 8));
            }
            n++;
        }
    }
    void put_number(unsigned v, unsigned width) {
        for (unsigned i = width; i-- > 0;) {
            put((v >> i) & 1 ? "1" : "0");
        }
    }
};

TEST(Messages, HandAssembledCodeDecodes) {
    static const uint8_t lengths[] = {0, 2, 3, 2};
    static const uint8_t values[] = {'a', 'b', 'c', 128, 1, 0xE9, 129};
    static const uint8_t wlencount[] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0};   // two words of two symbols
    static const uint8_t words[] = {'a', 'b', 128, 'c'};   // "ab", then {word 128, 'c'}
    const om_message_tables_t tables = {lengths, sizeof(lengths), values, wlencount, words};

    const std::string name = qstr_str(OM_QSTR_NoneType);
    const std::string expect = std::string("a") + "ab" + "\xc3\xa9" + name + "abc" + "b";
    bits_t b;
    b.bytes.push_back({(uint8_t)expect.size()});
    b.n = 8;
    b.put("00 101 1110 110");
    b.put_number(OM_QSTR_NoneType, 11);
    b.put("1111 01");
    EXPECT_EQ(decoded(&tables, b.bytes.data()), expect);

    // The stated length ends the text even in the middle of a word.
    b.bytes[0].byte = 4;   // "a", "ab", first byte of U+00E9
    EXPECT_EQ(decoded(&tables, b.bytes.data()), std::string("aab\xc3"));
}

}  // namespace
