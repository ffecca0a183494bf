// The .omb loader: every rejection of a malformed header or body with its
// exact exception, the reader closed on every way out, the constant kinds,
// and files written by om_raw_code_save loading back to the same function
// data, tables and behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "tests/obj/obj_test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

// Loading creates interpreter objects and may raise, so load_result works only between SetUp and
// TearDown. Each test starts the interpreter afresh.
class OmbTest : public ::testing::Test {
  protected:
    void SetUp() override { objtest::interpreter_up(); }
    void TearDown() override { objtest::heap_down(); }
};

// Appends v in the variable-length form that the loader reads back for counts, lengths and qstr
// entries. Using the interpreter's own encoder keeps these hand-built files in step with the real
// format.
void put_uint(bytes &b, size_t v) {
    uint8_t buf[OM_ENCODE_UINT_MAX_BYTES];
    size_t n = om_encode_uint(buf, (om_uint_t)v);
    b.insert(b.end(), buf, buf + n);
}

// The defaults give a header the loader accepts, so a test names only the bytes it wants to spoil.
// Arguments are positional: changing the last byte means spelling out the three before it.
bytes header(uint8_t magic = OM_OMB_MAGIC, uint8_t version = OM_OMB_VERSION, uint8_t feature = 3,
             uint8_t bits = 31) {
    return {magic, version, feature, bits};
}

// The function data of a module body that runs `code` (S = 2, no arguments,
// simple name at qstr index 0, no line table).
bytes fun(const bytes &code) {
    // The first two bytes come to 0x08 and 0x02, and the third is the qstr index of the function's
    // name. With RETURN_NONE as code the result is five bytes long.
    bytes f = {(uint8_t)((2 - 1) << 3), (uint8_t)(1 << 1), 0x00};
    f.insert(f.end(), code.begin(), code.end());
    return f;
}

// The shortest useful body. It uses no names or constants, so a file carrying it can fail only
// because of what the test put around it.
const bytes RETURN_NONE = {OM_BC_LOAD_CONST_NONE, OM_BC_RETURN_VALUE};

void put_raw_code(bytes &b, const bytes &fun_data, uint8_t kind = 0) {
    // The length shares its varint with the low three bits. Five bytes of function data of kind 0
    // give 5 << 3 = 40, and kind 1 gives 41. Bit 2 (value 4) announces a child count after the
    // data, which this helper does not write.
    put_uint(b, (fun_data.size() << 3) | kind);
    b.insert(b.end(), fun_data.begin(), fun_data.end());
}

// A whole file: header, one qstr (<module>, built in), the given object
// entries, one raw code.
bytes file(const bytes &objs, size_t n_obj, const bytes &fun_data, const bytes &head = header()) {
    // The order is fixed: header, qstr count, object count, qstr entries, objects, raw code. n_obj
    // is written as given and not compared with objs, so the caller must keep the two in
    // agreement.
    bytes b = head;
    put_uint(b, 1);
    put_uint(b, n_obj);
    // An odd entry names a built-in qstr by id, as (id << 1) | 1. An even one is a text length
    // shifted left by one, followed by the text and a zero byte.
    put_uint(b, ((size_t)OM_QSTR__lt_module_gt_ << 1) | 1);
    b.insert(b.end(), objs.begin(), objs.end());
    put_raw_code(b, fun_data);
    return b;
}

// A reader over a byte vector that counts its closes.
struct counting_t {
    const bytes *data;
    size_t pos;
    int closes;
};
om_uint_t counting_read(void *d) {
    auto *c = static_cast<counting_t *>(d);
    // At the end pos stays put and every further read gives OM_READER_EOF, so the loader may ask
    // again without running off the vector.
    return c->pos < c->data->size() ? (*c->data)[c->pos++] : OM_READER_EOF;
}
void counting_close(void *d) { static_cast<counting_t *>(d)->closes++; }

