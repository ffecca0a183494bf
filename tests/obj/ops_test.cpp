// Generic operations over small fake types: equality passes and flags,
// truth, indices, length and subscription, the polymorphic iterator,
// buffers, printing and numeric conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "obj_test_support.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

using objtest::raises;

// Checks the generic object operations by giving them small fake types whose slots return known
// answers, then comparing results, slot call counts and the types of raised exceptions. The fake
// slot functions sit in the anonymous namespace, which is closed around each type definition and
// reopened after it. Most fake objects are static records outside the heap, while big integers and
// other allocated values rely on the fixture's heap. Slot functions report through the file-level
// eq_calls and buffer_flags_seen, so a test must reset the counter before it counts. Expected
// errors go through raises, which turns a non-local return into a type to compare.
class ObjOps : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override { objtest::heap_down(); }
};

// ---- Fake types -----------------------------------------------------------------

// Says "equal" to anything it is asked about and counts the questions.
static int eq_calls;
// The count goes up for any operator, so a test can tell an answer that came from the slot from
// one that was settled without it. OM_OBJ_NULL means that the operator is not handled.
static om_obj_t always_equal(om_binary_op_t op, om_obj_t, om_obj_t) {
    ++eq_calls;
    return op == OM_BINARY_OP_EQUAL ? om_const_true : OM_OBJ_NULL;
}
// Always denies equality, so a true result for an object of such a type can only come from the
// identity shortcut.
static om_obj_t never_equal(om_binary_op_t op, om_obj_t, om_obj_t) {
    ++eq_calls;
    return op == OM_BINARY_OP_EQUAL ? om_const_false : OM_OBJ_NULL;
}
// Answers NOT_EQUAL itself with a distinctive object.
static om_obj_t own_neq(om_binary_op_t op, om_obj_t, om_obj_t) {
    ++eq_calls;
    // 77 is not a bool, so seeing it in a result proves that the slot's answer was passed on
    // unchanged rather than computed by inverting EQUAL.
    return op == OM_BINARY_OP_NOT_EQUAL ? om_obj_new_small_int(77) : om_const_true;
}

