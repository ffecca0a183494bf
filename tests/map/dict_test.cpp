// dict and OrderedDict: the kept-existing-key rule, construction and update,
// the methods, constant dicts, equality, operators, views, printing, and
// iteration over a dict that changes underneath.
#include <set>
#include <vector>

#include "map_support.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/omprint.h"

using namespace maptest;
using objtest::raises;

namespace {

// Collects the raw key words in iteration order, so callers can compare them with == against small
// integers and interned strings. The stop marker ends the loop and is not collected.
std::vector<om_obj_t> keys_in_order(om_obj_t d) {
    std::vector<om_obj_t> out;
    om_obj_t it = om_getiter(d, nullptr);
    for (om_obj_t k; (k = om_iternext(it)) != OM_OBJ_STOP_ITERATION;) {
        out.push_back(k);
    }
    return out;
}

TEST_F(MapTest, StoringAnEqualKeyKeepsTheStoredKey) {
    // True and 1 are equal keys, so the store through 1 must find the entry of True, replace its
    // value and leave its key alone.
    om_obj_t d = dict_of(&om_type_dict, {{om_const_true, Q("a")}});
    om_obj_subscr(d, I(1), Q("b"));
    // An ASSERT, because the slot search below has no bound of its own: with one entry in the map
    // it is certain to stop.
    ASSERT_EQ(om_obj_dict_len(d), 1u);
    om_map_t *m = map_of(d);
    size_t cur;
    for (cur = 0; !om_map_slot_is_filled(m, cur); ++cur) {
    }
    // Compares the stored word itself. A lookup can't tell the two keys apart, since it accepts 1
    // and True alike.
    EXPECT_EQ(m->table[cur].key, om_const_true);
    EXPECT_EQ(m->table[cur].value, Q("b"));
    EXPECT_EQ(om_obj_dict_get(d, om_const_true), Q("b"));
    EXPECT_EQ(repr(d), "{True: 'b'}");
}

TEST_F(MapTest, ConstructionAndUpdate) {
    // dict(pairs, **kw): positional pairs first, then the keywords.
    om_obj_t pairs_items[] = {tup({Q("x"), I(1)}),
                              tup({Q("y"), I(2)})};
    om_obj_t pairs = om_obj_new_tuple(2, pairs_items);
    // The trailing 2 counts keyword pairs, so the last four values are y=20 and z=30 and one
    // positional is left. y is first 2 from the pairs and then 20 from the keyword, which leaves
    // three keys.
    om_obj_t d = make(&om_type_dict, {pairs, Q("y"), I(20), Q("z"), I(30)}, 2);
    EXPECT_EQ(om_obj_dict_len(d), 3u);
    EXPECT_EQ(om_obj_dict_get(d, Q("x")), I(1));
    EXPECT_EQ(om_obj_dict_get(d, Q("y")), I(20));
    EXPECT_EQ(om_obj_dict_get(d, Q("z")), I(30));

    // update from another dict, and with keywords.
    om_obj_t other = dict_of(&om_type_dict, {{I(5), I(50)}, {Q("x"), I(10)}});
    // x is already there and only changes its value; 5 and w are new, so the length goes from 3 to
    // 5.
    call(d, "update", {other, Q("w"), I(40)}, 1);
    EXPECT_EQ(om_obj_dict_len(d), 5u);
    EXPECT_EQ(om_obj_dict_get(d, Q("x")), I(10));
    EXPECT_EQ(om_obj_dict_get(d, I(5)), I(50));
    EXPECT_EQ(om_obj_dict_get(d, Q("w")), I(40));

    // Elements that are not pairs, and too many positionals.
    static om_obj_t dd;
    // The lambdas passed to raises capture nothing, and a lambda may name a static without
    // capturing it. That is why dd and bad are static and are assigned apart from their
    // declaration.
    dd = objtest::pin(d);
    static om_obj_t bad;
    om_obj_t triple[] = {I(1), I(2), I(3)};
    // One element of three items: it can be iterated but is no pair, hence ValueError. The next
    // case takes just the first item of the same array for an element that is too short.
    bad = objtest::pin(tup({om_obj_new_tuple(3, triple)}));
    EXPECT_EQ(raises([] { call(dd, "update", {bad}); }), &om_type_ValueError);
    bad = objtest::pin(tup({om_obj_new_tuple(1, triple)}));
    EXPECT_EQ(raises([] { call(dd, "update", {bad}); }), &om_type_ValueError);
    // The element 7 can't be iterated at all, which is a TypeError and not a wrong length.
    bad = objtest::pin(tup({I(7)}));
    EXPECT_EQ(raises([] { call(dd, "update", {bad}); }), &om_type_TypeError);
    // At most one positional is accepted, by update and by the constructor alike, even when both
    // arguments are empty and would add nothing.
    EXPECT_EQ(raises([] { call(dd, "update", {om_const_empty_tuple_obj, om_const_empty_tuple_obj}); }),
              &om_type_TypeError);
    EXPECT_EQ(raises([] { make(&om_type_dict, {om_const_empty_tuple_obj, om_const_empty_tuple_obj}); }),
              &om_type_TypeError);
    // None of the failed updates may leave an entry behind; the five keys are still x, y, z, 5 and
    // w.
    EXPECT_EQ(om_obj_dict_len(d), 5u);
}

TEST_F(MapTest, UpdateWithItselfLeavesTheDictUnchanged) {
    for (const om_obj_type_t *type : {&om_type_dict, &om_type_ordereddict}) {
        om_obj_t d = dict_of(type, {{I(1), I(10)}, {Q("a"), I(20)}, {I(3), I(30)}});
        std::string before = repr(d);
        // Kept to show that an update from itself does not grow the table either. Growing would
        // replace the table that the update is reading from.
        size_t alloc = map_of(d)->alloc;
        call(d, "update", {d});
        EXPECT_EQ(repr(d), before);
        // The in-place operator must hand back the same object, not an equal copy. For the
        // OrderedDict the repr compared next also fixes the order of the entries.
        om_obj_t r = om_binary_op(OM_BINARY_OP_INPLACE_OR, d, d);
        EXPECT_EQ(r, d);
        EXPECT_EQ(repr(d), before);
        EXPECT_EQ(map_of(d)->alloc, alloc);
        EXPECT_EQ(om_obj_dict_len(d), 3u);
    }
}

TEST_F(MapTest, GetPopSetdefaultPopitem) {
    om_obj_t d = dict_of(&om_type_dict, {{I(1), I(10)}, {I(2), I(20)}});
    EXPECT_EQ(call(d, "get", {I(1)}), I(10));
    EXPECT_EQ(call(d, "get", {I(9)}), om_const_none);
    EXPECT_EQ(call(d, "get", {I(9), I(99)}), I(99));
    // With the key present the offered default 77 is ignored and the stored 10 comes back.
    EXPECT_EQ(call(d, "setdefault", {I(1), I(77)}), I(10));
    // Without a default, setdefault stores None as a real entry, which the next line reads back;
    // get on a missing key returns None too, but stores nothing.
    EXPECT_EQ(call(d, "setdefault", {I(3)}), om_const_none);
    EXPECT_EQ(om_obj_dict_get(d, I(3)), om_const_none);
    EXPECT_EQ(call(d, "setdefault", {I(4), I(40)}), I(40));
    EXPECT_EQ(call(d, "pop", {I(4)}), I(40));
    // The pop above removed key 4, so this one falls back to its default. Without a default the
    // same key raises KeyError below.
    EXPECT_EQ(call(d, "pop", {I(4), I(-1)}), I(-1));
    static om_obj_t dd;
    dd = objtest::pin(d);
    EXPECT_EQ(raises([] { call(dd, "pop", {I(4)}); }), &om_type_KeyError);
    EXPECT_EQ(raises([] { om_obj_dict_get(dd, I(4)); }), &om_type_KeyError);
    // Storing OM_OBJ_NULL means deleting the key, so a missing key is an error here as it is for a
    // read.
    EXPECT_EQ(raises([] { om_obj_subscr(dd, I(4), OM_OBJ_NULL); }), &om_type_KeyError);

    // popitem takes the lowest slot (1 hashes to slot 1, 2 to 2, 3 to 3).
    std::vector<om_int_t> popped;
    // Keys 1, 2 and 3 are left at this point. The loop relies on each popitem removing one entry;
    // each result is unpacked as a (key, value) tuple of exactly two.
    while (om_obj_dict_len(d) != 0) {
        om_obj_t item = call(d, "popitem");
        om_obj_t *kv;
        om_obj_get_array_fixed_n(item, 2, &kv);
        popped.push_back(om_obj_small_int_value(kv[0]));
    }
    EXPECT_EQ(popped, (std::vector<om_int_t>{1, 2, 3}));
    EXPECT_EQ(raises([] { call(dd, "popitem"); }), &om_type_KeyError);
    // Popped slots are deleted markers, reused by later stores.
    om_obj_dict_store(d, I(2), I(2));
    EXPECT_EQ(om_obj_dict_get(d, I(2)), I(2));
}

TEST_F(MapTest, OrderedDictOrderPopitemAndMoveToEnd) {
    om_obj_t d = dict_of(&om_type_ordereddict, {{Q("a"), I(1)}, {I(50), I(2)}, {Q("c"), I(3)}, {I(7), I(4)}});
    // Deleting 50 and storing it again gives it a new place at the end, where replacing its value
    // would have kept it second.
    om_obj_subscr(d, I(50), OM_OBJ_NULL);
    om_obj_dict_store(d, I(50), I(5));
    EXPECT_EQ(keys_in_order(d), (std::vector<om_obj_t>{Q("a"), Q("c"), I(7), I(50)}));

    // An OrderedDict gives up its newest entry first, here the 50 stored last, unlike the plain
    // dict above, which starts at its lowest slot.
    om_obj_t item = call(d, "popitem");
    om_obj_t *kv;
    om_obj_get_array_fixed_n(item, 2, &kv);
    EXPECT_EQ(kv[0], I(50));
    EXPECT_EQ(kv[1], I(5));

    // A false second argument moves the key to the front; without it the key goes to the end, as
    // the next call shows.
    call(d, "move_to_end", {I(7), om_const_false});
    EXPECT_EQ(keys_in_order(d), (std::vector<om_obj_t>{I(7), Q("a"), Q("c")}));
    call(d, "move_to_end", {I(7)});
    EXPECT_EQ(keys_in_order(d), (std::vector<om_obj_t>{Q("a"), Q("c"), I(7)}));
    // The same flag by keyword: the trailing 1 turns Q("last") and false into one keyword pair and
    // leaves "c" as the only positional.
    call(d, "move_to_end", {Q("c"), Q("last"), om_const_false}, 1);
    EXPECT_EQ(keys_in_order(d), (std::vector<om_obj_t>{Q("c"), Q("a"), I(7)}));
    EXPECT_EQ(repr(d), "OrderedDict({'c': 3, 'a': 1, 7: 4})");

    static om_obj_t od, plain;
    od = objtest::pin(d);
    plain = objtest::pin(dict_of(&om_type_dict, {{I(1), I(1)}}));
    EXPECT_EQ(raises([] { call(od, "move_to_end", {I(99)}); }), &om_type_KeyError);
    // Key 1 is present in the plain dict, so the TypeError comes from the kind of dict and not
    // from the key.
    EXPECT_EQ(raises([] { call(plain, "move_to_end", {I(1)}); }), &om_type_TypeError);
}

TEST_F(MapTest, FromkeysMakesTheCallingClass) {
    // A string is iterated by character, so "abc" gives the keys a, b and c, each with None
    // because no value is passed.
    om_obj_t d = call_on_type(&om_type_dict, "fromkeys", {Q("abc")});
    EXPECT_EQ(om_obj_get_type(d), &om_type_dict);
    EXPECT_EQ(om_obj_dict_len(d), 3u);
    for (const char *k : {"a", "b", "c"}) {
        EXPECT_EQ(om_obj_dict_get(d, Q(k)), om_const_none) << k;
    }
    // Sized by the iterable's length: three keys need no growth.
    EXPECT_EQ(map_of(d)->alloc, 3u);

    // The second argument becomes the value of each key, and the keys keep the order of the
    // iterable: c, a, b and not sorted.
    om_obj_t od = call_on_type(&om_type_ordereddict, "fromkeys", {Q("cab"), I(0)});
    EXPECT_EQ(om_obj_get_type(od), &om_type_ordereddict);
    EXPECT_EQ(repr(od), "OrderedDict({'c': 0, 'a': 0, 'b': 0})");
    // Through an instance, the class is the instance's.
    om_obj_t d2 = call(od, "fromkeys", {Q("z")});
    EXPECT_EQ(om_obj_get_type(d2), &om_type_ordereddict);
}

// ---- Constant dicts -------------------------------------------------------------------------

const om_rom_map_elem_t const_table[] = {
    {OM_ROM_QSTR(OM_QSTR_clear), OM_ROM_INT(1)},
    {OM_ROM_QSTR(OM_QSTR_copy), OM_ROM_INT(2)},
};
OM_DEFINE_CONST_DICT(const_dict, const_table);
// Namespace-level, so the captureless lambdas in the table below can use it. All of them share
// this one object, whose two entries are checked again after the loop.
const om_obj_t kConst = om_obj_from_ptr(&const_dict);

// fn is a plain function pointer, so a case can't capture locals and works on kConst and static
// variables. what names the failing case in the message.
struct StoreCase {
    const char *what;
    void (*fn)();
};

TEST_F(MapTest, ConstantDictRefusesEveryStore) {
    static om_obj_t arg;
    arg = objtest::pin(dict_of(&om_type_dict, {{I(1), I(1)}}));
    // Some cases would change nothing even on a mutable dict, such as popping an absent key with a
    // default, setdefault on a present key, or |= with itself. They must raise too: the refusal
    // depends on the dict, not on whether the call would have had an effect.
    const StoreCase cases[] = {
        {"clear", [] { call(kConst, "clear"); }},
        {"pop", [] { call(kConst, "pop", {Q("clear")}); }},
        {"pop absent with default", [] { call(kConst, "pop", {I(5), I(5)}); }},
        {"popitem", [] { call(kConst, "popitem"); }},
        {"setdefault", [] { call(kConst, "setdefault", {Q("x"), I(1)}); }},
        {"setdefault present", [] { call(kConst, "setdefault", {Q("copy")}); }},
        {"update", [] { call(kConst, "update", {arg}); }},
        {"update keyword", [] { call(kConst, "update", {Q("x"), I(1)}, 1); }},
        {"move_to_end", [] { call(kConst, "move_to_end", {Q("clear")}); }},
        {"item store", [] { om_obj_subscr(kConst, Q("x"), I(1)); }},
        {"item delete", [] { om_obj_subscr(kConst, Q("copy"), OM_OBJ_NULL); }},
        {"__setitem__", [] { call(kConst, "__setitem__", {Q("copy"), I(3)}); }},
        {"__delitem__", [] { call(kConst, "__delitem__", {Q("copy")}); }},
        {"|=", [] { om_binary_op(OM_BINARY_OP_INPLACE_OR, kConst, arg); }},
        {"|= itself", [] { om_binary_op(OM_BINARY_OP_INPLACE_OR, kConst, kConst); }},
        {"store function", [] { om_obj_dict_store(kConst, Q("x"), I(1)); }},
        {"empty constant dict", [] { om_obj_subscr(om_const_empty_dict_obj, I(1), I(1)); }},
    };
    for (const StoreCase &c : cases) {
        EXPECT_EQ(raises(c.fn), &om_type_TypeError) << c.what;
    }
    // No case may have altered an entry before it raised, so length, value and printed order are
    // compared with the table above.
    EXPECT_EQ(om_obj_dict_len(kConst), 2u);
    EXPECT_EQ(om_obj_dict_get(kConst, Q("copy")), I(2));
    EXPECT_EQ(repr(kConst), "{'clear': 1, 'copy': 2}");

    // Reading works, and a copy is an ordinary mutable dict.
    EXPECT_EQ(call(kConst, "get", {heap_str("clear")}), I(1));
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_CONTAINS, kConst, Q("copy")), om_const_true);
    om_obj_t c = call(kConst, "copy");
    // The copy must not inherit the fixed flag, or the store and the clear that follow would be
    // refused.
    EXPECT_FALSE(map_of(c)->is_fixed);
    om_obj_dict_store(c, Q("x"), I(9));
    call(c, "clear");
    EXPECT_EQ(om_obj_dict_len(c), 0u);
    // The operator builds a new dict, so a constant left operand is allowed: its two entries plus
    // key 1 make three, while the constant keeps two.
    om_obj_t merged = om_binary_op(OM_BINARY_OP_OR, kConst, arg);
    EXPECT_EQ(om_obj_dict_len(merged), 3u);
    EXPECT_EQ(om_obj_dict_len(kConst), 2u);
}

