// Name resolution driven through the scope API as the compiler's scope pass
// would: loads, stores, parameters and declarations are recorded scope by
// scope in creation order, names are closed over, slots numbered; then each
// identifier's kind and slot, and the compile-time errors, are checked.
#include "bytecode_test_support.h"

using namespace bctest;

namespace {

class Scopes : public BytecodeTest {};

// A tree of scopes in creation order, each made from a named node.
struct tree_t {
    scope_t *scopes[8];
    named_node_t nodes[8];
    size_t n = 0;
    scope_t *add(scope_kind_t kind, const char *name, scope_t *parent) {
        nodes[n] = named_node(Q(name));
        scope_t *s = scope_new(kind, nodes[n].pn(), 0);
        s->parent = parent;
        if (n > 0) {
            scopes[n - 1]->next = s;
        }
        scopes[n++] = s;
        return s;
    }
    // Closing over after each scope's pass, then numbering.
    void resolve() {
        for (size_t i = 0; i < n; i++) {
            scope_close_over_all(scopes[i]);
        }
        for (size_t i = 0; i < n; i++) {
            scope_compute_slots(scopes[i]);
        }
    }
};

void load(scope_t *s, const char *name) { om_emit_common_get_id_for_load(s, Q(name)); }
void store(scope_t *s, const char *name) { om_emit_common_get_id_for_modification(s, Q(name)); }
void param(scope_t *s, scope_param_kind_t kind, const char *name, bool *have_star) {
    ASSERT_EQ(scope_add_param(s, kind, name ? Q(name) : (qstr)OM_QSTRnull, have_star), nullptr) << name;
}
const id_info_t *id(scope_t *s, const char *name) {
    const id_info_t *i = scope_find(s, Q(name));
    EXPECT_NE(i, nullptr) << name;
    return i;
}
int kind(scope_t *s, const char *name) {
    const id_info_t *i = id(s, name);
    return i ? i->kind : -1;
}
int slot(scope_t *s, const char *name) {
    const id_info_t *i = id(s, name);
    return i ? i->local_num : -1;
}

TEST_F(Scopes, GlobalsByScopeKind) {
    tree_t t;
    scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
    scope_t *f = t.add(SCOPE_FUNCTION, "f", m);
    store(m, "f");
    load(m, "x");   // print(x) at module level
    load(f, "x");   // def f(): print(x)
    load(f, "print");
    t.resolve();
    EXPECT_EQ(kind(m, "x"), ID_INFO_KIND_GLOBAL_IMPLICIT);
    EXPECT_EQ(kind(m, "f"), ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED);
    EXPECT_EQ(kind(f, "x"), ID_INFO_KIND_GLOBAL_EXPLICIT);
    EXPECT_EQ(kind(f, "print"), ID_INFO_KIND_GLOBAL_EXPLICIT);
    EXPECT_EQ(f->num_locals, 0u);
    EXPECT_EQ(f->simple_name, Q("f"));
    EXPECT_EQ(m->simple_name, OM_QSTR__lt_module_gt_);
}

// def f(a, *b, c, **d): slots a=0, c=1, b=2, d=3; one positional, one
// keyword-only. With two keyword-only parameters their order is kept.
TEST_F(Scopes, ParameterSlots) {
    tree_t t;
    scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
    scope_t *f = t.add(SCOPE_FUNCTION, "f", m);
    scope_t *g = t.add(SCOPE_FUNCTION, "g", m);
    bool star = false;
    param(f, SCOPE_PARAM_PLAIN, "a", &star);
    param(f, SCOPE_PARAM_STAR, "b", &star);
    param(f, SCOPE_PARAM_PLAIN, "c", &star);
    param(f, SCOPE_PARAM_DBL_STAR, "d", &star);
    store(f, "e");
    star = false;
    param(g, SCOPE_PARAM_PLAIN, "a", &star);
    param(g, SCOPE_PARAM_STAR, "b", &star);
    param(g, SCOPE_PARAM_PLAIN, "c", &star);
    param(g, SCOPE_PARAM_PLAIN, "e", &star);
    t.resolve();
    EXPECT_EQ(slot(f, "a"), 0);
    EXPECT_EQ(slot(f, "c"), 1);
    EXPECT_EQ(slot(f, "b"), 2);
    EXPECT_EQ(slot(f, "d"), 3);
    EXPECT_EQ(slot(f, "e"), 4);
    EXPECT_EQ(f->num_pos_args, 1u);
    EXPECT_EQ(f->num_kwonly_args, 1u);
    EXPECT_EQ(f->num_locals, 5u);
    EXPECT_EQ(f->scope_flags, OM_SCOPE_FLAG_VARARGS | OM_SCOPE_FLAG_VARKEYWORDS);
    EXPECT_EQ(id(f, "b")->flags, 0x03);
    EXPECT_EQ(id(f, "d")->flags, 0x05);
    EXPECT_EQ(slot(g, "a"), 0);
    EXPECT_EQ(slot(g, "c"), 1);
    EXPECT_EQ(slot(g, "e"), 2);
    EXPECT_EQ(slot(g, "b"), 3);
}

TEST_F(Scopes, ParameterErrors) {
    tree_t t;
    scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
    scope_t *f = t.add(SCOPE_FUNCTION, "f", m);
    bool star = false;
    char buf[64];
    // def f(a, a)
    param(f, SCOPE_PARAM_PLAIN, "a", &star);
    EXPECT_STREQ(decompress(scope_add_param(f, SCOPE_PARAM_PLAIN, Q("a"), &star), buf), "argument name reused");
    // def f(*, a) has one keyword-only parameter and no *args
    scope_t *g = t.add(SCOPE_FUNCTION, "g", m);
    star = false;
    param(g, SCOPE_PARAM_STAR, nullptr, &star);
    param(g, SCOPE_PARAM_PLAIN, "a", &star);
    EXPECT_EQ(g->num_kwonly_args, 1u);
    EXPECT_EQ(g->num_pos_args, 0u);
    EXPECT_EQ(g->scope_flags & OM_SCOPE_FLAG_VARARGS, 0);
    // a second *
    EXPECT_STREQ(decompress(scope_add_param(g, SCOPE_PARAM_STAR, Q("b"), &star), buf), "invalid syntax");
    // def f(**k, a)
    scope_t *h = t.add(SCOPE_FUNCTION, "h", m);
    star = false;
    param(h, SCOPE_PARAM_DBL_STAR, "k", &star);
    EXPECT_STREQ(decompress(scope_add_param(h, SCOPE_PARAM_PLAIN, Q("a"), &star), buf), "invalid syntax");
}

// def f(): x = 1; def g(): return x
TEST_F(Scopes, ClosureMakesCellAndFree) {
    tree_t t;
    scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
    scope_t *f = t.add(SCOPE_FUNCTION, "f", m);
    scope_t *g = t.add(SCOPE_FUNCTION, "g", f);
    store(m, "f");
    bool star = false;
    param(f, SCOPE_PARAM_PLAIN, "p", &star);
    store(f, "x");
    store(f, "g");
    star = false;
    param(g, SCOPE_PARAM_PLAIN, "q", &star);
    load(g, "x");
    t.resolve();
    EXPECT_EQ(kind(f, "x"), ID_INFO_KIND_CELL);
    EXPECT_EQ(kind(f, "g"), ID_INFO_KIND_LOCAL);
    // f: p=0, g=1 (locals in record order), then the cell x=2.
    EXPECT_EQ(slot(f, "p"), 0);
    EXPECT_EQ(slot(f, "g"), 1);
    EXPECT_EQ(slot(f, "x"), 2);
    EXPECT_EQ(f->num_locals, 3u);
    // g: the free x first, then its parameter; one more positional.
    EXPECT_EQ(kind(g, "x"), ID_INFO_KIND_FREE);
    EXPECT_EQ(slot(g, "x"), 0);
    EXPECT_EQ(slot(g, "q"), 1);
    EXPECT_EQ(g->num_pos_args, 2u);
    EXPECT_EQ(g->num_locals, 2u);
    size_t n = scope_closed_over(f, g, nullptr, nullptr);
    EXPECT_EQ(n, 1u);
}

// Only the innermost of three nested functions uses the outermost's
// variable: the middle one gets a FREE record and passes the cell on. A
// captured parameter stays in its parameter slot and is a cell too.
TEST_F(Scopes, ThreeLevelsPassTheCellOn) {
    tree_t t;
    scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
    scope_t *a = t.add(SCOPE_FUNCTION, "a", m);
    scope_t *b = t.add(SCOPE_FUNCTION, "b", a);
    scope_t *c = t.add(SCOPE_FUNCTION, "c", b);
    bool star = false;
    param(a, SCOPE_PARAM_PLAIN, "v", &star);
    store(a, "w");
    store(a, "b");
    store(b, "c");
    load(c, "w");
    load(c, "v");
    t.resolve();
    EXPECT_EQ(kind(a, "v"), ID_INFO_KIND_CELL);
    EXPECT_EQ(kind(a, "w"), ID_INFO_KIND_CELL);
    EXPECT_EQ(slot(a, "v"), 0);   // parameter slot even as a cell
    EXPECT_EQ(slot(a, "b"), 1);
    EXPECT_EQ(slot(a, "w"), 2);
    EXPECT_EQ(kind(b, "w"), ID_INFO_KIND_FREE);
    EXPECT_EQ(kind(b, "v"), ID_INFO_KIND_FREE);
    // Free numbering follows the parent's record order (v before w).
    EXPECT_EQ(slot(b, "v"), 0);
    EXPECT_EQ(slot(b, "w"), 1);
    EXPECT_EQ(slot(b, "c"), 2);
    // c numbers its free variables in b's record order (w was added first).
    EXPECT_EQ(slot(c, "w"), 0);
    EXPECT_EQ(slot(c, "v"), 1);
    struct loads_t {
        std::vector<qstr> names;
    } seen;
    size_t n = scope_closed_over(b, c, [](void *ctx, const id_info_t *i) {
        static_cast<loads_t *>(ctx)->names.push_back(i->qst);
    }, &seen);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(seen.names, (std::vector<qstr>{Q("w"), Q("v")}));   // b's own record order
}

// x = 1 in a class body used inside a method is a global lookup there; the
// method's use of __class__ makes the class's __class__ a cell.
TEST_F(Scopes, ClassBodiesAreNotEnclosingScopes) {
    tree_t t;
    scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
    scope_t *f = t.add(SCOPE_FUNCTION, "f", m);
    scope_t *c = t.add(SCOPE_CLASS, "C", f);
    scope_t *meth = t.add(SCOPE_FUNCTION, "meth", c);
    store(f, "y");
    store(f, "C");
    scope_find_or_add_id(c, OM_QSTR___class__, ID_INFO_KIND_LOCAL);   // as pass 1 of a class does
    store(c, "x");
    store(c, "meth");
    load(c, "y");   // the class body reads the function's variable
    load(meth, "x");
    load(meth, "__class__");
    t.resolve();
    EXPECT_EQ(kind(c, "x"), ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED);
    EXPECT_EQ(kind(meth, "x"), ID_INFO_KIND_GLOBAL_EXPLICIT);
    EXPECT_EQ(kind(c, "__class__"), ID_INFO_KIND_CELL);
    EXPECT_EQ(kind(meth, "__class__"), ID_INFO_KIND_FREE);
    EXPECT_EQ(kind(c, "y"), ID_INFO_KIND_FREE);
    EXPECT_EQ(kind(f, "y"), ID_INFO_KIND_CELL);
    // The class frame: the free y first, then the __class__ cell.
    EXPECT_EQ(slot(c, "y"), 0);
    EXPECT_EQ(slot(c, "__class__"), 1);
    EXPECT_EQ(c->num_pos_args, 1u);
    EXPECT_EQ(slot(meth, "__class__"), 0);
}

TEST_F(Scopes, ComprehensionParameterAndCapture) {
    tree_t t;
    scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
    scope_t *f = t.add(SCOPE_FUNCTION, "f", m);
    scope_t *lc = t.add(SCOPE_LIST_COMP, "", f);
    store(f, "n");
    scope_add_comp_param(lc);
    store(lc, "i");
    load(lc, "i");
    load(lc, "n");
    load(lc, "range");
    t.resolve();
    EXPECT_EQ(lc->simple_name, OM_QSTR__lt_listcomp_gt_);
    EXPECT_EQ(kind(lc, "n"), ID_INFO_KIND_FREE);
    EXPECT_EQ(kind(lc, "range"), ID_INFO_KIND_GLOBAL_EXPLICIT);
    EXPECT_EQ(kind(lc, ""), ID_INFO_KIND_LOCAL);
    EXPECT_EQ(slot(lc, "n"), 0);
    EXPECT_EQ(slot(lc, ""), 1);
    EXPECT_EQ(slot(lc, "i"), 2);
    EXPECT_EQ(lc->num_pos_args, 2u);
    EXPECT_EQ(kind(f, "n"), ID_INFO_KIND_CELL);
}

TEST_F(Scopes, GlobalAndNonlocalDeclarations) {
    char buf[64];
    tree_t t;
    scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
    scope_t *f = t.add(SCOPE_FUNCTION, "f", m);
    scope_t *g = t.add(SCOPE_FUNCTION, "g", f);
    scope_t *h = t.add(SCOPE_FUNCTION, "h", f);
    store(m, "z");
    // f: global z; z = 1; x = 2
    EXPECT_EQ(scope_declare_global(f, Q("z")), nullptr);
    store(f, "z");
    store(f, "x");
    store(f, "w");
    // g: nonlocal x; x = 3 (f's x becomes a cell, g's is free)
    EXPECT_EQ(scope_declare_nonlocal(g, Q("x")), nullptr);
    store(g, "x");
    EXPECT_EQ(scope_declare_nonlocal(g, Q("x")), nullptr);   // repeated: still free
    // g: nonlocal q with nothing binding q
    EXPECT_STREQ(decompress(scope_declare_nonlocal(g, Q("q")), buf), "no binding for nonlocal found");
    // h: w = 1; global w -> used before the declaration
    store(h, "w");
    EXPECT_STREQ(decompress(scope_declare_global(h, Q("w")), buf), "identifier redefined as global");
    load(h, "k");
    EXPECT_STREQ(decompress(scope_declare_nonlocal(h, Q("k")), buf), "identifier redefined as nonlocal");
    EXPECT_STREQ(decompress(scope_declare_nonlocal(m, Q("z")), buf), "can't declare nonlocal in outer code");
    // A nonlocal does not see past a module-level binding.
    EXPECT_STREQ(decompress(scope_declare_nonlocal(h, Q("z")), buf), "no binding for nonlocal found");
    t.resolve();
    EXPECT_EQ(kind(f, "z"), ID_INFO_KIND_GLOBAL_EXPLICIT);
    EXPECT_EQ(kind(m, "z"), ID_INFO_KIND_GLOBAL_EXPLICIT);
    EXPECT_EQ(kind(f, "x"), ID_INFO_KIND_CELL);
    EXPECT_EQ(kind(g, "x"), ID_INFO_KIND_FREE);
    EXPECT_EQ(kind(h, "w"), ID_INFO_KIND_LOCAL);
}

// A cell beyond slot 255 cannot be listed in the prelude, and a closure over
// more than 255 values cannot be made: both are SyntaxErrors at numbering.
TEST_F(Scopes, SlotLimits) {
    char name[16];
    {
        tree_t t;
        scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
        scope_t *f = t.add(SCOPE_FUNCTION, "f", m);
        scope_t *g = t.add(SCOPE_FUNCTION, "g", f);
        for (int i = 0; i < 256; i++) {
            snprintf(name, sizeof(name), "v%d", i);
            store(f, name);
        }
        store(f, "captured");
        load(g, "captured");
        scope_close_over_all(m);
        scope_close_over_all(f);
        scope_close_over_all(g);
        EXPECT_EQ(raised_text([&] { scope_compute_slots(f); }),
                  "SyntaxError: too many local variables before a captured one");
    }
    {
        tree_t t;
        scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
        scope_t *f = t.add(SCOPE_FUNCTION, "f", m);
        scope_t *g = t.add(SCOPE_FUNCTION, "g", f);
        for (int i = 0; i < 256; i++) {
            snprintf(name, sizeof(name), "c%d", i);
            store(f, name);
            load(g, name);
        }
        scope_close_over_all(m);
        scope_close_over_all(f);
        scope_close_over_all(g);
        // f's 256 cells sit at slots 0..255: still listable.
        EXPECT_EQ(raised_text([&] { scope_compute_slots(f); }), "");
        EXPECT_EQ(raised_text([&] { scope_compute_slots(g); }), "SyntaxError: too many variables closed over");
    }
    {
        // 255 closed-over values are fine.
        tree_t t;
        scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
        scope_t *f = t.add(SCOPE_FUNCTION, "f", m);
        scope_t *g = t.add(SCOPE_FUNCTION, "g", f);
        for (int i = 0; i < 255; i++) {
            snprintf(name, sizeof(name), "c%d", i);
            store(f, name);
            load(g, name);
        }
        t.resolve();
        EXPECT_EQ(g->num_pos_args, 255u);
        EXPECT_EQ(slot(g, "c254"), 254);
        EXPECT_EQ(slot(f, "c254"), 254);
    }
}

// Records grow from 4 in steps of 6 and keep their order.
TEST_F(Scopes, RecordsGrowInOrder) {
    tree_t t;
    scope_t *m = t.add(SCOPE_MODULE, "", nullptr);
    EXPECT_EQ(m->id_info_alloc, 4u);
    char name[16];
    for (int i = 0; i < 11; i++) {
        snprintf(name, sizeof(name), "n%d", i);
        store(m, name);
    }
    EXPECT_EQ(m->id_info_alloc, 16u);
    EXPECT_EQ(m->id_info_len, 11u);
    for (int i = 0; i < 11; i++) {
        snprintf(name, sizeof(name), "n%d", i);
        EXPECT_EQ(m->id_info[i].qst, Q(name));
    }
    EXPECT_EQ(scope_find_global(m, Q("n3")), &m->id_info[3]);
    EXPECT_EQ(scope_find(m, Q("absent")), nullptr);
}

}   // namespace
