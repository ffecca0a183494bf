// The arithmetic, conversion and iteration builtins: results (compared by
// their repr) and raised exceptions with their messages, one table each.
#include <cmath>

#include "builtins_support.h"
#include "py/objint.h"

using namespace bltest;

namespace {

// Runs builtins from tables of calls, one for results and one for errors, and checks by hand what
// a repr cannot show, such as identity, interning and how far an iterator was consumed. The table
// loops use call_outcome, which turns a raise into a value, so one bad row is reported and the
// rest still run. The tables are local to their tests because their objects must be made after
// SetUp has brought up the interpreter.
class Functions : public BuiltinsTest {};

// n counts the positionals and n_kw counts pairs, not words, so a call fills n + 2 * n_kw entries
// of args. For example, max(-7, 3, key=abs) has n 2 and n_kw 1 and uses all four.
struct call_case_t {
    const char *fn;
    size_t n;
    om_obj_t args[4];   // positionals, then n_kw (name, value) pairs
    size_t n_kw;
    const char *expect;   // repr of the result
};

// Makes the name half of a keyword pair, which the call entry expects as a qstr word.
om_obj_t K(const char *name) { return Q(qstr_from_str(name)); }
// An int from decimal text with an optional minus sign.
om_obj_t big(const char *text) {
    // The sign is handed over apart from the digits: "-2147483648" passes neg true and the ten
    // digits after the minus. This gives the tables ints beyond the small int range.
    bool neg = text[0] == '-';
    const char *p = text + (neg ? 1 : 0);
    return om_obj_new_int_from_str_len(&p, std::strlen(p), neg, 10);
}

TEST_F(Functions, Results) {
    // Fetched once because rows use it both as a key function and as an argument of callable.
    om_obj_t abs_fn = builtin("abs");
    // Rounding sends halves to the even neighbour: 1250 at -2 digits is 12.5 hundreds and gives
    // 1200, 1350 is 13.5 and gives 1400, and -50 is half a hundred and gives 0. divmod floors, so
    // 7 by -2 is -4 with remainder -1, as -4 * -2 - 1 = 7. The long number is 2 to the 70th, about
    // 1.18e21: at -21 digits it rounds to 1e21, at -22 it is under half a unit and gives 0. A
    // default for min or max matters only for an empty iterable.
    const call_case_t cases[] = {
        {"abs", 1, {I(-5)}, 0, "5"},
        {"abs", 1, {F(-2.5f)}, 0, "2.5"},
        {"abs", 1, {om_const_true}, 0, "1"},
        {"divmod", 2, {I(7), I(-2)}, 0, "(-4, -1)"},
        {"divmod", 2, {F(7.5f), I(2)}, 0, "(3.0, 1.5)"},
        {"pow", 2, {I(2), I(10)}, 0, "1024"},
        {"pow", 2, {I(2), I(-1)}, 0, "0.5"},
        {"pow", 2, {I(2), I(70)}, 0, "1180591620717411303424"},
        {"bin", 1, {I(5)}, 0, "'0b101'"},
        {"bin", 1, {I(-5)}, 0, "'-0b101'"},
        {"bin", 1, {I(0)}, 0, "'0b0'"},
        {"oct", 1, {I(8)}, 0, "'0o10'"},
        {"oct", 1, {I(-8)}, 0, "'-0o10'"},
        {"hex", 1, {I(255)}, 0, "'0xff'"},
        {"hex", 1, {I(-255)}, 0, "'-0xff'"},
        {"hex", 1, {om_const_true}, 0, "'0x1'"},
        {"hex", 1, {big("1180591620717411303424")}, 0, "'0x400000000000000000'"},
        {"chr", 1, {I(65)}, 0, "'A'"},
        {"chr", 1, {I(0xe9)}, 0, "'\xc3\xa9'"},
        {"chr", 1, {I(0x20ac)}, 0, "'\xe2\x82\xac'"},
        {"chr", 1, {I(0x10ffff)}, 0, "'\xf4\x8f\xbf\xbf'"},
        {"ord", 1, {S("a")}, 0, "97"},
        {"ord", 1, {S("\xe2\x82\xac")}, 0, "8364"},
        {"ord", 1, {S("\xf4\x8f\xbf\xbf")}, 0, "1114111"},
        {"ord", 1, {B("a")}, 0, "97"},
        {"ord", 1, {B("\xff")}, 0, "255"},
        {"round", 1, {F(2.5f)}, 0, "2"},
        {"round", 1, {F(3.5f)}, 0, "4"},
        {"round", 1, {F(-2.5f)}, 0, "-2"},
        {"round", 1, {F(-0.4f)}, 0, "0"},
        {"round", 2, {F(5.0f), om_const_none}, 0, "5"},
        {"round", 2, {I(1250), I(-2)}, 0, "1200"},
        {"round", 2, {I(1350), I(-2)}, 0, "1400"},
        {"round", 2, {I(1251), I(-2)}, 0, "1300"},
        {"round", 2, {I(-1250), I(-2)}, 0, "-1200"},
        {"round", 2, {I(-1350), I(-2)}, 0, "-1400"},
        {"round", 2, {I(49), I(-2)}, 0, "0"},
        {"round", 2, {I(-50), I(-2)}, 0, "0"},
        {"round", 2, {I(-51), I(-2)}, 0, "-100"},
        {"round", 2, {I(OM_SMALL_INT_MAX), I(-10)}, 0, "0"},
        {"round", 2, {I(OM_SMALL_INT_MAX), I(-9)}, 0, "1000000000"},
        {"round", 2, {I(OM_SMALL_INT_MIN), I(-1000000000)}, 0, "0"},
        {"round", 2, {I(7), big("-2147483648")}, 0, "0"},
        {"round", 2, {F(7.0f), big("-2147483648")}, 0, "0.0"},
        {"round", 2, {F(7.0f), big("2147483647")}, 0, "7.0"},
        {"round", 2, {big("1180591620717411303424"), I(-22)}, 0, "0"},
        {"round", 2, {big("1180591620717411303424"), I(-21)}, 0, "1000000000000000000000"},
        {"round", 2, {I(7), I(2)}, 0, "7"},
        {"round", 1, {I(7)}, 0, "7"},
        {"round", 1, {om_const_true}, 0, "1"},
        {"round", 2, {big("1180591620717411303424"), I(-20)}, 0, "1200000000000000000000"},
        {"round", 2, {F(0.125f), I(2)}, 0, "0.12"},
        {"round", 2, {F(0.375f), I(2)}, 0, "0.38"},
        {"round", 2, {F(1234.0f), I(-2)}, 0, "1200.0"},
        {"round", 2, {F(1.5f), I(40)}, 0, "1.5"},
        {"round", 2, {F(-1.5f), I(-40)}, 0, "-0.0"},
        {"sum", 1, {L({I(1), I(2), I(3)})}, 0, "6"},
        {"sum", 2, {L({}), I(10)}, 0, "10"},
        {"sum", 2, {L({F(0.5f), F(0.25f)}), I(1)}, 0, "1.75"},
        {"sum", 2, {L({L({I(1)}), L({I(2)})}), L({})}, 0, "[1, 2]"},
        {"min", 1, {L({I(3), I(1), I(2)})}, 0, "1"},
        {"min", 3, {I(3), I(1), I(2)}, 0, "1"},
        {"max", 1, {S("abc")}, 0, "'c'"},
        {"max", 1, {L({I(-3), I(3)}), K("key"), abs_fn}, 1, "-3"},
        {"min", 1, {L({I(3), I(-3)}), K("key"), abs_fn}, 1, "3"},
        {"max", 2, {I(-7), I(3), K("key"), abs_fn}, 1, "-7"},
        {"min", 1, {L({}), K("default"), I(5)}, 1, "5"},
        {"max", 1, {L({I(1)}), K("default"), I(5)}, 1, "1"},
        {"min", 2, {I(4), I(2), K("default"), I(5)}, 1, "2"},
        {"all", 1, {L({})}, 0, "True"},
        {"all", 1, {L({I(1), I(0)})}, 0, "False"},
        {"any", 1, {L({})}, 0, "False"},
        {"any", 1, {L({I(0), S(""), I(2)})}, 0, "True"},
        {"sorted", 1, {L({I(3), I(1), I(2)})}, 0, "[1, 2, 3]"},
        {"sorted", 1, {L({I(3), I(1), I(2)}), K("reverse"), om_const_true}, 1, "[3, 2, 1]"},
        {"sorted", 1, {L({I(-3), I(1), I(2)}), K("key"), abs_fn}, 1, "[1, 2, -3]"},
        {"sorted", 1, {S("cab")}, 0, "['a', 'b', 'c']"},
        {"callable", 1, {abs_fn}, 0, "True"},
        {"callable", 1, {P(&om_type_int)}, 0, "True"},
        {"callable", 1, {I(1)}, 0, "False"},
        {"len", 1, {S("\xe2\x82\xac")}, 0, "1"},
        {"len", 1, {L({I(1), I(2)})}, 0, "2"},
        {"repr", 1, {S("a")}, 0, "\"'a'\""},
        {"repr", 1, {L({S("x"), I(1)})}, 0, "\"['x', 1]\""},
        {"hash", 1, {I(5)}, 0, "5"},
    };
    for (const call_case_t &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fn << " -> " << c.expect);
        outcome_t r = call_outcome(c.fn, c.n, c.n_kw, c.args);
        // An unexpected exception fails this row only; value is null then, so its repr must not be
        // taken.
        if (r.exc != OM_OBJ_NULL) {
            ADD_FAILURE() << "raised " << repr_of(r.exc);
            continue;
        }
        EXPECT_EQ(repr_of(r.value), c.expect);
    }
}