// ---- Equality, operators, views -----------------------------------------------------------------

TEST_F(MapTest, EqualityByKind) {
    // a and b hold the same entries stored in opposite order, and c differs from them only in the
    // value of key 1. The OrderedDicts o1 and o3 agree in order, and o2 is reversed.
    om_obj_t a = dict_of(&om_type_dict, {{I(1), Q("x")}, {I(2), Q("y")}});
    om_obj_t b = dict_of(&om_type_dict, {{I(2), Q("y")}, {I(1), Q("x")}});
    om_obj_t c = dict_of(&om_type_dict, {{I(2), Q("y")}, {I(1), Q("z")}});
    om_obj_t o1 = dict_of(&om_type_ordereddict, {{I(1), Q("x")}, {I(2), Q("y")}});
    om_obj_t o2 = dict_of(&om_type_ordereddict, {{I(2), Q("y")}, {I(1), Q("x")}});
    om_obj_t o3 = dict_of(&om_type_ordereddict, {{I(1), Q("x")}, {I(2), Q("y")}});
    struct {
        om_obj_t l, r;
        bool eq;
    } cases[] = {
        {a, b, true},   {a, c, false},  {o1, o3, true},
        {o1, o2, false},   // same entries, other order
        {a, o1, false},  {o1, a, false},  // dict never equals OrderedDict
        {a, om_const_empty_dict_obj, false},
        {make(&om_type_dict), om_const_empty_dict_obj, true},
    };
    for (auto &c : cases) {
        EXPECT_EQ(om_obj_equal(c.l, c.r), c.eq) << repr(c.l) << " == " << repr(c.r);
        // != is checked against the negated expectation for every pair, so the two operators can't
        // drift apart.
        EXPECT_EQ(om_obj_equal_not_equal(OM_BINARY_OP_NOT_EQUAL, c.l, c.r), om_obj_new_bool(!c.eq));
    }
}

