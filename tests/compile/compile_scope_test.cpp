// Whole compilations: the prelude values scope resolution and the passes
// give (slots, argument counts, flags, stack and handler depths), the
// interactive and expression input kinds, the module context, deep nesting
// (RuntimeError, not a crash) and every allocation failing in turn
// (MemoryError, a consistent heap, the parse tree freed).
#include <string>

#include "compile_test_support.h"
#include "py/emitglue.h"
#include "py/omstate.h"

namespace comptest {
namespace {

struct signature_case_t {
    const char *src;
    const char *listing;   // with signatures
};

// Slot order: free variables, positionals, keyword-only, *args, **kwargs,
// other locals, then cells. S counts the slots and the deepest stack; F the
// generator (0x01), **kwargs (0x02), *args (0x04), keyword-only defaults
// (0x08) and async (0x10) flags; A includes the free variables.
TEST_F(CompileTest, SignaturesAndSlots) {
    static const signature_case_t cases[] = {
        {"def f(a, *b, c, **d):\n    return a, b, c, d",
         "<module>:\nsignature: S=1 E=0 F=0x00 A=0 K=0 D=0\n0000 MAKE_FUNCTION child 0\n0002 STORE_NAME f\n"
         "0004 LOAD_CONST_NONE\n0005 RETURN_VALUE\n"
         "f:\nsignature: S=8 E=0 F=0x06 A=1 K=1 D=0\n0000 LOAD_FAST_MULTI 0\n0001 LOAD_FAST_MULTI 2\n"
         "0002 LOAD_FAST_MULTI 1\n0003 LOAD_FAST_MULTI 3\n0004 BUILD_TUPLE 4\n0006 RETURN_VALUE\n"},
        {"def f(*, a):\n    return a",
         "<module>:\nsignature: S=1 E=0 F=0x00 A=0 K=0 D=0\n0000 MAKE_FUNCTION child 0\n0002 STORE_NAME f\n"
         "0004 LOAD_CONST_NONE\n0005 RETURN_VALUE\n"
         "f:\nsignature: S=2 E=0 F=0x00 A=0 K=1 D=0\n0000 LOAD_FAST_MULTI 0\n0001 RETURN_VALUE\n"},
        // A cell that is not a parameter comes after the locals; the inner
        // function takes it as one extra leading argument.
        {"def f(a):\n    b = 1\n    c = 2\n    return lambda: c",
         "<module>:\nsignature: S=1 E=0 F=0x00 A=0 K=0 D=0\n0000 MAKE_FUNCTION child 0\n0002 STORE_NAME f\n"
         "0004 LOAD_CONST_NONE\n0005 RETURN_VALUE\n"
         "f:\nsignature: S=4 E=0 F=0x00 A=1 K=0 D=0\n0000 LOAD_CONST_SMALL_INT_MULTI 1\n0001 STORE_FAST_MULTI 1\n"
         "0002 LOAD_CONST_SMALL_INT_MULTI 2\n0003 STORE_DEREF 2\n0005 LOAD_FAST_MULTI 2\n"
         "0006 MAKE_CLOSURE child 0 1\n0009 RETURN_VALUE\n"
         "<lambda>:\nsignature: S=2 E=0 F=0x00 A=1 K=0 D=0\n0000 LOAD_DEREF 0\n0002 RETURN_VALUE\n"},
        {"def f(a, b=1, *, c=2):\n    yield a",
         "<module>:\nsignature: S=4 E=0 F=0x00 A=0 K=0 D=0\n0000 LOAD_CONST_SMALL_INT_MULTI 1\n0001 BUILD_TUPLE 1\n"
         "0003 BUILD_MAP 0\n0005 LOAD_CONST_SMALL_INT_MULTI 2\n0006 LOAD_CONST_STRING c\n0008 STORE_MAP\n"
         "0009 MAKE_FUNCTION_DEFARGS child 0\n0011 STORE_NAME f\n0013 LOAD_CONST_NONE\n0014 RETURN_VALUE\n"
         "f:\nsignature: S=4 E=0 F=0x09 A=2 K=1 D=1\n0000 LOAD_FAST_MULTI 0\n0001 YIELD_VALUE\n0002 POP_TOP\n"
         "0003 LOAD_CONST_NONE\n0004 RETURN_VALUE\n"},
        {"async def f():\n    return 1",
         "<module>:\nsignature: S=1 E=0 F=0x00 A=0 K=0 D=0\n0000 MAKE_FUNCTION child 0\n0002 STORE_NAME f\n"
         "0004 LOAD_CONST_NONE\n0005 RETURN_VALUE\n"
         "f:\nsignature: S=1 E=0 F=0x11 A=0 K=0 D=0\n0000 LOAD_CONST_SMALL_INT_MULTI 1\n0001 RETURN_VALUE\n"},
        // A return through a finally handler leaves room for the value and
        // its marker above what the body uses (three words of unwinding
        // state are kept free in the body too).
        {"def f():\n    try:\n        return g()\n    finally:\n        h()",
         "<module>:\nsignature: S=1 E=0 F=0x00 A=0 K=0 D=0\n0000 MAKE_FUNCTION child 0\n0002 STORE_NAME f\n"
         "0004 LOAD_CONST_NONE\n0005 RETURN_VALUE\n"
         "f:\nsignature: S=6 E=1 F=0x00 A=0 K=0 D=0\n0000 SETUP_FINALLY -> 7\n0002 LOAD_GLOBAL g\n"
         "0004 CALL_FUNCTION 0\n0006 RETURN_VALUE\n0007 LOAD_GLOBAL h\n0009 CALL_FUNCTION 0\n0011 POP_TOP\n"
         "0012 END_FINALLY\n0013 LOAD_CONST_NONE\n0014 RETURN_VALUE\n"},
        // Inside an except block a return has no finally to run but still
        // reserves the two words; a break out of two handlers reserves the
        // destination and count the unwinding jump pushes.
        {"def f():\n    for x in y:\n        try:\n            try:\n                break\n            except:\n"
         "                return 1\n        except:\n            pass",
         "<module>:\nsignature: S=1 E=0 F=0x00 A=0 K=0 D=0\n0000 MAKE_FUNCTION child 0\n0002 STORE_NAME f\n"
         "0004 LOAD_CONST_NONE\n0005 RETURN_VALUE\n"
         "f:\nsignature: S=8 E=2 F=0x00 A=0 K=0 D=0\n0000 LOAD_GLOBAL y\n0002 GET_ITER_STACK\n"
         "0003 FOR_ITER -> 25\n0005 STORE_FAST_MULTI 0\n0006 SETUP_EXCEPT -> 19\n0008 SETUP_EXCEPT -> 13\n"
         "0010 UNWIND_JUMP -> 25 130\n0013 POP_TOP\n0014 LOAD_CONST_SMALL_INT_MULTI 1\n0015 RETURN_VALUE\n"
         "0016 END_FINALLY\n0017 POP_EXCEPT_JUMP -> 23\n0019 POP_TOP\n0020 POP_EXCEPT_JUMP -> 23\n"
         "0022 END_FINALLY\n0023 JUMP -> 3\n0025 LOAD_CONST_NONE\n0026 RETURN_VALUE\n"},
    };
    for (const signature_case_t &c : cases) {
        EXPECT_EQ(listing(c.src, true), c.listing) << "source:\n" << c.src;
    }
}

// At the prompt a module-level expression statement prints its value;
// in a file a lone constant compiles to nothing; inside a function the
// value is dropped either way.
TEST_F(CompileTest, InteractiveAndExpressionInput) {
    EXPECT_EQ(listing("1 + 1\n", false, true, OM_PARSE_SINGLE_INPUT),
              "<module>:\n0000 LOAD_GLOBAL __repl_print__\n0002 LOAD_CONST_SMALL_INT_MULTI 2\n"
              "0003 CALL_FUNCTION 1\n0005 POP_TOP\n0006 LOAD_CONST_NONE\n0007 RETURN_VALUE\n");
    EXPECT_EQ(listing("x\n", false, true, OM_PARSE_SINGLE_INPUT),
              "<module>:\n0000 LOAD_GLOBAL __repl_print__\n0002 LOAD_NAME x\n"
              "0004 CALL_FUNCTION 1\n0006 POP_TOP\n0007 LOAD_CONST_NONE\n0008 RETURN_VALUE\n");
    EXPECT_EQ(listing("def f():\n    x\n\n", false, true, OM_PARSE_SINGLE_INPUT),
              "<module>:\n0000 MAKE_FUNCTION child 0\n0002 STORE_NAME f\n0004 LOAD_CONST_NONE\n0005 RETURN_VALUE\n"
              "f:\n0000 LOAD_GLOBAL x\n0002 POP_TOP\n0003 LOAD_CONST_NONE\n0004 RETURN_VALUE\n");
    EXPECT_EQ(listing("1 + 1\n'doc'\n"), "<module>:\n0000 LOAD_CONST_NONE\n0001 RETURN_VALUE\n");
    EXPECT_EQ(listing("def f():\n    'doc'\n    3\n"),
              "<module>:\n0000 MAKE_FUNCTION child 0\n0002 STORE_NAME f\n0004 LOAD_CONST_NONE\n0005 RETURN_VALUE\n"
              "f:\n0000 LOAD_CONST_NONE\n0001 RETURN_VALUE\n");
    // An expression's value is the module code's result.
    EXPECT_EQ(listing("a + 1", false, false, OM_PARSE_EVAL_INPUT),
              "<module>:\n0000 LOAD_NAME a\n0002 LOAD_CONST_SMALL_INT_MULTI 1\n0003 BINARY_OP_MULTI 27\n"
              "0004 RETURN_VALUE\n");
}

TEST_F(CompileTest, ModuleContextTablesAndGlobals) {
    om_obj_dict_t *globals = OM_STATE_THREAD(dict_globals);
    compile_result_t r = compile_raw("def f():\n    return 2.5\nx = f(y)\n");
    ASSERT_EQ(r.exc, OM_OBJ_NULL);
    const om_module_constants_t *k = &r.cm.context->constants;
    EXPECT_EQ(r.cm.context->module.globals, globals);
    ASSERT_GE(k->n_qstr, 1u);
    EXPECT_STREQ(qstr_str(k->qstr_table[0]), "<test>");
    ASSERT_EQ(k->n_obj, 1u);
    EXPECT_EQ(objtest::print_to_string(k->obj_table[0], PRINT_REPR), "2.5");
    ASSERT_EQ(r.cm.rc->kind, OM_CODE_BYTECODE);
    ASSERT_EQ(r.cm.rc->n_children, 1u);
    EXPECT_EQ(r.cm.rc->children[0]->kind, OM_CODE_BYTECODE);
    // Every qstr index the code uses is inside the table: the listing
    // names them all.
    EXPECT_EQ(full_listing(r.cm).find("qstr#"), std::string::npos);
}

// Nesting deeper than the machine stack allows is a RuntimeError raised
// while there is room to report it, whichever recursion of the compiler
// it goes through; afterwards the compiler works as before.
TEST_F(CompileTest, DeepNestingRaisesRuntimeError) {
    // A small limit, so that the nesting fits the parser's heap in every build.
    om_stack_set_limit(16 * 1024);
    const size_t depth = 600;
    const std::string cases[] = {
        "x = " + std::string(depth, '[') + std::string(depth, ']'),
        "if " + [&] {
            std::string s;
            for (size_t i = 0; i < depth; i++) s += "(a or ";
            return s;
        }() + "x" + std::string(depth, ')') + ":\n    pass",
        std::string(depth, '[') + "a" + std::string(depth, ']') + " = v",
        "with " + [&] {
            std::string s;
            for (size_t i = 0; i < depth; i++) s += "a, ";
            return s;
        }() + "a:\n    pass",
    };
    for (const std::string &src : cases) {
        std::string e = error_of(src);
        EXPECT_EQ(e.substr(0, e.find('@')), "RuntimeError") << src.substr(0, 40);
        EXPECT_NE(e.find("maximum recursion depth exceeded"), std::string::npos) << e;
        EXPECT_EQ(listing("x = [[1]]"), "<module>:\n0000 LOAD_CONST_SMALL_INT_MULTI 1\n0001 BUILD_LIST 1\n"
                                        "0003 BUILD_LIST 1\n0005 STORE_NAME x\n0007 LOAD_CONST_NONE\n"
                                        "0008 RETURN_VALUE\n");
    }
}

size_t heap_used_after_collect() {
    gc_collect();
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

// Parses src, then compiles the tree with allocation n failing (once or
// from then on); *tree is left as the compiler left it.
compile_result_t compile_with_fault(const std::string &src, size_t n, bool persistent, om_parse_tree_t *tree) {
    compile_result_t r{{nullptr, nullptr}, OM_OBJ_NULL};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr file = qstr_from_str("<test>");
        om_lexer_t *lex = om_lexer_new_from_str_len(file, src.data(), src.size(), 0);
        *tree = om_parse(lex, OM_PARSE_FILE_INPUT);
        gc_fault_set(n, persistent);
        r.cm = om_compile(tree, file, false);
        nlr_pop();
    } else {
        r.exc = nlr.ret_val;
    }
    return r;
}

// Compiles a fresh tree of src with the nth allocation of the compiler
// failing (once, or from then on) for n = 1, 2, ... until no fault fires.
// Every run frees the tree, leaves the heap consistent and either raises
// MemoryError or gives the reference listing.
void compile_fault_sweep(const std::string &src, bool persistent) {
    const std::string want = listing(src);
    ASSERT_EQ(want[0], '<');
    const size_t baseline = heap_used_after_collect();
    size_t failures = 0;
    for (size_t n = 1;; n++) {
        om_parse_tree_t tree{OM_PARSE_NODE_NULL, nullptr};
        compile_result_t r = compile_with_fault(src, n, persistent, &tree);
        bool fired = gc_fault_fired();
        gc_fault_set(0, false);
        ASSERT_EQ(tree.chunk, nullptr) << "allocation " << n;
        const char *bad = gc_verify();
        ASSERT_EQ(bad, nullptr) << "allocation " << n << ": " << bad;
        if (r.exc != OM_OBJ_NULL) {
            ASSERT_EQ(om_obj_get_type(r.exc), &om_type_MemoryError) << "allocation " << n << ": "
                                                                     << describe_exception(r.exc);
            failures++;
        } else {
            EXPECT_EQ(compact_listing(full_listing(r.cm)), want) << "allocation " << n;
        }
        if (!fired) {
            break;
        }
    }
    EXPECT_GT(failures, 10u);
    // What the failed runs allocated is garbage once they are gone.
    EXPECT_LE(heap_used_after_collect(), baseline + 1024);
}

const char *const kSweepSource =
    "import m\n"
    "class A(m.B):\n"
    "    def f(self, a, *b, k=1):\n"
    "        try:\n"
    "            return [x + a for x in b if x]\n"
    "        except E as e:\n"
    "            return super().f(e)\n"
    "        finally:\n"
    "            pass\n"
    "for i in range(3):\n"
    "    with A() as a:\n"
    "        a.f(i, 1.5, 'text', k={1: 2})\n";

TEST_F(CompileTest, MemoryErrorSweepSingleFault) { compile_fault_sweep(kSweepSource, false); }
TEST_F(CompileTest, MemoryErrorSweepPersistentFault) { compile_fault_sweep(kSweepSource, true); }

}   // namespace
}   // namespace comptest
