// The line editor and the prompts driven through a scripted console: exact
// bytes on the wire for editing keys, history, UTF-8 input, completion,
// paste mode, the raw prompt and raw-paste flow control, and the return
// codes of runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "../obj/obj_test_support.h"
#include "fake_console.h"
#include "main.h"
#include "py/objmodule.h"
#include "py/omstate.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/runtime_names.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"

using ::testing::HasSubstr;
using ::testing::Not;

// The banner block of the friendly prompt.
std::string banner() { return std::string("\r\n") + kestrun_version_banner() + "\r\n"; }

namespace {

// Each test starts with an empty console and a newly started interpreter, feeds a whole key script
// up front, then compares what was written.
class Repl : public ::testing::Test {
protected:
    void SetUp() override {
        fake_console = fake_console_t{};
        objtest::interpreter_up();
        readline_init0();
        // The mode is a global that the control-key and raw prompt tests change, so it is set back
        // before each test.
        pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
    }
    void TearDown() override {
        // Leftover bytes mean the editor or prompt returned earlier than the script intended,
        // which matching output alone would not show.
        EXPECT_TRUE(fake_console.input.empty()) << "input left unread";
        objtest::heap_down();
    }
    // One readline over the bytes; the line is left in line_text.
    int edit(const std::string &bytes, const std::string &before = "") {
        // The bytes must include a key that ends the line. Otherwise the fake console throws
        // input_exhausted out of readline and line_text keeps its old value.
        console_feed(bytes);
        vstr_t line;
        vstr_init(&line, 32);
        // Text in before stands for the lines already entered. It sits in the buffer when readline
        // starts, so it decides the auto-indent and comes back at the front of line_text.
        vstr_add_strn(&line, before.data(), before.size());
        int r = readline(&line, ">>> ");
        line_text.assign(line.buf, line.len);
        vstr_clear(&line);
        return r;
    }
    std::string line_text;
};

struct edit_case_t {
    const char *name;
    std::string input;
    std::string line;
    std::string out;
};

TEST_F(Repl, EditingKeysWriteExactBytes) {
    // In the home and end case, Ctrl-A sends two backspaces, X is written with the "ab" it pushed
    // right and two more backspaces, and Ctrl-E rewrites "ab" to move over it before Y. Movement
    // is counted in columns, not bytes: stepping left over the two-byte \xc3\xa9 sends one
    // backspace.
    const edit_case_t cases[] = {
        {"plain", "abc\r", "abc", ">>> abc\r\n"},
        {"utf8 echoed once complete", "\xc3\xa9\r", "\xc3\xa9", ">>> \xc3\xa9\r\n"},
        {"stray continuation bytes dropped", "\x80" "a\x80\xbf" "b\r", "ab", ">>> ab\r\n"},
        {"truncated character dropped", "\xe2\x82" "b\r", "b", ">>> b\r\n"},
        {"left steps over a whole character", "a\xc3\xa9\x1b[Dx\r", "ax\xc3\xa9", ">>> a\xc3\xa9\bx\xc3\xa9\b\r\n"},
        {"right writes the whole character", "\xc3\xa9z\x1b[D\x1b[D\x1b[C\r", "\xc3\xa9z", ">>> \xc3\xa9z\b\b\xc3\xa9\r\n"},
        {"right at the end and left at the start do nothing", "\x1b[Da\x1b[C\r", "a", ">>> a\r\n"},
        {"backspace removes a whole character", "a\xc3\xa9\x7f\r", "a", ">>> a\xc3\xa9\b\x1b[K\r\n"},
        {"backspace after eight spaces removes four", "        \x7f\r", "    ", ">>>         \b\b\b\b\x1b[K\r\n"},
        {"backspace after text and spaces removes one", "x  \b\r", "x ", ">>> x  \b\x1b[K\r\n"},
        {"delete under the cursor", "ab\x1b[D\x1b[D\x1b[3~\r", "b", ">>> ab\b\b\x1b[Kb\b\r\n"},
        {"home and end keys", "ab\x01X\x05Y\r", "XabY", ">>> ab\b\bXab\b\babY\r\n"},
        {"five columns back as an escape", "abcdef\x1b[H\r", "abcdef", ">>> abcdef\x1b[6D\r\n"},
        {"three columns back as backspaces", "abc\x1bOH\x1b[4~\r", "abc", ">>> abc\b\b\babc\r\n"},
        {"ctrl-d and ctrl-b with text ignored", "a\x04\x02\r", "a", ">>> a\r\n"},
    };
    for (const auto &c : cases) {
        fake_console.out.clear();
        EXPECT_EQ(edit(c.input), 0) << c.name;
        EXPECT_EQ(line_text, c.line) << c.name;
        EXPECT_EQ(fake_console.out, c.out) << c.name;
    }
}

TEST_F(Repl, ControlKeysOnAnEmptyLineAreReturned) {
    // These keys end readline at once with their own code, so no Enter is fed. With text on the
    // line, Ctrl-A and Ctrl-E move the cursor and Ctrl-B and Ctrl-D do nothing.
    for (int key : {1, 2, 4, 5}) {
        EXPECT_EQ(edit(std::string(1, (char)key)), key);
    }
    EXPECT_EQ(edit("abc\x03"), 3);   // Ctrl-C with text too
}

TEST_F(Repl, HistoryRecallsNewestFirstAndKeepsEight) {
    for (const char *t : {"one", "two", "three", "three"}) {
        edit(std::string(t) + "\r");
    }
    fake_console.out.clear();
    edit("\x1b[A\r");
    EXPECT_EQ(line_text, "three");
    EXPECT_EQ(fake_console.out, ">>> three\r\n");
    // Three steps up go three, two, one. Had the duplicate been stored, they would stop at "two".
    edit("\x1b[A\x1b[A\x1b[A\r");   // the repeated "three" was stored once
    EXPECT_EQ(line_text, "one");
    // The history now reads, newest first, one, three, two, one: two steps up reach "three" and
    // one down returns to "one".
    edit("\x1b[A\x1b[A\x1b[B\r");   // "one" is the newest now
    EXPECT_EQ(line_text, "one");
    edit("x\x1b[A\x1b[B\r");        // back down to the (empty) line being typed
    EXPECT_EQ(line_text, "");

    readline_init0();
    for (int i = 1; i <= 9; i++) {
        readline_push_history(("e" + std::to_string(i)).c_str());
    }
    // Builds ten Up keys of three bytes each. Eight of them walk from e9 to e2, and the other two
    // have nowhere to go and leave the line at e2.
    edit(std::string(10 * 3, ' ').replace(0, 30, "\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A") + "\r");
    EXPECT_EQ(line_text, "e2");   // e1 was dropped
}

TEST_F(Repl, AutoIndentAfterACompoundLine) {
    // The prompt always reads a fresh line before any continuation line, and
    // that is what arms auto-indent: do the same here, so the test does not
    // depend on what an earlier test left behind.
    edit("def f():\r");
    fake_console.out.clear();
    // The line before ends in a colon, so four spaces are inserted and echoed before the x. The
    // prompt is still ">>> " because edit passes that one even for continuation lines.
    EXPECT_EQ(edit("x\r", "def f():\n"), 0);
    EXPECT_EQ(line_text, "def f():\n    x");
    EXPECT_EQ(fake_console.out, ">>>     x\r\n");
    // A space right after the indent stands for one column of it (the
    // space itself is not inserted, three of the four indent spaces go).
    fake_console.out.clear();
    edit(" y\r", "if a:\n");
    EXPECT_EQ(line_text, "if a:\n y");
    EXPECT_EQ(fake_console.out, ">>>     \b\b\by\r\n");
    // TAB right after the indent keeps it and ends auto-indent (which
    // stays off for the block's further lines until a fresh line).
    edit("\r");
    // The indent is eight columns: four copied from the "if b:" line and four for its colon. TAB
    // adds nothing to it, or z would stand at column twelve.
    edit("\tz\r", "    if b:\n");
    EXPECT_EQ(line_text, "    if b:\n        z");
    // Two blank lines in a row: no more indentation.
    edit("\r", "if a:\n    x\n    \n");
    EXPECT_EQ(line_text, "if a:\n    x\n    \n");
}

TEST_F(Repl, ContinuationOfBlocks) {
    // A block opener wants more input until the text ends in a newline, that is, until a blank
    // line is entered. "format(1)" shows that the keyword must be a whole word. Brackets inside
    // quotes do not count, an escaped quote does not close its string, and a triple-quoted string
    // is closed by its own kind of quote.
    const struct {
        const char *text;
        bool more;
    } cases[] = {
        {"", false},
        {"x = 1", false},
        {"for i in range(3):", true},
        {"for i in range(3):\n    print(i)", true},
        {"for i in range(3):\n    print(i)\n", false},
        {"format(1)", false},
        {"@decorator", true},
        {"f(1,", true},
        {"d = {'a': [1,", true},
        {"'('", false},
        {"'\\'('", false},
        {"s = '''abc", true},
        {"s = '''ab\"\"\"c'''", false},
        {"x = 1 + \\", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(om_repl_continue_with_input(c.text), c.more) << c.text;
    }
}

TEST_F(Repl, TabCompletesListsAndIndents) {
    for (const char *name : {"alpha_one", "alpha_two", "beta"}) {
        om_store_global(qstr_from_str(name), om_obj_new_small_int(1));
    }
    edit("alp\t\r");
    EXPECT_EQ(line_text, "alpha_");
    fake_console.out.clear();
    // Nothing can be added to the shared prefix "alpha_", so TAB lists the candidates and then
    // draws the prompt and line again. The first name is padded from 9 to 16 columns.
    edit("alpha_\t\r");
    EXPECT_EQ(line_text, "alpha_");
    EXPECT_EQ(fake_console.out, ">>> alpha_\r\nalpha_one       alpha_two\r\n>>> alpha_\r\n");
    edit("x = be\t\r");
    EXPECT_EQ(line_text, "x = beta");
    edit("impo\t\r");
    EXPECT_EQ(line_text, "import ");
    edit("zz\t\r");
    EXPECT_EQ(line_text, "zz");
    // There is no word to complete after the space, so TAB inserts four spaces.
    edit("x \t\r");
    EXPECT_EQ(line_text, "x     ");
}

TEST_F(Repl, TabAfterImportOffersBuiltInAndLoadedModules) {
    // Built-in modules are never in sys.modules; a module made at run time
    // (as a file import makes one) is.
    om_obj_new_module(qstr_from_str("zz_loaded_mod"));
    edit("import mat\t\r");
    EXPECT_EQ(line_text, "import math");
    edit("import zz_lo\t\r");
    EXPECT_EQ(line_text, "import zz_loaded_mod");
    edit("import coll\t\r");   // from the extensible table
    EXPECT_EQ(line_text, "import collections");
    fake_console.out.clear();
    // The candidates share no more than the "o" already typed, so the line stays as it is and they
    // are listed.
    edit("import o\t\r");
    EXPECT_EQ(line_text, "import o");
    EXPECT_NE(fake_console.out.find("ombrel"), std::string::npos) << fake_console.out;
    EXPECT_NE(fake_console.out.find("os"), std::string::npos) << fake_console.out;
    // Names that are not modules are not offered.
    edit("import pri\t\r");
    // "pri" begins the built-in function print, which is not a module.
    EXPECT_EQ(line_text, "import pri");
}

TEST_F(Repl, FriendlyPromptRunsLinesAndBlocks) {
    console_feed("1+2\r");
    // The third prompt opens with four spaces of auto-indent. One DEL removes them all, and Enter
    // on the now empty line ends the block and runs it.
    console_feed("for i in range(2):\rprint(i)\r\x7f\r");
    console_feed("\x04");
    EXPECT_EQ(pyexec_friendly_repl(), 0x100);
    EXPECT_EQ(fake_console.out,
              banner() +
              ">>> 1+2\r\n3\r\n"
              ">>> for i in range(2):\r\n...     print(i)\r\n...     \b\b\b\b\x1b[K\r\n0\r\n1\r\n"
              ">>> \r\n");
    // Ctrl-C is made the interrupt character once per executed input, here the expression and the
    // loop; the final Ctrl-D runs nothing.
    EXPECT_EQ(fake_console.interrupt_char_sets, 2);
    EXPECT_EQ(fake_console.interrupt_char, -1);
}

TEST_F(Repl, FriendlyPromptControlKeys) {
    // Ctrl-B prints the banner again, Ctrl-C gives a fresh prompt, and Ctrl-A returns 0 with the
    // mode set to raw. The raw prompt is not entered by this call, so its greeting is absent from
    // the output.
    console_feed("\x02\x03\x01");
    EXPECT_EQ(pyexec_friendly_repl(), 0);
    EXPECT_EQ(pyexec_mode_kind, PYEXEC_MODE_RAW_REPL);
    EXPECT_EQ(fake_console.out, std::string() + banner() + ">>> \r\n" + banner() + ">>> \r\n>>> \r\n");
}

TEST_F(Repl, ErrorsAreReportedAndThePromptGoesOn) {
    console_feed("1/0\r");
    console_feed("1 +* 2\r");
    console_feed("\x04");
    fake_console.raise_before_read = 0;   // an exception raised while waiting for the first key
    EXPECT_EQ(pyexec_friendly_repl(), 0x100);
    // The line typed after the exception is complete, so raising it did not swallow the first key.
    EXPECT_THAT(fake_console.out, HasSubstr("ValueError: boom\r\n>>> 1/0\r\n"));
    EXPECT_THAT(fake_console.out, HasSubstr("ZeroDivisionError"));
    EXPECT_THAT(fake_console.out, HasSubstr("SyntaxError"));
    EXPECT_THAT(fake_console.out, testing::EndsWith(">>> \r\n"));
}

TEST_F(Repl, PasteModeRunsOrCancels) {
    // The literal is split after \x05 because a hex escape takes every hex digit that follows:
    // "\x05a" would be the single byte 0x5a.
    console_feed("\x05" "a = 5\rprint(a)\x04");
    console_feed("\x05" "print(7)\x03");
    console_feed("\x04");
    EXPECT_EQ(pyexec_friendly_repl(), 0x100);
    EXPECT_EQ(fake_console.out,
              std::string() + banner() + ">>> "
              "\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== a = 5\r\n=== print(a)\r\n5\r\n>>> "
              "\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== print(7)\r\n>>> \r\n");
}

TEST_F(Repl, SystemExitCodes) {
    const struct {
        const char *source;
        int code;
        const char *printed;
    } cases[] = {
        {"raise SystemExit", 0x100, ""},
        {"raise SystemExit(None)", 0x100, ""},
        {"raise SystemExit(3)", 0x103, ""},
        {"raise SystemExit(-1)", 0x1FF, ""},            // never the reload flag
        {"raise SystemExit(0x800)", 0x100, ""},
        {"raise SystemExit(2**40 + 7)", 0x107, ""},
        {"raise SystemExit('bye')", 0x101, "bye\r\n"},
    };
    // The result is 0x100 plus the low byte of the exit value: 2**40 + 7 gives 0x107, -1 gives
    // 0x1FF and 0x800 gives 0x100. A string is printed and counts as 1. No Ctrl-D is fed, because
    // SystemExit itself makes the prompt return.
    for (const auto &c : cases) {
        fake_console = fake_console_t{};
        console_feed(std::string(c.source) + "\r");
        EXPECT_EQ(pyexec_friendly_repl(), c.code) << c.source;
        EXPECT_THAT(fake_console.out, HasSubstr(std::string(c.source) + "\r\n" + c.printed)) << c.source;
    }
}

TEST_F(Repl, RawPromptProtocol) {
    console_feed("print(1)\x04");
    console_feed("1/0\x04");
    // Ctrl-E, a letter and Ctrl-A form one request. B is not supported, so the answer is R and a
    // zero byte, and this Ctrl-A does not print the greeting.
    console_feed("\x05" "B\x01");
    // Ctrl-C drops the typed text without writing anything; the Ctrl-A after it stands alone and
    // does print the greeting.
    console_feed("junk\x03\x01");
    console_feed("\x02");
    EXPECT_EQ(pyexec_raw_repl(), 0);
    EXPECT_EQ(pyexec_mode_kind, PYEXEC_MODE_FRIENDLY_REPL);
    const std::string &out = fake_console.out;
    EXPECT_EQ(out.substr(0, 36), std::string("raw REPL; CTRL-B to exit\r\n>OK1\r\n\x04\x04>OK\x04", 36));
    size_t tb = out.find("ZeroDivisionError");
    ASSERT_NE(tb, std::string::npos);
    // Searching from the traceback skips the 0x04 bytes before it and finds the one that closes
    // the error text. The expected string needs its length because it contains a zero byte.
    EXPECT_EQ(out.substr(out.find('\x04', tb)),
              std::string("\x04>R\x00>raw REPL; CTRL-B to exit\r\n>\r\n", 34));

    fake_console = fake_console_t{};
    // Ctrl-D with no source entered is answered with OK and ends the prompt with 0x100, as in the
    // friendly prompt.
    console_feed("\x04");
    EXPECT_EQ(pyexec_raw_repl(), 0x100);
    EXPECT_EQ(fake_console.out, "raw REPL; CTRL-B to exit\r\n>OK\r\n");
}

TEST_F(Repl, RawPasteGrantsWindows) {
    std::string src;
    for (int i = 0; i < 73; i++) {
        src += "x=1\n";
    }
    src += "print(x)";
    ASSERT_EQ(src.size(), 300u);
    console_feed("\x05" "A\x01" + src + "\x04\x02");
    EXPECT_EQ(pyexec_raw_repl(), 0);
    // The reply to the paste request carries the window size, low byte first (0x80 0x00 is 128),
    // and a first grant of 0x01. The 300 bytes complete two windows and end 44 bytes into the
    // third, so two more grants follow. The 0x04 next to them acknowledges the end of the paste,
    // before the program's own output.
    EXPECT_EQ(fake_console.out, std::string("raw REPL; CTRL-B to exit\r\n>"
                                            "R\x01\x80\x00\x01"
                                            "\x01\x01"      // grants after bytes 128 and 256
                                            "\x04" "1\r\n\x04\x04"
                                            ">\r\n",
                                            43));
}

TEST_F(Repl, RawPasteSyntaxErrorDrainsTheSubmission) {
    // The error is in the first line, but the rest must still be read up to Ctrl-D. Left in the
    // queue, the two print lines would be taken as raw prompt input.
    console_feed("\x05" "A\x01" "1 +* 2\nprint(5)\nprint(6)\n\x04");
    console_feed("\x05" "A\x01" "print(8)\n\x03");   // Ctrl-C cancels a paste
    console_feed("\x02");
    EXPECT_EQ(pyexec_raw_repl(), 0);
    const std::string &out = fake_console.out;
    // The first 0x04 acknowledges the end of the paste, and the second ends the program output,
    // which is empty because nothing ran.
    EXPECT_THAT(out, HasSubstr(std::string("R\x01\x80\x00\x01\x04\x04Traceback", 15)));
    EXPECT_THAT(out, HasSubstr("SyntaxError"));
    EXPECT_THAT(out, HasSubstr("KeyboardInterrupt"));
    EXPECT_THAT(out, Not(HasSubstr("5\r\n")));
    EXPECT_THAT(out, Not(HasSubstr("8\r\n")));
    EXPECT_THAT(out, testing::EndsWith(std::string("\x04>\r\n", 4)));
}

}   // namespace