// "" when the file loads, else "Type: message" of what the loader raised.
// The reader must be closed exactly once either way.
std::string load_result(const bytes &b, om_compiled_module_t *out = nullptr) {
    counting_t c = {&b, 0, 0};
    om_reader_t reader = {&c, counting_read, counting_close};
    // The loader gets a fresh context and a null rc. That null is what lets the checks below tell
    // a finished load from one that raised or produced nothing.
    om_compiled_module_t cm = {om_module_context_new(nullptr), nullptr};
    std::string result;
    nlr_buf_t nlr;
    // A raise inside the loader comes back here with a non-zero result and the exception in
    // nlr.ret_val. That is why nlr_pop stands only on the path that returned normally.
    if (nlr_push(&nlr) == 0) {
        om_raw_code_load(&reader, &cm);
        nlr_pop();
        if (cm.rc == nullptr) {
            result = "no raw code";
        }
    } else {
        result = std::string(qstr_str(om_obj_get_type(nlr.ret_val)->name)) + ": " +
                 objtest::print_to_string(nlr.ret_val, PRINT_STR);
        // A load that raised must not have published a half-built function tree through the
        // caller's struct.
        EXPECT_EQ(cm.rc, nullptr);
    }
    // Checked after both branches: zero closes would leak the reader, and two would release it
    // twice. The result text is printed to show which way out was taken.
    EXPECT_EQ(c.closes, 1) << result;
    if (out != nullptr) {
        *out = cm;
    }
    return result;
}

const char *const INCOMPATIBLE = "ValueError: incompatible .omb file";

// The 0x4F row with version 5, feature 0x0F and 99 bits still reports the other interpreter, so
// the magic byte is judged before anything else. Features 0 to 3 all load, and in the last byte 30
// and 31 pass while 32 and 63 are refused.
TEST_F(OmbTest, HeaderChecks) {
    struct {
        bytes head;
        std::string want;
    } cases[] = {
        {header(), ""},
        {header(0x4F), "ValueError: this .omb file is for another interpreter; precompile it with kestrun-cross"},
        {header(0x4F, 5, 0x0F, 99), "ValueError: this .omb file is for another interpreter; precompile it with kestrun-cross"},
        {header(0x4D), INCOMPATIBLE},
        {header(OM_OMB_MAGIC, 5), INCOMPATIBLE},
        {header(OM_OMB_MAGIC, 7), INCOMPATIBLE},
        {header(OM_OMB_MAGIC, 6, 0x00), ""},
        {header(OM_OMB_MAGIC, 6, 0x01), ""},
        {header(OM_OMB_MAGIC, 6, 0x02), ""},
        {header(OM_OMB_MAGIC, 6, 0x03), ""},
        // An architecture with sub-version 3 is native code; with another
        // sub-version the file is simply not understood.
        {header(OM_OMB_MAGIC, 6, 0x0F), "ValueError: native code in .omb file not supported"},
        {header(OM_OMB_MAGIC, 6, 0x83), "ValueError: native code in .omb file not supported"},
        {header(OM_OMB_MAGIC, 6, 0x0C), INCOMPATIBLE},
        {header(OM_OMB_MAGIC, 6, 0x40), INCOMPATIBLE},
        {header(OM_OMB_MAGIC, 6, 0x43), INCOMPATIBLE},
        {header(OM_OMB_MAGIC, 6, 3, 30), ""},
        {header(OM_OMB_MAGIC, 6, 3, 32), INCOMPATIBLE},
        {header(OM_OMB_MAGIC, 6, 3, 63), INCOMPATIBLE},
    };
    for (const auto &c : cases) {
        // The body is the same valid one in every row, so any difference in the result comes from
        // the four header bytes.
        bytes b = file({}, 0, fun(RETURN_NONE), c.head);
        EXPECT_EQ(load_result(b), c.want) << "header " << (int)c.head[0] << " " << (int)c.head[1] << " "
                                          << (int)c.head[2] << " " << (int)c.head[3];
    }
}