TEST_F(Functions, ResultKinds) {
    // chr reuses an interned text but interns no new one; round of a float
    // without digits gives an int.
    om_obj_t a1 = I(0x20ac);
    // The euro sign has not been interned in this fresh state, so chr has to build a plain str.
    // The lookup by its three UTF-8 bytes then shows that the call left no qstr behind.
    om_obj_t euro = call("chr", 1, 0, &a1);
    EXPECT_FALSE(om_obj_is_qstr(euro));
    EXPECT_EQ(qstr_find_strn("\xe2\x82\xac", 3), (qstr)OM_QSTRnull);
    om_obj_t a = I('a');
    // Interned before the call, so that chr finds the text and returns the qstr word itself.
    qstr q_a = qstr_from_str("a");
    EXPECT_EQ(call("chr", 1, 0, &a), om_obj_new_qstr(q_a));
    // One array serves both calls: with two arguments the result stays a float, with one the
    // digits are not seen and the result is an int.
    om_obj_t r[2] = {F(0.125f), I(2)};
    EXPECT_TRUE(om_obj_is_float(call("round", 2, 0, r)));
    EXPECT_TRUE(om_obj_is_small_int(call("round", 1, 0, r)));
    // The first of equal extremes wins, for min and max alike.
    om_obj_t x = S("x1"), y = S("x2");
    om_obj_t len_fn = builtin("len");
    om_obj_t pair[4] = {x, y, K("key"), len_fn};
    EXPECT_EQ(call("min", 2, 1, pair), x);
    EXPECT_EQ(call("max", 2, 1, pair), x);
    // Integers: round without digits, or with digits >= 0, is the same object.
    om_obj_t b[2] = {big("1180591620717411303424"), I(3)};
    EXPECT_EQ(call("round", 2, 0, b), b[0]);
    // hash(2.0) == hash(2); sorted leaves its argument alone.
    om_obj_t two_f = F(2.0f), two = I(2);
    EXPECT_EQ(call("hash", 1, 0, &two_f), call("hash", 1, 0, &two));
    // The source starts out of order, so sorting in place would show in its repr.
    om_obj_t src = L({I(2), I(1)});
    om_obj_t sorted = call("sorted", 1, 0, &src);
    EXPECT_NE(sorted, src);
    EXPECT_EQ(repr_of(src), "[2, 1]");
    // id: the same for the same object, different for different ones.
    om_obj_t o1 = L({}), o2 = L({});
    EXPECT_TRUE(om_obj_equal(call("id", 1, 0, &o1), call("id", 1, 0, &o1)));
    EXPECT_FALSE(om_obj_equal(call("id", 1, 0, &o1), call("id", 1, 0, &o2)));
}

