// The polymorphic iterator that owns an outside resource: like
// om_type_polymorph_iter it runs the iternext function stored in the object,
// and its __del__ entry runs the stored finaliser when the collector frees
// it. It must be allocated with om_obj_malloc_with_finaliser.
#include "py/objiter.h"

#include "py/objfun.h"

static om_obj_t polymorph_with_finaliser_iternext(om_obj_t self) {
    return om_obj_to_ptr<om_obj_polymorph_with_finaliser_iter_t>(self)->iternext(self);
}

static om_obj_t polymorph_with_finaliser_del(om_obj_t self) {
    return om_obj_to_ptr<om_obj_polymorph_with_finaliser_iter_t>(self)->finaliser(self);
}
static OM_DEFINE_CONST_FUN_OBJ_1(polymorph_with_finaliser_del_obj, polymorph_with_finaliser_del);

static const om_rom_map_elem_t polymorph_with_finaliser_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR___del__), OM_ROM_PTR(&polymorph_with_finaliser_del_obj)},
};
static OM_DEFINE_CONST_DICT(polymorph_with_finaliser_locals_dict, polymorph_with_finaliser_locals_dict_table);

OM_DEFINE_CONST_OBJ_TYPE(om_type_polymorph_iter_with_finaliser, OM_QSTR_iterator, OM_TYPE_FLAG_ITER_IS_ITERNEXT,
                         OM_SLOT_ITERNEXT(polymorph_with_finaliser_iternext),
                         OM_SLOT(locals_dict, &polymorph_with_finaliser_locals_dict));