// Every prefix of a valid file (constants of every kind, nested functions)
// ends inside the header, a varint or a block: always the incompatible-file
// error, never a read past the end or another exception.
TEST_F(OmbTest, EveryTruncationIsIncompatible) {
    bytes objs;
    objs.push_back(OM_PERSISTENT_OBJ_STR);
    put_uint(objs, 3);
    // str and bytes texts carry a zero byte that the length does not count: length 3, four bytes.
    // The int below has no such byte, only its 21 digits.
    objs.insert(objs.end(), {'a', 'b', 'c', 0});
    objs.push_back(OM_PERSISTENT_OBJ_INT);
    put_uint(objs, 21);
    for (char ch : std::string("123456789012345678901")) {
        objs.push_back((uint8_t)ch);
    }
    objs.push_back(OM_PERSISTENT_OBJ_TUPLE);
    // The tuple's two items follow inline and are not part of the file's object count, which is
    // why file() is told 3 and not 5.
    put_uint(objs, 2);
    objs.push_back(OM_PERSISTENT_OBJ_NONE);
    objs.push_back(OM_PERSISTENT_OBJ_BYTES);
    put_uint(objs, 1);
    objs.insert(objs.end(), {'x', 0});
    bytes whole = file(objs, 3, fun(RETURN_NONE));
    // The uncut file has to load first; otherwise the loop could pass because of a mistake in the
    // constants rather than because of the cut.
    ASSERT_EQ(load_result(whole), "");
    // Starts with the empty file and stops one byte short of the whole. A cut among the int's
    // digits must also report the file as incompatible, not complain about number syntax.
    for (size_t n = 0; n < whole.size(); n++) {
        bytes cut(whole.begin(), whole.begin() + (long)n);
        EXPECT_EQ(load_result(cut), INCOMPATIBLE) << "cut at " << n << " of " << whole.size();
    }
}