// Type records are global: their definitions are exported by alias.
}   // namespace
// This type and the next share one slot function but are separate records, so a comparison between
// them crosses types even though either side would say "equal" if asked.
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_seq_a, OM_QSTR_list, OM_TYPE_FLAG_NONE, OM_SLOT(binary_op, always_equal));
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_seq_b, OM_QSTR_tuple, OM_TYPE_FLAG_NONE, OM_SLOT(binary_op, always_equal));
// The slot is the same as in test_obj_fake_refl; only the flag differs. Comparing an object with
// itself therefore isolates the effect of the flag.
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_nan_like, OM_QSTR_float, OM_TYPE_FLAG_EQ_NOT_REFLEXIVE, OM_SLOT(binary_op, never_equal));
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_refl, OM_QSTR_object, OM_TYPE_FLAG_NONE, OM_SLOT(binary_op, never_equal));
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_any, OM_QSTR_object, OM_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE, OM_SLOT(binary_op, always_equal));
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_neq, OM_QSTR_object, OM_TYPE_FLAG_EQ_HAS_NEQ_TEST, OM_SLOT(binary_op, own_neq));
// Has no slots at all, so it shows what each generic operation does by default.
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_plain, OM_QSTR_object, OM_TYPE_FLAG_NONE);
namespace {

TEST_F(ObjOps, EqualityPassesAndFlags) {
    // A bare header is a complete object here, because the slot functions of these types never
    // look at self.
    static const om_obj_base_t a1 = {&test_obj_fake_seq_a}, a2 = {&test_obj_fake_seq_a}, b1 = {&test_obj_fake_seq_b};
    static const om_obj_base_t n1 = {&test_obj_fake_nan_like}, r1 = {&test_obj_fake_refl}, any = {&test_obj_fake_any};
    static const om_obj_base_t neq = {&test_obj_fake_neq}, p1 = {&test_obj_fake_plain}, p2 = {&test_obj_fake_plain};
    om_obj_t A1 = om_obj_from_ptr(&a1), A2 = om_obj_from_ptr(&a2), B1 = om_obj_from_ptr(&b1);
    om_obj_t N1 = om_obj_from_ptr(&n1), R1 = om_obj_from_ptr(&r1), ANY = om_obj_from_ptr(&any);
    om_obj_t NEQ = om_obj_from_ptr(&neq), P1 = om_obj_from_ptr(&p1), P2 = om_obj_from_ptr(&p2);

    eq_calls = 0;
    // Both slots would answer True, so the false result and the zero count together show that
    // neither was called.
    EXPECT_FALSE(om_obj_equal(A1, B1));   // like [] == (): neither checks other types
    EXPECT_EQ(eq_calls, 0);
    EXPECT_TRUE(om_obj_equal(A1, A2));    // same type: asked
    EXPECT_EQ(eq_calls, 1);

    eq_calls = 0;
    EXPECT_TRUE(om_obj_equal(R1, R1));    // identity suffices for a reflexive type
    EXPECT_EQ(eq_calls, 0);
    EXPECT_FALSE(om_obj_equal(N1, N1));   // not reflexive: asked, says no
    EXPECT_EQ(eq_calls, 1);

    // A type that checks other types is asked in the second pass too.
    EXPECT_TRUE(om_obj_equal(P1, ANY));
    // The left operand is now an encoded word instead of a pointer to a record, and the right
    // operand must still get its turn.
    EXPECT_TRUE(om_obj_equal(om_obj_new_small_int(3), ANY));
    EXPECT_TRUE(om_obj_equal(om_const_none, ANY));

    // NOT_EQUAL: a type's own test wins; otherwise EQUAL is inverted.
    EXPECT_EQ(om_obj_equal_not_equal(OM_BINARY_OP_NOT_EQUAL, NEQ, NEQ), om_const_false);   // identity first
    static const om_obj_base_t neq2 = {&test_obj_fake_neq};
    // A second record of the same type is needed, because comparing NEQ with itself is settled by
    // identity before the slot is reached.
    EXPECT_EQ(om_obj_equal_not_equal(OM_BINARY_OP_NOT_EQUAL, NEQ, om_obj_from_ptr(&neq2)), om_obj_new_small_int(77));
    EXPECT_EQ(om_obj_equal_not_equal(OM_BINARY_OP_NOT_EQUAL, A1, A2), om_const_false);
    // Neither slot is asked across the two types, so the pair counts as unequal and the inverted
    // answer is True.
    EXPECT_EQ(om_obj_equal_not_equal(OM_BINARY_OP_NOT_EQUAL, A1, B1), om_const_true);

    // No binary_op at all: identity decides.
    EXPECT_TRUE(om_obj_equal(P1, P1));
    EXPECT_FALSE(om_obj_equal(P1, P2));
}

TEST_F(ObjOps, EqualityOfBuiltInWords) {
    om_obj_t nan = om_obj_new_float(NAN);
    // Both operands are the same word, so an identity shortcut applied to floats would wrongly
    // make a NaN equal to itself.
    EXPECT_FALSE(om_obj_equal(nan, nan));
    EXPECT_EQ(om_obj_equal_not_equal(OM_BINARY_OP_NOT_EQUAL, nan, nan), om_const_true);
    EXPECT_TRUE(om_obj_equal(om_obj_new_small_int(1), om_obj_new_float(1.0f)));
    EXPECT_TRUE(om_obj_equal(om_obj_new_float(1.0f), om_obj_new_small_int(1)));
    EXPECT_FALSE(om_obj_equal(om_obj_new_small_int(1), om_obj_new_float(1.5f)));
    EXPECT_TRUE(om_obj_equal(om_const_true, om_obj_new_small_int(1)));
    EXPECT_TRUE(om_obj_equal(om_obj_new_small_int(0), om_const_false));
    EXPECT_FALSE(om_obj_equal(om_obj_new_small_int(2), om_const_true));
    EXPECT_FALSE(om_obj_equal(om_obj_new_small_int(2), om_obj_new_small_int(3)));
    EXPECT_TRUE(om_obj_equal(om_obj_new_qstr(OM_QSTR_index), om_obj_new_qstr(OM_QSTR_index)));
    EXPECT_FALSE(om_obj_equal(om_obj_new_qstr(OM_QSTR_index), om_obj_new_qstr(OM_QSTR_int)));
    // The two words carry the same number under different encodings; a string must not equal the
    // integer that happens to match its index.
    EXPECT_FALSE(om_obj_equal(om_obj_new_qstr(OM_QSTR_index), om_obj_new_small_int(OM_QSTR_index)));
    EXPECT_FALSE(om_obj_equal(om_const_none, om_const_false));
    EXPECT_TRUE(om_obj_equal(om_const_none, om_const_none));
}

// ---- Truth ------------------------------------------------------------------------

static om_obj_t len_of_small(om_unary_op_t op, om_obj_t self) {
    // The object's length is stored in the word after the header.
    return op == OM_UNARY_OP_LEN ? om_obj_to_ptr<om_obj_t>(self)[1] : OM_OBJ_NULL;
}
// Answers 5 for every operator but BOOL, the length included. A truth test that consulted the
// length first would therefore come out true.
static om_obj_t bool_false(om_unary_op_t op, om_obj_t) { return op == OM_UNARY_OP_BOOL ? om_const_false : om_obj_new_small_int(5); }
}   // namespace
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_sized, OM_QSTR_list, OM_TYPE_FLAG_NONE, OM_SLOT(unary_op, len_of_small));
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_falsy, OM_QSTR_object, OM_TYPE_FLAG_NONE, OM_SLOT(unary_op, bool_false));
namespace {

// len must be the word right after the header, because len_of_small reads it as element 1 of an
// array of om_obj_t. Adding a field in between, or widening the header, would break that read.
struct sized_obj_t {
    om_obj_base_t base;
    om_obj_t len;
};

TEST_F(ObjOps, Truth) {
    static const sized_obj_t empty = {{&test_obj_fake_sized}, om_obj_new_small_int(0)};
    static const sized_obj_t three = {{&test_obj_fake_sized}, om_obj_new_small_int(3)};
    static const om_obj_base_t falsy = {&test_obj_fake_falsy}, plain = {&test_obj_fake_plain};
    struct {
        om_obj_t o;
        bool truth;
    } cases[] = {
        {om_const_none, false}, {om_const_false, false}, {om_const_true, true},
        {om_obj_new_small_int(0), false}, {om_obj_new_small_int(-1), true},
        {om_obj_new_float(0.0f), false}, {om_obj_new_float(-0.0f), false}, {om_obj_new_float(NAN), true},
        {om_obj_new_float(0.25f), true}, {om_obj_new_qstr(OM_QSTR_), false}, {om_obj_new_qstr(OM_QSTR_int), true},
        {om_obj_from_ptr(&empty), false}, {om_obj_from_ptr(&three), true},
        {om_obj_from_ptr(&falsy), false},   // BOOL answer wins over the length
        {om_obj_from_ptr(&plain), true},    // no length: true
        {om_obj_new_int_from_ll(1ll << 40), true}, {om_const_ellipsis_obj, true},
    };
    // Counts by index because the objects are opaque words; the case number identifies the failing
    // row.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        EXPECT_EQ(om_obj_is_true(cases[i].o), cases[i].truth) << "case " << i;
    }
}

