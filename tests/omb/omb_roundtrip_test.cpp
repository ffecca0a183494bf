// Every script of tests/py compiled by the host's cross-compiler
// (kestrun-cross, a separate process) and loaded here gives the same
// function data, functions and tables as compiling its source here
// directly; a script the compiler rejects is rejected by kestrun-cross too,
// with a non-zero exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "tests/obj/obj_test_support.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

std::string read_all(const fs::path &p) {
    // Binary mode matters because the same helper reads scripts and .omb files. A file that cannot
    // be opened gives an empty string, not an error.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Compiles src under name here; null context when it raised (the type name
// in *raised).
om_compiled_module_t compile_here(const std::string &src, const char *name, std::string *raised) {
    // cm is assigned only when om_compile returns, so a raise from the lexer, parser or compiler
    // leaves both pointers null. The caller tests rc for that.
    om_compiled_module_t cm = {nullptr, nullptr};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr q = qstr_from_str(name);
        om_lexer_t *lex = om_lexer_new_from_str_len(q, src.data(), src.size(), 0);
        om_parse_tree_t tree = om_parse(lex, OM_PARSE_FILE_INPUT);
        cm = om_compile(&tree, q, false);
        nlr_pop();
    } else {
        *raised = qstr_str(om_obj_get_type(nlr.ret_val)->name);
    }
    return cm;
}

// Walks both trees in step. where grows by the child index, so a failure at "x.py/1/0" is in the
// first child of the module's second function. A failed ASSERT leaves only the current call, and
// its siblings are still compared.
void expect_same(const om_raw_code_t *a, const om_raw_code_t *b, const std::string &where) {
    ASSERT_EQ(bytes(a->fun_data, a->fun_data + a->fun_data_len), bytes(b->fun_data, b->fun_data + b->fun_data_len))
        << where;
    ASSERT_EQ(a->n_children, b->n_children) << where;
    EXPECT_EQ(a->is_generator, b->is_generator) << where;
    EXPECT_EQ(a->is_async, b->is_async) << where;
    for (size_t i = 0; i < a->n_children; i++) {
        expect_same(a->children[i], b->children[i], where + "/" + std::to_string(i));
    }
}

TEST(OmbRoundTrip, EveryTestScript) {
    std::vector<fs::path> scripts;
    for (const auto &e : fs::recursive_directory_iterator(KS_TESTS_PY_DIR)) {
        std::string p = e.path().string();
        if (e.is_regular_file() && e.path().extension() == ".py" && p.find(".drive/") == std::string::npos) {
            scripts.push_back(e.path());
        }
    }
    // Directory iteration has no fixed order; sorting makes every run go through the scripts
    // alike.
    std::sort(scripts.begin(), scripts.end());
    // Without this a wrong or empty directory would pass with nothing tested.
    ASSERT_GT(scripts.size(), 50u);
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char dir_template[] = "/tmp/omb_roundtrip_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    fs::path dir(dir_template);
    size_t compiled = 0;
    for (const fs::path &script : scripts) {
        std::string name = fs::relative(script, KS_TESTS_PY_DIR).string();
        fs::path out = dir / "out.omb";
        // The output path is reused for every script. Removing it first keeps an earlier script's
        // file from being loaded in place of one that was not written.
        fs::remove(out);
        // The script goes by its relative name through -s, the same name compile_here uses,
        // because the name is part of the compared qstr table. Error output replaces err.txt on
        // each run.
        std::string cmd = std::string(KS_CROSS) + " -s '" + name + "' -o '" + out.string() + "' '" + script.string() +
                          "' 2>" + (dir / "err.txt").string();
        int status = std::system(cmd.c_str());
        // A new interpreter for each script, so qstrs and heap use do not build up over the loop.
        objtest::interpreter_up();
        std::string raised;
        std::string src = read_all(script);
        om_compiled_module_t direct = compile_here(src, name.c_str(), &raised);
        // A script refused here must be refused by the other process too, with a SyntaxError on
        // this side and the script's name before a colon in its error output. Nothing is left to
        // load, so the loop moves on.
        if (direct.rc == nullptr) {
            EXPECT_EQ(raised, "SyntaxError") << name;
            EXPECT_NE(status, 0) << name << " compiles on the host";
            EXPECT_NE(read_all(dir / "err.txt").find(name + ":"), std::string::npos) << name;
            objtest::heap_down();
            continue;
        }
        ASSERT_EQ(status, 0) << name << ": " << read_all(dir / "err.txt");
        std::string file = read_all(out);
        om_compiled_module_t loaded = {om_module_context_new(nullptr), nullptr};
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            om_raw_code_load_mem(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &loaded);
            nlr_pop();
        } else {
            // Records the failure without ending the test, so the remaining scripts are still
            // tried.
            ADD_FAILURE() << name << ": " << objtest::print_to_string(nlr.ret_val, PRINT_STR);
        }
        if (loaded.rc != nullptr) {
            expect_same(direct.rc, loaded.rc, name);
            const om_module_constants_t &ka = direct.context->constants;
            const om_module_constants_t &kb = loaded.context->constants;
            EXPECT_EQ(ka.n_qstr, kb.n_qstr) << name;
            // Bounded by both tables because the size check above does not stop the test. Texts
            // are compared, not ids, since the file was written by another process.
            for (size_t i = 0; i < ka.n_qstr && i < kb.n_qstr; i++) {
                EXPECT_STREQ(qstr_str(ka.qstr_table[i]), qstr_str(kb.qstr_table[i])) << name;
            }
            EXPECT_EQ(ka.n_obj, kb.n_obj) << name;
            for (size_t i = 0; i < ka.n_obj && i < kb.n_obj; i++) {
                EXPECT_EQ(objtest::print_to_string(ka.obj_table[i], PRINT_REPR),
                          objtest::print_to_string(kb.obj_table[i], PRINT_REPR))
                    << name;
            }
            compiled++;
        }
        objtest::heap_down();
    }
    fs::remove_all(dir);
    // Counts only scripts that were loaded and compared, so a run in which nearly all of them were
    // rejected cannot pass.
    EXPECT_GT(compiled, 50u);
}

}   // namespace
