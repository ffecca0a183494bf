// The stream layer over scripted fake streams: the transfer loop, read in
// its three forms (everything, characters of a text stream, bytes), read1,
// readinto, write with its slices, readline/readlines/iteration, seek/tell
// and the control requests, and the checks for what a stream supports.
#include "stream_support.h"

#include <vector>

#include "py/objlist.h"

using namespace streamtest;

namespace {

// Each test builds its own fake streams and drives them through their Python-level methods or the
// C entry points. It then checks both the result and the counters the fake kept, so an extra or
// missing call to the stream fails a test even when the data is right.
class Protocol : public StreamTest {};

// The calls column is the sum of what the fake returns. Ten bytes in chunks of 3 come as 3, 3, 3
// and 1, which completes a request for 10 in four calls. A request for 20 needs a fifth call to
// learn that the data has ended. "0123" gives 3, then 1, then the error on the third call.
TEST_F(Protocol, TransferLoopStopsAtEndErrorsAndAfterOneCallWhenAsked) {
    struct {
        const char *data;
        size_t chunk;
        int end_err;
        om_uint_t size;
        uint8_t flags;
        om_uint_t moved;
        int err;
        int calls;
    } cases[] = {
        {"0123456789", 3, 0, 10, OM_STREAM_RW_READ, 10, 0, 4},            // complete in four calls
        {"0123456789", 3, 0, 20, OM_STREAM_RW_READ, 10, 0, 5},            // end of stream
        {"0123456789", 3, OM_EAGAIN, 20, OM_STREAM_RW_READ, 10, 0, 5},    // partial: EAGAIN cleared
        {"", 3, OM_EAGAIN, 5, OM_STREAM_RW_READ, 0, OM_EAGAIN, 1},        // nothing: EAGAIN kept
        {"0123", 3, OM_EIO, 10, OM_STREAM_RW_READ, 4, OM_EIO, 3},         // other errors kept
        {"0123456789", 3, 0, 10, OM_STREAM_RW_ONCE, 3, 0, 1},             // a single call
        {"0123456789", 0, 0, 0, OM_STREAM_RW_READ, 0, 0, 0},              // nothing asked
    };
    for (const auto &c : cases) {
        fake_stream_t *f = fake_new(&fake_binary_type, c.data, c.chunk, c.end_err);
        char buf[32] = {};
        // Starts at a value no case expects, so the cases with error 0 prove that the loop itself
        // stores 0, also when nothing was asked and the stream is not called.
        int err = -1;
        om_uint_t moved = om_stream_rw(obj_of(f), buf, c.size, &err, c.flags);
        EXPECT_EQ(moved, c.moved) << c.data << " size " << c.size;
        EXPECT_EQ(err, c.err) << c.data << " size " << c.size;
        EXPECT_EQ(f->read_calls, c.calls) << c.data << " size " << c.size;
        EXPECT_EQ(std::string(buf, moved), std::string(c.data, moved));
    }
}

// The loop keeps calling until all 7 bytes are taken or the stream stops. With chunk 2 and room 5
// the fake takes 2, 2 and 1, then reports EAGAIN. Because 5 bytes have moved, the caller sees 5
// and no error. With no room at all the same EAGAIN is passed on, and EIO is passed on even after
// 3 bytes.
TEST_F(Protocol, TransferLoopWritesInPartsUntilTheStreamStops) {
    struct {
        size_t chunk, room;
        int write_err;
        om_uint_t moved;
        int err;
    } cases[] = {
        {2, 100, 0, 7, 0},              // partial writes are continued
        {2, 5, OM_EAGAIN, 5, 0},        // would block after some: success
        {2, 0, OM_EAGAIN, 0, OM_EAGAIN},
        {0, 3, OM_EIO, 3, OM_EIO},
        {0, 4, 0, 4, 0},                // a write of 0 bytes ends the loop
    };
    for (const auto &c : cases) {
        fake_stream_t *f = fake_new(&fake_binary_type, "");
        f->chunk = c.chunk;
        f->room = c.room;
        f->write_err = c.write_err;
        int err = -1;
        // Seven is the length of the literal without its terminator, so the expected text is the
        // first c.moved letters of it.
        om_uint_t moved = om_stream_write_exactly(obj_of(f), "abcdefg", 7, &err);
        EXPECT_EQ(moved, c.moved) << c.chunk << "/" << c.room;
        EXPECT_EQ(err, c.err) << c.chunk << "/" << c.room;
        EXPECT_EQ(written(f), std::string("abcdefg", c.moved));
    }
}

// Reading without a size has to collect an unknown amount. The results differ by what came before
// the stop: EAGAIN with no data gives None, EAGAIN after data gives that data, and any other error
// raises and drops what was read.
TEST_F(Protocol, ReadAllGrowsItsBufferAndHandlesWouldBlock) {
    static char big[1000];
    // Fills 999 of the 1000 bytes. The last one stays 0 because the array is static, and fake_new
    // needs that terminator since it measures the data with strlen.
    for (size_t i = 0; i < sizeof(big) - 1; ++i) {
        big[i] = (char)('a' + i % 26);
    }
    // Chunks that fill the 256-byte buffer exactly, and ones that do not.
    for (size_t chunk : {0u, 1u, 100u, 256u, 300u}) {
        fake_stream_t *f = fake_new(&fake_binary_type, big, chunk);
        om_obj_t r = meth(obj_of(f), "read");
        ASSERT_EQ(om_obj_get_type(r), &om_type_bytes);
        EXPECT_EQ(data_of(r), std::string(big)) << chunk;
    }
    fake_stream_t *f = fake_new(&fake_binary_type, "", 0, OM_EAGAIN);
    EXPECT_EQ(meth(obj_of(f), "read"), om_const_none);
    // The data arrives as "par", "tia" and "l" before EAGAIN. A size of -1 asks for everything,
    // just as no argument or None does.
    f = fake_new(&fake_binary_type, "partial", 3, OM_EAGAIN);
    EXPECT_EQ(data_of(meth(obj_of(f), "read", {I(-1)})), "partial");
    // Four bytes are delivered before EIO, yet the call must raise: a partial result would hide
    // the error.
    f = fake_new(&fake_binary_type, "lost", 3, OM_EIO);
    EXPECT_EQ(errno_of(call_method(obj_of(f), "read")), OM_EIO);
    f = fake_new(&fake_text_type, "text");
    om_obj_t t = meth(obj_of(f), "read", {om_const_none});
    EXPECT_TRUE(om_obj_is_str(t));
    EXPECT_EQ(data_of(t), "text");
}

// A text stream is asked for characters but delivers bytes, so the reader must work out how many
// more bytes complete the last character. It must not take bytes beyond the count, because these
// streams have no place to put them back.
TEST_F(Protocol, TextReadCountsCharactersNotBytes) {
    // a, e-acute and the euro sign: 3 characters in 6 bytes, then x y z.
    static const char text[] = "a\xc3\xa9\xe2\x82\xacxyz";
    // The chunk sizes cut the text at different points. With chunk 2 the first call returns "a"
    // and only the lead byte of the e-acute; with chunk 4 the cut falls inside the euro sign.
    // Chunk 0 sets no limit, so there only the requested size decides.
    for (size_t chunk : {0u, 1u, 2u, 3u, 4u}) {
        fake_stream_t *f = fake_new(&fake_text_type, text, chunk);
        om_obj_t first = meth(obj_of(f), "read", {I(3)});
        ASSERT_TRUE(om_obj_is_str(first)) << chunk;
        EXPECT_EQ(data_of(first), "a\xc3\xa9\xe2\x82\xac") << chunk;
        // The reads of 2, 5 and 5 continue where the first stopped. They would lose or repeat a
        // letter if the first read had consumed more or less than 6 bytes.
        EXPECT_EQ(data_of(meth(obj_of(f), "read", {I(2)})), "xy") << chunk;
        EXPECT_EQ(data_of(meth(obj_of(f), "read", {I(5)})), "z") << chunk;
        EXPECT_EQ(data_of(meth(obj_of(f), "read", {I(5)})), "") << chunk;
    }
    // A character cut by the size is completed: 2 characters = 1 + 3 bytes.
    fake_stream_t *f = fake_new(&fake_text_type, "a\xe2\x82\xac" "b", 1);
    EXPECT_EQ(data_of(meth(obj_of(f), "read", {I(2)})), "a\xe2\x82\xac");
    // One byte for "a" and three for the euro sign have been consumed; the "b" is still in the
    // stream for the next read.
    EXPECT_EQ(f->pos, 4u);
    // Invalid UTF-8 is refused.
    f = fake_new(&fake_text_type, "\xff\xfe");
    EXPECT_TRUE(raised(call_method(obj_of(f), "read", {I(2)}), &om_type_UnicodeError));
    // Nothing now: None; an error: OSError with its number.
    f = fake_new(&fake_text_type, "", 0, OM_EAGAIN);
    EXPECT_EQ(meth(obj_of(f), "read", {I(3)}), om_const_none);
    f = fake_new(&fake_text_type, "ab", 1, OM_EAGAIN);
    // EAGAIN arrives after two of the three characters, so the two are returned as a short result
    // instead of None.
    EXPECT_EQ(data_of(meth(obj_of(f), "read", {I(3)})), "ab");
    f = fake_new(&fake_text_type, "", 0, OM_ENOENT);
    EXPECT_EQ(errno_of(call_method(obj_of(f), "read", {I(3)})), OM_ENOENT);
}

// A sized read loops while read1 does not. With chunk 3, read(5) takes 3 and then 2 bytes, which
// leaves the position at 5 for the calls that follow.
TEST_F(Protocol, BinaryReadOfASizeAndRead1) {
    fake_stream_t *f = fake_new(&fake_binary_type, "0123456789", 3);
    om_obj_t r = meth(obj_of(f), "read", {I(5)});
    EXPECT_EQ(om_obj_get_type(r), &om_type_bytes);
    EXPECT_EQ(data_of(r), "01234");
    // The fakes' method table has no read1 entry, so the function object is called directly with
    // the stream as its first argument.
    outcome_t one = call_fn(om_obj_from_ptr(&om_stream_read1_obj), {obj_of(f), I(5)});
    EXPECT_EQ(data_of(one.value), "567");   // one call of at most 3 bytes
    EXPECT_EQ(data_of(meth(obj_of(f), "read", {I(0)})), "");
    EXPECT_EQ(data_of(meth(obj_of(f), "read", {I(100)})), "89");
    f = fake_new(&fake_binary_type, "", 0, OM_EAGAIN);
    EXPECT_EQ(meth(obj_of(f), "read", {I(10)}), om_const_none);
    f = fake_new(&fake_binary_type, "", 0, OM_EIO);
    EXPECT_EQ(errno_of(call_method(obj_of(f), "read", {I(10)})), OM_EIO);
}

// The transfer size is the smaller of the buffer's length and the optional count, and a negative
// count transfers nothing. Chunk 4 makes the 8-byte case need two calls.
TEST_F(Protocol, ReadintoFillsAWritableBuffer) {
    struct {
        size_t buf_len;
        om_obj_t nbytes;   // null: not given
        const char *expect_text;
        om_int_t count;
    } cases[] = {
        {8, OM_OBJ_NULL, "abcdefgh", 8},
        {8, I(3), "abc.....", 3},
        {4, I(30), "abcd", 4},       // the buffer's length limits
        {4, I(-2), "....", 0},
        {32, OM_OBJ_NULL, "abcdefghij......................", 10},
    };
    for (const auto &c : cases) {
        fake_stream_t *f = fake_new(&fake_binary_type, "abcdefghij", 4);
        // A buffer starts out full of dots, so the comparison below also shows that bytes past the
        // returned count were left alone. The lengths in the table must not exceed the 32 bytes a
        // fake buffer holds.
        om_obj_t buf = fake_buf_new(c.buf_len);
        om_obj_t r = c.nbytes == OM_OBJ_NULL ? meth(obj_of(f), "readinto", {buf})
                                             : meth(obj_of(f), "readinto", {buf, c.nbytes});
        EXPECT_EQ(r, I(c.count)) << c.buf_len;
        EXPECT_EQ(std::string((const char *)om_obj_to_ptr<fake_buf_t>(buf)->data, c.buf_len), c.expect_text);
    }
    fake_stream_t *f = fake_new(&fake_binary_type, "", 0, OM_EAGAIN);
    EXPECT_EQ(meth(obj_of(f), "readinto", {fake_buf_new(4)}), om_const_none);
    f = fake_new(&fake_binary_type, "", 0, OM_EBADF);
    EXPECT_EQ(errno_of(call_method(obj_of(f), "readinto", {fake_buf_new(4)})), OM_EBADF);
    // bytes are read-only and an int has no buffer.
    EXPECT_TRUE(raised(call_method(obj_of(f), "readinto", {B("abcd")}), &om_type_TypeError));
    // The stream still ends in EBADF, so getting TypeError instead of OSError shows that the
    // argument is refused before the stream's error can surface.
    EXPECT_TRUE(raised(call_method(obj_of(f), "readinto", {I(4)}), &om_type_TypeError));
}

// One extra argument is a length; two are an offset and then a length. For "abcdef", (2, 3) skips
// "ab" and writes "cde", while (4, 10) is cut to the two bytes that remain.
TEST_F(Protocol, WriteSelectsSlicesAndReportsWouldBlock) {
    struct {
        std::initializer_list<om_obj_t> extra;
        const char *expect;
    } cases[] = {
        {{}, "abcdef"},
        {{I(2)}, "ab"},
        {{I(10)}, "abcdef"},
        {{I(2), I(3)}, "cde"},
        {{I(4), I(10)}, "ef"},
        {{I(10), I(3)}, ""},   // the offset is clamped to the length
        {{I(0), I(0)}, ""},
    };
    for (const auto &c : cases) {
        fake_stream_t *f = fake_new(&fake_binary_type, "", 1);   // one byte per call
        std::vector<om_obj_t> args = {B("abcdef")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // call_method takes an initializer list, whose length is fixed when the call is compiled,
        // so the vector is spelled out for each of its possible sizes, 1 to 3.
        outcome_t o = args.size() == 1   ? call_method(obj_of(f), "write", {args[0]})
                      : args.size() == 2 ? call_method(obj_of(f), "write", {args[0], args[1]})
                                         : call_method(obj_of(f), "write", {args[0], args[1], args[2]});
        ASSERT_EQ(o.exc, OM_OBJ_NULL);
        EXPECT_EQ(written(f), c.expect);
        // The fake takes one byte per call, so a count equal to the whole slice shows that write
        // went on after each partial write.
        EXPECT_EQ(o.value, I((om_int_t)strlen(c.expect)));
    }
    fake_stream_t *f = fake_new(&fake_binary_type, "");
    f->room = 0;
    f->write_err = OM_EAGAIN;
    EXPECT_EQ(meth(obj_of(f), "write", {S("xyz")}), om_const_none);
    f->room = 2;
    EXPECT_EQ(meth(obj_of(f), "write", {S("xyz")}), I(2));   // stopped by EAGAIN after 2
    f->write_err = OM_ENOSPC;
    // The write before used up the room of 2, so this one fails on its first call with the new
    // error and without moving a byte.
    EXPECT_EQ(errno_of(call_method(obj_of(f), "write", {S("xyz")})), OM_ENOSPC);
    // The stream would still answer ENOSPC, so TypeError shows that an object without a buffer is
    // refused first.
    EXPECT_TRUE(raised(call_method(obj_of(f), "write", {I(3)}), &om_type_TypeError));
    // write1 makes a single call.
    f = fake_new(&fake_binary_type, "", 2);
    // Like read1, write1 is missing from the fakes' method table and is called as a function. The
    // fake takes 2 of the 6 bytes, and the count of 2 is returned without a second call.
    EXPECT_EQ(call_fn(om_obj_from_ptr(&om_stream_write1_obj), {obj_of(f), B("abcdef")}).value, I(2));
    EXPECT_EQ(f->write_calls, 1);
}

// The same text is read three ways. readline reports the end with an empty string, whereas
// readlines and iteration stop there and do not hand the empty string out, hence five entries in
// the table but four lines from the others.
TEST_F(Protocol, ReadlineReadlinesAndIteration) {
    static const char text[] = "ab\ncd\n\nef";
    const char *lines[] = {"ab\n", "cd\n", "\n", "ef", ""};
    fake_stream_t *f = fake_new(&fake_text_type, text);
    for (const char *want : lines) {
        om_obj_t line = meth(obj_of(f), "readline");
        ASSERT_TRUE(om_obj_is_str(line));
        EXPECT_EQ(data_of(line), want);
    }
    f = fake_new(&fake_binary_type, text);
    om_obj_t all = meth(obj_of(f), "readlines");
    size_t n;
    om_obj_t *items;
    om_obj_get_array(all, &n, &items);
    ASSERT_EQ(n, 4u);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(om_obj_get_type(items[i]), &om_type_bytes);
        EXPECT_EQ(data_of(items[i]), lines[i]);
    }
    f = fake_new(&fake_text_type, text);
    om_obj_t it = om_getiter(obj_of(f), nullptr);
    std::vector<std::string> seen;
    // The end of iteration is a sentinel value, not an exception, so the loop needs no handler.
    for (om_obj_t line; (line = om_iternext(it)) != OM_OBJ_STOP_ITERATION;) {
        seen.push_back(data_of(line));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"ab\n", "cd\n", "\n", "ef"}));
    // A size limits the line; -1 and None do not.
    f = fake_new(&fake_text_type, "abcd\nx");
    // The limited read stops after "ab" without looking for the newline, and the next call picks
    // up the rest of the same line. The final "x" has no newline and is ended by the end of the
    // stream.
    EXPECT_EQ(data_of(meth(obj_of(f), "readline", {I(2)})), "ab");
    EXPECT_EQ(data_of(meth(obj_of(f), "readline", {I(-1)})), "cd\n");
    EXPECT_EQ(data_of(meth(obj_of(f), "readline", {om_const_none})), "x");
    // Would block: None before any byte, the bytes so far after some.
    f = fake_new(&fake_text_type, "", 0, OM_EAGAIN);
    EXPECT_EQ(meth(obj_of(f), "readline"), om_const_none);
    f = fake_new(&fake_text_type, "par", 0, OM_EAGAIN);
    EXPECT_EQ(data_of(meth(obj_of(f), "readline")), "par");
    f = fake_new(&fake_text_type, "par", 0, OM_EIO);
    // Unlike EAGAIN, a real error raises even though three bytes of the line were already read.
    EXPECT_EQ(errno_of(call_method(obj_of(f), "readline")), OM_EIO);
}

