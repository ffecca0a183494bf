// Syntax errors found by the compiler: their type, message and line, for
// misplaced statements, bad targets, parameter and argument order,
// displays, declarations and built-in decorators; and the operand limits of
// the bytecode (call counts, starred-call bitmap, starred unpacking,
// handlers left by a jump, labels), which must be errors, never a silently
// wrong program.
#include <string>

#include "compile_test_support.h"

namespace comptest {
namespace {

// Feeds short sources through error_of, which lexes, parses and compiles them and returns "" on
// success or the exception as "Type@line: message". The table tests list rows of source and
// expected text and run them through EXPECT_ERRORS, which compares the whole string, so a changed
// wording or line number fails a row. The limit tests build long sources with names and keywords
// instead, mostly pairing the largest count that compiles with the next one up, which must fail.
// One test reads the raw traceback, because the string leaves out the scope.
struct error_case_t {
    const char *src;
    const char *error;   // "Type@line: message"
};

// All rows share one source position in the test log, so the failing source is printed to tell
// them apart. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
#define EXPECT_ERRORS(cases)                                                     \
    for (const error_case_t &c : cases) {                                        \
        EXPECT_EQ(error_of(c.src), c.error) << "source:\n" << c.src;             \
    }

TEST_F(CompileTest, MisplacedStatements) {
    static const error_case_t cases[] = {
        {"x = 1\nreturn x", "SyntaxError@2: 'return' outside function"},
        {"class A:\n    return 1", "SyntaxError@2: 'return' outside function"},
        {"x = 1\n\nyield 2", "SyntaxError@3: 'yield' outside function"},
        {"class A:\n    x = yield", "SyntaxError@2: 'yield' outside function"},
        {"x = [(yield) for y in z]", "SyntaxError@1: 'yield' outside function"},
        {"await x", "SyntaxError@1: 'await' outside function"},
        {"async def f():\n    yield from g", "SyntaxError@2: 'yield from' inside async function"},
        {"def f():\n    async with a:\n        pass", "SyntaxError@2: async for/with outside async function"},
        {"def f():\n    async for a in b:\n        pass", "SyntaxError@2: async for/with outside async function"},
        {"break", "SyntaxError@1: 'break' outside loop"},
        {"while x:\n    pass\nelse:\n    continue", "SyntaxError@4: 'continue' outside loop"},
        {"for x in y:\n    def f():\n        break", "SyntaxError@3: 'break' outside loop"},
        {"try:\n    a\nexcept:\n    b\nexcept E:\n    c", "SyntaxError@3: default 'except' must be last"},
        {"def f():\n    from m import *", "SyntaxError@2: import * not at module level"},
        {"class A:\n    from m import *", "SyntaxError@2: import * not at module level"},
    };
    EXPECT_ERRORS(cases);
}

// Augmented assignment takes a single target, so both the tuple and the one-element list fail
// there while plain assignment would unpack into them. In print(*a, [*b]) the first star is a
// valid call argument; the one inside the list display raises the error.
TEST_F(CompileTest, BadTargets) {
    static const error_case_t cases[] = {
        {"f() = 1", "SyntaxError@1: can't assign to expression"},
        {"a + b = 1", "SyntaxError@1: can't assign to expression"},
        {"[x for x in y] = 1", "SyntaxError@1: can't assign to expression"},
        {"(x for x in y) = 1", "SyntaxError@1: can't assign to expression"},
        {"() = x", "SyntaxError@1: can't assign to expression"},
        {"x = 1\na, b += 1", "SyntaxError@2: can't assign to expression"},
        {"[a] += 1", "SyntaxError@1: can't assign to expression"},
        {"for f() in x:\n    pass", "SyntaxError@1: can't assign to expression"},
        {"with a as f():\n    pass", "SyntaxError@1: can't assign to expression"},
        {"*a, *b = c", "SyntaxError@1: multiple *x in assignment"},
        {"x = *a, b", "SyntaxError@1: *x must be assignment target"},
        {"print(*a, [*b])", "SyntaxError@1: *x must be assignment target"},
        {"(a.b := 1)", "SyntaxError@1: can't assign to expression"},
        {"del f()", "SyntaxError@1: can't delete expression"},
        {"del a + b", "SyntaxError@1: can't delete expression"},
        {"del (x for x in y)", "SyntaxError@1: can't delete expression"},
        {"x = 1\ndel [a, f()]", "SyntaxError@2: can't delete expression"},
    };
    EXPECT_ERRORS(cases);
}

TEST_F(CompileTest, ParametersArgumentsAndDisplays) {
    static const error_case_t cases[] = {
        {"def f(a=1, b):\n    pass", "SyntaxError@1: non-default argument follows default argument"},
        {"f = lambda a=1, b: 0", "SyntaxError@1: non-default argument follows default argument"},
        {"def f(a, a):\n    pass", "SyntaxError@1: argument name reused"},
        {"def f(a, *, a):\n    pass", "SyntaxError@1: argument name reused"},
        {"def f(**k, a):\n    pass", "SyntaxError@1: invalid syntax"},
        {"def f(*a, *b):\n    pass", "SyntaxError@1: invalid syntax"},
        {"f(a=1, b)", "SyntaxError@1: positional arg after keyword arg"},
        // A * argument may follow a keyword argument; a plain one may not.
        {"f(a=1, *b, c)", "SyntaxError@1: positional arg after keyword arg"},
        {"f(x for x in y, 1)", "SyntaxError@1: generator expression must be parenthesized"},
        {"f(1, x for x in y)", "SyntaxError@1: generator expression must be parenthesized"},
        {"def f(*):\n    pass", "SyntaxError@1: named arguments must follow bare *"},
        {"def f(a, *, **k):\n    pass", "SyntaxError@1: named arguments must follow bare *"},
        {"f = lambda *: 0", "SyntaxError@1: named arguments must follow bare *"},
        {"[x, y]: int = 1", "SyntaxError@1: only a single target can be annotated"},
        {"(x, y): int = 1", "SyntaxError@1: only a single target can be annotated"},
        {"x, y: int = 1", "SyntaxError@1: only a single target can be annotated"},
        {"x = 1\n[x]: int", "SyntaxError@2: only a single target can be annotated"},
        {"f(**a, b)", "SyntaxError@1: positional arg after **"},
        {"f(**a, *b)", "SyntaxError@1: * arg after **"},
        {"f(a.b=1)", "SyntaxError@1: LHS of keyword arg must be an id"},
        {"x = {1: 2, 3}", "SyntaxError@1: expecting key:value for dict"},
        {"x = {1, 2: 3}", "SyntaxError@1: expecting just a value for set"},
        {"class A:\n    def f():\n        return super()", "SyntaxError@3: super() can't find self"},
    };
    EXPECT_ERRORS(cases);
}

// Reading a name before its global statement is as wrong as assigning it, and the line is that of
// the declaration. In the y case the enclosing function has no y either, yet the redefinition is
// what gets reported. A module-level x gives nonlocal nothing to bind to, and neither does a
// class-level y for the := inside a comprehension.
TEST_F(CompileTest, DeclarationsAndDecorators) {
    static const error_case_t cases[] = {
        {"def f():\n    x = 1\n    global x", "SyntaxError@3: identifier redefined as global"},
        {"def f():\n    print(x)\n    global x", "SyntaxError@3: identifier redefined as global"},
        {"def f():\n    x = 1\n    def g():\n        y = 1\n        nonlocal y",
         "SyntaxError@5: identifier redefined as nonlocal"},
        {"def f():\n    nonlocal x", "SyntaxError@2: no binding for nonlocal found"},
        {"x = 1\ndef f():\n    nonlocal x", "SyntaxError@3: no binding for nonlocal found"},
        {"nonlocal x", "SyntaxError@1: can't declare nonlocal in outer code"},
        {"class A:\n    y = 1\n    x = [(y := 1) for z in w]", "SyntaxError@3: no binding for nonlocal found"},
        {"@ombrel\ndef f():\n    pass", "SyntaxError@1: invalid built-in decorator"},
        {"@ombrel.native\ndef f():\n    pass", "SyntaxError@1: invalid built-in decorator"},
        {"@ombrel.bytecode.x\ndef f():\n    pass", "SyntaxError@1: invalid built-in decorator"},
        {"@ombrel.bytecode()\ndef f():\n    pass", "SyntaxError@1: invalid built-in decorator"},
    };
    EXPECT_ERRORS(cases);
}

// The error carries the scope it was found in as its traceback block.
TEST_F(CompileTest, ErrorTracebackNamesFileAndScope) {
    compile_result_t r = compile_raw("def outer():\n    def inner():\n        x = 1\n        return\n    break\n");
    ASSERT_NE(r.exc, OM_OBJ_NULL);
    size_t n = 0;
    size_t *tb = nullptr;
    om_obj_exception_get_traceback(r.exc, &n, &tb);
    // One traceback entry is three words: file, line and block name. The check has to stop the
    // test on failure, since the lines below index tb, which may still be null.
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(qstr_str((qstr)tb[0]), "<test>");
    EXPECT_EQ(tb[1], 5u);
    EXPECT_STREQ(qstr_str((qstr)tb[2]), "outer");
}

// ---- Limits of the bytecode operands ------------------------------------------------

std::string names(const char *prefix, size_t n, const char *sep = ", ") {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // The std::string around prefix is required, as two char pointers can't be added.
        // names("a", 3) gives "a0, a1, a2", and a count of zero gives an empty string.
        s += (i ? sep : "") + std::string(prefix) + std::to_string(i);
    }
    return s;
}

std::string keywords(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // keywords(3) gives "k0=0, k1=0, k2=0", so each keyword is distinct.
        s += (i ? ", k" : "k") + std::to_string(i) + "=0";
    }
    return s;
}