// ---- Indices ------------------------------------------------------------------------

TEST_F(ObjOps, GetIndex) {
    // All rows use a length of 3. A plain index counts from the end when negative, so -1 gives 2
    // and -3 gives 0. A slice bound is clamped instead of refused: 10 becomes 3, and -4 becomes -1
    // after adding the length, then 0. Bools count as 0 and 1.
    struct {
        om_obj_t index;
        bool is_slice;
        size_t expect;
    } ok[] = {
        {om_obj_new_small_int(0), false, 0}, {om_obj_new_small_int(2), false, 2},
        {om_obj_new_small_int(-1), false, 2}, {om_obj_new_small_int(-3), false, 0},
        {om_const_true, false, 1}, {om_const_false, false, 0},
        {om_obj_new_small_int(-10), true, 0}, {om_obj_new_small_int(10), true, 3},
        {om_obj_new_small_int(-1), true, 2}, {om_obj_new_small_int(3), true, 3},
        {om_obj_new_small_int(-4), true, 0},
    };
    for (auto &c : ok) {
        EXPECT_EQ(om_get_index(&om_type_object, 3, c.index, c.is_slice), c.expect);
    }
    // The integer rows lie just past the edges: with length 3, -4 is still -1 after adding the
    // length, and 3 is one past the last element. With length 0 even index 0 is out of range.
    struct {
        om_obj_t index;
        size_t len;
        const om_obj_type_t *raised;
    } bad[] = {
        {om_obj_new_small_int(-4), 3, &om_type_IndexError},
        {om_obj_new_small_int(3), 3, &om_type_IndexError},
        {om_obj_new_small_int(0), 0, &om_type_IndexError},
        {om_obj_new_float(1.0f), 3, &om_type_TypeError},
        {om_const_none, 3, &om_type_TypeError},
    };
    for (auto &c : bad) {
        EXPECT_EQ(raises([&] { om_get_index(&om_type_object, c.len, c.index, false); }), c.raised);
    }
    // 1 << 40 does not fit a machine integer, so it raises even as a slice bound, where a small
    // value that is too large would be clamped.
    om_obj_t big = om_obj_new_int_from_ll(1ll << 40);
    EXPECT_EQ(raises([&] { om_get_index(&om_type_object, 3, big, true); }), &om_type_OverflowError);
}

// ---- Identity ----------------------------------------------------------------------------

