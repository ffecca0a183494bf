// Module objects and the parts of import that Python code cannot reach
// directly: the delegated attribute table, run-time module registration, and
// a constant module standing as the outer module of a dotted name.
#include <cstdio>

#include "../builtins/builtins_support.h"
#include "py/modsys.h"
#include "py/objmodule.h"

using namespace bltest;

namespace {

// The tests count entries in the loaded-modules map from zero, so each must start from a state in
// which no module is registered.
class Module : public BuiltinsTest {};

om_map_t *loaded_modules() { return &OM_STATE_VM(om_loaded_modules_dict).map; }

TEST_F(Module, GenericAttrActsOnlyOnListedNames) {
    // The name list is passed without a length, so the trailing 0 ends it. Names and values pair
    // up by index: path is slot 0 and argv is slot 1, and the terminator has no slot.
    const uint16_t keys[] = {OM_QSTR_path, OM_QSTR_argv, 0};
    om_obj_t values[2] = {I(1), I(2)};
    struct step_t {
        qstr attr;
        // A null dest0 asks for a load. A sentinel in dest0 asks for a change: dest1 is then the
        // new value, or null to delete.
        om_obj_t dest0, dest1;     // the request
        // A load leaves the value here, or null when there is none. A completed store or delete
        // turns the sentinel into null, so a sentinel still in place means the request was
        // declined.
        om_obj_t want0;            // dest[0] afterwards
        om_obj_t want_values[2];
    };
    // The rows share one values array and must stay in this order, since each expects what the
    // earlier ones left. The store of 7 into argv, for instance, shows as I(7) in slot 1 of every
    // later row.
    const step_t steps[] = {
        {OM_QSTR_path, OM_OBJ_NULL, OM_OBJ_NULL, I(1), {I(1), I(2)}},            // load
        {OM_QSTR_argv, OM_OBJ_NULL, OM_OBJ_NULL, I(2), {I(1), I(2)}},
        {OM_QSTR_argv, OM_OBJ_SENTINEL, I(7), OM_OBJ_NULL, {I(1), I(7)}},        // store
        {OM_QSTR_path, OM_OBJ_SENTINEL, OM_OBJ_NULL, OM_OBJ_NULL, {OM_OBJ_NULL, I(7)}},  // delete
        {OM_QSTR_path, OM_OBJ_NULL, OM_OBJ_NULL, OM_OBJ_NULL, {OM_OBJ_NULL, I(7)}},      // deleted: nothing
        {OM_QSTR_version, OM_OBJ_NULL, OM_OBJ_NULL, OM_OBJ_NULL, {OM_OBJ_NULL, I(7)}},   // not listed
        {OM_QSTR_version, OM_OBJ_SENTINEL, I(9), OM_OBJ_SENTINEL, {OM_OBJ_NULL, I(7)}},  // store declined
    };
    for (const step_t &s : steps) {
        SCOPED_TRACE(qstr_str(s.attr));
        om_obj_t dest[2] = {s.dest0, s.dest1};
        om_module_generic_attr(s.attr, dest, keys, values);
        EXPECT_EQ(dest[0], s.want0);
        EXPECT_EQ(values[0], s.want_values[0]);
        EXPECT_EQ(values[1], s.want_values[1]);
    }
}

TEST_F(Module, NewModuleIsRegisteredOnceWithItsName) {
    qstr name = qstr_from_str("pkg.mod");
    om_obj_t m = om_obj_new_module(name);
    ASSERT_EQ(om_obj_get_type(m), &om_type_module);
    om_obj_dict_t *globals = om_obj_to_ptr<om_obj_module_t>(m)->globals;
    // The globals must be a writable map, because the stores further down add names to it.
    EXPECT_FALSE(globals->map.is_fixed);
    EXPECT_EQ(globals->map.used, 1u);
    EXPECT_EQ(om_obj_dict_get(P(globals), Q(OM_QSTR___name__)), Q(name));
    om_map_elem_t *e = om_map_lookup(loaded_modules(), Q(name), OM_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, m);
    // A second request gives the registered module, whatever it holds now.
    om_obj_dict_store(P(globals), Q(OM_QSTR_version), I(5));
    EXPECT_EQ(om_obj_new_module(name), m);
    EXPECT_EQ(loaded_modules()->used, 1u);
    // The repr follows the globals as they stand at the call: without __file__ only the name is
    // shown, and storing __file__ below adds the "from" part.
    EXPECT_EQ(repr_of(m), "<module 'pkg.mod'>");
    om_obj_dict_store(P(globals), Q(OM_QSTR___file__), S("pkg/mod.py"));
    EXPECT_EQ(repr_of(m), "<module 'pkg.mod' from 'pkg/mod.py'>");
}

TEST_F(Module, BuiltinLookupByTable) {
    // The extensible flag picks which group of modules is searched, and the groups do not overlap:
    // each name asked both ways here is found exactly once, such as math only with false and json
    // only with true.
    const struct {
        const char *name;
        bool extensible;
        bool found;
    } cases[] = {
        {"sys", false, true},         {"usys", false, true},   {"gc", false, true},
        {"builtins", false, true},    {"__main__", false, true}, {"errno", false, false},
        {"errno", true, true},        {"collections", true, true}, {"sys", true, false},
        {"usys", true, false},        {"json", true, true},    {"json", false, false},
        {"math", false, true},        {"math", true, false},   {"nosuch", false, false},
        {"io", true, true},           {"io", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.extensible ? " extensible" : " main"));
        // An unknown name, or one from the other group, gives a null object rather than an
        // exception.
        om_obj_t m = om_module_get_builtin(qstr_from_str(c.name), c.extensible);
        EXPECT_EQ(m != OM_OBJ_NULL, c.found);
        if (m != OM_OBJ_NULL) {
            EXPECT_EQ(om_obj_get_type(m), &om_type_module);
        }
    }
    EXPECT_EQ(om_module_get_builtin(OM_QSTR_usys, false), P(&om_module_sys));
    // Nothing found through the tables is cached.
    EXPECT_EQ(loaded_modules()->used, 0u);
}