TEST_F(CompileTest, CallCountsFitTheirByte) {
    EXPECT_EQ(error_of("x = 1\nf(" + names("a", 255) + ")\n"), "");
    EXPECT_EQ(error_of("x = 1\nf(" + names("a", 256) + ")\n"), "SyntaxError@2: too many arguments");
    EXPECT_EQ(error_of("x = 1\nf(" + keywords(255) + ")\n"), "");
    EXPECT_EQ(error_of("x = 1\nf(" + keywords(256) + ")\n"), "SyntaxError@2: too many arguments");
    EXPECT_EQ(error_of("x = 1\no.m(" + names("a", 256) + ")\n"), "SyntaxError@2: too many arguments");
    // A class call has two leading arguments of its own.
    EXPECT_EQ(error_of("class A(" + names("b", 253) + "):\n    pass\n"), "");
    // 254 bases plus the two leading arguments make 256, one too many; the 253 above make exactly
    // 255.
    EXPECT_EQ(error_of("class A(" + names("b", 254) + "):\n    pass\n"), "SyntaxError@1: too many arguments");
}

TEST_F(CompileTest, StarredCallBitmapHoldsThirtyPositions) {
    // 29 plain arguments put the star in the 30th position, the last one allowed; with 30 it would
    // be the 31st.
    EXPECT_EQ(error_of("f(" + names("a", 29) + ", *b)"), "");
    EXPECT_EQ(error_of("x = 1\nf(" + names("a", 30) + ", *b)"), "SyntaxError@2: too many args for a starred call");
    // A ** argument takes no position in the bitmap, so 40 plain arguments before it are fine as
    // long as no * is present.
    EXPECT_EQ(error_of("f(" + names("a", 40) + ", **b)"), "");
    // The class builder's two leading arguments count as positions.
    EXPECT_EQ(error_of("class A(" + names("b", 27) + ", *c):\n    pass"), "");
    // Two leading arguments and 28 bases fill all 30 positions, leaving none for the star.
    EXPECT_EQ(error_of("class A(" + names("b", 28) + ", *c):\n    pass"),
              "SyntaxError@1: too many args for a starred call");
}

