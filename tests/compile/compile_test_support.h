// Shared by the compiler tests: a fresh heap and Python stack per test,
// source text through lexer, parser and compiler, and the result as a
// compact listing (per function its name and instructions) or as the
// exception raised with the line of its traceback entry.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py/bc.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "tests/obj/obj_test_support.h"

namespace comptest {

class CompileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        objtest::heap_up();
        alignas(8) static uint8_t pystack[4096];
        om_pystack_init(pystack, pystack + sizeof(pystack));
    }
    void TearDown() override {
        gc_fault_set(0, false);
        objtest::heap_down();
    }
};

struct compile_result_t {
    om_compiled_module_t cm;
    om_obj_t exc;   // null on success
};

// Lexes, parses and compiles src; the source file is "<test>".
inline compile_result_t compile_raw(const std::string &src, om_parse_input_kind_t kind = OM_PARSE_FILE_INPUT,
                                    bool is_repl = false) {
    compile_result_t r{{nullptr, nullptr}, OM_OBJ_NULL};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr file = qstr_from_str("<test>");
        om_lexer_t *lex = om_lexer_new_from_str_len(file, src.data(), src.size(), 0);
        om_parse_tree_t tree = om_parse(lex, kind);
        r.cm = om_compile(&tree, file, is_repl);
        nlr_pop();
    } else {
        r.exc = nlr.ret_val;
    }
    return r;
}

// "Type@line: message" of an exception (line of its first traceback entry).
inline std::string describe_exception(om_obj_t exc) {
    size_t n = 0;
    size_t *tb = nullptr;
    om_obj_exception_get_traceback(exc, &n, &tb);
    std::string s = qstr_str(om_obj_get_type(exc)->name);
    s += "@" + std::to_string(n >= 3 ? tb[1] : 0);
    s += ": " + objtest::print_to_string(exc, PRINT_STR);
    return s;
}

// The disassembler's full listing of every function of the module.
inline std::string full_listing(const om_compiled_module_t &cm) {
    objtest::capture_t cap;
    om_bc_disassemble_raw_code(&cap.print, cm.rc, &cm.context->constants);
    return cap.text;
}

// The listing cut down to what the tests compare: for each function a line
// "name:" (and "signature: ..." when wanted), then its instructions.
inline std::string compact_listing(const std::string &full, bool with_signature = false) {
    std::string out;
    std::string signature;
    size_t pos = 0;
    while (pos < full.size()) {
        size_t end = full.find('\n', pos);
        if (end == std::string::npos) {
            end = full.size();
        }
        std::string line = full.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("  signature: ", 0) == 0) {
            signature = line.substr(2);
        } else if (line.rfind("  name: ", 0) == 0) {
            out += line.substr(8) + ":\n";
            if (with_signature) {
                out += signature + "\n";
            }
        } else if (line.size() > 6 && line[0] == ' ' && line[1] == ' ' && isdigit((unsigned char)line[2])) {
            out += line.substr(2) + "\n";
        }
    }
    return out;
}

// The compact listing of src, or "!" and the exception's description.
inline std::string listing(const std::string &src, bool with_signature = false, bool is_repl = false,
                           om_parse_input_kind_t kind = OM_PARSE_FILE_INPUT) {
    compile_result_t r = compile_raw(src, kind, is_repl);
    if (r.exc != OM_OBJ_NULL) {
        return "!" + describe_exception(r.exc);
    }
    return compact_listing(full_listing(r.cm), with_signature);
}

// The exception description of src, or "" when it compiles.
inline std::string error_of(const std::string &src) {
    compile_result_t r = compile_raw(src);
    return r.exc == OM_OBJ_NULL ? "" : describe_exception(r.exc);
}

}   // namespace comptest
