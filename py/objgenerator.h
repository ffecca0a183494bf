// Generators and coroutines: the function wrappers whose call makes an
// instance, the instances with their resume protocol, and delegation for
// `yield from` and `await`.
//
// An instance is one heap block: the header, the pending-exception word and
// the frame of its function with the state words and handler entries inline.
// pend_exc is None while the instance is idle, null while it runs (so a
// resume from inside its own body is refused), or an exception left by
// pend_throw to raise at the next resume. A finished instance has a null ip;
// one not yet started has an empty value stack (every suspended yield leaves
// its slot on the stack, where the next resume writes the sent value).
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/objfun_bc.h"

struct om_obj_gen_instance_t {
    om_obj_base_t base;
    om_obj_t pend_exc;
    om_code_state_t code_state;   // last: its state words and handlers follow
};

// Function wrappers: an om_obj_fun_bc_t with one of these types.
extern const om_obj_type_t om_type_gen_wrap;
extern const om_obj_type_t om_type_coro_wrap;
// Instances, made by calling a wrapper.
extern const om_obj_type_t om_type_gen_instance;
extern const om_obj_type_t om_type_coro_instance;

static inline bool om_obj_is_gen_instance(om_obj_t o) {
    if (!om_obj_is_obj(o)) {
        return false;
    }
    const om_obj_type_t *t = om_obj_get_type(o);
    return t == &om_type_gen_instance || t == &om_type_coro_instance;
}

// Resumes gen with exactly one of send_value and throw_value (the other
// null). Returns how the frame stopped, with the yielded value, the return
// value or the escaped exception in *ret_val; a finished generator gives
// OM_VM_RETURN_NORMAL with None. Raises (without touching the frame) when
// the generator is running (ValueError) or when a value other than None is
// sent to one not yet started (TypeError). A StopIteration escaping the body
// comes back as a RuntimeError.
om_vm_return_kind_t om_obj_gen_resume(om_obj_t gen, om_obj_t send_value, om_obj_t throw_value, om_obj_t *ret_val);

// The same step for any object `yield from` delegates to: generators
// resume directly, iterators advance, other objects are driven through
// their __next__, send, throw and close methods. Exceptions those methods
// raise propagate; a StopIteration from them is the delegate returning
// (the interpreter loop takes it so).
om_vm_return_kind_t om_resume(om_obj_t obj, om_obj_t send_value, om_obj_t throw_value, om_obj_t *ret_val);
