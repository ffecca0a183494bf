// Named tuples (types made at run time by collections.namedtuple) and
// attribute tuples: construction rules, printing, attributes, and that both
// count as tuples.
#include "iter_support.h"

#include "py/objexcept.h"

namespace {

using namespace itertest;

// Builds named tuples and attribute tuples through the runtime's own calls and compares their
// printed form, items, equality, hashes and raised exception types with fixed expectations. Most
// named tuple tests make a type with namedtuple(), then an instance through call(), or through
// construct() when keywords take part. The attribute tuple test needs no such type: it hands a
// field array and an item array straight to the runtime.
class NamedTuple : public IterTest {};

om_obj_t namedtuple(const char *name, om_obj_t fields) {
    return call(om_obj_from_ptr(&om_namedtuple_obj), str(name), fields);
}

// P(positionals..., then keyword pairs given as "name", value).
om_obj_t construct(om_obj_t type, size_t n_pos, size_t n_kw, const om_obj_t *args) {
    // args must hold n_pos + 2 * n_kw entries, since a keyword takes two slots: counts 1 and 1
    // with {1, y, 2} use three.
    return om_call_function_n_kw(type, n_pos, n_kw, args);
}

TEST_F(NamedTuple, KeywordConstructionAndPrinting) {
    om_obj_t P = namedtuple("P", str("x y"));
    om_obj_t args[] = {I(1), qstr_word("y"), I(2)};
    om_obj_t p = construct(P, 1, 1, args);
    EXPECT_EQ(repr(p), "P(x=1, y=2)");
    EXPECT_EQ(objtest::print_to_string(p, PRINT_STR), "P(x=1, y=2)");
    // Keywords in any order fill fields by name.
    om_obj_t kw_only[] = {qstr_word("y"), I(4), qstr_word("x"), I(3)};
    EXPECT_EQ(repr(construct(P, 0, 2, kw_only)), "P(x=3, y=4)");
    EXPECT_EQ(repr(P), "<class 'P'>");
}

TEST_F(NamedTuple, ConstructionErrors) {
    om_obj_t P = namedtuple("P", str("x y"));
    // The three keyword rows each supply two values for the two fields, so checking the number of
    // arguments alone would accept them; the names have to be checked too.
    struct Case {
        const char *what;
        size_t n_pos;
        size_t n_kw;
        // Four slots fit the largest row, two keyword pairs. Shorter rows leave the rest
        // value-initialised, and the counts keep those slots out of the call.
        om_obj_t args[4];
    } cases[] = {
        {"too few", 1, 0, {I(1)}},
        {"too many", 3, 0, {I(1), I(2), I(3)}},
        {"unknown keyword", 1, 1, {I(1), qstr_word("z"), I(2)}},
        {"field given positionally and by keyword", 1, 1, {I(1), qstr_word("x"), I(2)}},
        {"keyword given twice", 0, 2, {qstr_word("y"), I(1), qstr_word("y"), I(2)}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(raises([&] { construct(P, c.n_pos, c.n_kw, c.args); }), &om_type_TypeError) << c.what;
    }
}

TEST_F(NamedTuple, FieldsAreAttributesAndReadOnly) {
    om_obj_t P = namedtuple("Point", str("x y"));
    om_obj_t p = call(P, I(10), I(20));
    EXPECT_EQ(om_load_attr(p, om_obj_qstr_value(qstr_word("x"))), I(10));
    EXPECT_EQ(om_load_attr(p, om_obj_qstr_value(qstr_word("y"))), I(20));
    EXPECT_EQ(raises([&] { om_store_attr(p, om_obj_qstr_value(qstr_word("x")), I(5)); }), &om_type_AttributeError);
    EXPECT_EQ(raises([&] { om_store_attr(p, om_obj_qstr_value(qstr_word("z")), I(5)); }), &om_type_AttributeError);
    EXPECT_EQ(raises([&] { om_store_attr(p, om_obj_qstr_value(qstr_word("x")), OM_OBJ_NULL); }),
              &om_type_AttributeError);
    EXPECT_EQ(raises([&] { om_load_attr(p, om_obj_qstr_value(qstr_word("z"))); }), &om_type_AttributeError);
    // x must still be 10 after the refused stores, which catches a store that writes first and
    // raises afterwards.
    EXPECT_EQ(om_load_attr(p, om_obj_qstr_value(qstr_word("x"))), I(10));
}

TEST_F(NamedTuple, InstancesAreTuples) {
    om_obj_t P = namedtuple("P", str("a b c"));
    om_obj_t p = call(P, I(1), I(2), I(3));
    size_t len;
    om_obj_t *items;
    om_obj_get_array(p, &len, &items);
    ASSERT_EQ(len, 3u);
    EXPECT_EQ(items[2], I(3));
    // Index -2 in a tuple of three counts back to index 1, which holds 2.
    EXPECT_EQ(om_obj_subscr(p, I(-2), OM_OBJ_SENTINEL), I(2));
    EXPECT_EQ(om_obj_len(p), I(3));
    EXPECT_EQ(repr(drain(p)), "[1, 2, 3]");
    om_obj_t plain[] = {I(1), I(2), I(3)};
    om_obj_t t = om_obj_new_tuple(3, plain);
    // Equality is checked from both sides because either type may be the left operand.
    EXPECT_TRUE(om_obj_equal(p, t));
    EXPECT_TRUE(om_obj_equal(t, p));
    EXPECT_FALSE(om_obj_equal(p, call(P, I(1), I(2), I(4))));
    // Equal objects need equal hashes, or the two would act as different dictionary keys.
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, p), om_unary_op(OM_UNARY_OP_HASH, t));
    // The tuple's methods answer on named tuples too.
    om_obj_t q = call(P, I(5), I(6), I(5));
    // 5 sits at positions 0 and 2, so its count is 2, while 6 is first found at index 1.
    EXPECT_EQ(call_method(q, OM_QSTR_count, I(5)), I(2));
    EXPECT_EQ(call_method(q, OM_QSTR_index, I(6)), I(1));
}