TEST_F(Functions, Errors) {
    // Several rows sit right at a limit: 0x110000 is one past the last code point, and 0xd800 is a
    // surrogate, which chr refuses although it is in range. ord wants exactly one character, so
    // lengths 0 and 2 both fail and the message names the length. sorted takes its key by keyword
    // only, hence the TypeError for a second positional.
    const struct {
        const char *fn;
        size_t n;
        om_obj_t args[4];
        size_t n_kw;
        const om_obj_type_t *type;
        const char *message;   // null: not checked
    } cases[] = {
        {"pow", 3, {I(2), I(10), I(7)}, 0, &om_type_NotImplementedError, nullptr},
        {"chr", 1, {I(0x110000)}, 0, &om_type_ValueError, "chr() arg not in range(0x110000)"},
        {"chr", 1, {I(-1)}, 0, &om_type_ValueError, nullptr},
        {"chr", 1, {I(0xd800)}, 0, &om_type_ValueError, nullptr},
        {"chr", 1, {S("a")}, 0, &om_type_TypeError, nullptr},
        {"ord", 1, {S("ab")}, 0, &om_type_TypeError, "ord() expected a character, but string of length 2 found"},
        {"ord", 1, {S("")}, 0, &om_type_TypeError, "ord() expected a character, but string of length 0 found"},
        {"ord", 1, {B("ab")}, 0, &om_type_TypeError, "ord() expected a character, but string of length 2 found"},
        {"ord", 1, {I(1)}, 0, &om_type_TypeError, nullptr},
        {"bin", 1, {F(1.5f)}, 0, &om_type_TypeError, nullptr},
        {"hex", 1, {S("1")}, 0, &om_type_TypeError, nullptr},
        {"min", 1, {L({})}, 0, &om_type_ValueError, "arg is an empty sequence"},
        {"max", 1, {S("")}, 0, &om_type_ValueError, "arg is an empty sequence"},
        {"min", 1, {I(1)}, 0, &om_type_TypeError, nullptr},
        {"sorted", 2, {L({I(1)}), L({I(2)})}, 0, &om_type_TypeError, nullptr},
        {"sorted", 1, {L({I(1), S("a")})}, 0, &om_type_TypeError, nullptr},
        {"sum", 1, {L({I(1), S("a")})}, 0, &om_type_TypeError, nullptr},
        {"round", 1, {F(INFINITY)}, 0, &om_type_OverflowError, nullptr},
        {"round", 1, {F(NAN)}, 0, &om_type_ValueError, nullptr},
        {"round", 1, {S("1")}, 0, &om_type_TypeError, nullptr},
        {"round", 2, {I(1), F(1.0f)}, 0, &om_type_TypeError, nullptr},
        {"hash", 1, {L({})}, 0, &om_type_TypeError, nullptr},
        {"len", 1, {I(5)}, 0, &om_type_TypeError, nullptr},
        {"divmod", 2, {I(1), I(0)}, 0, &om_type_ZeroDivisionError, nullptr},
        {"iter", 1, {I(5)}, 0, &om_type_TypeError, nullptr},
        {"all", 1, {I(5)}, 0, &om_type_TypeError, nullptr},
        {"abs", 1, {S("a")}, 0, &om_type_TypeError, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fn << " " << (c.n > 0 ? repr_of(c.args[0]) : ""));
        outcome_t r = call_outcome(c.fn, c.n, c.n_kw, c.args);
        // A call that returns has no exception to inspect, so the row is failed and skipped before
        // r.exc is used.
        if (r.exc == OM_OBJ_NULL) {
            ADD_FAILURE() << "returned " << repr_of(r.value);
            continue;
        }
        EXPECT_EQ(om_obj_get_type(r.exc), c.type) << repr_of(r.exc);
        if (c.message != nullptr) {
            EXPECT_EQ(message_of(r.exc), c.message);
        }
    }
}

