// Attribute builtins (getattr, setattr, delattr, hasattr, dir), the
// interpreter-state dicts, and isinstance/issubclass over native types.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "builtins_support.h"
#include "py/objfun.h"
#include "py/objiter.h"

using namespace bltest;

namespace {

// Calls builtins by name with hand-built argument arrays and compares the returned words or the
// raised types. Most tests use the runtime's own types; those on ProbeAttr go through probe_attr,
// a slot function that serves load, store and delete from one static table. That table outlives a
// test while the heap and the qstrs do not, so ProbeAttr::SetUp refills everything before the
// probe is used. One array often serves several calls, because the count passed decides how many
// of its entries the builtin sees.
class Attr : public BuiltinsTest {};

// A probe whose attr slot keeps up to four attributes in a static table,
// raises ValueError for "boom" and AttributeError for "gone".
qstr boom_q, gone_q;
// An entry is free while name is 0. A delete clears the name alone, so value means something only
// while name is set.
struct probe_attr_t {
    qstr name;
    om_obj_t value;
} probe_attrs[4];

// The two words of dest select the operation: dest[0] null is a load, dest[0] set with dest[1]
// null is a delete, and both set is a store. A load answers by filling dest[0]; a delete or store
// reports success by nulling it. Leaving dest as it came says the attribute was not handled, and
// the calling builtin then raises AttributeError or uses its default.
void probe_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    (void)self;
    // Both name checks come before dest is read, so these names raise for load, store and delete
    // alike.
    if (attr == boom_q) {
        om_raise_type(&om_type_ValueError);
    }
    if (attr == gone_q) {
        om_raise_type(&om_type_AttributeError);
    }
    probe_attr_t *slot = nullptr;
    for (probe_attr_t &a : probe_attrs) {
        if (a.name == attr) {
            slot = &a;
        }
    }
    if (dest[0] == OM_OBJ_NULL) {   // load
        if (slot != nullptr) {
            dest[0] = slot->value;
        }
        return;
    }
    if (dest[1] == OM_OBJ_NULL) {   // delete
        // For an absent name dest[0] stays set, which is how the second delattr in SetGetDelete
        // ends in AttributeError.
        if (slot != nullptr) {
            slot->name = 0;
            dest[0] = OM_OBJ_NULL;
        }
        return;
    }
    // A name already in the table keeps its entry, since slot is set before the loop. A new name
    // takes the first free entry, and the null test on slot stops later free ones from replacing
    // it.
    for (probe_attr_t &a : probe_attrs) {   // store
        if (slot == nullptr && a.name == 0) {
            slot = &a;
        }
    }
    slot->name = attr;
    slot->value = dest[1];
    dest[0] = OM_OBJ_NULL;
}
}   // namespace
OM_DEFINE_CONST_OBJ_TYPE(test_probe_type, OM_QSTR_object, OM_TYPE_FLAG_NONE, OM_SLOT(attr, probe_attr));
namespace {
// The instance is a bare type pointer; whatever is set on it lives in probe_attrs, so a second
// instance would share the same attributes.
const om_obj_base_t probe_obj = {&test_probe_type};

// A type whose own __dir__ method decides what dir() lists.
om_obj_t custom_dir(om_obj_t self) {
    (void)self;
    om_obj_t z = om_obj_new_qstr(qstr_from_str("z"));
    return om_obj_new_list(1, &z);
}
OM_DEFINE_CONST_FUN_OBJ_1(custom_dir_obj, custom_dir);
const om_rom_map_elem_t custom_dir_locals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___dir__), OM_ROM_PTR(&custom_dir_obj)},
};
OM_DEFINE_CONST_DICT(custom_dir_locals, custom_dir_locals_table);
}   // namespace
OM_DEFINE_CONST_OBJ_TYPE(test_custom_dir_type, OM_QSTR_object, OM_TYPE_FLAG_NONE,
                         OM_SLOT(locals_dict, &custom_dir_locals));
namespace {
const om_obj_base_t custom_dir_instance = {&test_custom_dir_type};

class ProbeAttr : public Attr {
  protected:
    void SetUp() override {
        // The base set-up must come first, because it brings up the interpreter state in which the
        // two names are interned.
        Attr::SetUp();
        boom_q = qstr_from_str("boom");
        gone_q = qstr_from_str("gone");
        // The static table would otherwise carry names and object words from an earlier test,
        // whose heap is gone.
        for (probe_attr_t &a : probe_attrs) {
            a = {0, OM_OBJ_NULL};
        }
    }
};

// Turns a list of str objects into C++ strings, keeping the list's order so that callers can
// compare it directly. An empty list gives an empty vector.
std::vector<std::string> names_of(om_obj_t list) {
    size_t n;
    om_obj_t *items;
    om_obj_list_get(list, &n, &items);
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(qstr_str(om_obj_str_get_qstr(items[i])));
    }
    return out;
}