TEST_F(MapTest, OrCopiesAndInplaceOrUpdates) {
    om_obj_t a = dict_of(&om_type_ordereddict, {{I(1), I(1)}, {I(2), I(2)}});
    om_obj_t b = dict_of(&om_type_dict, {{I(2), I(20)}, {I(3), I(30)}});
    // The left operand decides the type of the result. Key 2 is in both: it takes the right value
    // 20 but keeps its place, and 3 is appended behind it.
    om_obj_t r = om_binary_op(OM_BINARY_OP_OR, a, b);
    EXPECT_NE(r, a);
    EXPECT_EQ(om_obj_get_type(r), &om_type_ordereddict);
    EXPECT_EQ(repr(r), "OrderedDict({1: 1, 2: 20, 3: 30})");
    EXPECT_EQ(repr(a), "OrderedDict({1: 1, 2: 2})");
    // The right operand may be any iterable of pairs.
    om_obj_t pairs = tup({tup({I(9), I(90)})});
    // The operand is a tuple holding a single (9, 90) pair. The result must be a itself, changed
    // in place.
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_INPLACE_OR, a, pairs), a);
    EXPECT_EQ(repr(a), "OrderedDict({1: 1, 2: 2, 9: 90})");
}

TEST_F(MapTest, ViewsPrintCountAndHash) {
    // An OrderedDict, so that the printed order of the views is fixed.
    om_obj_t d = dict_of(&om_type_ordereddict, {{Q("a"), I(1)}, {I(2), Q("b")}});
    om_obj_t items = call(d, "items"), keys = call(d, "keys"), values = call(d, "values");
    EXPECT_EQ(repr(items), "dict_items([('a', 1), (2, 'b')])");
    EXPECT_EQ(repr(keys), "dict_keys(['a', 2])");
    EXPECT_EQ(repr(values), "dict_values([1, 'b'])");
    EXPECT_EQ(om_obj_len(keys), I(2));
    EXPECT_TRUE(om_obj_is_true(values));
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_CONTAINS, keys, Q("a")), om_const_true);
    // "b" is a value of the dict and not a key, so a keys view must not find it.
    EXPECT_EQ(om_binary_op(OM_BINARY_OP_CONTAINS, keys, Q("b")), om_const_false);
    // Views follow the dict.
    call(d, "clear");
    // The view was made before the clear and still reports the new length, so it can't be holding
    // a snapshot.
    EXPECT_EQ(om_obj_len(items), I(0));
    EXPECT_FALSE(om_obj_is_true(keys));
    EXPECT_EQ(repr(values), "dict_values([])");

    // Only the values view can be hashed, and its hash must be repeatable. The items and keys
    // views and the dict itself raise TypeError below.
    EXPECT_EQ(om_unary_op(OM_UNARY_OP_HASH, values), om_unary_op(OM_UNARY_OP_HASH, values));
    static om_obj_t v;
    v = objtest::pin(items);
    EXPECT_EQ(raises([] { om_unary_op(OM_UNARY_OP_HASH, v); }), &om_type_TypeError);
    v = objtest::pin(keys);
    EXPECT_EQ(raises([] { om_unary_op(OM_UNARY_OP_HASH, v); }), &om_type_TypeError);
    v = objtest::pin(d);
    EXPECT_EQ(raises([] { om_unary_op(OM_UNARY_OP_HASH, v); }), &om_type_TypeError);
    // Two views of one dict are distinct objects and not equal.
    EXPECT_FALSE(om_obj_equal(keys, call(d, "keys")));
    // The same view object equals itself, so the inequality above is one of identity, not of
    // content.
    EXPECT_TRUE(om_obj_equal(keys, keys));
}


