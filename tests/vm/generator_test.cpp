// Generators from the C side: a suspended frame lives only in its heap
// object and survives collections; resuming a started generator allocates
// nothing; the resume switches to the generator's own globals and restores
// the caller's whichever way it ends; delegation to objects that are not
// generators; allocation failures while generators are made and run.
#include "vm_test_support.h"

#include <cstring>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objgenerator.h"
#include "py/omstate.h"
#include "py/parse.h"

using namespace vmtest;

namespace {

class Generators : public VmTest {
  protected:
    // Runs src as a module whose globals are a new dict, returned.
    static om_obj_t run_module(const char *src) {
        om_obj_t globals = om_obj_new_dict(0);
        om_obj_dict_t *d = om_obj_to_ptr<om_obj_dict_t>(globals);
        om_lexer_t *lex = om_lexer_new_from_str_len(Q("gen.py"), src, std::strlen(src), 0);
        om_obj_t exc = raised([&] { om_parse_compile_execute(lex, OM_PARSE_FILE_INPUT, d, d); });
        EXPECT_EQ(exc_text(exc), "(none)");
        return globals;
    }
    static om_obj_t get(om_obj_t globals, const char *name) {
        om_map_elem_t *e =
            om_map_lookup(om_obj_dict_get_map(globals), om_obj_new_qstr(Q(name)), OM_MAP_LOOKUP);
        return e == nullptr ? OM_OBJ_NULL : e->value;
    }
    static om_obj_t small(om_int_t v) { return om_obj_new_small_int(v); }
};

// The frame's locals (a list built before the first yield) are reachable
// only through the instance; many collections later the generator still
// sums them. The yielded list does not stay in the frame's top slot.
TEST_F(Generators, SuspendedFrameSurvivesCollection) {
    om_obj_t m = run_module(
        "def g(n):\n"
        "    data = [i * i for i in range(n)]\n"
        "    yield [n]\n"
        "    junk = [[j] for j in range(200)]\n"
        "    yield sum(data)\n"
        "    return len(junk)\n");
    om_obj_t gen = om_call_function_1(get(m, "g"), small(50));
    ASSERT_TRUE(om_obj_is_gen_instance(gen));
    om_obj_t first = om_iternext(gen);
    EXPECT_EQ(str(first), "[50]");
    const om_code_state_t *cs = &om_obj_to_ptr<om_obj_gen_instance_t>(gen)->code_state;
    EXPECT_EQ(*cs->sp, om_const_none);
    for (int i = 0; i < 3; i++) {
        // Garbage between collections, so freed blocks would be reused.
        om_obj_t pair[2] = {small(i), small(i)};
        for (int j = 0; j < 50; j++) {
            om_obj_new_list(2, pair);
        }
        gc_collect();
    }
    EXPECT_EQ(om_iternext(gen), small(40425));   // sum of i*i for i < 50
    gc_collect();
    EXPECT_EQ(om_iternext(gen), OM_OBJ_STOP_ITERATION);
    EXPECT_EQ(OM_STATE_THREAD(stop_iteration_arg), small(200));
    EXPECT_EQ(cs->ip, nullptr);
}

// With the heap locked, a started generator is driven to its end: resuming
// into a delegate, the delegate's return through yield from, yields of the
// delegating frame and its final return allocate nothing.
TEST_F(Generators, ResumingAllocatesNothing) {
    om_obj_t m = run_module(
        "def inner(n):\n"
        "    i = 0\n"
        "    while i < n:\n"
        "        yield i\n"
        "        i += 1\n"
        "    return n\n"
        "def outer():\n"
        "    a = yield from inner(3)\n"
        "    yield a\n"
        "    yield a + 1\n"
        "    return 7\n");
    om_obj_t gen = om_call_function_0(get(m, "outer"));
    ASSERT_EQ(om_iternext(gen), small(0));   // both frames exist and run
    om_obj_t got[8];
    size_t n = 0;
    gc_lock();
    om_obj_t exc = raised([&] {
        for (om_obj_t v; n < 8 && (v = om_iternext(gen)) != OM_OBJ_STOP_ITERATION;) {
            got[n++] = v;
        }
    });
    gc_unlock();
    EXPECT_EQ(exc_text(exc), "(none)");
    EXPECT_EQ(std::vector<om_obj_t>(got, got + n), (std::vector<om_obj_t>{small(1), small(2), small(3), small(4)}));
    EXPECT_EQ(OM_STATE_THREAD(stop_iteration_arg), small(7));
}

// The body sees the globals of its own module; the caller's are back after
// a yield, a return and an escaping exception alike.
TEST_F(Generators, ResumeSwitchesAndRestoresGlobals) {
    om_obj_t m = run_module(
        "where = 'module'\n"
        "def g():\n"
        "    yield where\n"
        "    yield where\n"
        "    raise KeyError(where)\n");
    om_obj_t gen = om_call_function_0(get(m, "g"));
    om_obj_dict_t *caller = om_obj_to_ptr<om_obj_dict_t>(om_obj_new_dict(0));
    om_globals_set(caller);
    EXPECT_EQ(str(om_iternext(gen)), "'module'");
    EXPECT_EQ(om_globals_get(), caller);
    om_obj_t ret;
    EXPECT_EQ(om_obj_gen_resume(gen, om_const_none, OM_OBJ_NULL, &ret), OM_VM_RETURN_YIELD);
    EXPECT_EQ(om_globals_get(), caller);
    EXPECT_EQ(om_obj_gen_resume(gen, om_const_none, OM_OBJ_NULL, &ret), OM_VM_RETURN_EXCEPTION);
    EXPECT_EQ(exc_text(ret), "KeyError: module");
    EXPECT_EQ(om_globals_get(), caller);
    EXPECT_EQ(om_pystack_usage(), 0u);
    // Finished: every further resume returns None, without running.
    EXPECT_EQ(om_obj_gen_resume(gen, om_const_none, OM_OBJ_NULL, &ret), OM_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, om_const_none);
}

// om_resume on delegates that are not generators: a built-in iterator is
// advanced while sent None, refuses other values (it has no send), and a
// thrown exception comes back as its own, StopIteration as RuntimeError.
TEST_F(Generators, DelegationToOtherObjects) {
    om_obj_t items[2] = {small(10), small(20)};
    struct {
        om_obj_t send;              // null: throw instead
        const om_obj_type_t *thrown;
        om_vm_return_kind_t kind;   // the kind, when nothing is raised
        const char *result;         // the result text, or the raised exception
    } cases[] = {
        {om_const_none, nullptr, OM_VM_RETURN_YIELD, "10"},
        {OM_OBJ_NULL, &om_type_ValueError, OM_VM_RETURN_EXCEPTION, "ValueError: "},
        {OM_OBJ_NULL, &om_type_StopIteration, OM_VM_RETURN_EXCEPTION,
         "RuntimeError: generator raised StopIteration"},
        {OM_OBJ_NULL, &om_type_GeneratorExit, OM_VM_RETURN_EXCEPTION, "GeneratorExit: "},
        {small(1), nullptr, OM_VM_RETURN_NORMAL, "AttributeError: 'iterator' object has no attribute 'send'"},
    };
    for (auto &c : cases) {
        om_obj_t it = om_getiter(om_obj_new_list(2, items), nullptr);
        om_obj_t throw_value = c.thrown == nullptr ? OM_OBJ_NULL : om_obj_new_exception(c.thrown);
        om_obj_t ret = OM_OBJ_NULL;
        om_vm_return_kind_t kind = OM_VM_RETURN_NORMAL;
        om_obj_t exc = raised([&] { kind = om_resume(it, c.send, throw_value, &ret); });
        if (exc != OM_OBJ_NULL) {
            EXPECT_EQ(exc_text(exc), c.result);
            continue;
        }
        EXPECT_EQ(kind, c.kind) << c.result;
        EXPECT_EQ(kind == OM_VM_RETURN_EXCEPTION ? exc_text(ret) : str(ret), c.result);
    }
    // Sent None to the end: the stop is a return of None.
    om_obj_t it = om_getiter(om_obj_new_list(2, items), nullptr);
    om_obj_t ret;
    EXPECT_EQ(om_resume(it, om_const_none, OM_OBJ_NULL, &ret), OM_VM_RETURN_YIELD);
    EXPECT_EQ(om_resume(it, om_const_none, OM_OBJ_NULL, &ret), OM_VM_RETURN_YIELD);
    EXPECT_EQ(om_resume(it, om_const_none, OM_OBJ_NULL, &ret), OM_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, om_const_none);
}

// Every allocation of making and running a delegating pipeline fails in
// turn, once and from then on: each run either gives the full result or
// raises MemoryError, and leaves the Python stack empty, the caller's
// globals current and the interpreter working.
TEST_F(Generators, AllocationFailuresWhileMakingAndRunning) {
    om_obj_t m = run_module(
        "def src(n):\n"
        "    for i in range(n):\n"
        "        yield [i]\n"
        "def stage(g):\n"
        "    total = yield from g\n"
        "    for x in (y[0] * 2 for y in src(3)):\n"
        "        yield [x]\n"
        "def run():\n"
        "    return [v[0] for v in stage(src(4))]\n");
    om_obj_t fn = get(m, "run");
    om_obj_dict_t *caller = om_obj_to_ptr<om_obj_dict_t>(om_obj_new_dict(0));
    const std::string full = "[0, 1, 2, 3, 0, 2, 4]";
    for (bool persistent : {false, true}) {
        size_t nth = 1;
        for (;; nth++) {
            om_globals_set(caller);
            om_obj_t result = OM_OBJ_NULL;
            gc_fault_set(nth, persistent);
            om_obj_t exc = raised([&] { result = om_call_function_0(fn); });
            bool fired = gc_fault_fired();
            gc_fault_set(0, false);
            EXPECT_EQ(om_pystack_usage(), 0u) << nth;
            EXPECT_EQ(om_globals_get(), caller) << nth;
            if (exc != OM_OBJ_NULL) {
                EXPECT_TRUE(fired) << nth;
                EXPECT_EQ(std::string(qstr_str(om_obj_get_type(exc)->name)), "MemoryError") << nth;
            } else {
                EXPECT_EQ(str(result), full) << nth;
            }
            if (!fired) {
                break;
            }
        }
        EXPECT_GT(nth, 5u);
        EXPECT_EQ(str(om_call_function_0(fn)), full);
    }
}

}   // namespace
