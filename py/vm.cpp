// The bytecode interpreter: argument binding into a fresh frame and the
// dispatch loop.
//
// Loop invariants:
//  - code_state->ip is the start of the instruction being executed; the
//    exception path reads it to find the line, the handler and the kind of
//    the failing instruction. The local ip runs ahead of it while arguments
//    are decoded.
//  - code_state->exc_sp_idx is kept equal to the number of live handler
//    entries whenever an instruction can raise, so the exception path (which
//    cannot trust locals after the jump) knows the exception stack.
//  - The loop trusts its code: jump targets, table indices and depths are
//    those the emitter (or the verifier of loaded files, py/bc_verify.h)
//    guarantees.
//
// finally and with handlers run as in-frame coroutines: an entry to one
// leaves a marker on top of the value stack, which END_FINALLY (after
// WITH_CLEANUP for with) reads to continue: None for a normal entry, an
// exception to re-raise, a small int -1 for a return in progress (the value
// lies below it), a small int n >= 0 for an unwinding jump with n handlers
// still to leave (bit 7: drop a for-loop iterator too; the destination lies
// below it). A handler entry stays on the exception stack while its code
// runs; such a handler is "running" when its code starts at or before the
// current instruction.
#include <array>
#include <cstring>

#include "py/bc.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun_bc.h"
#include "py/objgenerator.h"
#include "py/objmodule.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omhooks.h"
#include "py/omstate.h"
#include "py/runtime.h"
#include "py/objtype.h"
#include "py/objproperty.h"
#include "py/runtime_names.h"
#include "py/scheduler.h"
#include "py/sequence.h"

// Computed goto (GCC labels as values) unless the compiler lacks it; both
// forms dispatch on the same entry numbers and share every handler body.
#if defined(__GNUC__)
#define OM_VM_COMPUTED_GOTO (1)
#else
#define OM_VM_COMPUTED_GOTO (0)
#endif

// ---- Argument binding ------------------------------------------------------------------------

[[noreturn]] static void raise_arg_count(size_t expected, size_t given) {
    om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                      (int)expected, (int)given);
}

// The qstr of argument name i (0 .. A + K - 1) from the prelude.
static qstr arg_name(const om_bc_prelude_t *p, const uint16_t *qstr_table, size_t i) {
    const uint8_t *ptr = p->arg_names;
    for (size_t k = 0; k < i; k++) {
        ptr = om_decode_uint_skip(ptr);
    }
    return qstr_table[om_decode_uint(&ptr)];
}

// Binds keyword pairs, then fills what is still missing from the defaults.
static void bind_keywords(om_code_state_t *cs, const om_bc_prelude_t *p, size_t n_kw, const om_obj_t *kws,
                          om_obj_t kw_dict) {
    const om_obj_fun_bc_t *fun = cs->fun_bc;
    const uint16_t *qstr_table = fun->context->constants.qstr_table;
    om_obj_t *fastn = &cs->state[cs->n_state - 1];
    size_t A = p->sig.n_pos_args, K = p->sig.n_kwonly_args, D = p->sig.n_def_pos_args;
    for (size_t j = 0; j < n_kw; j++) {
        om_obj_t name = kws[2 * j];
        if (!om_obj_is_qstr(name)) {
            name = om_obj_str_intern_checked(name);
        }
        qstr q = om_obj_qstr_value(name);
        size_t i = 0;
        for (; i < A + K; i++) {
            if (arg_name(p, qstr_table, i) == q) {
                break;
            }
        }
        if (i < A + K) {
            if (fastn[-(om_int_t)i] != OM_OBJ_NULL) {
                goto multiple_values;
            }
            fastn[-(om_int_t)i] = kws[2 * j + 1];
            continue;
        }
        if (kw_dict == OM_OBJ_NULL) {
            om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("unexpected keyword argument '%q'"), q);
        }
        if (om_map_lookup(om_obj_dict_get_map(kw_dict), name, OM_MAP_LOOKUP) != nullptr) {
            goto multiple_values;
        }
        om_obj_dict_store(kw_dict, name, kws[2 * j + 1]);
        continue;
    multiple_values:
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("function got multiple values for argument '%q'"), q);
    }
    for (size_t i = A - D; i < A; i++) {
        if (fastn[-(om_int_t)i] == OM_OBJ_NULL) {
            fastn[-(om_int_t)i] = fun->extra_args[i - (A - D)];
        }
    }
    for (size_t i = 0; i < A; i++) {
        if (fastn[-(om_int_t)i] == OM_OBJ_NULL) {
            om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("function missing required positional argument #%d"),
                              (int)(i + 1));
        }
    }
    om_obj_t kw_defaults = (p->sig.scope_flags & OM_SCOPE_FLAG_DEFKWARGS) ? fun->extra_args[D] : OM_OBJ_NULL;
    for (size_t i = A; i < A + K; i++) {
        if (fastn[-(om_int_t)i] != OM_OBJ_NULL) {
            continue;
        }
        qstr q = arg_name(p, qstr_table, i);
        om_map_elem_t *e = kw_defaults == OM_OBJ_NULL
                               ? nullptr
                               : om_map_lookup(om_obj_dict_get_map(kw_defaults), om_obj_new_qstr(q), OM_MAP_LOOKUP);
        if (e == nullptr) {
            om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("function missing required keyword argument '%q'"), q);
        }
        fastn[-(om_int_t)i] = e->value;
    }
}

void om_setup_code_state(om_code_state_t *cs, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_bc_prelude_t p;
    om_bc_decode_prelude(cs->fun_bc->bytecode, &p);
    om_setup_code_state_decoded(cs, &p, n_args, n_kw, args);
}

