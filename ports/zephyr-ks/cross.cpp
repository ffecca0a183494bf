// Host glue: the cross-compiler, a host program that compiles a Python
// source file with the firmware's own lexer, parser and compiler and writes
// the .omb file the board's loader reads (py/persistentcode.h).
//
//   kestrun-cross [-O] [-o OUT] [-s NAME] FILE.py
//
// -O: optimised: assert statements are left out (docstrings never are kept);
// -o: the output file (default FILE with .py replaced by .omb);
// -s: the source name stored in the file, which tracebacks and __file__
//     of the compiled code report (default FILE as given).
// A SyntaxError prints "FILE:LINE:COLUMN: SyntaxError: message" and the
// source line with a caret under the column, and exits with status 1; the
// column is the token the parser stopped at, or for an error the compiler
// finds, the start of the statement's line. A bad command line exits with
// status 2.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

void usage() {
    std::fputs("usage: kestrun-cross [-O] [-o OUT] [-s NAME] FILE.py\n", stderr);
    std::exit(2);
}

bool read_file(const char *path, std::string *out) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        out->append(buf, n);
    }
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Line `line` (1-based) of the source, tabs expanded to the lexer's tab
// stops so that columns count as the lexer counts them.
std::string source_line(const std::string &src, size_t line) {
    size_t at = 0;
    for (size_t l = 1; l < line && at != std::string::npos; l++) {
        at = src.find('\n', at);
        at = at == std::string::npos ? at : at + 1;
    }
    std::string out;
    if (at == std::string::npos) {
        return out;
    }
    for (size_t i = at; i < src.size() && src[i] != '\n' && src[i] != '\r'; i++) {
        if (src[i] == '\t') {
            out.append(8 - out.size() % 8, ' ');
        } else {
            out += src[i];
        }
    }
    return out;
}

// Prints what escaped: a SyntaxError as file:line:column with the line and
// a caret, anything else as type and message.
void report(om_obj_t exc, const char *file, const std::string &src) {
    vstr_t text;
    om_print_t print;
    vstr_init_print(&text, 64, &print);
    om_obj_print_helper(&print, exc, PRINT_STR);
    size_t n = 0;
    size_t *tb = nullptr;
    om_obj_exception_get_traceback(exc, &n, &tb);
    const char *type = qstr_str(om_obj_get_type(exc)->name);
    if (n < 3) {
        std::fprintf(stderr, "%s: %s: %.*s\n", file, type, (int)text.len, text.buf);
        return;
    }
    std::string code = source_line(src, tb[1]);
    size_t column = OM_STATE_VM(syntax_error_column);
    if (column == 0) {
        column = code.find_first_not_of(' ');
        column = column == std::string::npos ? 1 : column + 1;
    }
    std::fprintf(stderr, "%s:%u:%u: %s: %.*s\n", qstr_str((qstr)tb[0]), (unsigned)tb[1], (unsigned)column, type,
                 (int)text.len, text.buf);
    if (!code.empty()) {
        std::fprintf(stderr, "    %s\n    %*s^\n", code.c_str(), (int)(column - 1), "");
    }
}

// Compiles the source and writes the .omb file; returns the exit status.
// Kept out of main so that no local of main is live across the non-local
// return of a compile error.
int compile_to_file(const char *source_name, const std::string &src, const char *out_path) {
    nlr_buf_t nlr;
    OM_STATE_VM(syntax_error_column) = 0;
    if (nlr_push(&nlr) == 0) {
        qstr name = qstr_from_str(source_name);
        om_lexer_t *lex = om_lexer_new_from_str_len(name, src.data(), src.size(), 0);
        om_parse_tree_t tree = om_parse(lex, OM_PARSE_FILE_INPUT);
        om_compiled_module_t cm = om_compile(&tree, name, false);
        vstr_t out;
        vstr_init(&out, 1024);
        om_raw_code_save(&cm, &out);
        FILE *f = std::fopen(out_path, "wb");
        bool written = f != nullptr && std::fwrite(out.buf, 1, out.len, f) == out.len;
        if (f != nullptr && std::fclose(f) != 0) {
            written = false;
        }
        if (!written) {
            std::fprintf(stderr, "kestrun-cross: cannot write %s: %s\n", out_path, std::strerror(errno));
            // No half-written file is left for the board to find.
            if (f != nullptr) {
                std::remove(out_path);
            }
        }
        nlr_pop();
        return written ? 0 : 1;
    }
    report(nlr.ret_val, source_name, src);
    return 1;
}

}   // namespace

int main(int argc, char **argv) {
    const char *out_path = nullptr;
    const char *source_name = nullptr;
    const char *in_path = nullptr;
    bool optimise = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-O") == 0) {
            optimise = true;
        } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            out_path = argv[++i];
        } else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
            source_name = argv[++i];
        } else if (argv[i][0] == '-' || in_path != nullptr) {
            usage();
        } else {
            in_path = argv[i];
        }
    }
    if (in_path == nullptr) {
        usage();
    }
    std::string default_out;
    if (out_path == nullptr) {
        default_out = in_path;
        if (default_out.size() > 3 && default_out.compare(default_out.size() - 3, 3, ".py") == 0) {
            default_out.resize(default_out.size() - 3);
        }
        default_out += ".omb";
        out_path = default_out.c_str();
    }
    if (source_name == nullptr) {
        source_name = in_path;
    }
    std::string src;
    if (!read_file(in_path, &src)) {
        std::fprintf(stderr, "kestrun-cross: cannot read %s: %s\n", in_path, std::strerror(errno));
        return 1;
    }

    // The interpreter as the board starts it, with room for large modules.
    static std::vector<uint8_t> heap(16 * 1024 * 1024);
    gc_init(heap.data(), heap.data() + heap.size());
    qstr_init();
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    om_stack_set_top(static_cast<char *>(addr) + size);
    om_stack_set_limit(size > 256 * 1024 ? size - 128 * 1024 : size / 2);
    alignas(8) static uint8_t pystack[64 * 1024];
    om_pystack_init(pystack, pystack + sizeof(pystack));
    om_init();
    OM_STATE_VM(om_optimise_value) = optimise ? 1 : 0;

    int status = compile_to_file(source_name, src, out_path);
    om_deinit();
    gc_deinit();
    return status;
}