TEST_F(CompileTest, StarredUnpackCountsFitTheirByte) {
    // The names before and after the star are counted separately, so 510 plain targets compile
    // here although neither side may exceed 255.
    EXPECT_EQ(error_of(names("a", 255) + ", *b, " + names("c", 255) + " = x"), "");
    EXPECT_EQ(error_of("y = 1\n" + names("a", 256) + ", *b = x"),
              "SyntaxError@2: too many targets in starred assignment");
    EXPECT_EQ(error_of("y = 1\n*b, " + names("c", 256) + " = x"),
              "SyntaxError@2: too many targets in starred assignment");
    // Without a star there is no such limit.
    EXPECT_EQ(error_of(names("a", 300) + " = x"), "");
}

// `with` items each open a handler, so a break can have many to leave.
TEST_F(CompileTest, BreakLeavesAtMost127Handlers) {
    EXPECT_EQ(error_of("while x:\n    with " + names("m", 127) + ":\n        break\n"), "");
    EXPECT_EQ(error_of("while x:\n    with " + names("m", 128) + ":\n        break\n"),
              "SyntaxError@3: too many nested blocks to leave");
    // continue leaves the same handlers as break, so it meets the same limit, here in a for loop.
    EXPECT_EQ(error_of("for i in x:\n    with " + names("m", 128) + ":\n        continue\n"),
              "SyntaxError@3: too many nested blocks to leave");
}

// Labels share a 16-bit word with the loop-break mark 0x8000.
class CompileBigHeapTest : public CompileTest {
  protected:
    // The parse tree of some 32,000 statements needs more room than the usual test heap, so the
    // base heap is replaced by one of 8 MiB. The order matters: the base set-up runs first because
    // it also prepares the Python stack, and qstr_init follows gc_init so that interning starts
    // over on the new heap. The array is static to keep it off the machine stack.
    void SetUp() override {
        CompileTest::SetUp();
        gc_deinit();
        static uint8_t heap[8 << 20];
        gc_init(heap, heap + sizeof(heap));
        qstr_init();
    }
};

TEST_F(CompileBigHeapTest, LabelsStayBelowTheBreakMark) {
    // Each `if` takes one label (and, with a constant test, emits no jump).
    std::string src;
    // 0x8000 statements take 32768 labels, which counted from zero end at 0x7fff, just below the
    // mark.
    for (size_t i = 0; i < 0x8000; i++) {
        src += "if 1: a\n";
    }
    EXPECT_EQ(error_of(src), "");
    src += "if 1: a\n";
    EXPECT_EQ(error_of(src), "SyntaxError@32769: too many branches in one function");
}

}   // namespace
}   // namespace comptest
