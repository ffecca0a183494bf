// Bytecode functions, closures and cells.
//
// A call of a bytecode function keeps its frame on the Python stack: the
// frame is allocated, bound, run and freed in fun_bc_call, and an exception
// frees it with everything above it when the jump restores the Python-stack
// top. Globals are switched to the function's module for the run and
// restored whichever way it ends (the loop returns, never jumps, out of a
// running frame).
#include "py/objfun_bc.h"

#include <cstring>

#include "py/bc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objgenerator.h"
#include "py/omstate.h"
#include "py/omprint.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/runtime_names.h"
#include "py/stackctrl.h"

static om_obj_fun_bc_t *as_fun(om_obj_t o) { return om_obj_to_ptr<om_obj_fun_bc_t>(o); }

// ---- Bytecode functions ------------------------------------------------------------------

qstr om_obj_fun_get_name(om_obj_t fun) {
    if (om_obj_get_type(fun) == &om_type_closure) {
        fun = om_obj_to_ptr<om_obj_closure_t>(fun)->fun;
    }
    const om_obj_fun_bc_t *f = as_fun(fun);
    om_bc_prelude_t p;
    om_bc_decode_prelude(f->bytecode, &p);
    return f->context->constants.qstr_table[p.simple_name];
}

// The machine-stack check of every call, in line: the usage measured from
// this frame.
static inline void call_stack_check(void) {
    uintptr_t top = reinterpret_cast<uintptr_t>(OM_STATE_THREAD(stack_top));
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (top > here && top - here >= OM_STATE_THREAD(stack_limit)) {
        om_raise_recursion_depth();
    }
}

om_obj_t fun_bc_call(om_obj_t self_in, size_t n_args, size_t n_kw, const om_obj_t *args) {
    call_stack_check();
    om_obj_fun_bc_t *fun = as_fun(self_in);
    const uint8_t *p = fun->bytecode;
    om_bc_signature_t sig;
    om_bc_decode_signature(&p, &sig);
    om_uint_t n_info, n_cell;
    om_bc_decode_sizes(&p, &n_info, &n_cell);
    om_code_state_t *cs =
        static_cast<om_code_state_t *>(om_pystack_alloc(om_code_state_size(sig.n_state, sig.n_exc_stack)));
    cs->fun_bc = fun;
    cs->n_state = (uint16_t)sig.n_state;
    if (n_kw == 0 && n_args == sig.n_pos_args && n_cell == 0 && sig.n_kwonly_args == 0 &&
        (sig.scope_flags & (OM_SCOPE_FLAG_VARARGS | OM_SCOPE_FLAG_VARKEYWORDS | OM_SCOPE_FLAG_DEFKWARGS)) == 0) {
        // Exactly the positional parameters and nothing else to bind: the
        // arguments go into their slots (the top ones of the state) and the
        // rest is zeroed; the code follows the code info.
        cs->exc_sp_idx = 0;
        om_obj_t *fastn = &cs->state[sig.n_state - 1];
        for (size_t i = 0; i < n_args; i++) {
            fastn[-(om_int_t)i] = args[i];
        }
        for (om_obj_t *w = cs->state, *end = cs->state + (sig.n_state - n_args); w < end; ++w) {
            *w = OM_OBJ_NULL;
        }
        cs->sp = &cs->state[0] - 1;
        cs->ip = p + n_info;
    } else {
        om_bc_prelude_t prelude;
        om_bc_decode_prelude(fun->bytecode, &prelude);
        cs->ip = fun->bytecode;
        om_setup_code_state_decoded(cs, &prelude, n_args, n_kw, args);
    }

    cs->old_globals = om_globals_get();
    om_globals_set(fun->context->module.globals);
    om_vm_return_kind_t kind = om_execute_bytecode(cs, OM_OBJ_NULL);
    om_globals_set(cs->old_globals);

    // A generator function has its own call path; its code never runs here.
    OM_ASSERT(kind != OM_VM_RETURN_YIELD);
    om_obj_t result = kind == OM_VM_RETURN_NORMAL ? *cs->sp : cs->state[0];
    om_pystack_free(cs);
    if (kind != OM_VM_RETURN_NORMAL) {
        nlr_raise(result);
    }
    return result;
}

void om_obj_fun_bc_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_printf(print, "<function %q at %p>", (qstr)om_obj_fun_get_name(self), OM_OBJ_TO_PTR(self));
}

// __name__ and __globals__; nothing can be stored.
void om_obj_fun_bc_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    if (dest[0] != OM_OBJ_NULL) {
        return;
    }
    if (attr == OM_QSTR___name__) {
        dest[0] = om_obj_new_qstr(om_obj_fun_get_name(self));
    } else if (attr == OM_QSTR___globals__) {
        dest[0] = om_obj_from_ptr(as_fun(self)->context->module.globals);
    }
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_fun_bc, OM_QSTR_function, OM_TYPE_FLAG_BINDS_SELF, OM_SLOT(call, fun_bc_call),
                         OM_SLOT(print, om_obj_fun_bc_print), OM_SLOT(attr, om_obj_fun_bc_attr));