TEST_F(OmbTest, MalformedBodies) {
    auto obj = [](std::initializer_list<uint8_t> entry) { return bytes(entry); };
    bytes huge_count = header();
    put_uint(huge_count, 1);
    // The count is far larger than the bytes that remain, so the loader has to end with the
    // ordinary error and not fail while making room for that many entries.
    put_uint(huge_count, 0x0fffffff);   // objects the file does not have
    put_uint(huge_count, ((size_t)OM_QSTR__lt_module_gt_ << 1) | 1);
    bytes huge_qstrs = header();
    put_uint(huge_qstrs, 0x0fffffff);
    bytes no_qstr = header();
    put_uint(no_qstr, 0);
    put_uint(no_qstr, 0);
    // The function's name is index 0 of an empty table. The expected error is the general one, so
    // the empty table itself is refused before the index is looked at.
    put_raw_code(no_qstr, fun(RETURN_NONE));
    bytes long_fun = header();
    put_uint(long_fun, 1);
    put_uint(long_fun, 0);
    put_uint(long_fun, 3);
    // 0x0fffffff << 3 is 0x7ffffff8, which still fits in 32 bits. The varint is therefore valid,
    // and only the promised length is wrong, as two bytes follow.
    put_uint(long_fun, (size_t)0x0fffffff << 3);   // function data the file does not have
    long_fun.insert(long_fun.end(), RETURN_NONE.begin(), RETURN_NONE.end());
    bytes qstr_beyond_static = header();
    put_uint(qstr_beyond_static, 1);
    put_uint(qstr_beyond_static, 0);
    // Built-in ids must lie below OM_QSTRnumber_of_static, so this is the first one out of range.
    put_uint(qstr_beyond_static, ((size_t)OM_QSTRnumber_of_static << 1) | 1);
    put_raw_code(qstr_beyond_static, fun(RETURN_NONE));
    bytes qstr_null = header();
    put_uint(qstr_null, 1);
    put_uint(qstr_null, 0);
    // The value 1 is (0 << 1) | 1, the built-in form with id 0, which is not a usable qstr.
    put_uint(qstr_null, 1);
    put_raw_code(qstr_null, fun(RETURN_NONE));
    bytes qstr_bad_utf8 = header();
    put_uint(qstr_bad_utf8, 1);
    put_uint(qstr_bad_utf8, 0);
    put_uint(qstr_bad_utf8, 2 << 1);
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte. Length and zero
    // byte are right, so only the text check can refuse it.
    qstr_bad_utf8.insert(qstr_bad_utf8.end(), {0xC3, 0x28, 0});
    put_raw_code(qstr_bad_utf8, fun(RETURN_NONE));
    bytes qstr_no_zero = header();
    put_uint(qstr_no_zero, 1);
    put_uint(qstr_no_zero, 0);
    put_uint(qstr_no_zero, 2 << 1);
    qstr_no_zero.insert(qstr_no_zero.end(), {'a', 'b', 'c'});
    put_raw_code(qstr_no_zero, fun(RETURN_NONE));
    bytes overlong_varint = header();
    // Five bytes with the continuation bit set and a sixth that ends the number carry 42 bits of
    // payload. It stands where the qstr count belongs, so nothing after it is needed.
    overlong_varint.insert(overlong_varint.end(), {0x81, 0x80, 0x80, 0x80, 0x80, 0x00});
    bytes deep_tuple = header();
    put_uint(deep_tuple, 1);
    put_uint(deep_tuple, 1);
    put_uint(deep_tuple, ((size_t)OM_QSTR__lt_module_gt_ << 1) | 1);
    // Each pass opens a one-item tuple whose item is the next tuple, and the None after the loop
    // closes the innermost. The file is well formed, so the only thing to stop the loader is its
    // recursion check.
    for (int i = 0; i < 200000; i++) {
        deep_tuple.insert(deep_tuple.end(), {OM_PERSISTENT_OBJ_TUPLE, 1});
    }
    deep_tuple.push_back(OM_PERSISTENT_OBJ_NONE);
    put_raw_code(deep_tuple, fun(RETURN_NONE));
    bytes deep_children = header();
    put_uint(deep_children, 1);
    put_uint(deep_children, 0);
    put_uint(deep_children, ((size_t)OM_QSTR__lt_module_gt_ << 1) | 1);
    bytes leaf = fun(RETURN_NONE);
    for (int i = 0; i < 200000; i++) {
        // A five-byte leaf gives (5 << 3) | 4 = 44. Its data comes next, then the child count 1,
        // and the child itself is whatever the next pass writes. The last function, put after the
        // loop, has no children.
        put_uint(deep_children, (leaf.size() << 3) | 4);
        deep_children.insert(deep_children.end(), leaf.begin(), leaf.end());
        put_uint(deep_children, 1);
    }
    put_raw_code(deep_children, leaf);

    // Damage to the file's structure gives the general error. A sound structure with bad content
    // keeps a message of its own: number text that does not parse, a prelude or opcode that fails
    // the check, an index past its table, or nesting that is too deep.
    struct {
        const char *what;
        bytes b;
        std::string want;
    } cases[] = {
        {"function-table object", file(obj({OM_PERSISTENT_OBJ_FUN_TABLE}), 1, fun(RETURN_NONE)), INCOMPATIBLE},
        {"object kind 11", file(obj({11}), 1, fun(RETURN_NONE)), INCOMPATIBLE},
        {"object kind 255", file(obj({255}), 1, fun(RETURN_NONE)), INCOMPATIBLE},
        {"str without its zero byte", file(obj({OM_PERSISTENT_OBJ_STR, 2, 'h', 'i', 'X'}), 1, fun(RETURN_NONE)),
         INCOMPATIBLE},
        {"str not UTF-8", file(obj({OM_PERSISTENT_OBJ_STR, 1, 0xFF, 0}), 1, fun(RETURN_NONE)), INCOMPATIBLE},
        {"bytes without its zero byte", file(obj({OM_PERSISTENT_OBJ_BYTES, 1, 'h', 'X'}), 1, fun(RETURN_NONE)),
         INCOMPATIBLE},
        {"int text not a number", file(obj({OM_PERSISTENT_OBJ_INT, 3, '1', 'x', '2'}), 1, fun(RETURN_NONE)),
         "ValueError: invalid syntax for integer with base 10"},
        {"float text not a number", file(obj({OM_PERSISTENT_OBJ_FLOAT, 3, '1', 'x', '2'}), 1, fun(RETURN_NONE)),
         "ValueError: invalid syntax for number"},
        {"count beyond the file", huge_count, INCOMPATIBLE},
        {"qstr count beyond the file", huge_qstrs, INCOMPATIBLE},
        {"no qstr table", no_qstr, INCOMPATIBLE},
        {"function data beyond the file", long_fun, INCOMPATIBLE},
        {"built-in qstr beyond the static pool", qstr_beyond_static, INCOMPATIBLE},
        {"built-in qstr 0", qstr_null, INCOMPATIBLE},
        {"qstr not UTF-8", qstr_bad_utf8, INCOMPATIBLE},
        {"qstr without its zero byte", qstr_no_zero, INCOMPATIBLE},
        {"varint beyond 32 bits", overlong_varint, INCOMPATIBLE},
        {"native Python code", [] { bytes b = header(); put_uint(b, 1); put_uint(b, 0); put_uint(b, 3);
                                    // This row and the next two differ only in the kind bits: the
                                    // five-byte function gets prefix 41, 42 or 43. The 3 before it
                                    // is built-in qstr 1 as the module's name.
                                    put_raw_code(b, fun(RETURN_NONE), 1); return b; }(), INCOMPATIBLE},
        {"viper code", [] { bytes b = header(); put_uint(b, 1); put_uint(b, 0); put_uint(b, 3);
                            put_raw_code(b, fun(RETURN_NONE), 2); return b; }(), INCOMPATIBLE},
        {"assembler code", [] { bytes b = header(); put_uint(b, 1); put_uint(b, 0); put_uint(b, 3);
                                put_raw_code(b, fun(RETURN_NONE), 3); return b; }(), INCOMPATIBLE},
        {"qstr index out of range", file({}, 0, fun({OM_BC_LOAD_NAME, 1, OM_BC_RETURN_VALUE})),
         "ValueError: qstr index out of range"},
        {"constant index out of range",
         file(obj({OM_PERSISTENT_OBJ_NONE}), 1, fun({OM_BC_LOAD_CONST_OBJ, 1, OM_BC_RETURN_VALUE})),
         "ValueError: constant index out of range"},
        {"name index out of range in the prelude", file({}, 0, {0x08, 0x02, 0x05, OM_BC_LOAD_CONST_NONE,
                                                               OM_BC_RETURN_VALUE}),
         "ValueError: bad prelude"},
        {"empty function data", file({}, 0, {}), "ValueError: bad prelude"},
        {"unassigned opcode", file({}, 0, fun({0xFF})), "ValueError: invalid opcode"},
        {"tuples nested deeper than the stack", deep_tuple, "RuntimeError: maximum recursion depth exceeded"},
        {"functions nested deeper than the stack", deep_children,
         "RuntimeError: maximum recursion depth exceeded"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(load_result(c.b), c.want) << c.what;
    }
}

TEST_F(OmbTest, ConstantKinds) {
    bytes b = header();
    put_uint(b, 3);
    // Only top-level entries count. The tuple at the end is one of the nine, and the two items
    // inside it are not.
    put_uint(b, 9);
    put_uint(b, ((size_t)OM_QSTR__lt_module_gt_ << 1) | 1);
    put_uint(b, 0x03);   // built-in qstr 1, the empty text
    put_uint(b, 10);     // five bytes of text
    b.insert(b.end(), {'h', 'e', 'l', 'l', 'o', 0});
    // Length 0 still needs its zero byte. The loaded value must be the shared empty bytes object,
    // which is checked by identity further down.
    b.insert(b.end(), {OM_PERSISTENT_OBJ_BYTES, 0, 0});
    b.insert(b.end(), {OM_PERSISTENT_OBJ_ELLIPSIS, OM_PERSISTENT_OBJ_TRUE, OM_PERSISTENT_OBJ_FALSE});
    b.insert(b.end(), {OM_PERSISTENT_OBJ_INT, 2, '-', '7'});
    b.insert(b.end(), {OM_PERSISTENT_OBJ_INT, 12, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2'});
    b.insert(b.end(), {OM_PERSISTENT_OBJ_FLOAT, 3, '2', '.', '5'});
    b.insert(b.end(), {OM_PERSISTENT_OBJ_COMPLEX, 2, '3', 'j'});
    b.insert(b.end(), {OM_PERSISTENT_OBJ_TUPLE, 2, OM_PERSISTENT_OBJ_STR, 1, 'z', 0, OM_PERSISTENT_OBJ_NONE});
    put_raw_code(b, fun(RETURN_NONE));
    om_compiled_module_t cm;
    ASSERT_EQ(load_result(b, &cm), "");
    const om_module_constants_t &k = cm.context->constants;
    // These counts are asserted, not just expected, because the lines after them index the tables
    // directly.
    ASSERT_EQ(k.n_qstr, 3u);
    EXPECT_EQ(k.qstr_table[0], OM_QSTR__lt_module_gt_);
    EXPECT_EQ(k.qstr_table[1], 1u);
    EXPECT_STREQ(qstr_str(k.qstr_table[1]), "");
    EXPECT_STREQ(qstr_str(k.qstr_table[2]), "hello");
    ASSERT_EQ(k.n_obj, 9u);
    EXPECT_EQ(k.obj_table[0], om_const_empty_bytes_obj);
    std::string reprs;
    for (size_t i = 0; i < k.n_obj; i++) {
        // Joining the reprs checks values, order and number of constants in one comparison, and a
        // mismatch shows the whole table.
        reprs += objtest::print_to_string(k.obj_table[i], PRINT_REPR) + ";";
    }
    EXPECT_EQ(reprs, "b'';Ellipsis;True;False;-7;123456789012;2.5;3j;('z', None);");
}

// Source compiled here, written and loaded again: the same function data
// for every function (children depth first, in child-index order), the
// same tables, and the program behaves the same.
TEST_F(OmbTest, SaveThenLoadIsTheSame) {
    const char *src =
        "import sys\n"
        "def outer(a, *b, c=3, **d):\n"
        "    def inner(x):\n"
        "        return (x, a, 'a long string constant', b'bytes', 1.5, 2j, 10**30)\n"
        "    return inner\n"
        "class K:\n"
        "    def m(self):\n"
        "        yield (1, 'two', None, ..., 3.0, (4, 5))\n"
        "async def co():\n"
        "    return 123456789012345678901234567890\n"
        "r = outer(1, 2, 3)(4)\n"
        "print(r, list(K().m()), [1 if x else 2 for x in range(3)], -0.0, 1e30)\n";
    // The same name goes to the lexer and the compiler. It is expected again as the text of entry
    // 0 in the loaded qstr table.
    qstr name = qstr_from_str("mod.py");
    om_lexer_t *lex = om_lexer_new_from_str_len(name, src, std::strlen(src), 0);
    om_parse_tree_t tree = om_parse(lex, OM_PARSE_FILE_INPUT);
    om_compiled_module_t direct = om_compile(&tree, name, false);
    vstr_t out;
    vstr_init(&out, 64);
    om_raw_code_save(&direct, &out);
    bytes file_bytes(out.buf, out.buf + out.len);
    om_compiled_module_t loaded;
    ASSERT_EQ(load_result(file_bytes, &loaded), "");

    // Pairs of functions still to compare. Taking from the back changes the order of visits but
    // not the pairing, since children are pushed side by side under the same index.
    std::vector<std::pair<const om_raw_code_t *, const om_raw_code_t *>> todo = {{direct.rc, loaded.rc}};
    size_t n_funs = 0;
    while (!todo.empty()) {
        auto [a, b] = todo.back();
        todo.pop_back();
        n_funs++;
        ASSERT_EQ(bytes(a->fun_data, a->fun_data + a->fun_data_len), bytes(b->fun_data, b->fun_data + b->fun_data_len));
        // Must hold before the loop below, which uses a's count to index b's children as well.
        ASSERT_EQ(a->n_children, b->n_children);
        EXPECT_EQ(a->is_generator, b->is_generator);
        EXPECT_EQ(a->is_async, b->is_async);
        for (size_t i = 0; i < a->n_children; i++) {
            todo.push_back({a->children[i], b->children[i]});
        }
    }
    // The module body, outer, inner, the body of K, m and co make six, whether or not the list
    // comprehension adds another. This guards against a walk that compared only the top.
    EXPECT_GE(n_funs, 6u);
    const om_module_constants_t &ka = direct.context->constants;
    const om_module_constants_t &kb = loaded.context->constants;
    ASSERT_EQ(ka.n_qstr, kb.n_qstr);
    for (size_t i = 0; i < ka.n_qstr; i++) {
        EXPECT_STREQ(qstr_str(ka.qstr_table[i]), qstr_str(kb.qstr_table[i]));
    }
    EXPECT_STREQ(qstr_str(kb.qstr_table[0]), "mod.py");
    ASSERT_EQ(ka.n_obj, kb.n_obj);
    for (size_t i = 0; i < ka.n_obj; i++) {
        // Most constants are separate objects on the two sides, so they are compared by repr. The
        // type check catches values that print alike but differ in kind.
        EXPECT_EQ(objtest::print_to_string(ka.obj_table[i], PRINT_REPR),
                  objtest::print_to_string(kb.obj_table[i], PRINT_REPR));
        EXPECT_EQ(om_obj_get_type(ka.obj_table[i]), om_obj_get_type(kb.obj_table[i]));
    }
    // Writing the loaded module again gives the same file.
    vstr_t again;
    vstr_init(&again, 64);
    om_raw_code_save(&loaded, &again);
    // Byte equality also covers what the walk does not look at, such as how each qstr was written.
    EXPECT_EQ(bytes(again.buf, again.buf + again.len), file_bytes);
}

}   // namespace
