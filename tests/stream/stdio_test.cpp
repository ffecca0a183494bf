// The standard streams over a test console channel, print(file=...) and
// input(): bytes on the wire, the direction rules (EPERM), CR read as LF,
// the control requests, and the line editor's end-of-input keys.
#include <deque>
#include <vector>

#include "main.h"
#include "py/modbuiltins.h"
#include "shared/readline/readline.h"
#include "shared/runtime/sys_stdio.h"
#include "stream_support.h"
#include "supervisor/shared/serial.h"

using namespace streamtest;

namespace {

std::string wire;            // what the board sent
std::deque<int> host_keys;   // what the host sent
bool host_input_ended;       // the host's input ends once the keys are read
std::string error_stream;    // the host runner's standard error

const serial_channel_t test_channel = {
    [] { return (uint32_t)host_keys.size(); },
    [] {
        // An empty queue answers -1, which cannot be mistaken for a byte: send queues values from
        // 0 to 255.
        if (host_keys.empty()) {
            return -1;
        }
        int b = host_keys.front();
        host_keys.pop_front();
        return b;
    },
    [](const char *text, uint32_t length) { wire.append(text, length); },
    [] { return true; },
    [] { return host_input_ended && host_keys.empty(); },
};

class Stdio : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        wire.clear();
        host_keys.clear();
        host_input_ended = false;
        error_stream.clear();
        readline_init0();   // the history of an earlier test's heap is gone, as between runs
        serial_set_usb_console(&test_channel);
    }
    void TearDown() override {
        serial_set_host_streams(false, nullptr, false);
        serial_set_usb_console(nullptr);
        StreamTest::TearDown();
    }
    static void send(const std::string &keys) {
        for (unsigned char c : keys) {
            host_keys.push_back(c);
        }
    }
    static om_obj_t in() { return om_obj_from_ptr(&om_sys_stdin_obj); }
    static om_obj_t out() { return om_obj_from_ptr(&om_sys_stdout_obj); }
    static om_obj_t err() { return om_obj_from_ptr(&om_sys_stderr_obj); }
    static om_obj_t kw(qstr q) { return om_obj_new_qstr(q); }
    static om_obj_t fn(qstr q) { return om_builtins_lookup(q); }
};