TEST_F(ProbeAttr, SetGetDelete) {
    om_obj_t probe = P(&probe_obj);
    om_obj_t set_args[3] = {probe, S("x"), I(5)};
    EXPECT_EQ(call("setattr", 3, 0, set_args), om_const_none);
    // The third entry is the default and counts only when three arguments are passed. While x is
    // set the result is 5 either way; after the delete, the three-argument call gives 9 and the
    // two-argument call raises.
    om_obj_t get_args[3] = {probe, S("x"), I(9)};
    EXPECT_EQ(call("getattr", 2, 0, get_args), I(5));
    EXPECT_EQ(call("getattr", 3, 0, get_args), I(5));
    EXPECT_EQ(call("hasattr", 2, 0, get_args), om_const_true);
    EXPECT_EQ(call("delattr", 2, 0, get_args), om_const_none);
    EXPECT_EQ(call("hasattr", 2, 0, get_args), om_const_false);
    EXPECT_EQ(call("getattr", 3, 0, get_args), I(9));
    EXPECT_EQ(raises([&] { call("getattr", 2, 0, get_args); }), &om_type_AttributeError);
    EXPECT_EQ(raises([&] { call("delattr", 2, 0, get_args); }), &om_type_AttributeError);
}

// The protected lookups catch AttributeError only; other errors propagate.
TEST_F(ProbeAttr, ProtectedLookups) {
    om_obj_t probe = P(&probe_obj);
    // The default 1 stands in for the AttributeError of "gone", but it must not hide the
    // ValueError of "boom".
    om_obj_t gone[3] = {probe, S("gone"), I(1)};
    om_obj_t boom[3] = {probe, S("boom"), I(1)};
    EXPECT_EQ(call("getattr", 3, 0, gone), I(1));
    EXPECT_EQ(call("hasattr", 2, 0, gone), om_const_false);
    EXPECT_EQ(raises([&] { call("getattr", 3, 0, boom); }), &om_type_ValueError);
    EXPECT_EQ(raises([&] { call("hasattr", 2, 0, boom); }), &om_type_ValueError);
    EXPECT_EQ(raises([&] { call("getattr", 2, 0, boom); }), &om_type_ValueError);
}

TEST_F(ProbeAttr, DirTriesEveryNameAndSkipsFailures) {
    om_obj_t probe = P(&probe_obj);
    // Storing the attribute also interns its name at run time, so finding it shows that dir() is
    // not limited to names built into the program.
    om_obj_t set_args[3] = {probe, S("a_runtime_name"), I(5)};
    call("setattr", 3, 0, set_args);
    om_obj_t list = call("dir", 1, 0, &probe);
    std::vector<std::string> names = names_of(list);
    EXPECT_NE(std::find(names.begin(), names.end(), "a_runtime_name"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "__class__"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "boom"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "gone"), names.end());
    // The two names are the stored one and __class__. SetUp interned "boom" and "gone" as well, so
    // the exact count shows that neither their errors nor other unanswered names leak into the
    // list.
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(Attr, DirOfNativeObjects) {
    om_obj_t l = L({});
    om_obj_t list = call("dir", 1, 0, &l);
    std::vector<std::string> names = names_of(list);
    for (const char *m : {"append", "pop", "sort", "extend", "insert", "remove", "__class__"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), m), names.end()) << m;
    }
    // "upper" belongs to str and "builtins" is no list attribute, so a dir() that listed names
    // without looking them up would fail here.
    EXPECT_EQ(std::find(names.begin(), names.end(), "upper"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "builtins"), names.end());
    // In qstr order, each name once.
    size_t n;
    om_obj_t *items;
    om_obj_list_get(list, &n, &items);
    // A strict less-than between neighbours proves both claims at once: a repeated name would
    // compare equal and fail.
    for (size_t i = 1; i < n; ++i) {
        EXPECT_LT(om_obj_qstr_value(items[i - 1]), om_obj_qstr_value(items[i]));
    }
    // A type's own __dir__ method answers instead.
    om_obj_t custom = P(&custom_dir_instance);
    // The comparison is exact, so not even __class__ may be added to what the type's own method
    // returned.
    EXPECT_EQ(names_of(call("dir", 1, 0, &custom)), std::vector<std::string>{"z"});
}

TEST_F(Attr, GetattrOfNativeObjects) {
    om_obj_t l = L({I(1)});
    om_obj_t args[3] = {l, S("append"), I(0)};
    om_obj_t append = call("getattr", 2, 0, args);
    EXPECT_EQ(om_obj_get_type(append), &om_type_bound_meth);
    // The bound method carries the list with it: calling it with 2 alone turns [1] into [1, 2].
    om_call_function_1(append, I(2));
    EXPECT_EQ(repr_of(l), "[1, 2]");
    EXPECT_EQ(om_obj_get_type(call("getattr", 3, 0, args)), &om_type_bound_meth);

    om_obj_t nope[2] = {I(1), S("nope")};
    outcome_t r = call_outcome("getattr", 2, 0, nope);
    ASSERT_NE(r.exc, OM_OBJ_NULL);
    EXPECT_EQ(om_obj_get_type(r.exc), &om_type_AttributeError);
    EXPECT_EQ(message_of(r.exc), "'int' object has no attribute 'nope'");
    // A name that is not a str is a TypeError even when a default is given, so the default covers
    // missing attributes only.
    om_obj_t not_str[3] = {I(1), I(5), I(0)};
    EXPECT_EQ(raises([&] { call("getattr", 3, 0, not_str); }), &om_type_TypeError);
    EXPECT_EQ(raises([&] { call("hasattr", 2, 0, not_str); }), &om_type_TypeError);
    om_obj_t store[3] = {I(1), S("x"), I(2)};
    EXPECT_EQ(raises([&] { call("setattr", 3, 0, store); }), &om_type_AttributeError);
    // A name made at run time is interned on the spot.
    char name[] = "app" "end";
    om_obj_t made[2] = {l, om_obj_new_str_copy(&om_type_str, (const uint8_t *)name, 6)};
    EXPECT_EQ(call("hasattr", 2, 0, made), om_const_true);
}