TEST_F(NamedTuple, FieldSpellings) {
    om_obj_t list_fields = om_obj_new_list(0, nullptr);
    om_obj_list_append(list_fields, str("first"));
    om_obj_list_append(list_fields, str("second"));
    om_obj_t tuple_items[] = {str("first"), str("second")};
    struct {
        const char *what;
        om_obj_t fields;
        const char *printed;
    } cases[] = {
        {"white space of every kind", str("  first\t\n second  "), "N(first=1, second=2)"},
        {"list of str", list_fields, "N(first=1, second=2)"},
        {"tuple of str", om_obj_new_tuple(2, tuple_items), "N(first=1, second=2)"},
    };
    for (const auto &c : cases) {
        // Each spelling must yield the same two fields; leading, trailing and repeated white space
        // must not create empty names.
        om_obj_t N = namedtuple("N", c.fields);
        EXPECT_EQ(repr(call(N, I(1), I(2))), c.printed) << c.what;
    }
    // No fields at all: an instance of its own type, not the shared empty tuple.
    om_obj_t E = namedtuple("E", str(" "));
    om_obj_t e = call(E);
    EXPECT_NE(e, om_const_empty_tuple_obj);
    EXPECT_EQ(om_obj_get_type(e), om_obj_to_ptr<om_obj_type_t>(E));
    EXPECT_EQ(repr(e), "E()");
    // Making E() must not retype the shared empty tuple.
    EXPECT_EQ(om_obj_get_type(om_const_empty_tuple_obj), &om_type_tuple);
}

TEST_F(NamedTuple, BadFieldsAndNames) {
    // The valid name comes first, so a check of the first entry alone would miss the integer.
    om_obj_t with_int = om_obj_new_list(0, nullptr);
    om_obj_list_append(with_int, str("a"));
    om_obj_list_append(with_int, I(3));
    EXPECT_EQ(raises([] { namedtuple("N", I(3)); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { namedtuple("N", with_int); }), &om_type_TypeError);
    EXPECT_EQ(raises([] { call(om_obj_from_ptr(&om_namedtuple_obj), I(1), str("a")); }), &om_type_TypeError);
    // The type record names itself in 16 bits: a larger qstr number is refused
    // instead of being cut to some other name.
    om_obj_t f[] = {str("a")};
    // 0x10000 is the first number that needs a 17th bit; cut to 16 bits it would become 0.
    EXPECT_EQ(raises([&] { om_obj_new_namedtuple_type(0x10000, 1, f); }), &om_type_RuntimeError);
}

TEST_F(NamedTuple, TypeSurvivesCollectionAtEveryAllocation) {
    gc_stress_set(true);
    om_obj_t P = namedtuple("Stressed", str("alpha beta gamma"));
    // gamma comes before beta here, so the fields must also be matched by name while collections
    // run.
    om_obj_t args[] = {I(1), qstr_word("gamma"), I(3), qstr_word("beta"), I(2)};
    om_obj_t p = construct(P, 1, 2, args);
    // Stress ends before printing, so it covers only the making of the type and the instance.
    gc_stress_set(false);
    EXPECT_EQ(repr(p), "Stressed(alpha=1, beta=2, gamma=3)");
}

// ---- Attribute tuples -------------------------------------------------------------

class AttrTuple : public IterTest {};

// At namespace scope the array outlives the tuples that refer to it.
const qstr kFields[] = {OM_QSTR_start, OM_QSTR_append};

TEST_F(AttrTuple, PrintsFieldsAndAnswersThem) {
    om_obj_t items[] = {I(1), I(2)};
    om_obj_t t = om_obj_new_attrtuple(kFields, 2, items);
    EXPECT_EQ(repr(t), "(start=1, append=2)");
    EXPECT_EQ(om_load_attr(t, OM_QSTR_start), I(1));
    EXPECT_EQ(om_load_attr(t, OM_QSTR_append), I(2));
    EXPECT_EQ(raises([&] { om_load_attr(t, OM_QSTR_pop); }), &om_type_AttributeError);
    // The hidden field pointer is not an item.
    EXPECT_EQ(om_obj_len(t), I(2));
    size_t len;
    om_obj_t *arr;
    om_obj_get_array(t, &len, &arr);
    EXPECT_EQ(len, 2u);
    // If the length counted the hidden pointer, index -1 or 2 would reach it instead of giving the
    // last item or an IndexError.
    EXPECT_EQ(om_obj_subscr(t, I(-1), OM_OBJ_SENTINEL), I(2));
    EXPECT_EQ(raises([&] { om_obj_subscr(t, I(2), OM_OBJ_SENTINEL); }), &om_type_IndexError);
    EXPECT_EQ(repr(drain(t)), "[1, 2]");
    EXPECT_TRUE(om_obj_equal(t, om_obj_new_tuple(2, items)));
    EXPECT_TRUE(om_obj_equal(om_obj_new_tuple(2, items), t));
    EXPECT_EQ(call_method(t, OM_QSTR_index, I(2)), I(1));
}

}   // namespace
