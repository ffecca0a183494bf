// The verifier of foreign bytecode: emitted code passes; a jump into the
// middle of an instruction or out of the code, qstr, constant, child and
// slot indices beyond their tables, bodies that would run the value stack or
// the handler stack out of the frame (also from the entries of a finally by
// a return or an unwinding jump), and words that are no objects (null, a
// stack iterator, an unwinding jump's destination) used as objects are
// rejected.
#include "vm_test_support.h"

#include <cstring>

#include "py/bc_verify.h"
#include "py/translate.h"

using namespace vmtest;

namespace {

class Verify : public VmTest {};

// Module: def f(a): while a: 1.5   then return "s".
struct sample_t {
    program_t p;
    scope_t *f;
    sample_t() {
        p.module_names({"f"});
        f = p.function(p.module, "f", {"a"});
        p.body(p.module, [&](emit_t *e) {
            om_emit_bc_make_function(e, f, 0, 0);
            store(e, p.module, "f");
            om_emit_bc_load_const_str(e, Q("s"));
            ret(e);
        });
        p.body(f, [&](emit_t *e) {
            om_emit_bc_label_assign(e, 0);
            load(e, f, "a");
            om_emit_bc_pop_jump_if(e, false, 1);
            om_emit_bc_load_const_obj(e, om_obj_new_float(1.5f));
            om_emit_bc_pop_top(e);
            om_emit_bc_jump(e, 0);
            om_emit_bc_label_assign(e, 1);
            none(e);
            ret(e);
        });
        p.build();
    }
    // f's function data, copied so that it can be damaged.
    std::vector<uint8_t> fdata() const {
        const om_raw_code_t *rc = f->raw_code;
        return std::vector<uint8_t>(rc->fun_data, rc->fun_data + rc->fun_data_len);
    }
    std::string verify(const std::vector<uint8_t> &d, size_t n_children = 0) const {
        om_rom_error_text_t err = om_bc_verify_fun(d.data(), d.size(), n_children, &p.context->constants);
        if (err == nullptr) {
            return "ok";
        }
        return objtest::print_to_string(om_obj_new_exception_msg(&om_type_ValueError, err), PRINT_STR);
    }
};

size_t code_offset(const std::vector<uint8_t> &d) {
    om_bc_prelude_t pre;
    om_bc_decode_prelude(d.data(), &pre);
    return (size_t)(pre.code - d.data());
}

TEST_F(Verify, EmittedCodePasses) {
    sample_t s;
    EXPECT_EQ(om_bc_verify_raw_code(s.p.module->raw_code, &s.p.context->constants), nullptr);
    EXPECT_EQ(s.verify(s.fdata()), "ok");
}

TEST_F(Verify, RejectsBadTargetsAndIndices) {
    sample_t s;
    std::vector<uint8_t> good = s.fdata();
    size_t c = code_offset(good);
    // Instructions of f: LOAD_FAST_MULTI 0; POP_JUMP_IF_FALSE j; LOAD_CONST_OBJ k;
    // POP_TOP; JUMP j; LOAD_CONST_NONE; RETURN_VALUE.
    ASSERT_EQ(good[c], OM_BC_LOAD_FAST_MULTI);
    ASSERT_EQ(good[c + 1], OM_BC_POP_JUMP_IF_FALSE);
    ASSERT_EQ(good[c + 3], OM_BC_LOAD_CONST_OBJ);
    struct {
        const char *what;
        size_t at;
        uint8_t byte;
        const char *reason;
    } cases[] = {
        {"jump into an instruction", c + 2, (uint8_t)(64 + 1), "jump target inside an instruction"},
        {"jump past the end", c + 2, (uint8_t)(64 + 63), "jump target outside the code"},
        {"jump before the start", c + 2, (uint8_t)(64 - 10), "jump target outside the code"},
        {"constant index", c + 4, 9, "constant index out of range"},
        {"slot", c, (uint8_t)(OM_BC_LOAD_FAST_MULTI + 15), "local slot out of range"},
        {"unassigned opcode", c + 6, 0x00, "invalid opcode"},
    };
    for (auto &k : cases) {
        std::vector<uint8_t> d = good;
        d[k.at] = k.byte;
        EXPECT_EQ(s.verify(d), k.reason) << k.what;
    }
    // Cut short inside an instruction, and a child index with no children.
    std::vector<uint8_t> cut(good.begin(), good.begin() + (long)c + 2);   // a jump without its offset
    EXPECT_EQ(s.verify(cut), "instruction runs past the end");
    std::vector<uint8_t> mod(s.p.module->raw_code->fun_data,
                             s.p.module->raw_code->fun_data + s.p.module->raw_code->fun_data_len);
    EXPECT_EQ(s.verify(mod, 1), "ok");
    EXPECT_EQ(s.verify(mod, 0), "child index out of range");
    // A qstr index beyond the table (the module's LOAD_CONST_STRING).
    size_t mc = code_offset(mod);
    for (size_t i = mc; i < mod.size(); i++) {
        if (mod[i] == OM_BC_LOAD_CONST_STRING) {
            mod[i + 1] = 0x7f;
            break;
        }
    }
    EXPECT_EQ(s.verify(mod, 1), "qstr index out of range");
}

// Crafted bodies under f's prelude (one local, S = 2: one word of stack;
// E = 0: no handlers).
TEST_F(Verify, RejectsStackAndHandlerMisuse) {
    sample_t s;
    std::vector<uint8_t> good = s.fdata();
    size_t c = code_offset(good);
    om_bc_prelude_t pre;
    om_bc_decode_prelude(good.data(), &pre);
    ASSERT_EQ(pre.sig.n_state, 2u);
    ASSERT_EQ(pre.sig.n_exc_stack, 0u);
    const uint8_t none = OM_BC_LOAD_CONST_NONE, ret = OM_BC_RETURN_VALUE, a = OM_BC_LOAD_FAST_MULTI;
    struct {
        const char *what;
        std::vector<uint8_t> code;
        const char *reason;
    } cases[] = {
        {"one word", {none, ret}, "ok"},
        {"a branch, both ways one word", {a, OM_BC_POP_JUMP_IF_FALSE, 64 + 2, none, ret, none, ret}, "ok"},
        {"two pushes", {none, none, OM_BC_POP_TOP, ret}, "value stack overflow"},
        {"pop of nothing", {OM_BC_POP_TOP, none, ret}, "value stack underflow"},
        {"attribute of nothing", {OM_BC_LOAD_ATTR, 0, none, ret}, "value stack underflow"},
        {"call without its argument", {none, OM_BC_CALL_FUNCTION, 1, ret}, "value stack underflow"},
        {"tuple of more than there is", {none, OM_BC_BUILD_TUPLE, 3, ret}, "value stack underflow"},
        {"unpack beyond the frame", {none, OM_BC_UNPACK_SEQUENCE, 5, ret}, "value stack overflow"},
        {"paths join at depths 1 and 0", {a, OM_BC_POP_JUMP_IF_FALSE, 64 + 1, none, none, ret},
         "stack depths differ where paths join"},
        {"a loop that pushes each time", {none, OM_BC_JUMP, 64 - 3}, "stack depths differ where paths join"},
        {"a handler beyond E", {OM_BC_SETUP_EXCEPT, 0, none, ret}, "too many nested handlers"},
        {"leaving a handler never entered", {OM_BC_POP_EXCEPT_JUMP, 0, none, ret}, "handler stack underflow"},
        {"running off the end", {none}, "code runs off its end"},
    };
    for (auto &k : cases) {
        std::vector<uint8_t> d(good.begin(), good.begin() + (long)c);
        d.insert(d.end(), k.code.begin(), k.code.end());
        EXPECT_EQ(s.verify(d), k.reason) << k.what;
    }
}

// A function of no arguments with state size S and E handlers around code.
std::vector<uint8_t> crafted(om_uint_t n_state, om_uint_t n_exc, const std::vector<uint8_t> &code) {
    om_bc_signature_t sig = {n_state, n_exc, 0, 0, 0, 0};
    std::vector<uint8_t> d(om_bc_encode_signature(nullptr, &sig));
    om_bc_encode_signature(d.data(), &sig);
    uint8_t sizes[OM_BC_SIZES_MAX_BYTES];
    d.insert(d.end(), sizes, sizes + om_bc_encode_sizes(sizes, 1, 0));
    d.push_back(0);   // the simple name: qstr-table entry 0
    d.insert(d.end(), code.begin(), code.end());
    return d;
}

// What the stack holds, followed through handlers: each case is a whole
// function body with its state size and handler count.
TEST_F(Verify, FollowsValueKindsAndHandlerEntries) {
    sample_t s;
    const uint8_t none = OM_BC_LOAD_CONST_NONE, ret = OM_BC_RETURN_VALUE, pop = OM_BC_POP_TOP,
                  iter = OM_BC_GET_ITER_STACK, fin = OM_BC_SETUP_FINALLY, endf = OM_BC_END_FINALLY,
                  unwind = OM_BC_UNWIND_JUMP, five = (uint8_t)(OM_BC_LOAD_CONST_SMALL_INT_MULTI + 16 + 5);
    struct {
        const char *what;
        om_uint_t n_state, n_exc;
        std::vector<uint8_t> code;
        const char *reason;
    } cases[] = {
        // Stack iterators and null.
        {"a loop's break drops its iterator word by word", 6, 0, {none, iter, pop, pop, pop, pop, none, ret}, "ok"},
        {"an iterator returned", 6, 0, {none, iter, ret}, "value of the wrong kind"},
        {"an iterator copied", 6, 0, {none, iter, OM_BC_DUP_TOP, pop, ret}, "value of the wrong kind"},
        {"part of an iterator returned", 6, 0, {none, iter, pop, ret}, "value of the wrong kind"},
        {"a loop over four plain values", 6, 0, {none, none, none, none, OM_BC_FOR_ITER, 1, pop, none, ret},
         "no stack iterator"},
        {"the separate form a generator expression builds", 6, 0,
         {OM_BC_LOAD_NULL, none, OM_BC_LOAD_NULL, OM_BC_LOAD_NULL, OM_BC_FOR_ITER, 3, pop, OM_BC_JUMP, 64 - 5, none, ret},
         "ok"},
        {"null returned", 2, 0, {OM_BC_LOAD_NULL, ret}, "value of the wrong kind"},
        {"an attribute of null", 2, 0, {OM_BC_LOAD_NULL, OM_BC_LOAD_ATTR, 0, ret}, "value of the wrong kind"},
        // A finally: SETUP_FINALLY -> H; the block; H: its code, END_FINALLY.
        {"a finally after a normal end", 3, 1, {fin, 1, none, endf, none, ret}, "ok"},
        {"a block that ends with no marker", 3, 1, {fin, 1, five, endf, none, ret}, "no handler marker"},
        {"END_FINALLY with no handler", 3, 0, {none, endf, none, ret}, "handler stack underflow"},
        // A return in the block enters H with the value and the -1 marker:
        // one word more than an exception brings, so its code's push needs
        // S = 3 where the other entries need 2.
        {"a return through a finally that pushes, S = 3", 3, 1, {fin, 2, none, ret, none, pop, endf, none, ret}, "ok"},
        {"a return through a finally that pushes, S = 2", 2, 1, {fin, 2, none, ret, none, pop, endf, none, ret},
         "value stack overflow"},
        // An unwinding jump (here leaving one handler to offset 7) enters H
        // with its destination and count above the saved None.
        {"a jump through a finally", 4, 1, {none, fin, 3, unwind, 64 + 2, 1, endf, ret}, "ok"},
        {"a finally that returns a jump's destination", 4, 1, {none, fin, 3, unwind, 64 + 3, 1, pop, ret, ret},
         "value of the wrong kind"},
    };
    for (auto &k : cases) {
        EXPECT_EQ(s.verify(crafted(k.n_state, k.n_exc, k.code)), k.reason) << k.what;
    }
}

// A closure's free variables arrive as leading arguments, so a function that
// reads its argument as a cell is accepted; the interpreter checks the slot.
TEST_F(Verify, FreeVariableThatIsNoCellRaises) {
    sample_t s;
    std::vector<uint8_t> d = s.fdata();   // f(a): one argument, S = 2
    d.resize(code_offset(d));
    d.insert(d.end(), {OM_BC_LOAD_DEREF, 0, OM_BC_RETURN_VALUE});
    ASSERT_EQ(s.verify(d), "ok");
    om_obj_t fun = om_obj_new_fun_bc(nullptr, d.data(), s.p.context, nullptr);
    EXPECT_EQ(exc_text(raised([&] { om_call_function_1(fun, om_obj_new_small_int(1)); })),
              "TypeError: free variable is not a cell");
}

}   // namespace