TEST_F(ObjOps, IdOfHighAddressIsNonNegativeBigInteger) {
    // om_obj_id never dereferences: any aligned pointer word will do.
    for (om_uint_t addr : {0x40000000u, 0x80000000u, 0xf0001230u, 0xfffffffcu}) {
        // The addresses tried start at 0x40000000, one above the largest small int, so each id has
        // to be a big integer. Those from 0x80000000 up would turn negative if the word were read
        // as signed.
        om_obj_t id = om_obj_id((om_obj_t)addr);
        ASSERT_TRUE(om_obj_is_obj(id));
        ASSERT_EQ(om_obj_get_type(id), &om_type_int);
        const mpz_t &z = om_obj_to_ptr<om_obj_int_t>(id)->mpz;
        EXPECT_FALSE(z.neg);
        EXPECT_EQ(mpz_as_uint_truncated(&z), addr);
        // Digits are 16 bits wide, so an address of this size takes two of them.
        EXPECT_EQ(z.len, 2u);
        om_float_t f;
        EXPECT_TRUE(om_obj_get_float_maybe(id, &f));
        EXPECT_GT(f, 0.0f);
    }
    // Just below the small-int limit of 0x3fffffff, the id needs no heap object.
    EXPECT_EQ(om_obj_id((om_obj_t)0x3ffffffcu), om_obj_new_small_int(0x3ffffffc));
    // A real object: its id is its address.
    om_obj_base_t *o = om_obj_malloc(om_obj_base_t, &om_type_object);
    om_obj_t id = om_obj_id(om_obj_from_ptr(o));
    // Comparing the low 32 bits works whether this address gave a small int or a big one.
    EXPECT_EQ((om_uint_t)om_obj_get_int_truncated(id), (om_uint_t)(uintptr_t)o);
    // Non-pointer words: the word read as a signed integer.
    EXPECT_EQ(om_obj_id(om_obj_new_small_int(5)), om_obj_new_small_int(11));
    // The numbers are the encoded words themselves: 5 is stored as 5 * 2 + 1 = 11, and None is the
    // constant word 14.
    EXPECT_EQ(om_obj_id(om_const_none), om_obj_new_small_int(14));
    // A float's word may lie outside the small-int range, so its id is read back through the
    // truncating accessor instead of being compared as a word.
    om_obj_t fid = om_obj_id(om_obj_new_float(-1.0f));
    EXPECT_EQ(om_obj_get_int_truncated(fid), (om_int_t)om_obj_new_float(-1.0f));
}

// ---- Length, subscription, iteration ---------------------------------------------------------

// A sequence of small ints over a caller array whose length may change.
struct fake_list_t {
    // The header has to come first, since the same pointer is read both as a generic object and as
    // a fake_list_t.
    om_obj_base_t base;
    // Borrowed from the caller: the array must outlive the object, and tests edit it in place.
    om_int_t *items;
    // The logical length, which may drop below the size of the array. fake_list_subscr lowers it
    // as a side effect.
    om_int_t len;
};
static om_obj_t fake_list_unary(om_unary_op_t op, om_obj_t self) {
    return op == OM_UNARY_OP_LEN ? om_obj_new_small_int(om_obj_to_ptr<fake_list_t>(self)->len) : OM_OBJ_NULL;
}
// One slot serves three requests, told apart by value: OM_OBJ_SENTINEL asks for a load,
// OM_OBJ_NULL for a delete, and any other value for a store. Returning OM_OBJ_NULL declines the
// request, which om_obj_subscr reports as a TypeError.
static om_obj_t fake_list_subscr(om_obj_t self, om_obj_t index, om_obj_t value) {
    fake_list_t *l = om_obj_to_ptr<fake_list_t>(self);
    if (value != OM_OBJ_SENTINEL) {
        return OM_OBJ_NULL;   // read-only
    }
    // Resolves a negative index and checks the range against the current length, so -1 with length
    // 4 reads items[3]. Past this call i is valid for items.
    size_t i = om_get_index(l->base.type, l->len, index, false);
    // Shrinks only after i has been resolved, so the 99 itself is still returned; the effect shows
    // at the next access.
    if (l->items[i] == 99) {
        l->len = 2;   // reading 99 shrinks the sequence
    }
    return om_obj_new_small_int(l->items[i]);
}
}   // namespace
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_list, OM_QSTR_list, OM_TYPE_FLAG_NONE, OM_SLOT(unary_op, fake_list_unary),
                         OM_SLOT(subscr, fake_list_subscr));
