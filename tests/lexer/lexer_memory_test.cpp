// Ownership of the reader on every way out, MemoryError at every
// allocation, and termination on arbitrary input.
#include <cstdint>

#include "py/misc.h"
#include "tests/lexer/lexer_support.h"

namespace {

using lextest::LexerTest;

// Uses every buffer that grows: a deep indentation stack, a long token, a
// multi-part f-string and adjacent literals.
std::string sweep_source() {
    std::string src;
    for (int i = 0; i < 12; i++) {
        src += std::string(i, ' ') + "if a:\n";
    }
    src += std::string(12, ' ') + "x = f'{y!r:>{w}}' '{' + b'\\x00' \"" + std::string(100, 'q') + "\"\n";
    src += "z = 1_0.5j\n";
    return src;
}

struct sweep_result_t {
    const om_obj_type_t *raised;
    std::string tokens;
};

// Lexes src over a counting reader with the nth allocation failing.
sweep_result_t lex_with_fault(const std::string &src, size_t nth, lextest::counting_reader_t &counter) {
    std::vector<lextest::token_t> toks;
    toks.reserve(2000);   // no reallocation inside the protected region
    om_reader_new_mem(&counter.inner, reinterpret_cast<const uint8_t *>(src.data()), src.size(), 0);
    om_lexer_t *volatile lex = nullptr;
    const om_obj_type_t *volatile raised = nullptr;
    nlr_buf_t nlr;
    gc_fault_set(nth, false);
    if (nlr_push(&nlr) == 0) {
        lex = om_lexer_new(OM_QSTR__lt_string_gt_, counter.reader());
        for (;;) {
            toks.push_back(lextest::token_t{lex->tok_kind, lex->tok_line, lex->tok_column,
                                            std::string(lex->vstr.buf, lex->vstr.len)});
            if (lex->tok_kind == OM_TOKEN_END) {
                break;
            }
            om_lexer_to_next(lex);
        }
        nlr_pop();
    } else {
        raised = om_obj_get_type(nlr.ret_val);
    }
    gc_fault_set(0, false);
    // As the parser does: the lexer it holds is freed on every way out.
    om_lexer_free(lex);
    return sweep_result_t{raised, lextest::listing(toks, true)};
}

TEST_F(LexerTest, MemoryErrorAtEveryAllocationClosesTheReaderOnce) {
    const std::string src = sweep_source();
    lextest::counting_reader_t clean;
    sweep_result_t want = lex_with_fault(src, 0, clean);
    ASSERT_EQ(want.raised, nullptr);
    ASSERT_EQ(clean.closes, 1u);
    size_t failures = 0;
    for (size_t nth = 1; nth < 10000; nth++) {
        lextest::counting_reader_t counter;
        sweep_result_t got = lex_with_fault(src, nth, counter);
        EXPECT_EQ(counter.closes, 1u) << "allocation " << nth;
        if (got.raised == nullptr) {
            // No allocation left to fail: the result is the clean one.
            EXPECT_EQ(got.tokens, want.tokens);
            break;
        }
        failures += 1;
        EXPECT_EQ(got.raised, &om_type_MemoryError) << "allocation " << nth;
        EXPECT_EQ(gc_verify(), nullptr);
    }
    // The lexer, its indentation stack and two text buffers, and growth of
    // the stack and of the token text.
    EXPECT_GE(failures, 6u) << "the sweep reached the growth paths";
}

TEST_F(LexerTest, FailedStartClosesTheReader) {
    // The first token raises NotImplementedError inside om_lexer_new.
    const std::string src = "'\\N{DASH}'\n";
    lextest::counting_reader_t counter;
    om_reader_new_mem(&counter.inner, reinterpret_cast<const uint8_t *>(src.data()), src.size(), 0);
    om_lexer_t *volatile lex = nullptr;
    const om_obj_type_t *raised = objtest::raises([&] { lex = om_lexer_new(OM_QSTR__lt_string_gt_, counter.reader()); });
    EXPECT_EQ(raised, &om_type_NotImplementedError);
    EXPECT_EQ(lex, nullptr);
    EXPECT_EQ(counter.closes, 1u);
}

size_t heap_used() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

TEST_F(LexerTest, OwnedBufferIsFreedOnEveryWayOut) {
    // A large buffer, so that its release shows in the heap's use even when
    // the exception raised takes some of the freed blocks.
    const size_t size = 8192;
    for (size_t nth = 0; nth < 50; nth++) {
        char *buf = static_cast<char *>(m_malloc(size));
        memset(buf, ' ', size);
        memcpy(buf, "x = 1", 5);
        size_t used_with_buf = heap_used();
        om_lexer_t *volatile lex = nullptr;
        gc_fault_set(nth, false);
        const om_obj_type_t *raised =
            objtest::raises([&] { lex = om_lexer_new_from_str_len(OM_QSTR__lt_string_gt_, buf, size, size); });
        bool fired = gc_fault_fired();
        gc_fault_set(0, false);
        if (raised == nullptr) {
            ASSERT_NE(lex, nullptr);
            EXPECT_EQ(lex->tok_kind, OM_TOKEN_NAME);
            EXPECT_NE(gc_nbytes(buf), 0u) << "still read by the lexer";
            om_lexer_free(lex);
        } else {
            EXPECT_EQ(raised, &om_type_MemoryError);
        }
        EXPECT_LE(heap_used() + size - 1024, used_with_buf) << "allocation " << nth;
        if (nth > 0 && !fired) {
            break;
        }
    }
    // A buffer in read-only memory is never freed.
    static const char text[] = "x = 1\n";
    om_lexer_free(om_lexer_new_from_str_len(OM_QSTR__lt_string_gt_, text, sizeof(text) - 1, OM_READER_MEM_ROM));
}

TEST_F(LexerTest, MemoryReaderKeepsGivingTheEndMarker) {
    static const uint8_t bytes[] = {'a', 0, 0xff};
    om_reader_t r;
    om_reader_new_mem(&r, bytes, sizeof(bytes), 0);
    EXPECT_EQ(r.readbyte(r.data), (om_uint_t)'a');
    EXPECT_EQ(r.readbyte(r.data), 0u);
    EXPECT_EQ(r.readbyte(r.data), 0xffu);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(r.readbyte(r.data), OM_READER_EOF);
    }
    r.close(r.data);
}