void om_setup_code_state_decoded(om_code_state_t *cs, const om_bc_prelude_t *prelude, size_t n_args, size_t n_kw,
                                 const om_obj_t *args) {
    const om_obj_fun_bc_t *fun = cs->fun_bc;
    const om_bc_prelude_t &p = *prelude;
    size_t n_state = cs->n_state;
    cs->exc_sp_idx = 0;
    std::memset(cs->state, 0, n_state * sizeof(om_obj_t));
    cs->sp = &cs->state[0] - 1;
    om_obj_t *fastn = &cs->state[n_state - 1];
    size_t A = p.sig.n_pos_args, K = p.sig.n_kwonly_args, D = p.sig.n_def_pos_args;
    om_uint_t F = p.sig.scope_flags;
    size_t varargs_slot = A + K;
    size_t varkw_slot = A + K + ((F & OM_SCOPE_FLAG_VARARGS) ? 1 : 0);
    const om_obj_t *kws = args + n_args;
    bool keywords_to_bind = n_kw > 0 || (F & OM_SCOPE_FLAG_DEFKWARGS);

    if (n_args > A) {
        if (!(F & OM_SCOPE_FLAG_VARARGS)) {
            raise_arg_count(A, n_args);
        }
        fastn[-(om_int_t)varargs_slot] = om_obj_new_tuple(n_args - A, args + A);
        n_args = A;
    } else {
        if (F & OM_SCOPE_FLAG_VARARGS) {
            fastn[-(om_int_t)varargs_slot] = om_const_empty_tuple_obj;
        }
        if (!keywords_to_bind) {
            if (n_args + D < A) {
                raise_arg_count(A - D, n_args);
            }
            for (size_t i = n_args; i < A; i++) {
                fastn[-(om_int_t)i] = fun->extra_args[i - (A - D)];
            }
        }
    }
    for (size_t i = 0; i < n_args; i++) {
        fastn[-(om_int_t)i] = args[i];
    }

    if (keywords_to_bind) {
        om_obj_t kw_dict = OM_OBJ_NULL;
        if (F & OM_SCOPE_FLAG_VARKEYWORDS) {
            kw_dict = om_obj_new_dict(n_kw);
            fastn[-(om_int_t)varkw_slot] = kw_dict;
        }
        bind_keywords(cs, prelude, n_kw, kws, kw_dict);
    } else {
        if (K > 0) {
            om_raise_msg(&om_type_TypeError, OM_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (F & OM_SCOPE_FLAG_VARKEYWORDS) {
            fastn[-(om_int_t)varkw_slot] = om_obj_new_dict(0);
        }
    }

    for (size_t i = 0; i < p.n_cell; i++) {
        size_t slot = p.cells[i];
        fastn[-(om_int_t)slot] = om_obj_new_cell(fastn[-(om_int_t)slot]);
    }
    cs->ip = p.code;
}

// ---- Raising ---------------------------------------------------------------------------------

om_obj_t om_make_raise_obj(om_obj_t obj) {
    if (om_obj_is_exception_type(obj)) {
        obj = om_call_function_n_kw(obj, 0, 0, nullptr);
    }
    if (!om_obj_is_exception_instance(obj)) {
        om_raise_TypeError(OM_ERROR_TEXT("exceptions must derive from BaseException"));
    }
    return obj;
}

// The exception the innermost handler with one is handling, or null.
static om_obj_t handled_exception(const om_exc_stack_t *exc_stack, const om_exc_stack_t *exc_sp) {
    for (; exc_sp >= exc_stack; exc_sp--) {
        if (exc_sp->prev_exc != OM_OBJ_NULL) {
            return exc_sp->prev_exc;
        }
    }
    return OM_OBJ_NULL;
}

// Chains the exception being handled to a new one raised while handling it.
static void set_context(om_obj_t exc, om_obj_t handled) {
    if (handled != OM_OBJ_NULL && handled != exc) {
        om_obj_exception_t *native = om_obj_exception_get_native(exc);
        if (native != nullptr) {
            native->context = handled;
        }
    }
}

static void add_traceback_entry(const om_code_state_t *cs, om_obj_t exc) {
    const om_obj_fun_bc_t *fun = cs->fun_bc;
    om_bc_prelude_t p;
    om_bc_decode_prelude(fun->bytecode, &p);
    const uint16_t *qstr_table = fun->context->constants.qstr_table;
    size_t line = om_bc_get_line(p.line_info, p.line_info_top, (size_t)(cs->ip - p.code));
    om_obj_exception_add_traceback(exc, qstr_table[0], line, qstr_table[p.simple_name]);
}

// ---- The dispatch loop -----------------------------------------------------------------------

// Every entry of the loop, one per line of py/opcodes.def, in the order of
// the label table; entry 0 takes the unassigned opcodes.
enum vm_entry_t : uint8_t {
    VM_ENTRY_UNASSIGNED,
#define OM_BC_OP(name, ...) VM_ENTRY_##name,
#define OM_BC_OP_RANGE(name, ...) VM_ENTRY_##name,
#include "py/opcodes.def"
    VM_ENTRY_COUNT
};

// Opcode byte -> entry number.
static constexpr std::array<uint8_t, 256> make_entry_map() {
    std::array<uint8_t, 256> m{};
#define OM_BC_OP(name, ...) m[OM_BC_##name] = VM_ENTRY_##name;
#define OM_BC_OP_RANGE(name, first, count, ...)     \
    for (int i = 0; i < (count); i++) {             \
        m[(first) + i] = VM_ENTRY_##name;           \
    }
#include "py/opcodes.def"
    return m;
}
static constexpr std::array<uint8_t, 256> vm_entry_map = make_entry_map();

[[noreturn]] static void raise_unbound_local(void) {
    om_raise_msg(&om_type_NameError, OM_ERROR_TEXT("local variable referenced before assignment"));
}

// The cell in a slot. A closure's free variables arrive as leading
// arguments, so a function called directly (or a crafted precompiled one)
// can find another object there.
static inline om_obj_t cell_in(om_obj_t v) {
    if (!om_obj_is_obj(v) || static_cast<const om_obj_base_t *>(OM_OBJ_TO_PTR(v))->type != &om_type_cell) {
        om_raise_msg(&om_type_TypeError, OM_ERROR_TEXT("free variable is not a cell"));
    }
    return v;
}

// Runs the background callbacks and raises a pending exception, if any.
static inline void pending_check(void) {
    background_callback_run_if_queued();
    if (OM_STATE_THREAD(om_pending_exception) != OM_OBJ_NULL) {
        om_handle_pending(OM_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    }
}

// The common operators on two small integers, worked on the tagged words
// (2v + 1) themselves: comparisons keep their order, + and - fix up the tag
// and detect leaving the small range by the machine's overflow, the bitwise
// operators keep the tag. Null for anything else (shifts left, powers,
// division by zero or a negative divisor, results that need a big integer),
// which om_binary_op then handles in full.
static inline om_obj_t small_int_binary_fast(om_uint_t op, om_obj_t lhs, om_obj_t rhs) {
    om_int_t l = (om_int_t)lhs, r = (om_int_t)rhs, res;
    if (op >= OM_BINARY_OP_INPLACE_OR && op <= OM_BINARY_OP_INPLACE_POWER) {
        op += OM_BINARY_OP_OR - OM_BINARY_OP_INPLACE_OR;
    }
    switch (op) {
        case OM_BINARY_OP_LESS: return om_obj_new_bool(l < r);
        case OM_BINARY_OP_MORE: return om_obj_new_bool(l > r);
        case OM_BINARY_OP_EQUAL: return om_obj_new_bool(l == r);
        case OM_BINARY_OP_LESS_EQUAL: return om_obj_new_bool(l <= r);
        case OM_BINARY_OP_MORE_EQUAL: return om_obj_new_bool(l >= r);
        case OM_BINARY_OP_NOT_EQUAL: return om_obj_new_bool(l != r);
        case OM_BINARY_OP_OR: return lhs | rhs;
        case OM_BINARY_OP_XOR: return (lhs ^ rhs) | 1;
        case OM_BINARY_OP_AND: return lhs & rhs;
        case OM_BINARY_OP_ADD:
            return __builtin_add_overflow(l, r - 1, &res) ? OM_OBJ_NULL : (om_obj_t)res;
        case OM_BINARY_OP_SUBTRACT:
            return __builtin_sub_overflow(l, r - 1, &res) ? OM_OBJ_NULL : (om_obj_t)res;
        case OM_BINARY_OP_MULTIPLY: {
            om_int_t a = om_obj_small_int_value(lhs), b = om_obj_small_int_value(rhs);
            if (__builtin_mul_overflow(a, b, &res) || !om_small_int_fits(res)) {
                return OM_OBJ_NULL;
            }
            return om_obj_new_small_int(res);
        }
        case OM_BINARY_OP_RSHIFT: {
            om_int_t b = om_obj_small_int_value(rhs);
            if (b < 0) {
                return OM_OBJ_NULL;
            }
            return om_obj_new_small_int(om_obj_small_int_value(lhs) >> (b >= 31 ? 31 : b));
        }
        case OM_BINARY_OP_FLOOR_DIVIDE:
        case OM_BINARY_OP_MODULO: {
            om_int_t a = om_obj_small_int_value(lhs), b = om_obj_small_int_value(rhs);
            if (b <= 0) {
                return OM_OBJ_NULL;
            }
            om_int_t q = a / b, m = a % b;
            if (m < 0) {
                q--;
                m += b;
            }
            // q can only leave the small range for b == 1, where it is a.
            return om_obj_new_small_int(op == OM_BINARY_OP_MODULO ? m : q);
        }
        default: return OM_OBJ_NULL;
    }
}

// The common operators on floats (and a float with a small integer), as
// the float type does them: an integer on the left is converted the way
// the generic path converts it (through a float word), one on the right
// directly. Null for the rest (equality, division by zero, powers, ...).
static inline om_obj_t float_binary_fast(om_uint_t op, om_obj_t lhs, om_obj_t rhs) {
    om_float_t x, y;
    if (om_obj_is_float(lhs)) {
        x = om_obj_float_value(lhs);
        if (om_obj_is_float(rhs)) {
            y = om_obj_float_value(rhs);
        } else if (om_obj_is_small_int(rhs)) {
            y = (om_float_t)om_obj_small_int_value(rhs);
        } else {
            return OM_OBJ_NULL;
        }
    } else if (om_obj_is_small_int(lhs) && om_obj_is_float(rhs)) {
        x = om_obj_float_value(om_obj_new_float((om_float_t)om_obj_small_int_value(lhs)));
        y = om_obj_float_value(rhs);
    } else {
        return OM_OBJ_NULL;
    }
    if (op >= OM_BINARY_OP_INPLACE_OR && op <= OM_BINARY_OP_INPLACE_POWER) {
        op += OM_BINARY_OP_OR - OM_BINARY_OP_INPLACE_OR;
    }
    switch (op) {
        case OM_BINARY_OP_LESS: return om_obj_new_bool(x < y);
        case OM_BINARY_OP_MORE: return om_obj_new_bool(x > y);
        case OM_BINARY_OP_LESS_EQUAL: return om_obj_new_bool(x <= y);
        case OM_BINARY_OP_MORE_EQUAL: return om_obj_new_bool(x >= y);
        case OM_BINARY_OP_ADD: return om_obj_new_float(x + y);
        case OM_BINARY_OP_SUBTRACT: return om_obj_new_float(x - y);
        case OM_BINARY_OP_MULTIPLY: return om_obj_new_float(x * y);
        case OM_BINARY_OP_TRUE_DIVIDE: return y == 0.0f ? OM_OBJ_NULL : om_obj_new_float(x / y);
        default: return OM_OBJ_NULL;
    }
}

static inline om_obj_t *val_sp_of(const om_exc_stack_t *e) {
    return reinterpret_cast<om_obj_t *>(e->val_sp & ~OM_EXC_STACK_FINALLY_BIT);
}
static inline bool is_finally(const om_exc_stack_t *e) { return (e->val_sp & OM_EXC_STACK_FINALLY_BIT) != 0; }

// om_call_function_n_kw, going straight to a bytecode function.
static inline om_obj_t vm_call(om_obj_t fun, size_t n_args, size_t n_kw, const om_obj_t *args) {
    if (om_obj_is_obj(fun) && om_obj_to_ptr<om_obj_base_t>(fun)->type == &om_type_fun_bc) {
        return fun_bc_call(fun, n_args, n_kw, args);
    }
    return om_call_function_n_kw(fun, n_args, n_kw, args);
}

// ---- Lookup caches ---------------------------------------------------------------------------
//
// LOAD_GLOBAL, LOAD_ATTR, LOAD_METHOD and STORE_ATTR remember, per
// instruction, where they found their name last time: the slot of the
// globals map or of an instance's members map, or the depth in the class
// chain and the slot of that class's dictionary. A hit is checked against
// the live structures every time (the map, the slot still holding the name,
// the object's type, the name's absence from everything searched before
// it), so an entry can never answer for a changed class, instance or
// globals dict: any mutation (a store, a deletion, a class dictionary
// changed behind the class's back, a table that grew) makes the check fail
// and the full lookup runs and refills the entry. Only values that cannot
// change are kept in the entry itself: a built-in from the constant
// builtins table, and a method of a native type's constant dictionary.
// Entries hold no references, so the collector need not see them; a stale
// entry for freed code or a freed class fails its checks like any other.

enum vm_cache_kind_t : uint8_t {
    VM_CACHE_EMPTY,
    VM_CACHE_GLOBAL,        // key: globals map; index: its slot
    VM_CACHE_BUILTIN,       // key: unused; value: the built-in (absent from globals)
    VM_CACHE_MEMBER,        // key: the class; index: slot in the instance's members
    VM_CACHE_CLASS,         // key: the class; depth: classes up the chain; index: slot
    VM_CACHE_NATIVE_METHOD, // key: the native type; value: the method bound to the object
    VM_CACHE_STORE_MEMBER,  // key: the class; index: members slot
};

struct vm_cache_entry_t {
    const uint8_t *ip;   // the instruction
    const void *key;
    uint16_t qst;
    uint8_t kind;
    uint8_t depth;
    uint32_t index;
    om_obj_t value;
};

#define VM_CACHE_ENTRIES (256)
static vm_cache_entry_t vm_cache[VM_CACHE_ENTRIES];

static inline vm_cache_entry_t *vm_cache_at(const uint8_t *ip) {
    uintptr_t a = reinterpret_cast<uintptr_t>(ip);
    return &vm_cache[(a ^ (a >> 8)) & (VM_CACHE_ENTRIES - 1)];
}

static inline void vm_cache_fill(vm_cache_entry_t *c, const uint8_t *ip, qstr qst, uint8_t kind, const void *key,
                                 size_t index, om_obj_t value, uint8_t depth) {
    c->ip = ip;
    c->qst = (uint16_t)qst;
    c->kind = kind;
    c->key = key;
    c->index = (uint32_t)index;
    c->value = value;
    c->depth = depth;
}

// The entry at slot index of map if it still holds key (keys are unique, so
// it is then the entry for key whatever happened to the map meanwhile).
static inline om_map_elem_t *vm_slot_holding(const om_map_t *map, size_t index, om_obj_t key) {
    if (index < map->alloc && map->table[index].key == key) {
        return &map->table[index];
    }
    return nullptr;
}

// Is the interned name key absent from map? A small table of interned keys
// is scanned whole (no hashing); anything else is looked up.
static inline bool vm_map_lacks(om_map_t *map, om_obj_t key) {
    if (map->all_keys_are_qstrs && map->alloc <= 32) {
        for (size_t i = 0; i < map->alloc; i++) {
            if (map->table[i].key == key) {
                return false;
            }
        }
        return true;
    }
    return om_map_lookup(map, key, OM_MAP_LOOKUP) == nullptr;
}

static om_obj_t vm_load_global(const uint8_t *at, qstr qst) {
    vm_cache_entry_t *c = vm_cache_at(at);
    om_map_t *globals = &om_globals_get()->map;
    om_obj_t key = om_obj_new_qstr(qst);
    if (c->ip == at && c->qst == qst) {
        if (c->kind == VM_CACHE_GLOBAL && c->key == globals) {
            om_map_elem_t *e = vm_slot_holding(globals, c->index, key);
            if (e != nullptr) {
                return e->value;
            }
        } else if (c->kind == VM_CACHE_BUILTIN && OM_STATE_VM(om_module_builtins_override_dict) == nullptr &&
                   vm_map_lacks(globals, key)) {
            return c->value;
        }
    }
    om_map_elem_t *e = om_map_lookup(globals, key, OM_MAP_LOOKUP);
    if (e != nullptr) {
        vm_cache_fill(c, at, qst, VM_CACHE_GLOBAL, globals, (size_t)(e - globals->table), OM_OBJ_NULL, 0);
        return e->value;
    }
    om_obj_t value = om_load_global(qst);   // builtins, or NameError
    if (OM_STATE_VM(om_module_builtins_override_dict) == nullptr) {
        vm_cache_fill(c, at, qst, VM_CACHE_BUILTIN, nullptr, 0, value, 0);
    }
    return value;
}

// The class dictionary of a user class, or null.
static inline om_map_t *vm_class_map(const om_obj_type_t *type) {
    if (!om_obj_is_instance_type(type) || !OM_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return nullptr;
    }
    return const_cast<om_map_t *>(&OM_OBJ_TYPE_GET_SLOT(type, locals_dict)->map);
}

// The single user-class base of a user class, or null (no base, object, a
// native base or several bases end the chain the cache follows).
static inline const om_obj_type_t *vm_class_base(const om_obj_type_t *type) {
    if (!OM_OBJ_TYPE_HAS_SLOT(type, parent) || OM_OBJ_TYPE_GET_SLOT(type, parent) == nullptr) {
        return nullptr;
    }
    const om_obj_base_t *parent = static_cast<const om_obj_base_t *>(OM_OBJ_TYPE_GET_SLOT(type, parent));
    if (parent->type != &om_type_type) {
        return nullptr;
    }
    const om_obj_type_t *base = reinterpret_cast<const om_obj_type_t *>(parent);
    return om_obj_is_instance_type(base) ? base : nullptr;
}

// A class member as an instance lookup gives it: a bytecode function binds
// the object, a plain immediate value is itself, a property (on a class
// that honours them) is its getter's result. False for members whose
// conversion the full lookup must do.
static inline bool vm_convert_class_member(om_obj_t obj, const om_obj_type_t *type, om_obj_t member, om_obj_t *dest) {
    if (!om_obj_is_obj(member)) {
        dest[0] = member;
        dest[1] = OM_OBJ_NULL;
        return true;
    }
    const om_obj_type_t *mtype = om_obj_get_type(member);
    if ((mtype->flags & (OM_TYPE_FLAG_BINDS_SELF | OM_TYPE_FLAG_BUILTIN_FUN)) == OM_TYPE_FLAG_BINDS_SELF) {
        dest[0] = member;
        dest[1] = obj;
        return true;
    }
    if (mtype == &om_type_property && (type->flags & OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS)) {
        om_obj_t getter = om_obj_property_get(member)[0];
        if (getter == om_const_none) {
            return false;   // the full lookup raises
        }
        dest[0] = om_call_function_1(getter, obj);
        dest[1] = OM_OBJ_NULL;
        return true;
    }
    return false;
}

// The type of o; heap objects without the call.
static inline const om_obj_type_t *vm_type_of(om_obj_t o) {
    return om_obj_is_obj(o) ? om_obj_to_ptr<om_obj_base_t>(o)->type : om_obj_get_type(o);
}

// Names the full lookup answers before any table.
static inline bool vm_cacheable_attr(qstr qst) {
    return qst != OM_QSTR___class__ && qst != OM_QSTR___next__ && qst != OM_QSTR___dict__;
}

// om_load_method (a (method, self) pair or (value, null) in dest) through
// the cache of the instruction at `at`.
static void vm_load_method(const uint8_t *at, om_obj_t obj, qstr qst, om_obj_t *dest) {
    vm_cache_entry_t *c = vm_cache_at(at);
    om_obj_t key = om_obj_new_qstr(qst);
    const om_obj_type_t *type = vm_type_of(obj);
    if (c->ip == at && c->qst == qst && c->key == type) {
        switch (c->kind) {
            case VM_CACHE_MEMBER: {
                om_map_elem_t *e = vm_slot_holding(&om_obj_to_ptr<om_obj_instance_t>(obj)->members, c->index, key);
                if (e != nullptr) {
                    dest[0] = e->value;
                    dest[1] = OM_OBJ_NULL;
                    return;
                }
                break;
            }
            case VM_CACHE_CLASS: {
                if (!vm_map_lacks(&om_obj_to_ptr<om_obj_instance_t>(obj)->members, key)) {
                    break;
                }
                const om_obj_type_t *cls = type;
                size_t d = 0;
                for (; d < c->depth && cls != nullptr; d++) {
                    if (!vm_map_lacks(vm_class_map(cls), key)) {
                        break;
                    }
                    cls = vm_class_base(cls);
                }
                if (d < c->depth || cls == nullptr) {
                    break;
                }
                om_map_elem_t *e = vm_slot_holding(vm_class_map(cls), c->index, key);
                if (e != nullptr && vm_convert_class_member(obj, type, e->value, dest)) {
                    return;
                }
                break;
            }
            case VM_CACHE_NATIVE_METHOD:
                dest[0] = c->value;
                dest[1] = obj;
                return;
            default:
                break;
        }
    }

    om_load_method(obj, qst, dest);
    if (!vm_cacheable_attr(qst)) {
        return;
    }
    if (om_obj_is_instance_type(type)) {
        om_map_t *members = &om_obj_to_ptr<om_obj_instance_t>(obj)->members;
        om_map_elem_t *e = om_map_lookup(members, key, OM_MAP_LOOKUP);
        if (e != nullptr) {
            vm_cache_fill(c, at, qst, VM_CACHE_MEMBER, type, (size_t)(e - members->table), OM_OBJ_NULL, 0);
            return;
        }
        // Where the class chain has it, if a plain chain of user classes does.
        const om_obj_type_t *cls = type;
        for (uint8_t depth = 0; depth < 4 && cls != nullptr; depth++) {
            om_map_t *map = vm_class_map(cls);
            if (map == nullptr) {
                return;
            }
            e = om_map_lookup(map, key, OM_MAP_LOOKUP);
            if (e != nullptr) {
                vm_cache_fill(c, at, qst, VM_CACHE_CLASS, type, (size_t)(e - map->table), OM_OBJ_NULL, depth);
                return;
            }
            cls = vm_class_base(cls);
        }
        return;
    }
    // A method of a constant native type: its dictionary never changes.
    if (dest[1] == obj && !OM_OBJ_TYPE_HAS_SLOT(type, attr) && OM_OBJ_TYPE_HAS_SLOT(type, locals_dict) &&
        OM_OBJ_TYPE_GET_SLOT(type, locals_dict)->map.is_fixed && !gc_ptr_on_heap(const_cast<om_obj_type_t *>(type)) &&
        !gc_ptr_on_heap(OM_OBJ_TO_PTR(dest[0])) &&
        (om_obj_get_type(dest[0])->flags & OM_TYPE_FLAG_BUILTIN_FUN)) {
        vm_cache_fill(c, at, qst, VM_CACHE_NATIVE_METHOD, type, 0, dest[0], 0);
    }
}

static om_obj_t vm_load_attr(const uint8_t *at, om_obj_t obj, qstr qst) {
    om_obj_t dest[2];
    vm_load_method(at, obj, qst, dest);
    if (dest[1] == OM_OBJ_NULL) {
        return dest[0];
    }
    return om_obj_new_bound_meth(dest[0], dest[1]);
}

// Does a store of key into an instance of a class with special accessors
// go straight to its members? True when no class of its chain of user
// classes (single bases, ending at object) has key or __setattr__, so no
// property, descriptor or __setattr__ can take the store.
static bool vm_store_reaches_members(const om_obj_type_t *type, om_obj_t key) {
    om_obj_t setattr_key = om_obj_new_qstr(OM_QSTR___setattr__);
    const om_obj_type_t *cls = type;
    for (;;) {
        om_map_t *map = vm_class_map(cls);
        if (map == nullptr || !vm_map_lacks(map, key) || !vm_map_lacks(map, setattr_key)) {
            return false;
        }
        if (!OM_OBJ_TYPE_HAS_SLOT(cls, parent) || OM_OBJ_TYPE_GET_SLOT(cls, parent) == nullptr ||
            OM_OBJ_TYPE_GET_SLOT(cls, parent) == &om_type_object) {
            return true;
        }
        cls = vm_class_base(cls);
        if (cls == nullptr) {
            return false;   // several bases or a native one
        }
    }
}

// obj.qst = value for an existing member of an instance whose class lets
// the store reach the members map; everything else through om_store_attr.
static void vm_store_attr(const uint8_t *at, om_obj_t obj, qstr qst, om_obj_t value) {
    vm_cache_entry_t *c = vm_cache_at(at);
    om_obj_t key = om_obj_new_qstr(qst);
    const om_obj_type_t *type = vm_type_of(obj);
    if (c->ip == at && c->qst == qst && c->key == type && c->kind == VM_CACHE_STORE_MEMBER) {
        om_map_elem_t *e = vm_slot_holding(&om_obj_to_ptr<om_obj_instance_t>(obj)->members, c->index, key);
        if (e != nullptr && (!(type->flags & OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) || vm_store_reaches_members(type, key))) {
            e->value = value;
            return;
        }
    }
    om_store_attr(obj, qst, value);
    if (om_obj_is_obj(obj) && om_obj_is_instance_type(type) && vm_cacheable_attr(qst) &&
        (!(type->flags & OM_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) || vm_store_reaches_members(type, key))) {
        om_map_t *members = &om_obj_to_ptr<om_obj_instance_t>(obj)->members;
        om_map_elem_t *e = om_map_lookup(members, key, OM_MAP_LOOKUP);
        if (e != nullptr) {
            vm_cache_fill(c, at, qst, VM_CACHE_STORE_MEMBER, type, (size_t)(e - members->table), OM_OBJ_NULL, 0);
        }
    }
}

// The exception path: finds the handler of the failing instruction. True
// when the frame continues there (ip, sp and the handler count stored in
// code_state); false when the exception escapes (left in state[0]).
static bool vm_handle_exception(om_code_state_t *cs, om_obj_t exc) {
    const uint8_t *ip = cs->ip;
    om_exc_stack_t *exc_stack = reinterpret_cast<om_exc_stack_t *>(cs->state + cs->n_state);
    om_exc_stack_t *exc_sp = exc_stack + cs->exc_sp_idx - 1;
    uint8_t op = *ip;
    if (op == OM_BC_FOR_ITER && om_obj_exception_match(exc, &om_type_StopIteration)) {
        // A Python __next__ ended the loop: drop the iterator and leave it.
        const uint8_t *p = ip + 1;
        om_int_t off = om_bc_decode_jump(&p, false);
        cs->ip = p + off;
        cs->sp -= OM_BC_ITER_SLOTS;
        return true;
    }
    if (op == OM_BC_YIELD_FROM && om_obj_exception_match(exc, &om_type_StopIteration)) {
        // The delegate's send or throw method ended it: its value is the
        // result of the delegation, in the delegate's slot.
        *cs->sp = om_obj_exception_get_value(exc);
        cs->ip = ip + 1;
        return true;
    }
    bool reraise = op == OM_BC_END_FINALLY || op == OM_BC_RAISE_LAST;
    if (!reraise) {
        add_traceback_entry(cs, exc);
        // Raised while another exception was being handled here: chain it,
        // unless an inner frame already did.
        om_obj_exception_t *native = om_obj_exception_get_native(exc);
        om_obj_t handled = handled_exception(exc_stack, exc_sp);
        if (native != nullptr && native->context == OM_OBJ_NULL) {
            set_context(exc, handled);
        }
    }
    // An exception inside a handler's own code leaves that handler.
    while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
        exc_sp--;
    }
    if (exc_sp < exc_stack) {
        cs->exc_sp_idx = 0;
        cs->state[0] = exc;
        return false;
    }
    om_obj_t *sp = val_sp_of(exc_sp);
    *++sp = exc;
    exc_sp->prev_exc = exc;
    cs->ip = exc_sp->handler;
    cs->sp = sp;
    cs->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
    return true;
}

// The slot of a list (or, for loads, a tuple) item at a small-integer
// index within range, negative indices counting from the end; null for
// anything else, which the object's own subscript handles (errors too).
static inline om_obj_t *vm_array_item(om_obj_t obj, om_obj_t index, bool tuple_too) {
    if (!om_obj_is_small_int(index) || !om_obj_is_obj(obj)) {
        return nullptr;
    }
    const om_obj_type_t *type = om_obj_to_ptr<om_obj_base_t>(obj)->type;
    size_t len;
    om_obj_t *items;
    if (type == &om_type_list) {
        om_obj_list_t *l = om_obj_to_ptr<om_obj_list_t>(obj);
        len = l->len;
        items = l->items;
    } else if (tuple_too && type == &om_type_tuple) {
        om_obj_tuple_t *t = om_obj_to_ptr<om_obj_tuple_t>(obj);
        len = t->len;
        items = t->items;
    } else {
        return nullptr;
    }
    om_int_t i = om_obj_small_int_value(index);
    if (i < 0) {
        i += (om_int_t)len;
    }
    if (i < 0 || (size_t)i >= len) {
        return nullptr;
    }
    return &items[i];
}

// The next value of the iterator in a for loop's slots, or the stop
// sentinel. Iterators with an iternext function (the built-in ones and
// generators) are stepped directly; the rest go the general way.
static inline om_obj_t vm_for_iter_next(om_obj_t *slots) {
    om_obj_t iter;
    const om_obj_type_t *type;
    if (slots[0] != OM_OBJ_NULL) {
        // Built in place: the slots are the object, slots[0] its type.
        iter = om_obj_from_ptr(slots);
        type = reinterpret_cast<const om_obj_type_t *>(slots[0]);
    } else {
        iter = slots[1];
        if (!om_obj_is_obj(iter)) {
            return om_iternext_allow_raise(iter);
        }
        type = om_obj_to_ptr<om_obj_base_t>(iter)->type;
    }
    if ((type->flags & OM_TYPE_FLAG_ITER_IS_STREAM) == OM_TYPE_FLAG_ITER_IS_ITERNEXT &&
        OM_OBJ_TYPE_HAS_SLOT(type, iter)) {
        OM_STATE_THREAD(stop_iteration_arg) = OM_OBJ_NULL;
        return OM_OBJ_TYPE_ITER_SLOT(type).iternext(iter);
    }
    return om_iternext_allow_raise(iter);
}

// Operands below 128 are one byte; longer ones take the general decoder.
static inline om_uint_t decode_uint(const uint8_t **ip) {
    uint8_t b = **ip;
    if (!(b & 0x80)) {
        (*ip)++;
        return b;
    }
    return om_decode_uint(ip);
}

// Signed constants of one byte (-64..63) and two bytes (-8192..8191, the
// constants ordinary arithmetic uses) inline; jump offsets likewise.
static inline om_int_t decode_sint(const uint8_t **ip) {
    const uint8_t *p = *ip;
    uint8_t b = p[0];
    if (!(b & 0x80)) {
        *ip = p + 1;
        return (b & 0x40) ? (om_int_t)b - 0x80 : (om_int_t)b;
    }
    if (!(p[1] & 0x80)) {
        *ip = p + 2;
        om_int_t v = (om_int_t)(((om_uint_t)(b & 0x7f) << 7) | p[1]);
        return (b & 0x40) ? v - 0x4000 : v;
    }
    return om_decode_sint(ip);
}
static inline om_int_t decode_jump(const uint8_t **ip, bool is_signed) {
    uint8_t b = **ip;
    if (!(b & 0x80)) {
        (*ip)++;
        return is_signed ? (om_int_t)b - 64 : (om_int_t)b;
    }
    return om_bc_decode_jump(ip, is_signed);
}

#define DECODE_UINT om_uint_t arg = decode_uint(&ip)
#define DECODE_QSTR qstr qst = qstr_table[decode_uint(&ip)]
#define DECODE_SLABEL om_int_t slab = decode_jump(&ip, true)
#define DECODE_ULABEL om_int_t ulab = decode_jump(&ip, false)
#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
// Publishes the handler count for the exception path.
#define SYNC_EXC_SP() (code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1))
// Truth of a value; the booleans that comparisons give are answered here.
#define IS_TRUE(v) ((v) == om_const_true ? true : (v) == om_const_false ? false : om_obj_is_true(v))

#if OM_VM_COMPUTED_GOTO
#define ENTRY(name) entry_##name:
#define DISPATCH()                          \
    do {                                    \
        code_state->ip = ip;                \
        op = *ip++;                         \
        goto *entry_table[vm_entry_map[op]]; \
    } while (0)
#else
#define ENTRY(name) case VM_ENTRY_##name:
#define DISPATCH() goto dispatch_loop
#endif
#define DISPATCH_WITH_PEND_EXC_CHECK() \
    do {                               \
        pending_check();               \
        DISPATCH();                    \
    } while (0)

// Runs from code_state's ip, sp and handler count until return or yield.
// Exceptions leave by jumping to om_execute_bytecode's buffer.
static om_vm_return_kind_t vm_run(om_code_state_t *code_state, om_obj_t inject_exc) {
    om_obj_fun_bc_t *const fun = code_state->fun_bc;
    const uint16_t *const qstr_table = fun->context->constants.qstr_table;
    om_obj_t *const obj_table = fun->context->constants.obj_table;
    om_obj_t *const fastn = &code_state->state[code_state->n_state - 1];
    om_exc_stack_t *const exc_stack = reinterpret_cast<om_exc_stack_t *>(code_state->state + code_state->n_state);
    const uint8_t *ip = code_state->ip;
    om_obj_t *sp = code_state->sp;
    om_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;
    uint8_t op = 0;

#if OM_VM_COMPUTED_GOTO
    static const void *const entry_table[VM_ENTRY_COUNT] = {
        &&entry_UNASSIGNED,
#define OM_BC_OP(name, ...) &&entry_##name,
#define OM_BC_OP_RANGE(name, ...) &&entry_##name,
#include "py/opcodes.def"
    };
#endif

    // An exception thrown into a generator suspended in YIELD_FROM goes on
    // to the delegate (that instruction takes it from throw_exc); anywhere
    // else it is raised at the resume point.
    om_obj_t throw_exc = OM_OBJ_NULL;
    if (inject_exc != OM_OBJ_NULL) {
        if (*ip != OM_BC_YIELD_FROM) {
            nlr_raise(om_make_raise_obj(inject_exc));
        }
        throw_exc = inject_exc;
    }

#if OM_VM_COMPUTED_GOTO
    DISPATCH();
    {
#else
dispatch_loop:
    code_state->ip = ip;
    op = *ip++;
    switch (vm_entry_map[op]) {
#endif

        // ---- Constants and locals ----

        ENTRY(LOAD_CONST_FALSE) PUSH(om_const_false); DISPATCH();
        ENTRY(LOAD_CONST_NONE) PUSH(om_const_none); DISPATCH();
        ENTRY(LOAD_CONST_TRUE) PUSH(om_const_true); DISPATCH();
        ENTRY(LOAD_NULL) PUSH(OM_OBJ_NULL); DISPATCH();
        ENTRY(LOAD_CONST_SMALL_INT) {
            om_int_t v = decode_sint(&ip);
            PUSH(om_obj_new_small_int(v));
            DISPATCH();
        }
        ENTRY(LOAD_CONST_SMALL_INT_MULTI)
            PUSH(om_obj_new_small_int((om_int_t)op - OM_BC_LOAD_CONST_SMALL_INT_MULTI -
                                      OM_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS));
            DISPATCH();
        ENTRY(LOAD_CONST_STRING) {
            DECODE_QSTR;
            PUSH(om_obj_new_qstr(qst));
            DISPATCH();
        }
        ENTRY(LOAD_CONST_OBJ) {
            DECODE_UINT;
            PUSH(obj_table[arg]);
            DISPATCH();
        }
        ENTRY(LOAD_FAST_MULTI) {
            om_obj_t v = fastn[-(om_int_t)(op - OM_BC_LOAD_FAST_MULTI)];
            if (v == OM_OBJ_NULL) {
                raise_unbound_local();
            }
            PUSH(v);
            DISPATCH();
        }
        ENTRY(LOAD_FAST_N) {
            DECODE_UINT;
            om_obj_t v = fastn[-(om_int_t)arg];
            if (v == OM_OBJ_NULL) {
                raise_unbound_local();
            }
            PUSH(v);
            DISPATCH();
        }
        ENTRY(STORE_FAST_MULTI) fastn[-(om_int_t)(op - OM_BC_STORE_FAST_MULTI)] = POP(); DISPATCH();
        ENTRY(STORE_FAST_N) {
            DECODE_UINT;
            fastn[-(om_int_t)arg] = POP();
            DISPATCH();
        }
        ENTRY(DELETE_FAST) {
            DECODE_UINT;
            if (fastn[-(om_int_t)arg] == OM_OBJ_NULL) {
                raise_unbound_local();
            }
            fastn[-(om_int_t)arg] = OM_OBJ_NULL;
            DISPATCH();
        }
        ENTRY(LOAD_DEREF) {
            DECODE_UINT;
            om_obj_t v = om_obj_cell_get(cell_in(fastn[-(om_int_t)arg]));
            if (v == OM_OBJ_NULL) {
                raise_unbound_local();
            }
            PUSH(v);
            DISPATCH();
        }
        ENTRY(STORE_DEREF) {
            DECODE_UINT;
            om_obj_cell_set(cell_in(fastn[-(om_int_t)arg]), POP());
            DISPATCH();
        }
        ENTRY(DELETE_DEREF) {
            DECODE_UINT;
            om_obj_t cell = cell_in(fastn[-(om_int_t)arg]);
            if (om_obj_cell_get(cell) == OM_OBJ_NULL) {
                raise_unbound_local();
            }
            om_obj_cell_set(cell, OM_OBJ_NULL);
            DISPATCH();
        }

        // ---- Names and attributes ----

        ENTRY(LOAD_NAME) {
            DECODE_QSTR;
            PUSH(om_load_name(qst));
            DISPATCH();
        }
        ENTRY(LOAD_GLOBAL) {
            DECODE_QSTR;
            PUSH(vm_load_global(code_state->ip, qst));
            DISPATCH();
        }
        ENTRY(STORE_NAME) {
            DECODE_QSTR;
            om_store_name(qst, TOP());
            sp--;
            DISPATCH();
        }
        ENTRY(STORE_GLOBAL) {
            DECODE_QSTR;
            om_store_global(qst, TOP());
            sp--;
            DISPATCH();
        }
        ENTRY(DELETE_NAME) {
            DECODE_QSTR;
            om_delete_name(qst);
            DISPATCH();
        }
        ENTRY(DELETE_GLOBAL) {
            DECODE_QSTR;
            om_delete_global(qst);
            DISPATCH();
        }
        ENTRY(LOAD_ATTR) {
            DECODE_QSTR;
            SET_TOP(vm_load_attr(code_state->ip, TOP(), qst));
            DISPATCH();
        }
        ENTRY(LOAD_METHOD) {
            DECODE_QSTR;
            vm_load_method(code_state->ip, TOP(), qst, sp);
            sp++;
            DISPATCH();
        }
        // (value, object) -> (): object.attr = value; a null value deletes.
        ENTRY(STORE_ATTR) {
            DECODE_QSTR;
            if (sp[-1] == OM_OBJ_NULL) {
                om_store_attr(sp[0], qst, sp[-1]);
            } else {
                vm_store_attr(code_state->ip, sp[0], qst, sp[-1]);
            }
            sp -= 2;
            DISPATCH();
        }
        ENTRY(LOAD_BUILD_CLASS) PUSH(om_load_build_class()); DISPATCH();

        // ---- Subscripts ----

        ENTRY(LOAD_SUBSCR) {
            om_obj_t index = POP();
            om_obj_t *item = vm_array_item(TOP(), index, true);
            SET_TOP(item != nullptr ? *item : om_obj_subscr(TOP(), index, OM_OBJ_SENTINEL));
            DISPATCH();
        }
        // (value, object, index) -> (); a null value deletes.
        ENTRY(STORE_SUBSCR) {
            om_obj_t *item = sp[-2] != OM_OBJ_NULL ? vm_array_item(sp[-1], sp[0], false) : nullptr;
            if (item != nullptr) {
                *item = sp[-2];
            } else {
                om_obj_subscr(sp[-1], sp[0], sp[-2]);
            }
            sp -= 3;
            DISPATCH();
        }

        // ---- Stack ----

        ENTRY(DUP_TOP) {
            om_obj_t v = TOP();
            PUSH(v);
            DISPATCH();
        }
        ENTRY(DUP_TOP_TWO) {
            sp += 2;
            sp[0] = sp[-2];
            sp[-1] = sp[-3];
            DISPATCH();
        }
        ENTRY(POP_TOP) sp--; DISPATCH();
        ENTRY(ROT_TWO) {
            om_obj_t v = sp[0];
            sp[0] = sp[-1];
            sp[-1] = v;
            DISPATCH();
        }
        ENTRY(ROT_THREE) {
            om_obj_t v = sp[0];
            sp[0] = sp[-1];
            sp[-1] = sp[-2];
            sp[-2] = v;
            DISPATCH();
        }

        // ---- Operators ----

        ENTRY(UNARY_OP_MULTI) {
            om_obj_t v = TOP();
            om_uint_t u = op - OM_BC_UNARY_OP_MULTI;
            if (om_obj_is_small_int(v)) {
                om_int_t x = om_obj_small_int_value(v);
                if (u == OM_UNARY_OP_NEGATIVE && x != OM_SMALL_INT_MIN) {
                    SET_TOP(om_obj_new_small_int(-x));
                    DISPATCH();
                }
                if (u == OM_UNARY_OP_INVERT) {
                    SET_TOP(om_obj_new_small_int(~x));
                    DISPATCH();
                }
                if (u == OM_UNARY_OP_NOT) {
                    SET_TOP(om_obj_new_bool(x == 0));
                    DISPATCH();
                }
            } else if (u == OM_UNARY_OP_NOT && (v == om_const_true || v == om_const_false)) {
                SET_TOP(om_obj_new_bool(v == om_const_false));
                DISPATCH();
            }
            SET_TOP(om_unary_op((om_unary_op_t)u, v));
            DISPATCH();
        }
        ENTRY(BINARY_OP_MULTI) {
            om_obj_t rhs = POP();
            om_obj_t lhs = TOP();
            if (om_obj_is_small_int(lhs & rhs)) {
                om_obj_t r = small_int_binary_fast(op - OM_BC_BINARY_OP_MULTI, lhs, rhs);
                if (r != OM_OBJ_NULL) {
                    SET_TOP(r);
                    DISPATCH();
                }
            } else if (om_obj_is_float(lhs) || om_obj_is_float(rhs)) {
                om_obj_t r = float_binary_fast(op - OM_BC_BINARY_OP_MULTI, lhs, rhs);
                if (r != OM_OBJ_NULL) {
                    SET_TOP(r);
                    DISPATCH();
                }
            }
            SET_TOP(om_binary_op((om_binary_op_t)(op - OM_BC_BINARY_OP_MULTI), lhs, rhs));
            DISPATCH();
        }

        // ---- Builders ----

        ENTRY(BUILD_TUPLE) {
            DECODE_UINT;
            sp -= arg - 1;
            SET_TOP(om_obj_new_tuple(arg, sp));
            DISPATCH();
        }
        ENTRY(BUILD_LIST) {
            DECODE_UINT;
            sp -= arg - 1;
            SET_TOP(om_obj_new_list(arg, sp));
            DISPATCH();
        }
        ENTRY(BUILD_SET) {
            DECODE_UINT;
            sp -= arg - 1;
            SET_TOP(om_obj_new_set(arg, sp));
            DISPATCH();
        }
        ENTRY(BUILD_MAP) {
            DECODE_UINT;
            PUSH(om_obj_new_dict(arg));
            DISPATCH();
        }
        // (dict, value, key) -> (dict)
        ENTRY(STORE_MAP) {
            sp -= 2;
            om_obj_dict_store(sp[0], sp[2], sp[1]);
            DISPATCH();
        }
        ENTRY(STORE_COMP) {
            DECODE_UINT;
            om_obj_t coll = sp[-(om_int_t)(arg >> 2)];
            switch (arg & 3) {
                case OM_BC_STORE_COMP_LIST:
                    om_obj_list_append(coll, sp[0]);
                    sp--;
                    break;
                case OM_BC_STORE_COMP_DICT:
                    om_obj_dict_store(coll, sp[0], sp[-1]);
                    sp -= 2;
                    break;
                default:
                    om_obj_set_store(coll, sp[0]);
                    sp--;
                    break;
            }
            DISPATCH();
        }
        // A slice that is subscripted at once by a type that promises not
        // to keep it lives in this frame instead of the heap.
        ENTRY(BUILD_SLICE) {
            DECODE_UINT;
            om_obj_t step = arg == 3 ? POP() : om_const_none;
            om_obj_t stop = POP();
            om_obj_t start = TOP();
            if ((*ip == OM_BC_LOAD_SUBSCR || *ip == OM_BC_STORE_SUBSCR) && om_obj_is_obj(sp[-1]) &&
                (om_obj_get_type(sp[-1])->flags & OM_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE)) {
                om_obj_slice_t slice = {{&om_type_slice}, start, stop, step};
                om_obj_t slice_obj = om_obj_from_ptr(&slice);
                if (*ip++ == OM_BC_LOAD_SUBSCR) {
                    sp--;
                    SET_TOP(om_obj_subscr(TOP(), slice_obj, OM_OBJ_SENTINEL));
                } else {
                    om_obj_subscr(sp[-1], slice_obj, sp[-2]);
                    sp -= 3;
                }
                DISPATCH();
            }
            SET_TOP(om_obj_new_slice(start, stop, step));
            DISPATCH();
        }
        ENTRY(UNPACK_SEQUENCE) {
            DECODE_UINT;
            om_obj_t seq = POP();
            if (om_obj_is_obj(seq) && om_obj_to_ptr<om_obj_base_t>(seq)->type == &om_type_tuple &&
                om_obj_to_ptr<om_obj_tuple_t>(seq)->len == arg) {
                const om_obj_t *src = om_obj_to_ptr<om_obj_tuple_t>(seq)->items;
                for (size_t i = 0; i < arg; i++) {
                    sp[arg - i] = src[i];
                }
            } else {
                om_unpack_sequence(seq, arg, sp + 1);
            }
            sp += arg;
            DISPATCH();
        }
        ENTRY(UNPACK_EX) {
            DECODE_UINT;
            om_obj_t seq = POP();
            om_unpack_ex(seq, arg, sp + 1);
            sp += (arg & 0xff) + ((arg >> 8) & 0xff) + 1;
            DISPATCH();
        }

        // ---- Functions and calls ----

        ENTRY(MAKE_FUNCTION) {
            DECODE_UINT;
            PUSH(om_make_function_from_proto_fun(fun->child_table[arg], fun->context, nullptr));
            DISPATCH();
        }
        // (defaults tuple, kw-defaults dict) -> (function)
        ENTRY(MAKE_FUNCTION_DEFARGS) {
            DECODE_UINT;
            sp--;
            SET_TOP(om_make_function_from_proto_fun(fun->child_table[arg], fun->context, sp));
            DISPATCH();
        }
        ENTRY(MAKE_CLOSURE) {
            DECODE_UINT;
            om_uint_t n_closed = *ip++;
            sp -= (om_int_t)n_closed - 1;
            SET_TOP(om_make_closure_from_proto_fun(fun->child_table[arg], fun->context, n_closed, sp));
            DISPATCH();
        }
        ENTRY(MAKE_CLOSURE_DEFARGS) {
            DECODE_UINT;
            om_uint_t n_closed = *ip++;
            sp -= (om_int_t)n_closed + 1;
            SET_TOP(om_make_closure_from_proto_fun(fun->child_table[arg], fun->context, n_closed | 0x100, sp));
            DISPATCH();
        }
        ENTRY(CALL_FUNCTION) {
            DECODE_UINT;
            size_t n_pos = arg & 0xff, n_kw = (arg >> 8) & 0xff;
            sp -= n_pos + 2 * n_kw;
            SET_TOP(vm_call(TOP(), n_pos, n_kw, sp + 1));
            DISPATCH();
        }
        ENTRY(CALL_FUNCTION_VAR_KW) {
            DECODE_UINT;
            sp -= (arg & 0xff) + 2 * ((arg >> 8) & 0xff) + 1;
            SET_TOP(om_call_method_n_kw_var(false, arg, sp));
            DISPATCH();
        }
        ENTRY(CALL_METHOD) {
            DECODE_UINT;
            size_t n_pos = arg & 0xff, n_kw = (arg >> 8) & 0xff;
            sp -= n_pos + 2 * n_kw + 1;
            // (method, self) or (function, null) and the arguments.
            size_t adjust = sp[1] == OM_OBJ_NULL ? 0 : 1;
            SET_TOP(vm_call(sp[0], n_pos + adjust, n_kw, sp + 2 - adjust));
            DISPATCH_WITH_PEND_EXC_CHECK();
        }
        ENTRY(CALL_METHOD_VAR_KW) {
            DECODE_UINT;
            sp -= (arg & 0xff) + 2 * ((arg >> 8) & 0xff) + 2;
            if (sp[1] == OM_OBJ_NULL) {
                // A plain function in the method slot: call it without self.
                sp[1] = sp[0];
                SET_TOP(om_call_method_n_kw_var(false, arg, sp + 1));
            } else {
                SET_TOP(om_call_method_n_kw_var(true, arg, sp));
            }
            DISPATCH();
        }

        // ---- Jumps ----

        ENTRY(JUMP) {
            DECODE_SLABEL;
            ip += slab;
            DISPATCH_WITH_PEND_EXC_CHECK();
        }
        ENTRY(POP_JUMP_IF_TRUE) {
            DECODE_SLABEL;
            if (IS_TRUE(TOP())) {
                ip += slab;
            }
            sp--;
            DISPATCH_WITH_PEND_EXC_CHECK();
        }
        ENTRY(POP_JUMP_IF_FALSE) {
            DECODE_SLABEL;
            if (!IS_TRUE(TOP())) {
                ip += slab;
            }
            sp--;
            DISPATCH_WITH_PEND_EXC_CHECK();
        }
        ENTRY(JUMP_IF_TRUE_OR_POP) {
            DECODE_ULABEL;
            if (IS_TRUE(TOP())) {
                ip += ulab;
            } else {
                sp--;
            }
            DISPATCH_WITH_PEND_EXC_CHECK();
        }
        ENTRY(JUMP_IF_FALSE_OR_POP) {
            DECODE_ULABEL;
            if (!IS_TRUE(TOP())) {
                ip += ulab;
            } else {
                sp--;
            }
            DISPATCH_WITH_PEND_EXC_CHECK();
        }

        // ---- Iteration ----

        ENTRY(GET_ITER) SET_TOP(om_getiter(TOP(), nullptr)); DISPATCH();
        ENTRY(GET_ITER_STACK) {
            om_obj_t obj = TOP();
            om_obj_t *slots = sp;
            sp += OM_BC_ITER_SLOTS - 1;
            om_bc_iter_slots_set(slots, om_getiter(obj, reinterpret_cast<om_obj_iter_buf_t *>(slots)));
            DISPATCH();
        }
        // The exception path ends the loop when a Python __next__ raises
        // StopIteration; it finds the iterator through code_state->sp.
        ENTRY(FOR_ITER) {
            DECODE_ULABEL;
            code_state->sp = sp;
            om_obj_t value = vm_for_iter_next(sp - (OM_BC_ITER_SLOTS - 1));
            if (value == OM_OBJ_STOP_ITERATION) {
                sp -= OM_BC_ITER_SLOTS;
                ip += ulab;
            } else {
                PUSH(value);
            }
            DISPATCH();
        }

        // ---- Handlers ----

        ENTRY(SETUP_EXCEPT)
        ENTRY(SETUP_FINALLY) {
            DECODE_ULABEL;
            ++exc_sp;
            exc_sp->handler = ip + ulab;
            exc_sp->val_sp = reinterpret_cast<uintptr_t>(sp) | (op == OM_BC_SETUP_FINALLY ? OM_EXC_STACK_FINALLY_BIT : 0);
            exc_sp->prev_exc = OM_OBJ_NULL;
            SYNC_EXC_SP();
            DISPATCH();
        }
        // (manager) -> (exit, self, enter result), with a finally handler
        // whose saved stack keeps the exit pair.
        ENTRY(SETUP_WITH) {
            DECODE_ULABEL;
            om_obj_t obj = TOP();
            om_obj_t enter[2];
            om_load_method(obj, OM_QSTR___exit__, sp);
            om_load_method(obj, OM_QSTR___enter__, enter);
            om_obj_t result = om_call_method_n_kw(0, 0, enter);
            sp++;
            ++exc_sp;
            exc_sp->handler = ip + ulab;
            exc_sp->val_sp = reinterpret_cast<uintptr_t>(sp) | OM_EXC_STACK_FINALLY_BIT;
            exc_sp->prev_exc = OM_OBJ_NULL;
            SYNC_EXC_SP();
            PUSH(result);
            DISPATCH();
        }
        ENTRY(POP_EXCEPT_JUMP) {
            DECODE_ULABEL;
            exc_sp--;
            SYNC_EXC_SP();
            ip += ulab;
            DISPATCH_WITH_PEND_EXC_CHECK();
        }
        // (exit, self, X) -> (X'), or (exit, self, data, marker) -> (data, marker).
        ENTRY(WITH_CLEANUP) {
            om_obj_t x = TOP();
            if (x == om_const_none) {
                sp[1] = om_const_none;
                sp[2] = om_const_none;
                om_call_method_n_kw(3, 0, sp - 2);
                sp -= 2;
                SET_TOP(om_const_none);
            } else if (om_obj_is_small_int(x)) {
                om_obj_t data = sp[-1];
                sp[-1] = om_const_none;
                sp[0] = om_const_none;
                sp[1] = om_const_none;
                om_call_method_n_kw(3, 0, sp - 3);
                sp[-3] = data;
                sp[-2] = x;
                sp -= 2;
            } else {
                sp[0] = om_obj_from_ptr(om_obj_get_type(x));
                sp[1] = x;
                sp[2] = om_const_none;
                bool swallow = om_obj_is_true(om_call_method_n_kw(3, 0, sp - 2));
                sp -= 2;
                SET_TOP(swallow ? om_const_none : x);
            }
            DISPATCH();
        }
        ENTRY(END_FINALLY) {
            exc_sp--;
            SYNC_EXC_SP();
            om_obj_t marker = TOP();
            if (marker == om_const_none) {
                sp--;
                DISPATCH();
            }
            if (!om_obj_is_small_int(marker)) {
                nlr_raise(marker);
            }
            if (om_obj_small_int_value(marker) < 0) {
                sp--;
                goto unwind_return;
            }
            goto unwind_jump;
        }
        // Pushes the destination and the count, then leaves the handlers.
        ENTRY(UNWIND_JUMP) {
            DECODE_SLABEL;
            PUSH(om_obj_from_ptr(ip + slab));
            PUSH(om_obj_new_small_int(*ip));
            ip++;
        }
    unwind_jump : {
        om_uint_t unum = (om_uint_t)om_obj_small_int_value(POP());
        while ((unum & 0x7f) > 0) {
            unum--;
            if (is_finally(exc_sp)) {
                if (exc_sp->handler > code_state->ip) {
                    // Run the finally code first; its END_FINALLY comes back here.
                    PUSH(om_obj_new_small_int((om_int_t)unum));
                    ip = exc_sp->handler;
                    DISPATCH();
                }
                // Already running: drop its marker words under the destination.
                om_obj_t dest = TOP();
                sp = val_sp_of(exc_sp) + 1;
                SET_TOP(dest);
            }
            exc_sp--;
            SYNC_EXC_SP();
        }
        ip = reinterpret_cast<const uint8_t *>(OM_OBJ_TO_PTR(POP()));
        if (unum & 0x80) {
            sp -= OM_BC_ITER_SLOTS;
        }
        // A pending exception is raised at the destination: the handlers
        // left behind are no longer current.
        code_state->ip = ip;
        DISPATCH_WITH_PEND_EXC_CHECK();
    }

        ENTRY(RETURN_VALUE)
    unwind_return:
        // Each finally not yet running gets the value just above its saved
        // stack and runs first; its END_FINALLY comes back here.
        while (exc_sp >= exc_stack) {
            if (is_finally(exc_sp) && exc_sp->handler > code_state->ip) {
                om_obj_t value = TOP();
                sp = val_sp_of(exc_sp);
                PUSH(value);
                PUSH(om_obj_new_small_int(-1));
                ip = exc_sp->handler;
                DISPATCH();
            }
            exc_sp--;
            SYNC_EXC_SP();
        }
        code_state->sp = sp;
        return OM_VM_RETURN_NORMAL;

        // ---- Raising ----

        ENTRY(RAISE_LAST) {
            om_obj_t exc = handled_exception(exc_stack, exc_sp);
            if (exc == OM_OBJ_NULL) {
                om_raise_msg(&om_type_RuntimeError, OM_ERROR_TEXT("no active exception to reraise"));
            }
            nlr_raise(exc);
        }
        ENTRY(RAISE_OBJ) {
            om_obj_t exc = om_make_raise_obj(TOP());
            set_context(exc, handled_exception(exc_stack, exc_sp));
            nlr_raise(exc);
        }
        // (exception, cause) -> raise exception from cause; `from None`
        // only hides the context.
        ENTRY(RAISE_FROM) {
            om_obj_t cause = TOP();
            om_obj_t exc = om_make_raise_obj(sp[-1]);
            set_context(exc, handled_exception(exc_stack, exc_sp));
            om_obj_exception_t *native = om_obj_exception_get_native(exc);
            native->cause = cause == om_const_none ? OM_OBJ_NULL : om_make_raise_obj(cause);
            native->suppress_context = true;
            nlr_raise(exc);
        }

        // ---- Generators ----

        ENTRY(YIELD_VALUE)
            code_state->ip = ip;
            code_state->sp = sp;
            SYNC_EXC_SP();
            return OM_VM_RETURN_YIELD;

        // (delegate, value to send) -> (delegate's return value). While the
        // delegate yields, this frame yields the same value with ip back on
        // this instruction, so the next resume (its sent value in the top
        // slot, or a thrown exception) comes here again. code_state->sp is
        // the delegate's slot while it runs: a StopIteration raised by its
        // methods ends the delegation on the exception path.
        ENTRY(YIELD_FROM) {
            om_obj_t send_value = POP();
            om_obj_t thrown = throw_exc;
            throw_exc = OM_OBJ_NULL;
            code_state->sp = sp;
            om_obj_t ret;
            om_vm_return_kind_t kind =
                om_resume(TOP(), thrown == OM_OBJ_NULL ? send_value : OM_OBJ_NULL, thrown, &ret);
            if (kind == OM_VM_RETURN_YIELD) {
                PUSH(ret);
                code_state->ip = ip - 1;
                code_state->sp = sp;
                SYNC_EXC_SP();
                return OM_VM_RETURN_YIELD;
            }
            if (kind == OM_VM_RETURN_EXCEPTION) {
                nlr_raise(ret);
            }
            SET_TOP(ret);
            if (thrown != OM_OBJ_NULL && om_obj_exception_match(thrown, &om_type_GeneratorExit)) {
                // The delegate closed; the close goes on out of this frame.
                nlr_raise(om_make_raise_obj(thrown));
            }
            DISPATCH();
        }

        // (super, class, self) -> (method, self): the method found through
        // the class's bases.
        ENTRY(LOAD_SUPER_METHOD) {
            DECODE_QSTR;
            sp -= 2;
            om_load_super_method(qst, sp);
            sp++;
            DISPATCH();
        }

        // (level, fromlist) -> module: __import__ of the name.
        ENTRY(IMPORT_NAME) {
            DECODE_QSTR;
            om_obj_t fromlist = POP();
            SET_TOP(om_import_name(qst, fromlist, TOP()));
            DISPATCH();
        }

        // (module) -> (module, value): the name from the module (or its
        // submodule); the module stays for the next name.
        ENTRY(IMPORT_FROM) {
            DECODE_QSTR;
            om_obj_t value = om_import_from(TOP(), qst);
            PUSH(value);
            DISPATCH();
        }

        // (module) -> (): its public names into the current locals.
        ENTRY(IMPORT_STAR) {
            om_import_all(POP());
            DISPATCH();
        }

        ENTRY(UNASSIGNED)
#if !OM_VM_COMPUTED_GOTO
        default:
#endif
            om_raise_msg_varg(&om_type_NotImplementedError, OM_ERROR_TEXT("opcode 0x%x not implemented"), (int)op);
    }
}

om_vm_return_kind_t om_execute_bytecode(om_code_state_t *code_state, om_obj_t inject_exc) {
    volatile om_obj_t inject = inject_exc;
    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            om_vm_return_kind_t kind = vm_run(code_state, inject);
            nlr_pop();
            if (kind == OM_VM_RETURN_NORMAL) {
                background_callback_run_if_queued();
            }
            return kind;
        }
        inject = OM_OBJ_NULL;
        if (!vm_handle_exception(code_state, nlr.ret_val)) {
            return OM_VM_RETURN_EXCEPTION;
        }
    }
}
