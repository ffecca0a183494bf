// Generators and coroutines.
//
// Calling a wrapper binds the arguments into a frame kept inside the new
// instance; nothing runs until the first resume. Each resume runs the
// interpreter loop on that frame, which comes back on a yield, a return or
// an escaping exception and never jumps out, so the instance's bookkeeping
// (running mark, globals) is always restored here before anything is
// raised to the caller.
#include "py/objgenerator.h"

#include <cstddef>

#include "py/bc.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objexcept.h"
#include "py/objtuple.h"
#include "py/omprint.h"
#include "py/omstate.h"
#include "py/runtime.h"
#include "py/runtime_names.h"
#include "py/stackctrl.h"
#include "py/stream.h"

static om_obj_gen_instance_t *as_gen(om_obj_t o) { return om_obj_to_ptr<om_obj_gen_instance_t>(o); }

// ---- Wrappers ----------------------------------------------------------------------------------

static om_obj_t gen_wrap_call(om_obj_t self_in, size_t n_args, size_t n_kw, const om_obj_t *args) {
    om_obj_fun_bc_t *fun = om_obj_to_ptr<om_obj_fun_bc_t>(self_in);
    const uint8_t *ip = fun->bytecode;
    om_bc_signature_t sig;
    om_bc_decode_signature(&ip, &sig);
    const om_obj_type_t *type =
        om_obj_get_type(self_in) == &om_type_coro_wrap ? &om_type_coro_instance : &om_type_gen_instance;
    size_t bytes = offsetof(om_obj_gen_instance_t, code_state) + om_code_state_size(sig.n_state, sig.n_exc_stack);
    om_obj_gen_instance_t *o = static_cast<om_obj_gen_instance_t *>(om_obj_malloc_helper(bytes, type));
    o->pend_exc = om_const_none;
    o->code_state.fun_bc = fun;
    o->code_state.ip = fun->bytecode;
    o->code_state.n_state = (uint16_t)sig.n_state;
    o->code_state.old_globals = nullptr;
    om_setup_code_state(&o->code_state, n_args, n_kw, args);
    return om_obj_from_ptr(o);
}

OM_DEFINE_CONST_OBJ_TYPE(om_type_gen_wrap, OM_QSTR_generator, OM_TYPE_FLAG_BINDS_SELF, OM_SLOT(call, gen_wrap_call),
                         OM_SLOT(print, om_obj_fun_bc_print), OM_SLOT(attr, om_obj_fun_bc_attr));
OM_DEFINE_CONST_OBJ_TYPE(om_type_coro_wrap, OM_QSTR_coroutine, OM_TYPE_FLAG_BINDS_SELF, OM_SLOT(call, gen_wrap_call),
                         OM_SLOT(print, om_obj_fun_bc_print), OM_SLOT(attr, om_obj_fun_bc_attr));

// ---- Resuming ----------------------------------------------------------------------------------

static bool gen_not_started(const om_code_state_t *cs) { return cs->sp < &cs->state[0]; }

