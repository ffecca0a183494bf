// collections.deque: the ring rules (dropping the oldest or newest item, or
// refusing when flag bit 0 is set), construction, indexing, length, truth
// and live iteration.
#include "iter_support.h"

namespace {

using namespace itertest;

class Deque : public IterTest {};

om_obj_t new_deque(om_obj_t iterable, om_int_t maxlen) {
    return call(type_obj(om_type_deque), iterable, I(maxlen));
}
om_obj_t new_deque(om_obj_t iterable, om_int_t maxlen, om_int_t flags) {
    return call(type_obj(om_type_deque), iterable, I(maxlen), I(flags));
}

// ops: "a<d>" append digit d, "l<d>" appendleft, "p" pop, "q" popleft. The
// script stops at the first operation that raises; `contents` is the deque
// after the script (a refused operation must leave it unchanged) and
// `popped` the digits pop and popleft returned, in order.
struct DequeCase {
    const char *name;
    om_int_t maxlen;
    om_int_t flags;
    const char *ops;
    const char *contents;
    const char *popped;
    const om_obj_type_t *raises;
};

const DequeCase kCases[] = {
    {"three appends to maxlen 2 keep the last two", 2, 0, "a1a2a3", "[2, 3]", "", nullptr},
    {"flag 1 refuses the third append", 2, 1, "a1a2a3", "[1, 2]", "", &om_type_IndexError},
    {"appendleft on a full ring drops the newest", 2, 0, "a1a2l3", "[3, 1]", "", nullptr},
    {"flag 1 refuses appendleft when full", 2, 1, "a1a2l3", "[1, 2]", "", &om_type_IndexError},
    {"appendleft only", 3, 0, "l1l2l3l4", "[4, 3, 2]", "", nullptr},
    {"pop takes the right end, popleft the left", 3, 0, "a1a2a3pq", "[2]", "31", nullptr},
    {"wrap-around keeps order", 3, 0, "a1a2a3qa4qa5a6", "[4, 5, 6]", "12", nullptr},
    {"pops across the wrap point", 2, 0, "a1a2a3a4ppa5l6", "[6, 5]", "43", nullptr},
    {"pop on empty", 3, 0, "p", "[]", "", &om_type_IndexError},
    {"popleft after emptying", 3, 0, "a1qq", "[]", "1", &om_type_IndexError},
    {"maxlen 0 holds nothing", 0, 0, "a1l2", "[]", "", nullptr},
    {"maxlen 0 with flag 1 refuses", 0, 1, "a1", "[]", "", &om_type_IndexError},
};

TEST_F(Deque, RingRules) {
    for (const DequeCase &c : kCases) {
        SCOPED_TRACE(c.name);
        om_obj_t d = new_deque(om_const_empty_tuple_obj, c.maxlen, c.flags);
        char popped[16] = {};
        size_t n_popped = 0;
        const om_obj_type_t *raised = nullptr;
        for (const char *op = c.ops; *op != 0 && raised == nullptr; ++op) {
            char kind = *op;
            om_obj_t arg = OM_OBJ_NULL;
            if (kind == 'a' || kind == 'l') {
                arg = I(*++op - '0');
            }
            om_obj_t result = OM_OBJ_NULL;
            raised = raises([&] {
                switch (kind) {
                    case 'a': result = call_method(d, OM_QSTR_append, arg); break;
                    case 'l': result = call_method(d, OM_QSTR_appendleft, arg); break;
                    case 'p': result = call_method(d, OM_QSTR_pop); break;
                    default: result = call_method(d, OM_QSTR_popleft); break;
                }
            });
            if (raised == nullptr && (kind == 'p' || kind == 'q')) {
                popped[n_popped++] = (char)('0' + om_obj_small_int_value(result));
            }
        }
        EXPECT_EQ(raised, c.raises);
        EXPECT_STREQ(popped, c.popped);
        EXPECT_EQ(repr(drain(d)), c.contents);
        EXPECT_EQ(om_obj_get_int(om_obj_len(d)), (om_int_t)std::strlen(c.contents) / 3);
    }
}

TEST_F(Deque, Construction) {
    EXPECT_EQ(repr(drain(new_deque(list_of({1, 2, 3, 4, 5}), 3))), "[3, 4, 5]");
    // An iterable longer than maxlen with flag 1 stops at the first refused item.
    EXPECT_EQ(raises([] { new_deque(list_of({1, 2, 3}), 2, 1); }), &om_type_IndexError);
    EXPECT_EQ(raises([] { new_deque(om_const_empty_tuple_obj, -1); }), &om_type_ValueError);
    EXPECT_EQ(raises([] { call(type_obj(om_type_deque), om_const_empty_tuple_obj); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { new_deque(I(5), 2); }), &om_type_TypeError);
    // A maxlen whose slot table would not fit the address space is refused
    // before anything is allocated.
    EXPECT_EQ(raises([] { new_deque(om_const_empty_tuple_obj, 0x3fffffff); }), &om_type_OverflowError);
}

TEST_F(Deque, IndexingLengthAndTruth) {
    // Rotated so that the items straddle the end of the ring.
    om_obj_t d = new_deque(list_of({0, 1, 2, 3, 4}), 3);
    call_method(d, OM_QSTR_popleft);
    call_method(d, OM_QSTR_append, I(5));   // [3, 4, 5]
    EXPECT_EQ(om_obj_subscr(d, I(0), OM_OBJ_SENTINEL), I(3));
    EXPECT_EQ(om_obj_subscr(d, I(2), OM_OBJ_SENTINEL), I(5));
    EXPECT_EQ(om_obj_subscr(d, I(-3), OM_OBJ_SENTINEL), I(3));
    om_obj_subscr(d, I(-1), I(9));
    om_obj_subscr(d, I(1), I(8));
    EXPECT_EQ(repr(drain(d)), "[3, 8, 9]");
    EXPECT_EQ(raises([&] { om_obj_subscr(d, I(3), OM_OBJ_SENTINEL); }), &om_type_IndexError);
    EXPECT_EQ(raises([&] { om_obj_subscr(d, I(-4), I(1)); }), &om_type_IndexError);
    EXPECT_EQ(raises([&] { om_obj_subscr(d, I(0), OM_OBJ_NULL); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_obj_subscr(d, om_const_none, OM_OBJ_SENTINEL); }), &om_type_TypeError);

    EXPECT_EQ(om_obj_len(d), I(3));
    EXPECT_TRUE(om_obj_is_true(d));
    om_obj_t empty = new_deque(om_const_empty_tuple_obj, 4);
    EXPECT_EQ(om_obj_len(empty), I(0));
    EXPECT_FALSE(om_obj_is_true(empty));
}

TEST_F(Deque, IterationReadsTheLiveRing) {
    om_obj_t d = new_deque(list_of({1}), 5);
    om_obj_iter_buf_t buf;
    om_obj_t it = om_getiter(d, &buf);
    EXPECT_EQ(om_iternext(it), I(1));
    call_method(d, OM_QSTR_append, I(2));   // added behind the iterator: seen
    EXPECT_EQ(om_iternext(it), I(2));
    EXPECT_EQ(om_iternext(it), OM_OBJ_STOP_ITERATION);

    // Emptied behind the iterator: it stops, and stays stopped after new appends.
    om_obj_t full = new_deque(list_of({1, 2, 3}), 3);
    om_obj_t it2 = om_getiter(full, &buf);
    EXPECT_EQ(om_iternext(it2), I(1));
    EXPECT_EQ(om_iternext(it2), I(2));
    call_method(full, OM_QSTR_pop);
    call_method(full, OM_QSTR_pop);
    call_method(full, OM_QSTR_pop);
    EXPECT_EQ(om_iternext(it2), OM_OBJ_STOP_ITERATION);
    call_method(full, OM_QSTR_append, I(7));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(om_iternext(it2), OM_OBJ_STOP_ITERATION) << i;
    }
}

TEST_F(Deque, ExtendWithItselfAppendsASnapshot) {
    struct {
        om_int_t maxlen;
        const char *after;
    } cases[] = {{4, "[1, 2, 1, 2]"}, {3, "[2, 1, 2]"}, {2, "[1, 2]"}};
    for (const auto &c : cases) {
        om_obj_t d = new_deque(list_of({1, 2}), c.maxlen);
        call_method(d, OM_QSTR_extend, d);
        EXPECT_EQ(repr(drain(d)), c.after) << c.maxlen;
    }
}

TEST_F(Deque, SurvivesCollectionAtEveryAllocation) {
    gc_stress_set(true);
    om_obj_t d = new_deque(list_of({1, 2, 3, 4}), 3);
    call_method(d, OM_QSTR_extend, list_of({5, 6}));
    call_method(d, OM_QSTR_extend, d);
    call_method(d, OM_QSTR_appendleft, list_of({7}));
    om_obj_t front = call_method(d, OM_QSTR_popleft);
    gc_stress_set(false);
    EXPECT_EQ(repr(front), "[7]");
    EXPECT_EQ(repr(drain(d)), "[4, 5]");
}

}   // namespace