// An iterator that ends by handing back a return value, as a generator does.
om_obj_t returning_iternext(om_obj_t self) {
    (void)self;
    OM_STATE_THREAD(stop_iteration_arg) = om_obj_new_small_int(42);
    return OM_OBJ_STOP_ITERATION;
}
}   // namespace
OM_DEFINE_CONST_OBJ_TYPE(test_returning_iter_type, OM_QSTR_iterator, OM_TYPE_FLAG_ITER_IS_ITERNEXT,
                         OM_SLOT_ITERNEXT(returning_iternext));
namespace {

TEST_F(Functions, IterAndNext) {
    om_obj_t seq = L({I(7), I(8)});
    om_obj_t it = call("iter", 1, 0, &seq);
    EXPECT_EQ(call("next", 1, 0, &it), I(7));
    EXPECT_EQ(call("next", 1, 0, &it), I(8));
    // The third call finds the two-item list used up. A plain end has no return value, so the
    // StopIteration must have no arguments at all.
    outcome_t r = call_outcome("next", 1, 0, &it);
    ASSERT_NE(r.exc, OM_OBJ_NULL);
    EXPECT_EQ(om_obj_get_type(r.exc), &om_type_StopIteration);
    EXPECT_EQ(om_obj_exception_get_native(r.exc)->args->len, 0u);

    // next() has no default: a second argument is a TypeError.
    om_obj_t empty = L({});
    // The iterator is already empty, the one case where a default could have been used, and the
    // call is still refused for its argument count.
    om_obj_t with_default[2] = {call("iter", 1, 0, &empty), I(0)};
    EXPECT_EQ(raises([&] { call("next", 2, 0, with_default); }), &om_type_TypeError);

    // The StopIteration of an exhausted iterator carries its return value.
    static const om_obj_base_t returning = {&test_returning_iter_type};
    om_obj_t ret_it = P(&returning);
    r = call_outcome("next", 1, 0, &ret_it);
    ASSERT_NE(r.exc, OM_OBJ_NULL);
    EXPECT_EQ(om_obj_get_type(r.exc), &om_type_StopIteration);
    // The 42 left by returning_iternext must arrive as the exception's value.
    EXPECT_EQ(om_obj_exception_get_value(r.exc), I(42));

    // all/any stop at the deciding item: the iterator keeps the rest.
    om_obj_t items = L({I(1), I(0), I(5)});
    om_obj_t it2 = call("iter", 1, 0, &items);
    EXPECT_EQ(call("all", 1, 0, &it2), om_const_false);
    EXPECT_EQ(call("next", 1, 0, &it2), I(5));
    om_obj_t it3 = call("iter", 1, 0, &items);
    EXPECT_EQ(call("any", 1, 0, &it3), om_const_true);
    EXPECT_EQ(call("next", 1, 0, &it3), I(0));
}

}   // namespace
