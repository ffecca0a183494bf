// The text methods with a bytearray receiver, called through the exported
// method objects (what bytearray's locals dict holds): results of the
// receiver's kind are new bytearrays, never the receiver itself, and the
// receiver is left as it was.
#include "str_support.h"

#include "py/objarray.h"
#include "py/objlist.h"

namespace {

using namespace strtest;

// The length comes from strlen, so receivers in the table below cannot contain a NUL byte.
om_obj_t bytearray(const char *s) { return om_obj_new_bytearray(std::strlen(s), s); }

// The arguments are all positional. The array behind the initializer list lasts until the end of
// the caller's full expression, which covers the call.
om_obj_t call(om_obj_t fun, std::initializer_list<om_obj_t> args) {
    return om_call_function_n_kw(fun, args.size(), 0, args.begin());
}

// The receiver is kept as C text and not as an object, so that a new bytearray can be made from it
// twice: once to call the method on and once to compare with afterwards.
struct bytearray_case_t {
    const char *name;
    om_obj_t fun;
    const char *receiver;
    const char *arg1;   // bytes argument, or null
    const char *want;   // repr of the result
};

TEST_F(StrTest, BytearrayReceiverGivesNewBytearrays) {
    // Several rows are cases where the text does not change, such as stripping nothing, centering
    // in a width that is too small, or a separator that is not found. These are the ones where an
    // immutable receiver could be handed back, but a mutable one must not be.
    const bytearray_case_t cases[] = {
        {"strip", om_obj_from_ptr(&str_strip_obj), " ab ", nullptr, "bytearray(b'ab')"},
        {"strip nothing", om_obj_from_ptr(&str_strip_obj), "ab", nullptr, "bytearray(b'ab')"},
        {"strip all", om_obj_from_ptr(&str_strip_obj), "xx", "x", "bytearray(b'')"},
        {"upper", om_obj_from_ptr(&str_upper_obj), "aB1", nullptr, "bytearray(b'AB1')"},
        {"split", om_obj_from_ptr(&str_split_obj), "a,b", ",", "[bytearray(b'a'), bytearray(b'b')]"},
        {"split white", om_obj_from_ptr(&str_split_obj), " a  b ", nullptr, "[bytearray(b'a'), bytearray(b'b')]"},
        {"partition", om_obj_from_ptr(&str_partition_obj), "a=b", "=",
         "(bytearray(b'a'), bytearray(b'='), bytearray(b'b'))"},
        {"partition miss", om_obj_from_ptr(&str_partition_obj), "ab", "=",
         "(bytearray(b'ab'), bytearray(b''), bytearray(b''))"},
        {"join", om_obj_from_ptr(&str_join_obj), "-", nullptr, "bytearray(b'x-y')"},
        {"center", om_obj_from_ptr(&str_center_obj), "ab", nullptr, "bytearray(b'ab')"},
        {"find", om_obj_from_ptr(&str_find_obj), "abc", "c", "2"},
        {"count", om_obj_from_ptr(&str_count_obj), "aaa", "a", "3"},
        {"hex", om_obj_from_ptr(&bytes_hex_obj), "\x01\xff", nullptr, "'01ff'"},
        {"decode", om_obj_from_ptr(&bytes_decode_obj), "h\xc3\xa9", nullptr, "'h\xc3\xa9'"},
        {"isdigit", om_obj_from_ptr(&str_isdigit_obj), "12", nullptr, "True"},
    };
    for (const bytearray_case_t &c : cases) {
        SCOPED_TRACE(c.name);
        om_obj_t self = bytearray(c.receiver);
        om_obj_t result;
        // join and center take arguments that arg1 cannot express, a list and an integer, so they
        // are picked by row name before arg1 is looked at. Renaming either row means changing the
        // test here too.
        if (std::strcmp(c.name, "join") == 0) {
            // One item is bytes and the other a bytearray, so join is shown to accept both; the
            // receiver alone decides the type of the result.
            om_obj_t items[2] = {bytes("x"), bytearray("y")};
            result = call(c.fun, {self, om_obj_new_list(2, items)});
        } else if (std::strcmp(c.name, "center") == 0) {
            // The width 1 is below the length 2, so no padding is added and the content stays
            // "ab".
            result = call(c.fun, {self, small(1)});
        } else if (c.arg1 != nullptr) {
            result = call(c.fun, {self, bytes(c.arg1)});
        } else {
            result = call(c.fun, {self});
        }
        EXPECT_EQ(repr(result), c.want);
        // This compares words, that is identity: an equal bytearray passes, the receiver itself
        // does not.
        EXPECT_NE(result, self);
        EXPECT_EQ(repr(self), repr(bytearray(c.receiver)));   // untouched
    }
}

TEST_F(StrTest, BytearrayArgumentsCountAsBytesButStrDoesNot) {
    // Here the kinds are swapped, with a bytes receiver and a bytearray argument.
    EXPECT_EQ(repr(call(om_obj_from_ptr(&str_find_obj), {bytes("abc"), bytearray("c")})), "2");
    EXPECT_EQ(repr(call(om_obj_from_ptr(&str_replace_obj), {bytearray("abc"), bytearray("b"), bytes("XY")})),
              "bytearray(b'aXYc')");
    // Text and binary data do not mix in either direction, whichever side is the receiver.
    EXPECT_EQ(objtest::raises([] { call(om_obj_from_ptr(&str_find_obj), {bytearray("abc"), str("c")}); }),
              &om_type_TypeError);
    EXPECT_EQ(objtest::raises([] { call(om_obj_from_ptr(&str_find_obj), {str("abc"), bytearray("c")}); }),
              &om_type_TypeError);
}

TEST_F(StrTest, FromhexMakesTheClassItIsCalledOn) {
    om_obj_t fromhex = om_obj_from_ptr(&bytes_fromhex_obj);
    // The exported object is a wrapper around the function. Taking the function out lets the test
    // pass the class by hand as the first argument, so one function can be tried with both types.
    om_obj_t fun = om_obj_to_ptr<om_obj_static_class_method_t>(fromhex)->fun;
    // The space between the pairs of digits is skipped.
    EXPECT_EQ(repr(call(fun, {om_obj_from_ptr(&om_type_bytearray), str("01 ff")})), "bytearray(b'\\x01\\xff')");
    EXPECT_EQ(repr(call(fun, {om_obj_from_ptr(&om_type_bytes), str("01 ff")})), "b'\\x01\\xff'");
}

}   // namespace
