// The interpreter's per-instruction lookup caches under a collection before
// every allocation: classes, instances, globals dicts and code are freed
// while call sites still remember them, and the freed blocks are reused at
// once for new classes and tables with other layouts. Every lookup must
// still give what the full lookup gives.
#include "vm_test_support.h"

#include <cstring>

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/parse.h"

using namespace vmtest;

namespace {

class LookupCache : public VmTest {
  protected:
    // Runs src as a module with new globals under collection stress and
    // returns what it left in `result`.
    static std::string run_stressed(const char *src) {
        om_obj_t globals = om_obj_new_dict(0);
        om_obj_dict_t *d = om_obj_to_ptr<om_obj_dict_t>(globals);
        om_lexer_t *lex = om_lexer_new_from_str_len(Q("cache.py"), src, std::strlen(src), 0);
        gc_stress_set(true);
        om_obj_t exc = raised([&] { om_parse_compile_execute(lex, OM_PARSE_FILE_INPUT, d, d); });
        gc_stress_set(false);
        EXPECT_EQ(exc_text(exc), "(none)");
        om_map_elem_t *e = om_map_lookup(&d->map, om_obj_new_qstr(Q("result")), OM_MAP_LOOKUP);
        return e == nullptr ? "(no result)" : str(e->value);
    }
};

// One call site sees a new class each round, made after the previous one
// was dropped, so the new class and its dictionary land where the old ones
// were; each has its method at another depth and of another kind.
TEST_F(LookupCache, ClassesFreedAndRemadeAtOneCallSite) {
    EXPECT_EQ(run_stressed("def call(o):\n"
                           "    return o.m()\n"
                           "def read(o):\n"
                           "    return o.v\n"
                           "out = []\n"
                           "for i in range(6):\n"
                           "    class B:\n"
                           "        def m(self):\n"
                           "            return 'B%d' % i\n"
                           "    if i % 3 == 0:\n"
                           "        class C(B):\n"
                           "            v = i\n"
                           "    elif i % 3 == 1:\n"
                           "        class C(B):\n"
                           "            def m(self):\n"
                           "                return 'C%d' % i\n"
                           "            v = 'c'\n"
                           "    else:\n"
                           "        class C:\n"
                           "            def __init__(self):\n"
                           "                self.m = lambda: 'member'\n"
                           "                self.v = [i]\n"
                           "    o = C()\n"
                           "    out.append((call(o), read(o)))\n"
                           "    del B, C, o\n"
                           "result = out\n"),
              "[('B0', 0), ('C1', 'c'), ('member', [2]), ('B3', 3), ('C4', 'c'), ('member', [5])]");
}

// Globals dicts freed and remade: the same function body run by exec with a
// fresh dict each round, half of them shadowing a built-in.
TEST_F(LookupCache, GlobalsFreedAndRemade) {
    EXPECT_EQ(run_stressed("src = 'def f():\\n    return len(g)\\nr = f()\\n'\n"
                           "out = []\n"
                           "for i in range(6):\n"
                           "    env = {'g': 'x' * i}\n"
                           "    if i % 2:\n"
                           "        env['len'] = lambda s: -1\n"
                           "    exec(src, env)\n"
                           "    out.append(env['r'])\n"
                           "    del env\n"
                           "result = out\n"),
              "[0, -1, 2, -1, 4, -1]");
}

// Instances freed and remade with their members in other orders and table
// sizes, read and written through the same sites.
TEST_F(LookupCache, InstancesFreedAndRemade) {
    EXPECT_EQ(run_stressed("class P:\n"
                           "    pass\n"
                           "def put(o, v):\n"
                           "    o.x = v\n"
                           "def get(o):\n"
                           "    return o.x\n"
                           "out = []\n"
                           "for i in range(8):\n"
                           "    p = P()\n"
                           "    for k in range(i):\n"
                           "        setattr(p, 'a%d' % k, k)\n"
                           "    put(p, i)\n"
                           "    put(p, get(p) * 2)\n"
                           "    out.append(get(p))\n"
                           "    del p\n"
                           "result = out\n"),
              "[0, 2, 4, 6, 8, 10, 12, 14]");
}

}   // namespace