// Each position follows from the one before: 4, then 4 - 1 = 3 relative to the current position,
// then 10 - 2 = 8 from the end. Reordering the calls changes the expected numbers.
TEST_F(Protocol, SeekTellAndControlRequests) {
    fake_stream_t *f = fake_new(&fake_binary_type, "0123456789");
    EXPECT_EQ(meth(obj_of(f), "seek", {I(4)}), I(4));
    EXPECT_EQ(f->last_seek.whence, 0);
    EXPECT_EQ(meth(obj_of(f), "seek", {I(-1), I(1)}), I(3));
    EXPECT_EQ(meth(obj_of(f), "seek", {I(-2), I(2)}), I(8));
    EXPECT_EQ(meth(obj_of(f), "tell"), I(8));
    // tell is a seek by 0 from the current position. The fake records the request before it writes
    // the resulting position into it, which is why the offset seen here is 0 and not 8.
    EXPECT_EQ(f->last_seek.offset, 0);
    EXPECT_EQ(f->last_seek.whence, 1);
    // A negative absolute offset never reaches the stream.
    int calls = f->ioctl_calls;
    EXPECT_EQ(errno_of(call_method(obj_of(f), "seek", {I(-1)})), OM_EINVAL);
    EXPECT_EQ(f->ioctl_calls, calls);
    EXPECT_EQ(meth(obj_of(f), "flush"), om_const_none);
    EXPECT_EQ(f->last_request, (om_uint_t)OM_STREAM_FLUSH);
    // __exit__ takes the three exception arguments and closes the stream, as the request recorded
    // by the fake shows.
    EXPECT_EQ(meth(obj_of(f), "__exit__", {om_const_none, om_const_none, om_const_none}), om_const_none);
    EXPECT_EQ(f->last_request, (om_uint_t)OM_STREAM_CLOSE);
    EXPECT_EQ(meth(obj_of(f), "__enter__"), obj_of(f));
    // Failures carry the stream's number.
    f->ioctl_err = OM_EIO;
    for (const char *name : {"tell", "flush", "close"}) {
        EXPECT_EQ(errno_of(call_method(obj_of(f), name)), OM_EIO) << name;
    }
    // Offset 0 passes the check on negative offsets, so the request does reach the stream and its
    // EIO comes back.
    EXPECT_EQ(errno_of(call_method(obj_of(f), "seek", {I(0)})), OM_EIO);
}

