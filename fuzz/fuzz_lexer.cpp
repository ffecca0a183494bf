// Fuzz target: any bytes through the lexer, token by token to the end. The
// lexer never raises for malformed input; it may only report an
// unsupported \N escape or run out of memory.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "py/lexer.h"

FUZZ_DEFINE_SUPERVISOR_HOOKS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::heap_up();
    static const om_obj_type_t *const allowed[] = {&om_type_NotImplementedError, &om_type_MemoryError};
    nlr_buf_t nlr;
    om_lexer_t *volatile lex = nullptr;
    if (nlr_push(&nlr) == 0) {
        lex = om_lexer_new_from_str_len(OM_QSTR__lt_stdin_gt_, reinterpret_cast<const char *>(data), size, 0);
        // Every byte yields at most a few tokens (dedents at the end aside).
        size_t limit = 4 * size + 64 + 4 * lex->alloc_indent_level;
        size_t prev_line = 0;
        for (size_t n = 0; lex->tok_kind != OM_TOKEN_END; ++n) {
            if (n > limit) {
                fuzz::fail("lexer does not reach the end");
            }
            if (lex->tok_kind >= OM_TOKEN_NUMBER_OF || lex->tok_line < prev_line || lex->tok_line == 0 ||
                lex->tok_column == 0) {
                fuzz::fail("bad token");
            }
            prev_line = lex->tok_line;
            om_lexer_to_next(lex);
            limit += 4 * lex->alloc_indent_level;
        }
        nlr_pop();
    } else {
        fuzz::check_exception(nlr.ret_val, allowed, sizeof(allowed) / sizeof(allowed[0]));
    }
    om_lexer_free(lex);
    fuzz::heap_down();
    return 0;
}