TEST_F(Attr, GlobalsLocalsAndDirWithoutArgument) {
    // P wraps the address of the dict itself, so these checks demand the very same object and not
    // an equal copy.
    EXPECT_EQ(call("globals", 0, 0, nullptr), P(&OM_STATE_VM(dict_main)));
    EXPECT_EQ(call("locals", 0, 0, nullptr), P(&OM_STATE_VM(dict_main)));
    EXPECT_EQ(names_of(call("dir", 0, 0, nullptr)), std::vector<std::string>{"__name__"});

    om_obj_t d = om_obj_new_dict(2);
    om_obj_dict_store(d, S("alpha"), I(1));
    om_obj_dict_store(d, S("beta"), I(2));
    // Only the locals pointer is switched. locals() and the bare dir() must follow it, while
    // globals() must still give the main dict.
    OM_STATE_THREAD(dict_locals) = om_obj_to_ptr<om_obj_dict_t>(d);
    EXPECT_EQ(call("locals", 0, 0, nullptr), d);
    EXPECT_EQ(call("globals", 0, 0, nullptr), P(&OM_STATE_VM(dict_main)));
    std::vector<std::string> names = names_of(call("dir", 0, 0, nullptr));
    // The names are compared as a set, so the order in which the dict yields them does not matter.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"alpha", "beta"}));
    // Puts the locals back on the main dict. The checks above are EXPECTs, so a failed comparison
    // still reaches this line.
    OM_STATE_THREAD(dict_locals) = &OM_STATE_VM(dict_main);
}

TEST_F(Attr, IsinstanceAndIssubclass) {
    om_obj_t key_error = om_obj_new_exception(&om_type_KeyError);
    // A tuple matches when one of its members does, so (str, int) accepts 1 and the empty tuple
    // accepts nothing. Inheritance is followed over several steps: KeyError counts as LookupError
    // and as BaseException, but not as its sibling ValueError. A type is a subclass of itself.
    const struct {
        const char *fn;
        om_obj_t obj;
        om_obj_t classinfo;
        bool expect;
    } cases[] = {
        {"isinstance", I(1), P(&om_type_int), true},
        {"isinstance", S("a"), P(&om_type_int), false},
        {"isinstance", I(1), T({P(&om_type_str), P(&om_type_int)}), true},
        {"isinstance", I(1), T({}), false},
        {"isinstance", I(1), P(&om_type_object), true},
        {"isinstance", key_error, P(&om_type_LookupError), true},
        {"isinstance", key_error, P(&om_type_BaseException), true},
        {"isinstance", key_error, P(&om_type_ValueError), false},
        {"isinstance", P(&om_type_int), P(&om_type_type), true},
        {"issubclass", P(&om_type_KeyError), P(&om_type_Exception), true},
        {"issubclass", P(&om_type_BrokenPipeError), P(&om_type_OSError), true},
        {"issubclass", P(&om_type_Exception), P(&om_type_KeyError), false},
        {"issubclass", P(&om_type_ordereddict), P(&om_type_dict), true},
        {"issubclass", P(&om_type_int), T({P(&om_type_str)}), false},
        {"issubclass", P(&om_type_int), P(&om_type_int), true},
        {"issubclass", P(&om_type_list), P(&om_type_object), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fn << "(" << repr_of(c.obj) << ", " << repr_of(c.classinfo) << ")");
        om_obj_t args[2] = {c.obj, c.classinfo};
        EXPECT_EQ(call(c.fn, 2, 0, args), om_obj_new_bool(c.expect));
    }
    // Class information must be a type or a tuple of types; a list is refused even if it holds
    // types. In the tuple (str, 5), 1 is no str, so the check goes on to the 5 and raises.
    // issubclass also needs a type as its first argument.
    const struct {
        const char *fn;
        om_obj_t obj;
        om_obj_t classinfo;
    } bad[] = {
        {"isinstance", I(1), I(5)},
        {"isinstance", I(1), T({P(&om_type_str), I(5)})},
        {"isinstance", I(1), L({P(&om_type_int)})},
        {"issubclass", I(1), P(&om_type_int)},
        {"issubclass", P(&om_type_int), S("int")},
    };
    for (const auto &c : bad) {
        om_obj_t args[2] = {c.obj, c.classinfo};
        EXPECT_EQ(raises([&] { call(c.fn, 2, 0, args); }), &om_type_TypeError) << c.fn;
    }
}

}   // namespace