namespace {

TEST_F(ObjOps, LengthSubscriptAndGenericIterator) {
    om_int_t items[] = {10, 20, 30, 40};
    fake_list_t l = {{&test_obj_fake_list}, items, 4};
    om_obj_t L = om_obj_from_ptr(&l);
    EXPECT_EQ(om_obj_len(L), om_obj_new_small_int(4));
    EXPECT_EQ(om_obj_subscr(L, om_obj_new_small_int(-1), OM_OBJ_SENTINEL), om_obj_new_small_int(40));

    // Storage for the iterator is supplied by the caller and must stay in place while the iterator
    // is in use. The second pass below reuses it once the first has run out.
    om_obj_iter_buf_t buf;
    om_obj_t it = om_obj_generic_subscript_getiter(L, &buf);
    ASSERT_EQ(om_obj_get_type(it), &om_type_polymorph_iter);
    // Takes the step function straight from the type's iterator slot, so the loop sees the raw end
    // marker instead of an exception.
    om_iternext_fun_t next = OM_OBJ_TYPE_ITER_SLOT(&om_type_polymorph_iter).iternext;
    std::vector<om_obj_t> seen;
    for (om_obj_t x; (x = next(it)) != OM_OBJ_STOP_ITERATION;) {
        seen.push_back(x);
    }
    EXPECT_EQ(seen, (std::vector<om_obj_t>{om_obj_new_small_int(10), om_obj_new_small_int(20),
                                           om_obj_new_small_int(30), om_obj_new_small_int(40)}));

    // Shrinking during iteration ends it early: the length is read each step.
    items[1] = 99;
    it = om_obj_generic_subscript_getiter(L, &buf);
    EXPECT_EQ(next(it), om_obj_new_small_int(10));
    EXPECT_EQ(next(it), om_obj_new_small_int(99));
    // Reading 99 at index 1 cut the length to 2, so index 2 is already past the end although the
    // array still holds 30 and 40.
    EXPECT_EQ(next(it), OM_OBJ_STOP_ITERATION);

    // Stores and deletes the type declines, and types without subscr or len.
    EXPECT_EQ(raises([&] { om_obj_subscr(L, om_obj_new_small_int(0), om_obj_new_small_int(1)); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_obj_subscr(L, om_obj_new_small_int(0), OM_OBJ_NULL); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_obj_subscr(om_const_none, om_obj_new_small_int(0), OM_OBJ_SENTINEL); }),
              &om_type_TypeError);
    // The _maybe form reports a missing length as OM_OBJ_NULL, while om_obj_len raises for it.
    EXPECT_EQ(om_obj_len_maybe(om_const_none), OM_OBJ_NULL);
    EXPECT_EQ(raises([&] { om_obj_len(om_const_true); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_obj_len(om_obj_new_small_int(3)); }), &om_type_TypeError);
}

// ---- Buffers ----------------------------------------------------------------------------------

static om_uint_t buffer_flags_seen;
// A return of 0 means that info has been filled in; nonzero is a refusal. The flags are recorded
// before the refusal, so a test could inspect them in either case.
static om_int_t read_only_buffer(om_obj_t, om_buffer_info_t *info, om_uint_t flags) {
    buffer_flags_seen = flags;
    if (flags & OM_BUFFER_WRITE) {
        return 1;
    }
    // Static, because info->buf is used after this function has returned.
    static uint8_t data[3] = {1, 2, 3};
    info->buf = data;
    info->len = 3;
    info->typecode = 'B';
    return 0;
}
}   // namespace
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_buf, OM_QSTR_bytes, OM_TYPE_FLAG_NONE, OM_SLOT(buffer, read_only_buffer));
namespace {

TEST_F(ObjOps, BufferProtocol) {
    static const om_obj_base_t b = {&test_obj_fake_buf};
    om_obj_t B = om_obj_from_ptr(&b);
    om_buffer_info_t info{};
    EXPECT_TRUE(om_get_buffer(B, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED));
    EXPECT_EQ(buffer_flags_seen, (om_uint_t)OM_BUFFER_READ);   // the raise bit is not passed on
    EXPECT_EQ(info.len, 3u);
    // Without the raise bit a refusal is only a false result; the next check makes the refused
    // request raise by adding that bit.
    EXPECT_FALSE(om_get_buffer(B, &info, OM_BUFFER_WRITE));
    // OM_BUFFER_RW contains the write bit, so asking for both directions is refused just like
    // asking for writing alone.
    EXPECT_EQ(raises([&] { om_get_buffer(B, &info, OM_BUFFER_RW | OM_BUFFER_RAISE_IF_UNSUPPORTED); }),
              &om_type_TypeError);
    EXPECT_FALSE(om_get_buffer(om_const_none, &info, OM_BUFFER_READ));
    EXPECT_EQ(raises([&] { om_get_buffer(om_const_none, &info, OM_BUFFER_READ | OM_BUFFER_RAISE_IF_UNSUPPORTED); }),
              &om_type_TypeError);
    EXPECT_EQ(om_identity(B), B);
}

// ---- Printing -------------------------------------------------------------------------------------

TEST_F(ObjOps, Printing) {
    using objtest::print_to_string;
    static const om_obj_base_t plain = {&test_obj_fake_plain};
    // The kind matters for the constants: None prints as "None" for REPR but "null" for JSON. The
    // integer rows run from the smallest small int, -1073741824, to 2^64 - 1, and 10^16 checks
    // that a long run of zeros inside a big number is not dropped.
    struct {
        om_obj_t o;
        om_print_kind_t kind;
        const char *text;
    } cases[] = {
        {om_const_none, PRINT_REPR, "None"}, {om_const_none, PRINT_JSON, "null"},
        {om_const_true, PRINT_STR, "True"},  {om_const_false, PRINT_REPR, "False"},
        {om_const_true, PRINT_JSON, "true"}, {om_const_false, PRINT_JSON, "false"},
        {om_const_ellipsis_obj, PRINT_REPR, "Ellipsis"},
        {om_const_notimplemented_obj, PRINT_STR, "NotImplemented"},
        {OM_OBJ_NULL, PRINT_REPR, "(nil)"},
        {om_obj_from_ptr(&plain), PRINT_REPR, "<object>"},
        {om_obj_new_small_int(-1073741824), PRINT_REPR, "-1073741824"},
        {om_obj_new_small_int(0), PRINT_JSON, "0"},
        {om_obj_new_int(INT32_MIN), PRINT_REPR, "-2147483648"},
        {om_obj_new_int_from_ull(18446744073709551615ull), PRINT_REPR, "18446744073709551615"},
        {om_obj_new_int_from_ll(-10000000000000ll), PRINT_REPR, "-10000000000000"},
        {om_obj_new_int_from_ull(100000000ull * 100000000ull), PRINT_STR, "10000000000000000"},
        {om_obj_from_ptr(&om_type_bool), PRINT_REPR, "<class 'bool'>"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(print_to_string(c.o, c.kind), c.text);
    }
    // Types without the JSON flag refuse JSON.
    EXPECT_EQ(raises([&] { print_to_string(om_const_ellipsis_obj, PRINT_JSON); }), &om_type_TypeError);
}

// ---- Conversions ------------------------------------------------------------------------------------

static om_obj_t int_maybe_42(om_unary_op_t op, om_obj_t) {
    // Lets a type that is not an integer offer an integer value; any other operator is declined.
    return op == OM_UNARY_OP_INT_MAYBE ? om_obj_new_small_int(42) : OM_OBJ_NULL;
}
}   // namespace
OM_DEFINE_CONST_OBJ_TYPE(test_obj_fake_intlike, OM_QSTR_object, OM_TYPE_FLAG_NONE, OM_SLOT(unary_op, int_maybe_42));
namespace {

TEST_F(ObjOps, IntegerConversions) {
    static const om_obj_base_t il = {&test_obj_fake_intlike};
    // These values all fit a 32-bit om_int_t, but not all are small ints: 0x40000000 and the two
    // INT32 limits are held as big integers and must convert just the same.
    struct {
        om_obj_t o;
        om_int_t v;
    } ok[] = {
        {om_const_false, 0}, {om_const_true, 1}, {om_obj_new_small_int(-7), -7},
        {om_obj_new_int(INT32_MAX), INT32_MAX}, {om_obj_new_int(INT32_MIN), INT32_MIN},
        {om_obj_new_int_from_uint(0x40000000u), 0x40000000}, {om_obj_from_ptr(&il), 42},
    };
    for (auto &c : ok) {
        om_int_t v = 0;
        EXPECT_TRUE(om_obj_get_int_maybe(c.o, &v));
        EXPECT_EQ(v, c.v);
        EXPECT_EQ(om_obj_get_int(c.o), c.v);
    }
    om_int_t v;
    // A float is not converted silently, even when its value is integral.
    EXPECT_FALSE(om_obj_get_int_maybe(om_obj_new_float(1.0f), &v));
    EXPECT_FALSE(om_obj_get_int_maybe(om_const_none, &v));
    EXPECT_EQ(raises([&] { om_obj_get_int(om_const_none); }), &om_type_TypeError);
    // One above INT32_MAX, one below INT32_MIN, and one far outside. An integer that is too large
    // raises OverflowError even from the _maybe form, whose false result is kept for values that
    // are not integers.
    for (long long big : {1ll << 31, -(1ll << 31) - 1, 1ll << 40}) {
        EXPECT_EQ(raises([&] { om_obj_get_int_maybe(om_obj_new_int_from_ll(big), &v); }), &om_type_OverflowError);
        // Truncation keeps the low 32 bits: 2^31 reads as INT32_MIN, -(2^31) - 1 as INT32_MAX, and
        // 2^40 as 0.
        EXPECT_EQ(om_obj_get_int_truncated(om_obj_new_int_from_ll(big)), (om_int_t)(uint32_t)big);
    }
    EXPECT_EQ(om_obj_get_int_truncated(om_obj_new_int_from_ull((1ull << 32) + 5)), 5);
    // The low bits are those of the two's complement form, so -(2^32) - 5 gives -5, not 5.
    EXPECT_EQ(om_obj_get_int_truncated(om_obj_new_int_from_ll(-(1ll << 32) - 5)), -5);
    // Constructors give small ints whenever the value fits.
    EXPECT_TRUE(om_obj_is_small_int(om_obj_new_int_from_ll(OM_SMALL_INT_MIN)));
    EXPECT_TRUE(om_obj_is_small_int(om_obj_new_int_from_ull(OM_SMALL_INT_MAX)));
    // One step past either end of the small-int range has to produce a heap object instead.
    EXPECT_FALSE(om_obj_is_small_int(om_obj_new_int(OM_SMALL_INT_MAX + 1)));
    EXPECT_FALSE(om_obj_is_small_int(om_obj_new_int(OM_SMALL_INT_MIN - 1)));
}

TEST_F(ObjOps, FloatAndComplexConversions) {
    struct {
        om_obj_t o;
        om_float_t f;
    } ok[] = {
        {om_const_false, 0.0f}, {om_const_true, 1.0f}, {om_obj_new_small_int(-3), -3.0f},
        {om_obj_new_float(2.5f), 2.5f}, {om_obj_new_int_from_ll(1ll << 40), 1099511627776.0f},
        {om_obj_new_int_from_ll(-(1ll << 40)), -1099511627776.0f},
    };
    for (auto &c : ok) {
        // -99 appears nowhere in the table, so a conversion that left one of its outputs unwritten
        // would be caught. That matters most for im, which must be set to 0 for real input.
        om_float_t f = -99.0f, re = -99.0f, im = -99.0f;
        EXPECT_TRUE(om_obj_get_float_maybe(c.o, &f));
        EXPECT_EQ(f, c.f);
        EXPECT_TRUE(om_obj_get_complex_maybe(c.o, &re, &im));
        EXPECT_EQ(re, c.f);
        EXPECT_EQ(im, 0.0f);
    }
    om_float_t f, im;
    EXPECT_FALSE(om_obj_get_float_maybe(om_const_none, &f));
    EXPECT_FALSE(om_obj_get_complex_maybe(om_const_none, &f, &im));
    EXPECT_EQ(raises([&] { om_obj_get_float(om_const_none); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { om_obj_get_complex(om_const_none, &f, &im); }), &om_type_TypeError);
}

// ---- Hashes ------------------------------------------------------------------------------------------

static om_int_t hash_via_type(om_obj_t o) {
    // Goes through the unary_op slot as generic code would, so the type must have that slot and
    // answer HASH with a small int.
    const om_obj_type_t *t = om_obj_get_type(o);
    return om_obj_small_int_value(OM_OBJ_TYPE_GET_SLOT(t, unary_op)(OM_UNARY_OP_HASH, o));
}

// An integral float hashes like the equal integer, small or big.
TEST_F(ObjOps, FloatHashMatchesIntegerHash) {
    // The values straddle the small-int and 32-bit limits with both signs. 1099511758848 is 2^40 +
    // 2^17, the next float above 2^40, whose low 32 bits are 131072 rather than zero. The largest,
    // 9.2e18, stays below 2^63, so the cast to long long is defined.
    const float integral[] = {0.0f, -0.0f, 2.0f, -2.0f, 1073741823.0f, 1073741824.0f, -1073741824.0f,
                              2147483648.0f, -2147483648.0f, 3e9f, -3e9f, 4294967296.0f, 1099511758848.0f,
                              1e18f, -1e18f, 9.2e18f};
    for (float f : integral) {
        om_obj_t i = om_obj_new_int_from_ll((long long)f);
        EXPECT_EQ(om_float_hash(f), om_obj_int_hash(i)) << f;
        // Through the word, whose encoding may change the two lowest mantissa bits.
        om_obj_t w = om_obj_new_float(f);
        // Takes the integer from the decoded word rather than from f, because the encoding may
        // already have moved the value to a neighbouring float.
        om_obj_t iw = om_obj_new_int_from_ll((long long)om_obj_float_value(w));
        EXPECT_EQ(hash_via_type(w), hash_via_type(iw)) << f;
        // A hash travels as a small-int object, so it must stay within that range.
        EXPECT_TRUE(om_small_int_fits(om_float_hash(f)));
    }
    EXPECT_EQ(om_float_hash(2.0f), 2);
    // The fraction is dropped towards zero, so 2.5 hashes like 2 and -2.5 like -2, not -3.
    EXPECT_EQ(om_float_hash(2.5f), 2);
    EXPECT_EQ(om_float_hash(-2.5f), -2);
    // 1e20 is m * 2^43: its low 32 bits are zero, as are those of the equal int.
    EXPECT_EQ(om_float_hash(1e20f), 0);
    // Floats of this size are multiples of 2^104, so again the low 32 bits are zero.
    EXPECT_EQ(om_float_hash(3.4e38f), 0);
    // Values no integer equals: fixed, in range, sign-symmetric for infinities.
    EXPECT_EQ(om_float_hash(NAN), om_float_hash(-NAN));
    EXPECT_EQ(om_float_hash(INFINITY), -om_float_hash(-INFINITY));
    EXPECT_NE(om_float_hash(INFINITY), om_float_hash(NAN));
    EXPECT_TRUE(om_small_int_fits(om_float_hash(INFINITY)));
    // bool and int hashes.
    EXPECT_EQ(hash_via_type(om_const_true), 1);
    EXPECT_EQ(hash_via_type(om_const_false), 0);
    EXPECT_EQ(hash_via_type(om_obj_new_small_int(-12345)), -12345);
}

}   // namespace

// A type whose print slot prints itself again: unbounded recursion through
// the print helper must end in RuntimeError, not a stack overflow. (Type
// records are exported by name, so this one is outside the anonymous namespace.)
static void self_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    // Hands the same object back to the helper, so the recursion has no end of its own and relies
    // on the helper's path to check the stack.
    om_obj_print_helper(print, self, kind);
}
// In C++ a const object at namespace scope has internal linkage unless declared extern, so the
// name is declared extern before the definition.
extern const om_obj_type_t test_type_self_printing;
OM_DEFINE_CONST_OBJ_TYPE(test_type_self_printing, OM_QSTR_object, OM_TYPE_FLAG_NONE, OM_SLOT(print, self_print));
static const om_obj_base_t self_printing_obj = {&test_type_self_printing};

namespace {

// Does its own set-up because the limit must be lowered after heap_up, which sets it to 256 KiB.
// With 64 KiB the recursion is stopped sooner.
TEST(PrintDepth, EndlessNestingRaisesRuntimeError) {
    objtest::heap_up();
    om_stack_set_limit(64 * 1024);
    EXPECT_EQ(objtest::raises([] { objtest::print_to_string(om_obj_from_ptr(&self_printing_obj), PRINT_REPR); }),
              &om_type_RuntimeError);
    objtest::heap_down();
}

}  // namespace

namespace {

// A bool is the int 0 or 1 in every operation, a bool again only for the
// bitwise operators between two bools, and its type derives from int.
TEST_F(ObjOps, BoolActsAsTheIntZeroOrOne) {
    // The table below uses this one object both as an operand and as the expected result of True
    // << 40.
    om_obj_t big = om_obj_new_int_from_ll(1LL << 40);
    // The modulo row shows floored division: 1 = (-1) * (-2) + (-1), so True % -2 is -1. False |
    // True stays a bool, while True | 2 is the int 3. The big integers in the rows are held only
    // by locals, which the collector finds by scanning the machine stack.
    struct {
        om_binary_op_t op;
        om_obj_t lhs, rhs, want;
    } cases[] = {
        {OM_BINARY_OP_ADD, om_const_true, big, om_obj_new_int_from_ll((1LL << 40) + 1)},
        {OM_BINARY_OP_FLOOR_DIVIDE, om_const_true, om_obj_new_small_int(2), om_obj_new_small_int(0)},
        {OM_BINARY_OP_MODULO, om_const_true, om_obj_new_small_int(-2), om_obj_new_small_int(-1)},
        {OM_BINARY_OP_LSHIFT, om_const_true, om_obj_new_small_int(40), big},
        {OM_BINARY_OP_MULTIPLY, om_const_true, om_obj_new_float(1.5f), om_obj_new_float(1.5f)},
        {OM_BINARY_OP_AND, om_const_true, om_const_false, om_const_false},
        {OM_BINARY_OP_INPLACE_OR, om_const_false, om_const_true, om_const_true},
        {OM_BINARY_OP_OR, om_const_true, om_obj_new_small_int(2), om_obj_new_small_int(3)},
        {OM_BINARY_OP_LESS, om_const_false, om_const_true, om_const_true},
    };
    for (const auto &c : cases) {
        om_obj_t got = om_binary_op(c.op, c.lhs, c.rhs);
        EXPECT_TRUE(om_obj_equal(got, c.want)) << (int)c.op;
        // Equality alone is not enough, because True equals 1; the type check tells a bool result
        // from an int one.
        EXPECT_EQ(om_obj_get_type(got), om_obj_get_type(c.want)) << (int)c.op;
    }
    // The same sum with the bool on the right, where the big integer is the left operand.
    EXPECT_TRUE(om_obj_equal(om_binary_op(OM_BINARY_OP_ADD, big, om_const_true),
                             om_obj_new_int_from_ll((1LL << 40) + 1)));
    // Stops the test here if the slot is absent, so that the next line never reads a missing one.
    ASSERT_TRUE(OM_OBJ_TYPE_HAS_SLOT(&om_type_bool, parent));
    EXPECT_EQ(OM_OBJ_TYPE_GET_SLOT(&om_type_bool, parent), static_cast<const void *>(&om_type_int));
}

}   // namespace
