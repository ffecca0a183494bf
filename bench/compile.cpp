// Compile speed over a large generated module: source to bytecode (lexer,
// parser and compiler, lines per second), the parse alone, and so the
// compiler's share; with the bytecode size and function count. Not a test.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/omstate.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/port.h"
#include "bench/bench_support.h"

namespace {

alignas(16) uint8_t heap[2 * 1024 * 1024];
alignas(8) uint8_t pystack[8 * 1024];

// n_blocks repetitions of a block with what real programs hold: classes
// with methods, closures, loops of both kinds, try/except/finally, with,
// comprehensions, calls with keywords, displays and augmented assignment.
std::string generate_module(int n_blocks, size_t *n_lines) {
    std::string src = "import board\nfrom time import sleep, monotonic\n\n";
    char buf[2048];
    for (int i = 0; i < n_blocks; i++) {
        int n = std::snprintf(
            buf, sizeof(buf),
            "class Sensor%d(Base):\n"
            "    LIMIT = 0x%04x\n"
            "    def __init__(self, pin, scale=1.5e-3, *args, **kw):\n"
            "        super().__init__(*args, **kw)\n"
            "        self.pin = pin\n"
            "        self.values = [v * 2 for v in range(%d) if v %% 3 != 0]\n"
            "        self.table = {k: str(k) for k in self.values}\n"
            "    def read(self, n=10):\n"
            "        total = 0\n"
            "        for k in range(n):\n"
            "            if k & 1 == 0 and not self.pin.value:\n"
            "                total += k ** 2 // 3\n"
            "            elif k >= 1000:\n"
            "                break\n"
            "            else:\n"
            "                total -= (k << 2) | 5\n"
            "        return total / (n + 0.5)\n"
            "\n"
            "def helper_%d(a, b=None):\n"
            "    data = {'a': a, 'b': b, 'c': [1, 2, 3]}\n"
            "    def inner(y):\n"
            "        return y + a\n"
            "    try:\n"
            "        with open(b) as f:\n"
            "            x = data['a'] if a is not None else inner(f.read())\n"
            "    except (ValueError, KeyError) as e:\n"
            "        raise RuntimeError('bad value') from e\n"
            "    finally:\n"
            "        data.clear()\n"
            "    while x > 0:\n"
            "        x, a = a - 1, x\n"
            "    return [inner(i) for i in data.values()]\n\n",
            i, i, i % 100 + 1, i);
        src.append(buf, (size_t)n);
    }
    size_t lines = 0;
    for (char c : src) {
        lines += c == '\n';
    }
    *n_lines = lines;
    return src;
}

om_parse_tree_t parse(const std::string &src) {
    om_lexer_t *lex = om_lexer_new_from_str_len(OM_QSTR__lt_string_gt_, src.data(), src.size(), 0);
    return om_parse(lex, OM_PARSE_FILE_INPUT);
}

struct code_size_t {
    size_t functions;
    size_t bytes;
};

void measure_code(const om_raw_code_t *rc, code_size_t *size) {
    size->functions += 1;
    size->bytes += rc->fun_data_len;
    for (size_t i = 0; i < rc->n_children; i++) {
        measure_code(rc->children[i], size);
    }
}

void bench_compile(const std::string &src, size_t n_lines, int rounds) {
    om_parse_tree_t tree = parse(src);
    om_compiled_module_t cm = om_compile(&tree, OM_QSTR__lt_string_gt_, false);
    code_size_t size = {0, 0};
    measure_code(cm.rc, &size);
    cm = {nullptr, nullptr};
    gc_collect();

    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++) {
        tree = parse(src);
        om_parse_tree_clear(&tree);
    }
    double s_parse = seconds_since(t0) / rounds;

    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++) {
        tree = parse(src);
        om_compile(&tree, OM_QSTR__lt_string_gt_, false);
        gc_collect();   // the previous round's code is garbage
    }
    double s_all = seconds_since(t0) / rounds;

    std::printf("source to bytecode %7u lines %6u functions %8.2f MB code  %10.0f lines/s\n", (unsigned)n_lines,
                (unsigned)size.functions, size.bytes / 1e6, n_lines / s_all);
    std::printf("  parse alone %10.0f lines/s; compile alone %10.0f lines/s (%.0f%% of the time)\n", n_lines / s_parse,
                n_lines / (s_all - s_parse), 100.0 * (s_all - s_parse) / s_all);
}

// Under one handler, in a frame of its own so that no local of main lives
// across the jump.
__attribute__((noinline)) void run(const std::string &src, size_t n_lines, int rounds) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        bench_compile(src, n_lines, rounds);
        nlr_pop();
    } else {
        std::printf("raised %s\n", qstr_str(om_obj_get_type(nlr.ret_val)->name));
    }
}

}  // namespace

int main() {
    bench_front_end_up(heap, sizeof(heap));
    om_pystack_init(pystack, pystack + sizeof(pystack));

    // Sizes a board's heap holds, and one a hundred times larger.
    for (int n_blocks : {3, 30, 300}) {
        size_t n_lines = 0;
        const std::string src = generate_module(n_blocks, &n_lines);
        run(src, n_lines, n_blocks < 300 ? 20 : 3);
    }

    gc_deinit();
    return 0;
}
