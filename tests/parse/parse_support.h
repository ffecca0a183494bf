// Shared by the parser tests: source text to the printed tree, or to the
// exception it raised with the line of its traceback entry.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "tests/obj/obj_test_support.h"

namespace parsetest {

class ParseTest : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override {
        gc_fault_set(0, false);
        objtest::heap_down();
    }
};

// "TypeName@line" of a raised exception (line of its first traceback entry,
// 0 when it has none).
inline std::string describe_exception(om_obj_t exc) {
    size_t n = 0;
    size_t *tb = nullptr;
    om_obj_exception_get_traceback(exc, &n, &tb);
    std::string s = qstr_str(om_obj_get_type(exc)->name);
    s += "@" + std::to_string(n >= 3 ? tb[1] : 0);
    return s;
}

struct parse_result_t {
    om_parse_tree_t tree;
    om_obj_t exc;   // null on success
};

// Parses len bytes of src; the lexer reads them in place.
inline parse_result_t parse_raw(const char *src, size_t len, om_parse_input_kind_t kind) {
    parse_result_t r{{OM_PARSE_NODE_NULL, nullptr}, OM_OBJ_NULL};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_lexer_t *lex = om_lexer_new_from_str_len(qstr_from_str("<test>"), src, len, 0);
        r.tree = om_parse(lex, kind);
        nlr_pop();
    } else {
        r.exc = nlr.ret_val;
    }
    return r;
}

inline std::string tree_text(om_parse_node_t pn, bool lines = false) {
    objtest::capture_t cap;
    om_parse_node_print(&cap.print, pn, lines);
    return cap.text;
}

// The printed tree of src, or "!" and the exception's description. The
// tree's chunks are freed afterwards.
inline std::string parse_text(const std::string &src, om_parse_input_kind_t kind = OM_PARSE_FILE_INPUT,
                              bool lines = false) {
    parse_result_t r = parse_raw(src.data(), src.size(), kind);
    if (r.exc != OM_OBJ_NULL) {
        return "!" + describe_exception(r.exc);
    }
    std::string text = tree_text(r.tree.root, lines);
    om_parse_tree_clear(&r.tree);
    return text;
}

// The tree of one statement of a module: the file_input wrapper removed.
inline std::string stmt_text(const std::string &src) {
    std::string t = parse_text(src);
    const std::string head = "(file_input ";
    if (t.rfind(head, 0) == 0 && t.back() == ')') {
        return t.substr(head.size(), t.size() - head.size() - 1);
    }
    return t;
}

}   // namespace parsetest
