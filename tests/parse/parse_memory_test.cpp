// Memory: every allocation of a parse failed in turn (the lexer's reader is
// closed on every path, the heap stays consistent and nothing stays
// reachable), chunk bookkeeping, and nesting far deeper than any machine
// stack would allow.
#include <string>
#include <vector>

#include "py/reader.h"
#include "tests/parse/parse_support.h"

namespace parsetest {
namespace {

// A reader over a string that counts how often it is closed.
struct counting_reader_t {
    const std::string *src;
    size_t pos;
    int closes;
};

om_uint_t counting_readbyte(void *data) {
    counting_reader_t *r = static_cast<counting_reader_t *>(data);
    return r->pos < r->src->size() ? (uint8_t)(*r->src)[r->pos++] : OM_READER_EOF;
}

void counting_close(void *data) { static_cast<counting_reader_t *>(data)->closes++; }

parse_result_t parse_counting(counting_reader_t *rd, om_parse_input_kind_t kind) {
    parse_result_t r{{OM_PARSE_NODE_NULL, nullptr}, OM_OBJ_NULL};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_reader_t reader{rd, counting_readbyte, counting_close};
        om_lexer_t *lex = om_lexer_new(OM_QSTR__lt_stdin_gt_, reader);
        r.tree = om_parse(lex, kind);
        nlr_pop();
    } else {
        r.exc = nlr.ret_val;
    }
    return r;
}

size_t heap_used_after_collect() {
    gc_collect();
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

// Runs the parse of src with the nth allocation failing (once, or from then
// on), for n = 1, 2, ... until a run sees no fault. Every run must close the
// reader exactly once, leave the heap consistent, and either raise
// MemoryError or give the reference tree (when same_tree).
void fault_sweep(const std::string &src, bool persistent, bool same_tree) {
    counting_reader_t rd{&src, 0, 0};
    parse_result_t ref = parse_counting(&rd, OM_PARSE_FILE_INPUT);
    ASSERT_EQ(ref.exc, OM_OBJ_NULL);
    const std::string want = tree_text(ref.tree.root);
    om_parse_tree_clear(&ref.tree);
    const size_t baseline = heap_used_after_collect();

    size_t n = 1;
    size_t failures = 0;
    for (;; ++n) {
        rd = {&src, 0, 0};
        gc_fault_set(n, persistent);
        parse_result_t r = parse_counting(&rd, OM_PARSE_FILE_INPUT);
        bool fired = gc_fault_fired();
        gc_fault_set(0, false);
        ASSERT_EQ(rd.closes, 1) << "allocation " << n;
        if (r.exc != OM_OBJ_NULL) {
            ASSERT_EQ(om_obj_get_type(r.exc), &om_type_MemoryError) << "allocation " << n;
            ++failures;
        } else {
            if (same_tree) {
                EXPECT_EQ(tree_text(r.tree.root), want) << "allocation " << n;
            }
            om_parse_tree_clear(&r.tree);
        }
        const char *bad = gc_verify();
        ASSERT_EQ(bad, nullptr) << "allocation " << n << ": " << bad;
        if (!fired) {
            break;
        }
    }
    EXPECT_GT(n, 20u);
    EXPECT_GT(failures, 0u);
    // What the failed parses left behind is garbage: a collection returns the
    // heap to its size before the sweep (a little slack for words the
    // conservative stack scan still sees).
    EXPECT_LE(heap_used_after_collect(), baseline + 256);
}

// Every statement form, long strings and big literals, but only folds that
// need no memory (so a failed allocation cannot change the tree).
const char *const sweep_source =
    "'''Module doc.'''\n"
    "import errno, a.b as c\n"
    "from .m import (x, y as z)\n"
    "_K = const(3)\n"
    "K = const(_K * 2)\n"
    "big = 123456789012345678901234567890\n"
    "s = 'a string long enough not to be interned'\n"
    "t = (1, 2.5, 'x', None), [1, 2, 3], {'k': b'v'}\n"
    "@decorator(1)\n"
    "class C(Base, metaclass=M):\n"
    "    def f(self, a, b=1, *c, d: int = 2, **e) -> int:\n"
    "        if a and not b or c:\n"
    "            return a[1:2, ::3] + -b ** 2 * K\n"
    "        elif (y := a):\n"
    "            yield from (i for i in range(10) if i % 2)\n"
    "        else:\n"
    "            raise ValueError(errno.ENOENT) from None\n"
    "        while True:\n"
    "            try:\n"
    "                with open(a) as f, g:\n"
    "                    x, *y = f.read()\n"
    "            except (E, F) as err:\n"
    "                continue\n"
    "            finally:\n"
    "                del x\n"
    "        return lambda q, *r: {q: r for q in r}\n"
    "async def g():\n"
    "    async for i in j:\n"
    "        await i\n"
    "x += f'{a!r:>{w}} {b}'\n";

TEST_F(ParseTest, MemoryErrorSweepOnce) { fault_sweep(sweep_source, false, true); }

TEST_F(ParseTest, MemoryErrorSweepPersistent) { fault_sweep(sweep_source, true, true); }

// Folds of big integers allocate; a failure there only leaves the value for
// run time, so the tree may differ but must still be sound.
TEST_F(ParseTest, MemoryErrorSweepWithBigFolds) {
    fault_sweep("x = 2 ** 100 + (1 << 90)\ny = -(10 ** 30) // 7\nz = (2 ** 64, 3 ** 40)\n", false, false);
}

// The lexer's own failures (here \N) and syntax errors close the reader too.
TEST_F(ParseTest, ReaderClosedOnErrors) {
    for (const char *s : {"x = '\\N{DASH}'\n", "x = $\n", "x = 1\n  y\n", "X = const(y)\n", "x = 12abc\n"}) {
        std::string src = s;
        counting_reader_t rd{&src, 0, 0};
        parse_result_t r = parse_counting(&rd, OM_PARSE_FILE_INPUT);
        EXPECT_NE(r.exc, OM_OBJ_NULL) << s;
        EXPECT_EQ(rd.closes, 1) << s;
    }
}

// ---- Chunks --------------------------------------------------------------------

struct chunk_span_t {
    const uint8_t *begin;
    const uint8_t *end;
};

// Every structured node of the tree lies wholly inside one chunk of the chain.
void check_nodes_in_chunks(const om_parse_tree_t &tree, size_t *n_nodes, size_t *n_chunks) {
    std::vector<chunk_span_t> spans;
    for (const om_parse_chunk_t *c = tree.chunk; c != nullptr; c = c->union_.next) {
        spans.push_back({c->data, c->data + c->alloc});
    }
    *n_chunks = spans.size();
    *n_nodes = 0;
    std::vector<om_parse_node_t> todo{tree.root};
    while (!todo.empty()) {
        om_parse_node_t pn = todo.back();
        todo.pop_back();
        if (!om_parse_node_is_struct(pn)) {
            continue;
        }
        ++*n_nodes;
        const om_parse_node_struct_t *pns = om_parse_node_struct(pn);
        size_t n = om_parse_node_struct_num_nodes(pns);
        const uint8_t *b = reinterpret_cast<const uint8_t *>(pns);
        const uint8_t *e = b + sizeof(om_parse_node_struct_t) + n * sizeof(om_parse_node_t);
        bool inside = false;
        for (const chunk_span_t &s : spans) {
            inside = inside || (b >= s.begin && e <= s.end);
        }
        ASSERT_TRUE(inside) << "node of rule " << om_parse_rule_name(om_parse_node_struct_kind(pns));
        if (om_parse_node_struct_kind(pns) != OM_RULE_const_object) {
            todo.insert(todo.end(), pns->nodes, pns->nodes + n);
        }
    }
}

TEST_F(ParseTest, NodesLieInChunks) {
    std::string src;
    for (int i = 0; i < 200; ++i) {
        src += "def f" + std::to_string(i) + "(a, b):\n    return [a, (b, 1), (2, 3), 'long string number " +
               std::to_string(i) + "'][a:b]\n";
    }
    parse_result_t r = parse_raw(src.data(), src.size(), OM_PARSE_FILE_INPUT);
    ASSERT_EQ(r.exc, OM_OBJ_NULL);
    size_t n_nodes = 0, n_chunks = 0;
    check_nodes_in_chunks(r.tree, &n_nodes, &n_chunks);
    EXPECT_GT(n_nodes, 200u * 8);
    EXPECT_GE(n_chunks, 1u);
    gc_info_t before;
    gc_info(&before);
    om_parse_tree_clear(&r.tree);
    EXPECT_EQ(r.tree.chunk, nullptr);
    gc_info_t after;
    gc_info(&after);
    EXPECT_LT(after.used, before.used);
    EXPECT_EQ(gc_verify(), nullptr);
}

// A short input fits the first, smallest chunk.
TEST_F(ParseTest, SmallTreeUsesOneChunk) {
    std::string src = "(((1)))";
    parse_result_t r = parse_raw(src.data(), src.size(), OM_PARSE_EVAL_INPUT);
    ASSERT_EQ(r.exc, OM_OBJ_NULL);
    EXPECT_EQ(tree_text(r.tree.root), "(eval_input 1 (eval_input_2))");
    size_t n_nodes = 0, n_chunks = 0;
    check_nodes_in_chunks(r.tree, &n_nodes, &n_chunks);
    EXPECT_EQ(n_nodes, 2u);
    EXPECT_EQ(n_chunks, 1u);
    om_parse_tree_clear(&r.tree);
}

// ---- Depth ----------------------------------------------------------------------

// The parser keeps its state on the heap, so nesting is bounded by heap
// space, not by the machine stack; running out of heap is a MemoryError.
TEST_F(ParseTest, DeepNesting) {
    EXPECT_EQ(stmt_text("x = " + std::string(300, '(') + "1" + std::string(300, ')')), "(expr_stmt x 1)");
    EXPECT_EQ(stmt_text("x = " + std::string(2001, '-') + "1"), "(expr_stmt x -1)");
    EXPECT_EQ(stmt_text("x = " + std::string(2000, '~') + "a").substr(0, 24), "(expr_stmt x (factor_2 ~");
    std::string list = "x = [";
    for (int i = 0; i < 5000; ++i) {
        list += "a,";
    }
    list += "]";
    std::string t = stmt_text(list);
    EXPECT_EQ(t.substr(0, 43), "(expr_stmt x (atom_bracket (testlist_comp a");
    EXPECT_EQ(t.size(), std::string("(expr_stmt x (atom_bracket (testlist_comp)))").size() + 5000 * 2);
    EXPECT_EQ(parse_text("x = " + std::string(20000, '(') + "1" + std::string(20000, ')')), "!MemoryError@0");
    EXPECT_EQ(gc_verify(), nullptr);
}

}   // namespace
}   // namespace parsetest
