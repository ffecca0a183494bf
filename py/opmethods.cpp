// The __getitem__, __setitem__, __delitem__ and __contains__ methods that
// native types list in their method tables: each forwards to the receiver's
// own slot, so a type gets the Python-level spelling of its operators for
// free.
#include "py/map.h"
#include "py/objfun.h"
#include "py/runtime.h"

static om_obj_t op_getitem(om_obj_t self, om_obj_t key) { return om_obj_subscr(self, key, OM_OBJ_SENTINEL); }
OM_DEFINE_CONST_FUN_OBJ_2(om_op_getitem_obj, op_getitem);

static om_obj_t op_setitem(om_obj_t self, om_obj_t key, om_obj_t value) {
    om_obj_subscr(self, key, value);
    return om_const_none;
}
OM_DEFINE_CONST_FUN_OBJ_3(om_op_setitem_obj, op_setitem);

static om_obj_t op_delitem(om_obj_t self, om_obj_t key) {
    om_obj_subscr(self, key, OM_OBJ_NULL);
    return om_const_none;
}
OM_DEFINE_CONST_FUN_OBJ_2(om_op_delitem_obj, op_delitem);

// The type's own answer; a type that declines gets the runtime's generic
// membership test (iteration) or its TypeError.
static om_obj_t op_contains(om_obj_t self, om_obj_t item) {
    const om_obj_type_t *type = om_obj_get_type(self);
    if (OM_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        om_obj_t r = OM_OBJ_TYPE_GET_SLOT(type, binary_op)(OM_BINARY_OP_CONTAINS, self, item);
        if (r != OM_OBJ_NULL) {
            return r;
        }
    }
    return om_binary_op(OM_BINARY_OP_CONTAINS, self, item);
}
OM_DEFINE_CONST_FUN_OBJ_2(om_op_contains_obj, op_contains);
