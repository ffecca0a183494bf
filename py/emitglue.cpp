// Allocation and filling of raw codes and module contexts.
#include "py/emitglue.h"

#include "py/bc.h"
#include "py/misc.h"
#include "py/runtime.h"

// The module type belongs to the import layer; until it is linked a
// context's module header reads as null.
OM_WEAK_TYPE_REF(om_type_module_for_context_, om_type_module);

// Sets only the kind; the zero marker and null pointers rely on m_malloc handing back zeroed
// memory.
om_raw_code_t *om_emit_glue_new_raw_code(void) {
    om_raw_code_t *rc = static_cast<om_raw_code_t *>(m_malloc(sizeof(om_raw_code_t)));
    rc->kind = OM_CODE_RESERVED;
    return rc;
}

// Fills rc in place, so pointers taken while it was reserved stay valid. Both arrays are kept by
// pointer, not copied, and must outlive rc.
void om_emit_glue_assign_bytecode(om_raw_code_t *rc, const uint8_t *fun_data, size_t fun_data_len,
                                  om_raw_code_t **children, size_t n_children, uint16_t scope_flags) {
    rc->kind = OM_CODE_BYTECODE;
    rc->is_generator = (scope_flags & OM_SCOPE_FLAG_GENERATOR) != 0;
    // The comparison matters: the async flag 0x10 stored directly in a one-bit field would be cut
    // to 0.
    rc->is_async = (scope_flags & OM_SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = fun_data;
    rc->fun_data_len = (uint32_t)fun_data_len;
    rc->children = children;
    rc->n_children = (uint32_t)n_children;
}

om_module_context_t *om_module_context_new(om_obj_dict_t *globals) {
    om_module_context_t *context = static_cast<om_module_context_t *>(m_malloc(sizeof(om_module_context_t)));
    context->module.base.type = &om_type_module_for_context_;
    context->module.globals = globals;
    return context;
}

void om_module_context_alloc_tables(om_module_context_t *context, size_t n_qstr, size_t n_obj) {
    // Rounds up so obj_table starts on a 4-byte boundary: 3 qstrs take 6 bytes, and (6 + 3) & ~3
    // gives 8.
    size_t qstr_bytes = (n_qstr * sizeof(uint16_t) + 3) & ~(size_t)3;
    // Dividing instead of multiplying keeps the check itself from wrapping around.
    if (n_obj > (SIZE_MAX - qstr_bytes) / sizeof(om_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    uint8_t *block = static_cast<uint8_t *>(m_malloc(qstr_bytes + n_obj * sizeof(om_obj_t)));
    context->constants.qstr_table = reinterpret_cast<uint16_t *>(block);
    // Points inside the block, whose start only qstr_table holds.
    context->constants.obj_table = reinterpret_cast<om_obj_t *>(block + qstr_bytes);
    context->constants.n_qstr = (uint32_t)n_qstr;
    context->constants.n_obj = (uint32_t)n_obj;
}