TEST_F(MapTest, PrintingReprAndJson) {
    EXPECT_EQ(repr(make(&om_type_dict)), "{}");
    EXPECT_EQ(repr(make(&om_type_ordereddict)), "OrderedDict({})");
    // The value contains a double quote. Printed as str, the container still shows its strings in
    // quoted form and picks single quotes around it; JSON has to escape the same character.
    om_obj_t d = dict_of(&om_type_ordereddict, {{I(1), om_const_none}, {Q("k"), heap_str("v\"")}});
    EXPECT_EQ(objtest::print_to_string(d, PRINT_STR), "OrderedDict({1: None, 'k': 'v\"'})");

    objtest::capture_t cap;
    // The extended printer carries the item and key separators next to its base. The JSON printer
    // is given only the address of base, so it has to reach the separators from there.
    om_print_ext_t sink{cap.print, ",", ":"};
    // JSON drops the OrderedDict name, turns the integer key 1 into the string "1" and writes None
    // as null.
    om_obj_print_helper(&sink.base, d, PRINT_JSON);
    EXPECT_EQ(cap.text, "{\"1\":null,\"k\":\"v\\\"\"}");
    // Lists and tuples inside take the item separator too, at every depth.
    objtest::capture_t nested;
    om_print_ext_t nested_sink{nested.print, ";", "="};
    om_obj_t inner[2] = {I(2), om_const_true};
    // The tuple and the list share the same two items and both must print as [2;true]. The list
    // sits inside a dict, so the separators have to pass through another kind of container as
    // well.
    om_obj_t items[3] = {I(1), om_obj_new_tuple(2, inner), dict_of(&om_type_dict, {{I(3), om_obj_new_list(2, inner)}})};
    om_obj_print_helper(&nested_sink.base, om_obj_new_list(3, items), PRINT_JSON);
    EXPECT_EQ(nested.text, "[1;[2;true];{\"3\"=[2;true]}]");
}