// A lone LF goes out as CR LF, but the returned count is that of the caller's text: "e\nf" reports
// 3 although 4 bytes are sent. Otherwise a caller that checks for short writes would be misled.
TEST_F(Stdio, WritesAreCookedAndCountedInFull) {
    EXPECT_EQ(meth(out(), "write", {S("x\r\n")}), I(3));
    EXPECT_EQ(wire, "x\r\n");   // a CR LF pair passes unchanged
    wire.clear();
    EXPECT_EQ(meth(err(), "write", {S("e\nf")}), I(3));
    EXPECT_EQ(wire, "e\r\nf");
    wire.clear();
    ASSERT_EQ(call_fn(fn(OM_QSTR_print), {S("a\nb")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(wire, "a\r\nb\r\n");
    wire.clear();
    ASSERT_EQ(call_fn(fn(OM_QSTR_print), {S("a\nb"), kw(OM_QSTR_file), out()}, 1).exc, OM_OBJ_NULL);
    EXPECT_EQ(wire, "a\r\nb\r\n");
}

TEST_F(Stdio, EachStreamWorksOneWayOnly) {
    EXPECT_EQ(errno_of(call_method(in(), "write", {S("x")})), OM_EPERM);
    // Keys are queued so that a read wrongly let through would have something to take; the queue
    // length below would then drop under 2.
    send("zz");
    EXPECT_EQ(errno_of(call_method(out(), "read", {I(1)})), OM_EPERM);
    EXPECT_EQ(errno_of(call_method(err(), "readline")), OM_EPERM);
    EXPECT_EQ(host_keys.size(), 2u);   // nothing was consumed
    EXPECT_EQ(wire, "");
}

TEST_F(Stdio, StdinReadsCrAsLf) {
    send("ab\r");
    om_obj_t r = meth(in(), "read", {I(3)});
    EXPECT_TRUE(om_obj_is_str(r));
    EXPECT_EQ(data_of(r), "ab\n");
    send("line\rnext\r");
    // Both lines are already queued, so the first readline must stop right after its own line end
    // and leave "next" for the second.
    EXPECT_EQ(data_of(meth(in(), "readline")), "line\n");
    EXPECT_EQ(data_of(meth(in(), "readline")), "next\n");
    send("\xc3\xa9z");
    EXPECT_EQ(data_of(meth(in(), "read", {I(1)})), "\xc3\xa9");   // one character, two bytes
    // Three bytes were queued and the one character took two of them, so just the "z" is left.
    EXPECT_EQ(host_keys.size(), 1u);
}

// The first half calls the protocol's control function directly to see raw results and the error
// number. The second half goes through the Python methods.
TEST_F(Stdio, ControlRequestsAndPrinting) {
    const om_stream_p_t *p = om_get_stream(in());
    EXPECT_TRUE(p->is_text);
    int e = 0;
    EXPECT_EQ(p->ioctl(in(), OM_STREAM_POLL, OM_STREAM_POLL_RD | OM_STREAM_POLL_WR, &e), 0u);
    send("k");
    // Both directions are asked for, but only the readable bit comes back for stdin once a key is
    // waiting.
    EXPECT_EQ(p->ioctl(in(), OM_STREAM_POLL, OM_STREAM_POLL_RD | OM_STREAM_POLL_WR, &e), (om_uint_t)OM_STREAM_POLL_RD);
    EXPECT_EQ(p->ioctl(out(), OM_STREAM_POLL, OM_STREAM_POLL_WR, &e), 0u);
    EXPECT_EQ(p->ioctl(out(), OM_STREAM_CLOSE, 0, &e), 0u);
    EXPECT_EQ(p->ioctl(out(), OM_STREAM_FLUSH, 0, &e), 0u);
    EXPECT_EQ(p->ioctl(out(), OM_STREAM_SEEK, 0, &e), OM_STREAM_ERROR);
    EXPECT_EQ(e, OM_EINVAL);
    // Closing a standard stream returns the stream itself and closes nothing, as the write after
    // it shows.
    EXPECT_EQ(meth(out(), "close"), out());
    EXPECT_EQ(meth(in(), "__enter__"), in());
    EXPECT_EQ(meth(out(), "write", {S("still open")}), I(10));
    EXPECT_EQ(repr_of(in()), "<io.TextIOWrapper 0>");
    EXPECT_EQ(repr_of(out()), "<io.TextIOWrapper 1>");
    EXPECT_EQ(str_of(err()), "<io.TextIOWrapper 2>");
    // print(..., flush=True) to a standard stream succeeds.
    EXPECT_EQ(call_fn(fn(OM_QSTR_print), {S("f"), kw(OM_QSTR_file), err(), kw(OM_QSTR_flush), om_const_true}, 2).exc,
              OM_OBJ_NULL);
}

// print must send its pieces to the given stream without the newline conversion of the console,
// repeat partial writes, and send a flush request only when flush is true.
TEST_F(Stdio, PrintToAStream) {
    struct {
        std::initializer_list<om_obj_t> args;
        size_t n_kw;
        const char *expect;
    } cases[] = {
        {{I(1), I(2)}, 0, "1 2\n"},
        {{I(1), I(2), OM_OBJ_NULL, S("-"), OM_OBJ_NULL, S("!")}, 2, "1-2!"},
        {{}, 0, "\n"},
        {{OM_OBJ_NULL, S("")}, 1, ""},
        {{S("a\nb"), S("c")}, 0, "a\nb c\n"},   // a stream gets the text as it is
    };
    for (const auto &c : cases) {
        fake_stream_t *f = fake_new(&fake_binary_type, "", 1);   // one byte per write call
        std::vector<om_obj_t> args(c.args);
        // The keyword names: sep and end in that order (OM_OBJ_NULL marks them).
        qstr names[] = {OM_QSTR_sep, OM_QSTR_end};
        // Picks the name for the first marked slot. With two keywords the slots become sep and
        // then end; with one, k starts at 1, so the single slot becomes end.
        size_t k = 0;
        if (c.n_kw == 1) {
            k = 1;
        }
        for (om_obj_t &a : args) {
            if (a == OM_OBJ_NULL) {
                a = om_obj_new_qstr(names[k++]);
            }
        }
        args.push_back(om_obj_new_qstr(OM_QSTR_file));
        args.push_back(obj_of(f));
        outcome_t o = {OM_OBJ_NULL, OM_OBJ_NULL};
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            // The call is made by hand because call_fn takes an initializer list and not a vector.
            // In the second case the vector holds 8 entries, and three keyword pairs take 6 of
            // them, which leaves 2 positional arguments.
            o.value = om_call_function_n_kw(fn(OM_QSTR_print), args.size() - 2 * (c.n_kw + 1), c.n_kw + 1, args.data());
            nlr_pop();
        } else {
            o.exc = nlr.ret_val;
        }
        ASSERT_EQ(o.exc, OM_OBJ_NULL) << c.expect;
        EXPECT_EQ(written(f), c.expect);
        EXPECT_EQ(f->ioctl_calls, 0);
    }
    // Nothing reached the console, so file= replaces standard output and does not add to it.
    EXPECT_EQ(wire, "");
    fake_stream_t *f = fake_new(&fake_binary_type, "");
    ASSERT_EQ(call_fn(fn(OM_QSTR_print), {S("x"), kw(OM_QSTR_file), obj_of(f), kw(OM_QSTR_flush), om_const_true}, 2).exc,
              OM_OBJ_NULL);
    EXPECT_EQ(f->last_request, (om_uint_t)OM_STREAM_FLUSH);
    om_obj_t sio = call_fn(om_obj_from_ptr(&om_type_stringio), {}).value;
    ASSERT_EQ(call_fn(fn(OM_QSTR_print), {S("\xc3\xa9"), I(3), kw(OM_QSTR_file), sio}, 1).exc, OM_OBJ_NULL);
    EXPECT_EQ(data_of(meth(sio, "getvalue")), "\xc3\xa9 3\n");
    // Not a stream, a stream that cannot write, a failing stream.
    fake_stream_t *ro = fake_new(&fake_readonly_type, "");
    EXPECT_TRUE(raised(call_fn(fn(OM_QSTR_print), {kw(OM_QSTR_file), I(123)}, 1), &om_type_OSError));
    EXPECT_TRUE(raised(call_fn(fn(OM_QSTR_print), {kw(OM_QSTR_file), obj_of(ro)}, 1), &om_type_OSError));
    f = fake_new(&fake_binary_type, "");
    f->room = 0;
    f->write_err = OM_ENOSPC;
    EXPECT_EQ(errno_of(call_fn(fn(OM_QSTR_print), {S("x"), kw(OM_QSTR_file), obj_of(f)}, 1)), OM_ENOSPC);
    EXPECT_TRUE(raised(call_fn(fn(OM_QSTR_print), {kw(OM_QSTR_sep), om_const_none}, 1), &om_type_TypeError));
}

// Every key must be queued before the call, since nothing adds keys while input runs. An empty
// line and the end of input are told apart: a bare CR returns "", while Ctrl-D on an empty line
// raises EOFError.
TEST_F(Stdio, InputReturnsTheLineOrRaisesAtEndOfInput) {
    send("hello\r");
    outcome_t o = call_fn(fn(OM_QSTR_input), {S("name? ")});
    ASSERT_EQ(o.exc, OM_OBJ_NULL);
    EXPECT_EQ(data_of(o.value), "hello");
    // rfind with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(wire.rfind("name? ", 0), 0u) << wire;   // the prompt first, then the echo
    EXPECT_NE(wire.find("hello"), std::string::npos);
    send("\xc3\xa9\r");
    EXPECT_EQ(data_of(call_fn(fn(OM_QSTR_input), {}).value), "\xc3\xa9");
    send("\r");
    EXPECT_EQ(data_of(call_fn(fn(OM_QSTR_input), {}).value), "");
    send("\x04");
    EXPECT_TRUE(raised(call_fn(fn(OM_QSTR_input), {}), &om_type_EOFError));
    send("ab\x03");
    // Ctrl-C abandons the line: the "ab" typed before it is not returned.
    o = call_fn(fn(OM_QSTR_input), {});
    EXPECT_TRUE(raised(o, &om_type_KeyboardInterrupt));
    EXPECT_EQ(om_obj_exception_get_native(o.exc)->args->len, 0u);   // no message
    // Ctrl-D inside a line is an editing key, not the end of input.
    send("x\x04y\r");
    o = call_fn(fn(OM_QSTR_input), {});
    ASSERT_EQ(o.exc, OM_OBJ_NULL);
    EXPECT_NE(data_of(o.value).find('x'), std::string::npos);
    // The keys after Ctrl-D were consumed as well, so the editor went on to the CR and did not
    // stop at the control key.
    EXPECT_TRUE(host_keys.empty());
    EXPECT_TRUE(raised(call_fn(fn(OM_QSTR_input), {S("a"), S("b")}), &om_type_TypeError));
}

}   // namespace

// At the end of the host's input (the host runner's standard input at its
// end): what is left is read, then read() and readline() return '', a
// short read returns what came, input() raises EOFError on an empty line
// and returns a partial last line as it is.
TEST_F(Stdio, EndOfInput) {
    host_input_ended = true;
    EXPECT_EQ(data_of(meth(in(), "read", {I(5)})), "");
    EXPECT_EQ(data_of(meth(in(), "readline")), "");
    EXPECT_TRUE(raised(call_fn(fn(OM_QSTR_input), {}), &om_type_EOFError));
    send("ab\rcd");
    EXPECT_EQ(data_of(meth(in(), "readline")), "ab\n");
    EXPECT_EQ(data_of(meth(in(), "read", {I(5)})), "cd");
    send("one\rtwo");
    EXPECT_EQ(data_of(call_fn(fn(OM_QSTR_input), {}).value), "one");
    EXPECT_EQ(data_of(call_fn(fn(OM_QSTR_input), {}).value), "two");
    EXPECT_TRUE(raised(call_fn(fn(OM_QSTR_input), {}), &om_type_EOFError));
    send("rest\rof it");
    EXPECT_EQ(data_of(meth(in(), "read")), "rest\nof it");
    EXPECT_TRUE(host_keys.empty());
}

// The host runner's streams: plain LF on standard output, standard error
// on its own sink; the board's console cooks both into one stream.
TEST_F(Stdio, HostStreamsKeepPlainLineEnds) {
    serial_set_host_streams(true, [](const char *text, size_t length) { error_stream.append(text, length); },
                            true);
    ASSERT_EQ(call_fn(fn(OM_QSTR_print), {S("a\nb")}).exc, OM_OBJ_NULL);
    EXPECT_EQ(meth(out(), "write", {S("x\r\n")}), I(3));
    EXPECT_EQ(meth(err(), "write", {S("e\nf")}), I(3));
    EXPECT_EQ(wire, "a\nb\nx\r\n");
    EXPECT_EQ(error_stream, "e\nf");
    // Piped input: input() takes each line as it comes, up to LF, with no echo.
    wire.clear();
    send("one\ntwo\r\nthree");
    host_input_ended = true;
    EXPECT_EQ(data_of(call_fn(fn(OM_QSTR_input), {S("? ")}).value), "one");
    EXPECT_EQ(data_of(call_fn(fn(OM_QSTR_input), {}).value), "two\r");   // a host Python's input() keeps it too
    EXPECT_EQ(data_of(call_fn(fn(OM_QSTR_input), {}).value), "three");
    EXPECT_TRUE(raised(call_fn(fn(OM_QSTR_input), {}), &om_type_EOFError));
    EXPECT_EQ(wire, "? ");
    serial_set_host_streams(false, nullptr, false);
    wire.clear();
    EXPECT_EQ(meth(err(), "write", {S("e\n")}), I(2));
    EXPECT_EQ(wire, "e\r\n");
}