// A constant package ("name") whose globals bind a submodule ("version"): a dotted import takes
// the submodule from it without looking for files.
const om_rom_map_elem_t sub_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_version)},
};
OM_DEFINE_CONST_DICT(sub_globals, sub_globals_table);
OM_DEFINE_CONST_MODULE(sub_module, sub_globals);
// Besides the submodule, the package binds argv to a plain integer, so that a dotted import can
// meet a name that exists but is no module.
const om_rom_map_elem_t pkg_globals_table[] = {
    {OM_ROM_QSTR(OM_QSTR___name__), OM_ROM_QSTR(OM_QSTR_name)},
    {OM_ROM_QSTR(OM_QSTR_version), OM_ROM_PTR(&sub_module)},
    {OM_ROM_QSTR(OM_QSTR_argv), OM_ROM_INT(3)},
};
OM_DEFINE_CONST_DICT(pkg_globals, pkg_globals_table);
OM_DEFINE_CONST_MODULE(pkg_module, pkg_globals);

TEST_F(Module, ConstantOuterModuleGivesItsBoundSubmodule) {
    // Registering the package by hand lets the import find its outer name already loaded.
    om_obj_dict_store(P(&OM_STATE_VM(om_loaded_modules_dict)), Q(OM_QSTR_name), P(&pkg_module));
    // The arguments are name, globals, locals, fromlist and level, with level 0 for an absolute
    // import. A non-empty fromlist makes __import__ return the innermost module; without one it
    // returns the outermost, as the second call checks.
    om_obj_t with_from[5] = {S("name.version"), om_const_none, om_const_none, T({S("a")}), I(0)};
    outcome_t inner = call_outcome("__import__", 5, 0, with_from);
    ASSERT_EQ(inner.exc, OM_OBJ_NULL);
    EXPECT_EQ(inner.value, P(&sub_module));
    om_obj_t without_from[1] = {S("name.version")};
    outcome_t top = call_outcome("__import__", 1, 0, without_from);
    ASSERT_EQ(top.exc, OM_OBJ_NULL);
    EXPECT_EQ(top.value, P(&pkg_module));
    // A bound name that is not a module, and a missing one: the constant
    // module has no __path__, so both are not found.
    for (const char *name : {"name.argv", "name.z"}) {
        SCOPED_TRACE(name);
        om_obj_t args[1] = {S(name)};
        outcome_t out = call_outcome("__import__", 1, 0, args);
        ASSERT_NE(out.exc, OM_OBJ_NULL);
        EXPECT_TRUE(om_obj_exception_match(out.exc, &om_type_ImportError));
        // The message carries the whole dotted name, not just the part that failed.
        EXPECT_EQ(message_of(out.exc), std::string("no module named '") + name + "'");
    }
}

TEST_F(Module, SysInitResetsArgvPathAndVersion) {
    // Gives argv an item, so that the clearing below has something to remove.
    om_obj_list_append(P(&OM_STATE_VM(om_sys_argv_obj)), I(1));
    const char *const entries[] = {"", "/", "/lib"};
    om_sys_set_path(entries, 3);
    EXPECT_EQ(repr_of(OM_STATE_VM(sys_mutable)[0]), "['', '/', '/lib']");
    om_sys_clear_argv();
    EXPECT_EQ(repr_of(P(&OM_STATE_VM(om_sys_argv_obj))), "[]");
    om_sys_init();
    EXPECT_EQ(repr_of(OM_STATE_VM(sys_mutable)[0]), "['']");
    om_obj_t version = om_load_attr(P(&om_module_sys), OM_QSTR_version);
    std::string text = objtest::print_to_string(version, PRINT_STR);
    std::string banner = kestrun_version_banner();
    // Only the banner text before its first semicolon is used: a banner "A; B" would give "3.4.0;
    // A".
    EXPECT_EQ(text, "3.4.0; " + banner.substr(0, banner.find(';')));
    om_obj_t impl = om_load_attr(P(&om_module_sys), OM_QSTR_implementation);
    om_obj_t impl_version = om_load_attr(impl, OM_QSTR_version);
    int major = -1, minor = -1, micro = -1;
    ASSERT_EQ(std::sscanf(kestrun_version_text, "%d.%d.%d", &major, &minor, &micro), 3);
    // The implementation version is a tuple of four, the three numbers and an empty string, so a
    // version text of 1.2.3 would print as (1, 2, 3, '').
    EXPECT_EQ(repr_of(impl_version), "(" + std::to_string(major) + ", " + std::to_string(minor) + ", " +
                                         std::to_string(micro) + ", '')");
}

}   // namespace