om_vm_return_kind_t om_obj_gen_resume(om_obj_t gen, om_obj_t send_value, om_obj_t throw_value, om_obj_t *ret_val) {
    om_cstack_check();
    om_obj_gen_instance_t *self = as_gen(gen);
    om_code_state_t *cs = &self->code_state;
    if (cs->ip == nullptr) {
        *ret_val = om_const_none;
        return OM_VM_RETURN_NORMAL;
    }
    if (self->pend_exc == OM_OBJ_NULL) {
        om_raise_msg(&om_type_ValueError, OM_ERROR_TEXT("generator already executing"));
    }
    if (gen_not_started(cs)) {
        // No yield is waiting for a value yet, so nothing is written.
        if (send_value != OM_OBJ_NULL && send_value != om_const_none) {
            om_raise_TypeError(OM_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        *cs->sp = send_value != OM_OBJ_NULL ? send_value : om_const_none;
    }
    om_obj_t inject = throw_value;
    if (inject == OM_OBJ_NULL && self->pend_exc != om_const_none) {
        inject = self->pend_exc;
    }

    self->pend_exc = OM_OBJ_NULL;
    cs->old_globals = om_globals_get();
    om_globals_set(cs->fun_bc->context->module.globals);
    om_vm_return_kind_t kind = om_execute_bytecode(cs, inject);
    om_globals_set(cs->old_globals);
    self->pend_exc = om_const_none;

    switch (kind) {
        case OM_VM_RETURN_NORMAL:
            cs->ip = nullptr;
            *ret_val = *cs->sp;
            break;
        case OM_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            // The slot waits for the sent value; it must not keep the yielded one alive.
            *cs->sp = om_const_none;
            break;
        default:
            cs->ip = nullptr;
            *ret_val = cs->state[0];
            if (om_obj_exception_match(*ret_val, &om_type_StopIteration)) {
                *ret_val = om_obj_new_exception_msg(&om_type_RuntimeError,
                                                    OM_ERROR_TEXT("generator raised StopIteration"));
            }
            break;
    }
    return kind;
}

// The resume of the methods and of iteration: a yielded value is returned,
// an exception raised. A return raises StopIteration with the value (none
// for None), or, for iteration, gives the stop sentinel with the value in
// stop_iteration_arg.
static om_obj_t gen_resume_and_raise(om_obj_t gen, om_obj_t send_value, om_obj_t throw_value, bool for_iter) {
    om_obj_t ret;
    switch (om_obj_gen_resume(gen, send_value, throw_value, &ret)) {
        case OM_VM_RETURN_YIELD:
            return ret;
        case OM_VM_RETURN_NORMAL: {
            om_obj_t value = ret == om_const_none ? OM_OBJ_NULL : ret;
            if (for_iter) {
                OM_STATE_THREAD(stop_iteration_arg) = value;
                return OM_OBJ_STOP_ITERATION;
            }
            om_raise_StopIteration(value);
        }
        default:
            nlr_raise(ret);
    }
}

// The iterator protocol's next step for a type with an iternext function,
// else null. Stream types iterate by lines through the stream layer.
static om_iternext_fun_t iternext_of(const om_obj_type_t *type) {
    om_uint_t iter_flags = type->flags & OM_TYPE_FLAG_ITER_IS_STREAM;
    if (iter_flags == OM_TYPE_FLAG_ITER_IS_STREAM) {
        return om_stream_unbuffered_iter;
    }
    if (iter_flags == OM_TYPE_FLAG_ITER_IS_ITERNEXT && OM_OBJ_TYPE_HAS_SLOT(type, iter)) {
        return OM_OBJ_TYPE_ITER_SLOT(type).iternext;
    }
    if (iter_flags == OM_TYPE_FLAG_ITER_IS_CUSTOM && OM_OBJ_TYPE_HAS_SLOT(type, iter)) {
        return OM_OBJ_TYPE_ITER_SLOT(type).iter_custom->iternext;
    }
    return nullptr;
}

// Sends into a delegate that is not a generator.
static om_vm_return_kind_t resume_send(om_obj_t obj, om_obj_t send_value, om_obj_t *ret_val) {
    om_obj_t dest[3];
    if (send_value == om_const_none) {
        om_iternext_fun_t iternext = iternext_of(om_obj_get_type(obj));
        if (iternext != nullptr) {
            OM_STATE_THREAD(stop_iteration_arg) = OM_OBJ_NULL;
            om_obj_t r = iternext(obj);
            if (r != OM_OBJ_STOP_ITERATION) {
                *ret_val = r;
                return OM_VM_RETURN_YIELD;
            }
            om_obj_t value = OM_STATE_THREAD(stop_iteration_arg);
            *ret_val = value == OM_OBJ_NULL ? om_const_none : value;
            return OM_VM_RETURN_NORMAL;
        }
        om_load_method_maybe(obj, OM_QSTR___next__, dest);
        if (dest[0] != OM_OBJ_NULL) {
            *ret_val = om_call_method_n_kw(0, 0, dest);
            return OM_VM_RETURN_YIELD;
        }
    }
    om_load_method(obj, OM_QSTR_send, dest);
    dest[2] = send_value;
    *ret_val = om_call_method_n_kw(1, 0, dest);
    return OM_VM_RETURN_YIELD;
}

// Throws into a delegate that is not a generator: GeneratorExit closes it,
// other exceptions go to its throw method; without the method the exception
// comes back as the delegate's own.
static om_vm_return_kind_t resume_throw(om_obj_t obj, om_obj_t throw_value, om_obj_t *ret_val) {
    om_obj_t dest[3];
    if (om_obj_exception_match(throw_value, &om_type_GeneratorExit)) {
        om_load_method_maybe(obj, OM_QSTR_close, dest);
        if (dest[0] != OM_OBJ_NULL) {
            *ret_val = om_call_method_n_kw(0, 0, dest);
            return OM_VM_RETURN_NORMAL;
        }
    } else {
        om_load_method_maybe(obj, OM_QSTR_throw, dest);
        if (dest[0] != OM_OBJ_NULL) {
            dest[2] = throw_value;
            *ret_val = om_call_method_n_kw(1, 0, dest);
            return OM_VM_RETURN_YIELD;
        }
    }
    om_obj_t exc = om_make_raise_obj(throw_value);
    if (om_obj_exception_match(exc, &om_type_StopIteration)) {
        exc = om_obj_new_exception_msg(&om_type_RuntimeError, OM_ERROR_TEXT("generator raised StopIteration"));
    }
    *ret_val = exc;
    return OM_VM_RETURN_EXCEPTION;
}

om_vm_return_kind_t om_resume(om_obj_t obj, om_obj_t send_value, om_obj_t throw_value, om_obj_t *ret_val) {
    if (om_obj_is_gen_instance(obj)) {
        return om_obj_gen_resume(obj, send_value, throw_value, ret_val);
    }
    if (throw_value == OM_OBJ_NULL) {
        return resume_send(obj, send_value, ret_val);
    }
    return resume_throw(obj, throw_value, ret_val);
}

// ---- Instances ---------------------------------------------------------------------------------

static om_obj_t gen_instance_iternext(om_obj_t self) { return gen_resume_and_raise(self, om_const_none, OM_OBJ_NULL, true); }

static void gen_instance_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    const char *fmt = om_obj_get_type(self) == &om_type_coro_instance ? "<coroutine object '%q' at %p>"
                                                                       : "<generator object '%q' at %p>";
    om_printf(print, fmt, (qstr)om_obj_fun_get_name(om_obj_from_ptr(as_gen(self)->code_state.fun_bc)),
              OM_OBJ_TO_PTR(self));
}

static om_obj_t gen_instance_send(om_obj_t self, om_obj_t value) {
    return gen_resume_and_raise(self, value, OM_OBJ_NULL, false);
}
static OM_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(type[, value[, traceback]]) in Python's form: an instance is thrown
// as it is (a separate value is then a TypeError); a class is thrown as the
// value when the value is an instance of it, else instantiated with the
// value (none for None, the items of a tuple). The traceback argument is
// accepted and not used. Anything that is not an exception raises TypeError
// here, in the caller, leaving the generator as it was.
static om_obj_t throw_argument(size_t n_args, const om_obj_t *args) {
    om_obj_t type = args[1];
    om_obj_t value = n_args > 2 ? args[2] : om_const_none;
    if (om_obj_is_exception_instance(type)) {
        if (value != om_const_none) {
            om_raise_TypeError(OM_ERROR_TEXT("instance exception may not have a separate value"));
        }
        return type;
    }
    if (!om_obj_is_exception_type(type)) {
        om_raise_TypeError(OM_ERROR_TEXT("exceptions must derive from BaseException"));
    }
    if (value == om_const_none) {
        return om_call_function_n_kw(type, 0, 0, nullptr);
    }
    if (om_obj_is_exception_instance(value) &&
        om_obj_exception_match(value, static_cast<const om_obj_type_t *>(OM_OBJ_TO_PTR(type)))) {
        return value;
    }
    if (om_obj_get_type(value) == &om_type_tuple) {
        size_t len;
        om_obj_t *items;
        om_obj_get_array(value, &len, &items);
        return om_make_raise_obj(om_call_function_n_kw(type, len, 0, items));
    }
    return om_make_raise_obj(om_call_function_n_kw(type, 1, 0, &value));
}

static om_obj_t gen_instance_throw(size_t n_args, const om_obj_t *args) {
    om_obj_t exc = throw_argument(n_args, args);
    return gen_resume_and_raise(args[0], OM_OBJ_NULL, exc, false);
}
static OM_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

// Throws a fresh GeneratorExit in. A generator that yields again refuses
// to close (RuntimeError); one that lets GeneratorExit out, or returns, is
// closed; any other exception propagates.
static om_obj_t gen_instance_close(om_obj_t self) {
    om_obj_t ret;
    switch (om_obj_gen_resume(self, OM_OBJ_NULL, om_obj_new_exception(&om_type_GeneratorExit), &ret)) {
        case OM_VM_RETURN_YIELD:
            om_raise_msg(&om_type_RuntimeError, OM_ERROR_TEXT("generator ignored GeneratorExit"));
        case OM_VM_RETURN_EXCEPTION:
            if (!om_obj_exception_match(ret, &om_type_GeneratorExit)) {
                nlr_raise(ret);
            }
            return om_const_none;
        default:
            return om_const_none;
    }
}
static OM_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

// Leaves exc to be raised at the next resume; returns what was pending
// before (None for nothing).
static om_obj_t gen_instance_pend_throw(om_obj_t self_in, om_obj_t exc) {
    om_obj_gen_instance_t *self = as_gen(self_in);
    if (self->pend_exc == OM_OBJ_NULL) {
        om_raise_msg(&om_type_ValueError, OM_ERROR_TEXT("generator already executing"));
    }
    om_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
static OM_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static om_obj_t coro_instance_await(om_obj_t self) { return self; }
static OM_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

static const om_rom_map_elem_t gen_instance_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_close), OM_ROM_PTR(&gen_instance_close_obj)},
    {OM_ROM_QSTR(OM_QSTR_send), OM_ROM_PTR(&gen_instance_send_obj)},
    {OM_ROM_QSTR(OM_QSTR_throw), OM_ROM_PTR(&gen_instance_throw_obj)},
    {OM_ROM_QSTR(OM_QSTR_pend_throw), OM_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static OM_DEFINE_CONST_DICT(gen_instance_locals_dict, gen_instance_locals_dict_table);

static const om_rom_map_elem_t coro_instance_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_close), OM_ROM_PTR(&gen_instance_close_obj)},
    {OM_ROM_QSTR(OM_QSTR_send), OM_ROM_PTR(&gen_instance_send_obj)},
    {OM_ROM_QSTR(OM_QSTR_throw), OM_ROM_PTR(&gen_instance_throw_obj)},
    {OM_ROM_QSTR(OM_QSTR_pend_throw), OM_ROM_PTR(&gen_instance_pend_throw_obj)},
    {OM_ROM_QSTR(OM_QSTR___await__), OM_ROM_PTR(&coro_instance_await_obj)},
};
static OM_DEFINE_CONST_DICT(coro_instance_locals_dict, coro_instance_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(om_type_gen_instance, OM_QSTR_generator, OM_TYPE_FLAG_ITER_IS_ITERNEXT,
                         OM_SLOT(print, gen_instance_print), OM_SLOT_ITERNEXT(gen_instance_iternext),
                         OM_SLOT(locals_dict, &gen_instance_locals_dict));
OM_DEFINE_CONST_OBJ_TYPE(om_type_coro_instance, OM_QSTR_coroutine, OM_TYPE_FLAG_ITER_IS_ITERNEXT,
                         OM_SLOT(print, gen_instance_print), OM_SLOT_ITERNEXT(gen_instance_iternext),
                         OM_SLOT(locals_dict, &coro_instance_locals_dict));
