// io.StringIO and io.BytesIO: construction from nothing, a capacity, a
// borrowed str/bytes or a copied buffer; reads, copy on write, zero fill,
// seek clamping, closing, printing, and the io module's table.
#include "stream_support.h"

#include "py/map.h"

using namespace streamtest;

namespace {

// Streams are built by calling the type object with script values and then driven through method
// calls. The tests look into the record itself where buffer ownership or capacity matters, which
// no method reports.
class MemStream : public StreamTest {
  protected:
    // The check on the exception is non-fatal, so after a failed construction o.value is still
    // returned. Tests that expect a constructor to raise use call_fn directly.
    om_obj_t make(const om_obj_type_t *type, std::initializer_list<om_obj_t> args = {}) {
        outcome_t o = call_fn(om_obj_from_ptr(type), args);
        EXPECT_EQ(o.exc, OM_OBJ_NULL);
        return o.value;
    }
    // Unchecked cast: StringIO and BytesIO objects are both read through this one record type, so
    // the caller must pass one of the two.
    static om_obj_stringio_t *rec(om_obj_t o) { return om_obj_to_ptr<om_obj_stringio_t>(o); }
};

TEST_F(MemStream, StringIOReadsByCharactersToTheEnd) {
    om_obj_t s = make(&om_type_stringio, {S("abc")});
    om_obj_t r = meth(s, "read", {I(2)});
    EXPECT_TRUE(om_obj_is_str(r));
    EXPECT_EQ(data_of(r), "ab");
    EXPECT_EQ(data_of(meth(s, "read")), "c");
    EXPECT_EQ(data_of(meth(s, "read")), "");
    // Four characters in seven bytes: 1 for "a", 2 and 3 for the two multi-byte ones, 1 for "!".
    // Reading three characters therefore takes 1 + 2 + 3 = 6 bytes, the position tell reports.
    om_obj_t u = make(&om_type_stringio, {S("a\xc3\xa9\xe2\x82\xac!")});
    EXPECT_EQ(data_of(meth(u, "read", {I(3)})), "a\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(meth(u, "tell"), I(6));   // positions count bytes
    om_obj_t lines = make(&om_type_stringio, {S("one\ntwo\n")});
    EXPECT_EQ(data_of(meth(lines, "readline")), "one\n");
    // Iteration goes on from where readline stopped, so the first item is the second line. At the
    // end the raw call returns a sentinel and raises nothing.
    om_obj_t it = om_getiter(lines, nullptr);
    EXPECT_EQ(data_of(om_iternext(it)), "two\n");
    EXPECT_EQ(om_iternext(it), OM_OBJ_STOP_ITERATION);
}

TEST_F(MemStream, BorrowedBytesAreCopiedOnFirstWriteAndZeroFilled) {
    om_obj_t src = B("xy");
    om_obj_t b = make(&om_type_bytesio, {src});
    size_t len;
    const char *src_data = om_obj_str_get_data(src, &len);
    EXPECT_EQ(rec(b)->ref_obj, src);
    EXPECT_EQ(rec(b)->vstr->buf, src_data);   // shared, not copied
    // The source holds two bytes, so position 5 is past the end. The write puts "z" at index 5 and
    // the gap at 2, 3 and 4 must read as zeros.
    EXPECT_EQ(meth(b, "seek", {I(5)}), I(5));
    EXPECT_EQ(meth(b, "write", {B("z")}), I(1));
    EXPECT_EQ(rec(b)->ref_obj, OM_OBJ_NULL);
    EXPECT_NE(rec(b)->vstr->buf, src_data);
    // The explicit length 6 is needed because a std::string built from the bare literal would stop
    // at the first NUL.
    EXPECT_EQ(data_of(meth(b, "getvalue")), std::string("xy\0\0\0z", 6));
    EXPECT_EQ(data_of(src), "xy");   // the borrowed object is untouched
    om_obj_t v = meth(b, "getvalue");
    EXPECT_EQ(om_obj_get_type(v), &om_type_bytes);
    // Overwriting inside, then extending.
    meth(b, "seek", {I(1)});
    // Seven bytes from position 1 end at 8: five replace what was there and two extend the stream
    // from 6 to 8 bytes.
    meth(b, "write", {B("ABCDEFG")});
    EXPECT_EQ(data_of(meth(b, "getvalue")), "xABCDEFG");
    EXPECT_EQ(meth(b, "tell"), I(8));
}

TEST_F(MemStream, ConstructionFromNothingACapacityOrACopiedBuffer) {
    om_obj_t e = make(&om_type_bytesio);
    EXPECT_EQ(rec(e)->vstr->alloc, 16u);
    EXPECT_EQ(data_of(meth(e, "getvalue")), "");
    // An integer argument is a capacity, not content: alloc becomes 100 while len stays 0.
    om_obj_t c = make(&om_type_stringio, {I(100)});
    EXPECT_EQ(rec(c)->vstr->alloc, 100u);
    EXPECT_EQ(rec(c)->vstr->len, 0u);
    EXPECT_EQ(data_of(meth(c, "getvalue")), "");
    om_obj_t buf = fake_buf_new(3);
    om_obj_t copy = make(&om_type_bytesio, {buf});
    // Changing the source after construction tells a copy from a borrow. A borrowed buffer would
    // read back with the "X".
    om_obj_to_ptr<fake_buf_t>(buf)->data[0] = 'X';
    EXPECT_EQ(data_of(meth(copy, "read")), "...");   // copied at construction
    EXPECT_EQ(rec(copy)->ref_obj, OM_OBJ_NULL);
    EXPECT_TRUE(raised(call_fn(om_obj_from_ptr(&om_type_bytesio), {om_const_none}), &om_type_TypeError));
    EXPECT_TRUE(raised(call_fn(om_obj_from_ptr(&om_type_bytesio), {I(1), I(2)}), &om_type_TypeError));
}

TEST_F(MemStream, ManySmallWritesKeepEveryByte) {
    om_obj_t s = make(&om_type_stringio);
    std::string expect;
    for (int i = 0; i < 600; ++i) {
        // One byte per write makes the buffer outgrow its start many times. The letters cycle
        // through the alphabet, so a byte lost or doubled while growing shifts the rest and shows
        // up in the comparison.
        char c[2] = {(char)('a' + i % 26), 0};
        meth(s, "write", {S(c)});
        expect += c;
    }
    EXPECT_EQ(data_of(meth(s, "getvalue")), expect);
    EXPECT_EQ(meth(s, "tell"), I(600));
}

TEST_F(MemStream, SeekRules) {
    struct {
        om_int_t start, offset, whence;
        om_int_t pos;   // -1: OSError EINVAL
    } cases[] = {
        {0, 2, 0, 2},
        {0, 7, 0, 7},       // past the end is allowed
        {0, -1, 0, -1},
        {2, -1, 1, 1},
        {2, -5, 1, 0},      // relative seeks clamp at the start
        {0, -10, 2, 0},
        {0, -1, 2, 2},
        {0, 4, 2, 7},
        {0, 0, 3, -1},      // unknown whence
    };
    // Each case gets a fresh three-byte stream, first moved to start. From 2, an offset of -5
    // gives -3 and is clamped to 0; from the end, 3 + 4 gives 7. A negative absolute position is
    // an error and is not clamped.
    for (const auto &c : cases) {
        om_obj_t s = make(&om_type_bytesio, {B("abc")});
        meth(s, "seek", {I(c.start)});
        // call_method hands back the exception along with the value, which the cases expecting an
        // error need.
        outcome_t o = call_method(s, "seek", {I(c.offset), I(c.whence)});
        if (c.pos < 0) {
            EXPECT_EQ(errno_of(o), OM_EINVAL) << c.offset << "," << c.whence;
        } else {
            EXPECT_EQ(o.value, I(c.pos)) << c.offset << "," << c.whence;
            EXPECT_EQ(meth(s, "tell"), I(c.pos));
        }
    }
}

TEST_F(MemStream, ClosedStreamsRaiseValueError) {
    for (const om_obj_type_t *type : {&om_type_stringio, &om_type_bytesio}) {
        om_obj_t s = make(type, {S("abc")});
        EXPECT_EQ(meth(s, "close"), om_const_none);
        // A null vstr is how the record shows that the stream is closed. The later calls must
        // raise ValueError and not reach through it.
        EXPECT_EQ(rec(s)->vstr, nullptr);
        EXPECT_EQ(meth(s, "close"), om_const_none);   // closing again is harmless
        EXPECT_TRUE(raised(call_method(s, "getvalue"), &om_type_ValueError));
        EXPECT_TRUE(raised(call_method(s, "read"), &om_type_ValueError));
        EXPECT_TRUE(raised(call_method(s, "write", {S("x")}), &om_type_ValueError));
        EXPECT_TRUE(raised(call_method(s, "seek", {I(0)}), &om_type_ValueError));
    }
    om_obj_t w = make(&om_type_stringio);
    meth(w, "write", {S("data")});
    // Leaving a with block closes the stream as close does, and the None result lets an exception
    // from the block carry on.
    EXPECT_EQ(meth(w, "__exit__", {om_const_none, om_const_none, om_const_none}), om_const_none);
    EXPECT_TRUE(raised(call_method(w, "getvalue"), &om_type_ValueError));
}

TEST_F(MemStream, OtherRequestsFailAndFlushDoesNothing) {
    om_obj_t s = make(&om_type_bytesio, {B("abc")});
    EXPECT_EQ(meth(s, "flush"), om_const_none);
    EXPECT_EQ(data_of(meth(s, "getvalue")), "abc");
    int err = 0;
    // The stream protocol is called directly here, so the failure arrives as a return code plus
    // err and not as a raised exception.
    EXPECT_EQ(om_get_stream(s)->ioctl(s, OM_STREAM_POLL, OM_STREAM_POLL_RD, &err), OM_STREAM_ERROR);
    EXPECT_EQ(err, OM_EINVAL);
    EXPECT_TRUE(om_get_stream(make(&om_type_stringio))->is_text);
    EXPECT_FALSE(om_get_stream(s)->is_text);
}

TEST_F(MemStream, PrintsTypeAndAddress) {
    for (const om_obj_type_t *type : {&om_type_stringio, &om_type_bytesio}) {
        om_obj_t s = make(type);
        char want[64];
        // The address is the object word itself, cut to unsigned for the format. repr and str must
        // both give this text.
        snprintf(want, sizeof(want), "<io.%s 0x%x>", type == &om_type_stringio ? "StringIO" : "BytesIO",
                 (unsigned)s);
        EXPECT_EQ(repr_of(s), want);
        EXPECT_EQ(str_of(s), want);
    }
}

TEST_F(MemStream, IoModuleTable) {
    om_map_t *g = &om_module_io.globals->map;
    struct {
        qstr name;
        om_obj_t value;
    } entries[] = {
        {OM_QSTR___name__, om_obj_new_qstr(OM_QSTR_io)},
        {OM_QSTR_StringIO, om_obj_from_ptr(&om_type_stringio)},
        {OM_QSTR_BytesIO, om_obj_from_ptr(&om_type_bytesio)},
    };
    for (const auto &e : entries) {
        om_map_elem_t *elem = om_map_lookup(g, om_obj_new_qstr(e.name), OM_MAP_LOOKUP);
        // A fatal check, because the next line dereferences elem.
        ASSERT_NE(elem, nullptr) << qstr_str(e.name);
        EXPECT_EQ(elem->value, e.value);
    }
}

}   // namespace
