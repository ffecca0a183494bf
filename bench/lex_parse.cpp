// Front-end speed over a large generated module: lexing (lines, tokens and
// bytes per second) and lexing plus parsing (lines per second, with the
// tree's node count and chunk bytes). Each stage is one function over the same source text,
// so further stages of the front end sit beside the lexer's. Not a test.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/omstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/port.h"
#include "bench/bench_support.h"

namespace {

alignas(16) uint8_t heap[4 * 1024 * 1024];

// A module of n_blocks repetitions of a block that mixes what real
// programs hold: classes and functions with nested indentation, calls,
// comprehensions, numbers of every form, plain, raw, bytes, triple-quoted
// and f-string literals, comments and bracketed continuation lines.
std::string generate_module(int n_blocks, size_t *n_lines) {
    std::string src = "# Generated module\nimport board\nfrom time import sleep, monotonic\n\n";
    char buf[2048];
    for (int i = 0; i < n_blocks; i++) {
        int n = std::snprintf(
            buf, sizeof(buf),
            "class Sensor%d(Base):\n"
            "    \"\"\"A sensor.\n\n    Reads values.\"\"\"\n"
            "    LIMIT = 0x%04x  # upper bound\n"
            "    def __init__(self, pin, scale=1.5e-3, *args, **kw):\n"
            "        self.pin = pin\n"
            "        self.values = [v * 2 for v in range(%d) if v %% 3 != 0]\n"
            "        self.name = f'sensor {self.pin!r:>8} #{%d}'\n"
            "        self.mask = b'\\x00\\xff' + rb'\\d+'\n"
            "    def read(self, n: int = 10) -> float:\n"
            "        total = 0\n"
            "        for k in range(n):\n"
            "            if k & 1 == 0 and not self.pin.value:\n"
            "                total += k ** 2 // 3\n"
            "            elif k >= 1_000:\n"
            "                break\n"
            "            else:\n"
            "                total -= (k << 2) | 0b101\n"
            "        return total / (n + 0.5j).real\n"
            "\n"
            "def helper_%d(a, b=None):\n"
            "    data = {'a': a, 'b': b, 'c': [1, 2, 3],\n"
            "            'd': (4.5, -6, 7e10)}\n"
            "    try:\n"
            "        x = data['a'] if a is not None else lambda y: y @ a\n"
            "    except (ValueError, KeyError) as e:\n"
            "        raise RuntimeError('bad value: %%s' %% e) from e\n"
            "    return x\n\n",
            i, i, i % 100, i, i);
        src.append(buf, (size_t)n);
    }
    size_t lines = 0;
    for (char c : src) {
        lines += c == '\n';
    }
    *n_lines = lines;
    return src;
}

struct lex_count_t {
    size_t tokens;
    size_t errors;
};

// Lexes src to its end; counts tokens and error tokens.
lex_count_t lex_all(const std::string &src) {
    lex_count_t count = {0, 0};
    om_lexer_t *lex = om_lexer_new_from_str_len(OM_QSTR__lt_string_gt_, src.data(), src.size(), 0);
    for (; lex->tok_kind != OM_TOKEN_END; om_lexer_to_next(lex)) {
        count.tokens += 1;
        count.errors += lex->tok_kind <= OM_TOKEN_MALFORMED_FSTRING;
    }
    om_lexer_free(lex);
    return count;
}

void bench_lex(const std::string &src, size_t n_lines, int rounds) {
    lex_count_t count = lex_all(src);   // warm-up, and the token count
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++) {
        lex_all(src);
    }
    double s = seconds_since(t0) / rounds;
    std::printf("lex    %8u lines %8u tokens %8.2f MB  %10.0f lines/s %10.0f tokens/s %7.1f MB/s%s\n",
                (unsigned)n_lines, (unsigned)count.tokens, src.size() / 1e6, n_lines / s, count.tokens / s,
                src.size() / 1e6 / s, count.errors == 0 ? "" : "  (ERROR TOKENS)");
}

struct tree_size_t {
    size_t nodes;
    size_t chunk_bytes;
};

tree_size_t measure_tree(const om_parse_tree_t &tree) {
    tree_size_t size = {0, 0};
    for (const om_parse_chunk_t *c = tree.chunk; c != nullptr; c = c->union_.next) {
        size.chunk_bytes += c->alloc;
        for (size_t off = 0; off < c->alloc;) {
            const om_parse_node_struct_t *pns = reinterpret_cast<const om_parse_node_struct_t *>(c->data + off);
            off += sizeof(om_parse_node_struct_t) + om_parse_node_struct_num_nodes(pns) * sizeof(om_parse_node_t);
            size.nodes += 1;
        }
    }
    return size;
}

// Lexer and parser over src, as the compiler will run them; the tree is
// freed after each round.
void bench_parse(const std::string &src, size_t n_lines, int rounds) {
    om_lexer_t *lex = om_lexer_new_from_str_len(OM_QSTR__lt_string_gt_, src.data(), src.size(), 0);
    om_parse_tree_t tree = om_parse(lex, OM_PARSE_FILE_INPUT);
    tree_size_t size = measure_tree(tree);
    om_parse_tree_clear(&tree);
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++) {
        lex = om_lexer_new_from_str_len(OM_QSTR__lt_string_gt_, src.data(), src.size(), 0);
        tree = om_parse(lex, OM_PARSE_FILE_INPUT);
        om_parse_tree_clear(&tree);
    }
    double s = seconds_since(t0) / rounds;
    std::printf("parse  %8u lines %8u nodes  %8.2f MB tree %10.0f lines/s %7.1f MB/s of source\n", (unsigned)n_lines,
                (unsigned)size.nodes, size.chunk_bytes / 1e6, n_lines / s, src.size() / 1e6 / s);
}

// Every stage under one handler, in a frame of its own so that no local of
// main lives across the jump.
__attribute__((noinline)) void run_stages(const std::string &src, size_t n_lines, const std::string &parse_src,
                                          size_t parse_lines) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        bench_lex(src, n_lines, 5);
        bench_parse(parse_src, parse_lines, 5);
        nlr_pop();
    } else {
        std::printf("raised %s\n", qstr_str(om_obj_get_type(nlr.ret_val)->name));
    }
}

}  // namespace

int main() {
    bench_front_end_up(heap, sizeof(heap));

    size_t n_lines = 0;
    const std::string src = generate_module(2000, &n_lines);

    // The tree of the whole module would not fit the heap: the parser gets a
    // fifth of it.
    size_t parse_lines = 0;
    const std::string parse_src = generate_module(400, &parse_lines);

    run_stages(src, n_lines, parse_src, parse_lines);

    gc_deinit();
    return 0;
}