// The read-only fake shares its method table with the other fakes, so the names are found. The
// failure comes from the null entries in its protocol, which the stream layer must check before it
// calls through them.
TEST_F(Protocol, OperationsAStreamLacksRaiseOSError) {
    fake_stream_t *ro = fake_new(&fake_readonly_type, "abc");
    EXPECT_EQ(data_of(meth(obj_of(ro), "read")), "abc");
    for (const char *name : {"tell", "flush", "close"}) {
        outcome_t o = call_method(obj_of(ro), name);
        EXPECT_TRUE(raised(o, &om_type_OSError)) << name;
        EXPECT_EQ(errno_of(o), -1) << name;   // a message, not a number
    }
    EXPECT_TRUE(raised(call_method(obj_of(ro), "write", {B("x")}), &om_type_OSError));
    // The probes are static functions with one untyped argument because raised_type takes a
    // function and a pointer to pass on. That is also why the stream object is handed over by
    // address.
    struct nlr_probe {
        static void not_a_stream(void *) { om_get_stream_raise(om_obj_new_small_int(1), OM_STREAM_OP_READ); }
        static void no_write(void *p) { om_get_stream_raise(*static_cast<om_obj_t *>(p), OM_STREAM_OP_WRITE); }
    };
    om_obj_t ro_obj = obj_of(ro);
    EXPECT_EQ(objtest::raised_type(nlr_probe::not_a_stream, nullptr), &om_type_OSError);
    EXPECT_EQ(objtest::raised_type(nlr_probe::no_write, &ro_obj), &om_type_OSError);
    // Two separate objects are compared on purpose: the protocol belongs to the type, so both
    // lookups must give the same pointer.
    EXPECT_EQ(om_get_stream_raise(obj_of(fake_new(&fake_binary_type, "")), OM_STREAM_OP_READ | OM_STREAM_OP_WRITE |
                                                                                  OM_STREAM_OP_IOCTL),
              om_get_stream(obj_of(fake_new(&fake_binary_type, ""))));
}

}   // namespace