// ---- Mutation during iteration --------------------------------------------------------------------

// The iterator keeps the dict, never its table: after the table was grown
// (and the old one freed and overwritten) it goes on over the new table
// and yields only keys that are in the dict, each at most once.
TEST_F(MapTest, IterationSurvivesGrowthAndClearing) {
    for (const om_obj_type_t *type : {&om_type_dict, &om_type_ordereddict}) {
        om_obj_t d = dict_of(type, {{I(0), I(0)}, {I(1), I(1)}, {I(2), I(2)}, {I(3), I(3)}});
        om_obj_iter_buf_t buf;
        om_obj_t it = om_getiter(d, &buf);
        // One step puts the iterator part-way through the first table before that table is
        // replaced.
        ASSERT_NE(om_iternext(it), OM_OBJ_STOP_ITERATION);
        size_t old_alloc = map_of(d)->alloc;
        // Sixty new keys on top of the four force growth. The ASSERT on alloc below proves that it
        // happened, since without it the rest of the test would show nothing.
        for (om_int_t k = 100; k < 160; ++k) {
            om_obj_dict_store(d, I(k), I(k));
        }
        ASSERT_GT(map_of(d)->alloc, old_alloc);
        // Fill freed blocks with words that are not keys of the dict, so a
        // read of the old table would show.
        for (int i = 0; i < 8; ++i) {
            // Eight blocks of the old table's size, to make it likely that one of them lands on
            // the freed table. An entry is a key and a value, hence two words for each slot in the
            // fill loop.
            om_obj_t *junk = static_cast<om_obj_t *>(m_malloc(old_alloc * sizeof(om_map_elem_t)));
            for (size_t w = 0; w < old_alloc * 2; ++w) {
                junk[w] = I(-7);
            }
        }
        std::set<om_obj_t> seen;
        for (om_obj_t k; (k = om_iternext(it)) != OM_OBJ_STOP_ITERATION;) {
            // A key read from the overwritten table would be -7, which was never stored, so this
            // lookup would fail.
            ASSERT_NE(om_map_lookup(map_of(d), k, OM_MAP_LOOKUP), nullptr) << "yielded a key not in the dict";
            ASSERT_TRUE(seen.insert(k).second) << "yielded a key twice";
        }
        // Only an upper bound holds: growing may move keys that were not yet yielded to slots the
        // iterator has already passed. The key taken before the growth is not in seen either.
        EXPECT_LE(seen.size(), om_obj_dict_len(d));

        // Clearing while an iterator is part-way: it simply ends.
        om_obj_t it2 = om_getiter(d, &buf);
        ASSERT_NE(om_iternext(it2), OM_OBJ_STOP_ITERATION);
        call(d, "clear");
        EXPECT_EQ(om_iternext(it2), OM_OBJ_STOP_ITERATION);
        // And picks up what is stored after that.
        om_obj_dict_store(d, I(5), I(5));
        // After the clear, 5 is the only entry, so an iterator over the values gives 5 once and
        // then stops.
        om_obj_t it3 = om_getiter(call(d, "values"), nullptr);
        EXPECT_EQ(om_iternext(it3), I(5));
        EXPECT_EQ(om_iternext(it3), OM_OBJ_STOP_ITERATION);
    }
}

// Under collect-before-every-allocation, dicts held only by locals and by
// other dicts survive growth.
TEST_F(MapTest, GrowthUnderCollectionStress) {
    // Each allocation now collects first, so an object that the collector can't reach is lost at
    // the next one. inner is held only by a local until it is stored in outer, across the
    // allocations for its own key and table.
    gc_stress_set(true);
    om_obj_t outer = make(&om_type_dict);
    for (om_int_t i = 0; i < 30; ++i) {
        om_obj_t inner = make(&om_type_dict);
        om_obj_dict_store(inner, heap_str("v"), I(i));
        om_obj_dict_store(outer, I(i), inner);
    }
    // Switched off before the checks, which only need to see whether the thirty inner dicts are
    // intact.
    gc_stress_set(false);
    for (om_int_t i = 0; i < 30; ++i) {
        // The key was stored as a heap string and is looked up by the interned word, so it must be
        // found by its text and not by identity.
        EXPECT_EQ(om_obj_dict_get(om_obj_dict_get(outer, I(i)), Q("v")), I(i));
    }
}

}   // namespace