om_obj_t om_obj_new_fun_bc(const om_obj_t *def_args, const uint8_t *bytecode, const om_module_context_t *context,
                           om_raw_code_t *const *child_table) {
    // The signature fixes how many default words argument binding reads, so
    // the block is sized by it whatever the defaults given.
    const uint8_t *ip = bytecode;
    om_bc_signature_t sig;
    om_bc_decode_signature(&ip, &sig);
    bool has_kw_dict = (sig.scope_flags & OM_SCOPE_FLAG_DEFKWARGS) != 0;
    size_t n_extra = sig.n_def_pos_args + (has_kw_dict ? 1 : 0);
    om_obj_fun_bc_t *fun = static_cast<om_obj_fun_bc_t *>(
        om_obj_malloc_helper(sizeof(om_obj_fun_bc_t) + n_extra * sizeof(om_obj_t), &om_type_fun_bc));
    fun->context = context;
    fun->child_table = child_table;
    fun->bytecode = bytecode;
    if (def_args != nullptr && def_args[0] != OM_OBJ_NULL) {
        size_t len;
        om_obj_t *items;
        om_obj_get_array(def_args[0], &len, &items);
        if (len != sig.n_def_pos_args) {
            om_raise_msg(&om_type_RuntimeError, OM_ERROR_TEXT("defaults don't match the function"));
        }
        std::memcpy(fun->extra_args, items, len * sizeof(om_obj_t));
    } else if (sig.n_def_pos_args != 0) {
        om_raise_msg(&om_type_RuntimeError, OM_ERROR_TEXT("defaults don't match the function"));
    }
    if (has_kw_dict && def_args != nullptr) {
        fun->extra_args[sig.n_def_pos_args] = def_args[1];
    }
    return om_obj_from_ptr(fun);
}

om_obj_t om_make_function_from_proto_fun(const om_raw_code_t *rc, const om_module_context_t *context,
                                         const om_obj_t *def_args) {
    OM_ASSERT(rc->kind == OM_CODE_BYTECODE);
    om_obj_t fun = om_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // The same record; the type decides that a call makes an instance.
    if (rc->is_async) {
        om_obj_to_ptr<om_obj_fun_bc_t>(fun)->base.type = &om_type_coro_wrap;
    } else if (rc->is_generator) {
        om_obj_to_ptr<om_obj_fun_bc_t>(fun)->base.type = &om_type_gen_wrap;
    }
    return fun;
}

om_obj_t om_make_closure_from_proto_fun(const om_raw_code_t *rc, const om_module_context_t *context,
                                        om_uint_t n_closed_over, const om_obj_t *args) {
    size_t n_closed = n_closed_over & 0xff;
    om_obj_t fun;
    if (n_closed_over & 0x100) {
        fun = om_make_function_from_proto_fun(rc, context, args);
        args += 2;
    } else {
        fun = om_make_function_from_proto_fun(rc, context, nullptr);
    }
    return om_obj_new_closure(fun, n_closed, args);
}

// ---- Closures ------------------------------------------------------------------------------

// Argument arrays of up to this many words are built in the caller's frame;
// larger ones on the Python stack.
#define CLOSURE_LOCAL_ARGS (5)

static om_obj_t closure_call(om_obj_t self_in, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_obj_closure_t *self = om_obj_to_ptr<om_obj_closure_t>(self_in);
    size_t n_total = self->n_closed + n_args + 2 * n_kw;
    om_obj_t local[CLOSURE_LOCAL_ARGS];
    om_obj_t *all = n_total <= CLOSURE_LOCAL_ARGS ? local
                                                   : static_cast<om_obj_t *>(om_pystack_alloc(n_total * sizeof(om_obj_t)));
    std::memcpy(all, self->closed, self->n_closed * sizeof(om_obj_t));
    if (n_args + 2 * n_kw != 0) {
        std::memcpy(all + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(om_obj_t));
    }
    om_obj_t result = om_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, all);
    if (all != local) {
        om_pystack_free(all);
    }
    return result;
}

static void closure_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    om_obj_print_helper(print, om_obj_to_ptr<om_obj_closure_t>(self)->fun, kind);
}

static void closure_attr(om_obj_t self, qstr attr, om_obj_t *dest) {
    if (dest[0] != OM_OBJ_NULL) {
        return;
    }
    om_load_method_maybe(om_obj_to_ptr<om_obj_closure_t>(self)->fun, attr, dest);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_closure, OM_QSTR_closure, OM_TYPE_FLAG_BINDS_SELF, OM_SLOT(call, closure_call),
                         OM_SLOT(print, closure_print), OM_SLOT(attr, closure_attr));

om_obj_t om_obj_new_closure(om_obj_t fun, size_t n_closed, const om_obj_t *closed) {
    om_obj_closure_t *c = static_cast<om_obj_closure_t *>(
        om_obj_malloc_helper(sizeof(om_obj_closure_t) + n_closed * sizeof(om_obj_t), &om_type_closure));
    c->fun = fun;
    c->n_closed = n_closed;
    if (n_closed != 0) {
        std::memcpy(c->closed, closed, n_closed * sizeof(om_obj_t));
    }
    return om_obj_from_ptr(c);
}

// ---- Cells -----------------------------------------------------------------------------------

OM_DEFINE_CONST_OBJ_TYPE(om_type_cell, OM_QSTRnull, OM_TYPE_FLAG_NONE);

om_obj_t om_obj_new_cell(om_obj_t obj) {
    om_obj_cell_t *c = om_obj_malloc(om_obj_cell_t, &om_type_cell);
    c->obj = obj;
    return om_obj_from_ptr(c);
}