TEST_F(LexerTest, FreeAcceptsNull) { om_lexer_free(nullptr); }

// Random sources over the characters that steer the lexer: every one ends
// with END within the token bound, and the text of every token is bounded
// by the source.
TEST_F(LexerTest, ArbitraryInputAlwaysReachesTheEnd) {
    static const char alphabet[] = "'\"fbr{}[]()!=:#\\\n\r\t ax1.e_+-<>*/\x80\xff\0";
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int n = 0; n < 20000; n++) {
        std::string src;
        size_t len = next() % 24;
        for (size_t i = 0; i < len; i++) {
            src += alphabet[next() % (sizeof(alphabet) - 1)];
        }
        std::vector<lextest::token_t> toks;
        const om_obj_type_t *raised = lextest::lex_tokens(src, toks);
        ASSERT_TRUE(raised == nullptr || raised == &om_type_NotImplementedError) << lextest::quoted(src);
        if (raised == nullptr) {
            ASSERT_FALSE(toks.empty());
            ASSERT_EQ(toks.back().kind, (unsigned)OM_TOKEN_END) << lextest::quoted(src);
        }
        for (const lextest::token_t &t : toks) {
            // A token's text holds at most the source's bytes, doubled
            // braces and the expression text of a field.
            ASSERT_LE(t.text.size(), 3 * src.size() + 8) << lextest::quoted(src);
        }
    }
}

}   // namespace
