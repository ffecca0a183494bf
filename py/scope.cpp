// Scope records, the recording of declarations, closing over and slot
// numbering. Invariant: the compiler's scope list has every parent before its
// children, and a scope's records are complete (its pass 1 has run) before any
// child looks through them.
#include "py/scope.h"

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/misc.h"
#include "py/objexcept.h"

// Names go from mentions to slots in stages that all work on one growing record array per scope.
// Declarations append records, closing over then turns implicit globals into free variables and
// the enclosing locals into cells, and numbering finally derives local_num from the settled kinds.
// Record order carries meaning: it decides the slot order and makes a child's free slots agree
// with the values its parent loads for the closure. Rejected declarations are returned as message
// texts, while exceeded limits raise SyntaxError.
#define ID_INFO_ALLOC_INIT (4)
#define ID_INFO_ALLOC_STEP (6)

// The simple names of the scope kinds that have no NAME child.
static const uint16_t scope_kind_name[] = {
    OM_QSTR__lt_module_gt_, 0, OM_QSTR__lt_lambda_gt_, OM_QSTR__lt_listcomp_gt_,
    OM_QSTR__lt_dictcomp_gt_, OM_QSTR__lt_setcomp_gt_, OM_QSTR__lt_genexpr_gt_, 0,
};

// The NAME child of a funcdef or classdef node: the first child, an
// identifier leaf (qstr << 4) | 0x2 of a structured node laid out as
// {source_line, kind_num_nodes, nodes[]}.
static qstr parse_node_name_child(om_parse_node_t pn) {
    const om_parse_node_t *node = reinterpret_cast<const om_parse_node_t *>(pn);
    om_parse_node_t name = node[2];
    // The low four bits are the leaf tag and the rest is the qstr: qstr 5 is stored as 0x52, which
    // passes the check and shifts back to 5.
    OM_ASSERT((name & 0x0f) == 0x02);
    return (qstr)(name >> 4);
}

// Fields not assigned here, among them parent, id_info_len and the counts, have to start as zero
// from the allocation. The caller links parent, which the name lookups rely on.
scope_t *scope_new(scope_kind_t kind, om_parse_node_t pn, uint16_t emit_options) {
    scope_t *scope = static_cast<scope_t *>(m_malloc(sizeof(scope_t)));
    scope->kind = kind;
    scope->pn = pn;
    scope->emit_options = emit_options;
    // Functions and classes take their name from the parse node, so the two 0 entries of
    // scope_kind_name, at indexes 1 and 7, are not read.
    scope->simple_name = (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) ? parse_node_name_child(pn)
                                                                          : scope_kind_name[kind];
    scope->raw_code = om_emit_glue_new_raw_code();
    scope->id_info_alloc = ID_INFO_ALLOC_INIT;
    scope->id_info = static_cast<id_info_t *>(m_malloc(ID_INFO_ALLOC_INIT * sizeof(id_info_t)));
    return scope;
}

// Releases the records and the scope itself; raw_code is not freed here.
void scope_free(scope_t *scope) {
    m_free(scope->id_info);
    m_free(scope);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind) {
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len == scope->id_info_alloc) {
        // Capacity grows 4, 10, 16 and so on up to 65530. The test comes before the addition so
        // that the new capacity still fits the 16-bit field; a further identifier then raises.
        if (scope->id_info_alloc > UINT16_MAX - ID_INFO_ALLOC_STEP) {
            om_raise_msg(&om_type_SyntaxError, OM_ERROR_TEXT("too many identifiers in one scope"));
        }
        size_t alloc = scope->id_info_alloc + ID_INFO_ALLOC_STEP;
        scope->id_info = static_cast<id_info_t *>(m_realloc(scope->id_info, alloc * sizeof(id_info_t)));
        scope->id_info_alloc = (uint16_t)alloc;
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// ---- Closing over ----------------------------------------------------------------------------

// Marks qst as passed down through every scope from scope's parent out to the
// scope that binds it: scopes without a decided record get a FREE one, and
// the binding scope's LOCAL becomes a CELL.
static void close_over_in_parents(scope_t *scope, qstr qst) {
    // The loop stops before the module scope, whose names are reached as globals and need no cell.
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_UNDECIDED);
        // This covers both a record just appended and one that was mentioned but not decided.
        // Either way the scope only passes the cell along, so the walk goes on outwards.
        if (id->kind == ID_INFO_KIND_UNDECIDED) {
            id->kind = ID_INFO_KIND_FREE;
            continue;
        }
        // A LOCAL is the binding itself and becomes a cell. A CELL or FREE record stays as it is,
        // because an earlier capture has already prepared the scopes further out.
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
        }
        return;
    }
    OM_ASSERT(false);   // the caller found a binding scope below the module
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    // An absent or undecided record says nothing about the binding, so the search moves outwards.
    // For x bound in f, absent in g and used in h inside g, h's record becomes FREE, g gains a
    // FREE record and f's LOCAL becomes a CELL.
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *found = scope_find(s, id->qst);
        if (found == nullptr || found->kind == ID_INFO_KIND_UNDECIDED) {
            continue;
        }
        if (found->kind == ID_INFO_KIND_LOCAL || found->kind == ID_INFO_KIND_CELL || found->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            // Records are appended only to enclosing scopes, so id and the caller's loop over this
            // scope's array stay valid.
            close_over_in_parents(scope, id->qst);
        }
        return;
    }
}

// Parents have to be closed over before their children, because a child's search trusts the kinds
// it finds there.
void scope_close_over_all(scope_t *scope) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            scope_check_to_close_over(scope, &scope->id_info[i]);
        }
    }
}

// ---- Declarations ----------------------------------------------------------------------------

om_rom_error_text_t scope_add_param(scope_t *scope, scope_param_kind_t kind, qstr qst, bool *have_star) {
    // Nothing may follow **name, not even a bare *.
    if (scope->scope_flags & OM_SCOPE_FLAG_VARKEYWORDS) {
        return OM_ERROR_TEXT("invalid syntax");
    }
    uint8_t flags = ID_FLAG_IS_PARAM;
    if (kind == SCOPE_PARAM_STAR) {
        if (*have_star) {
            return OM_ERROR_TEXT("invalid syntax");
        }
        *have_star = true;
        if (qst == OM_QSTRnull) {
            return nullptr;   // a bare * only starts the keyword-only parameters
        }
        scope->scope_flags |= OM_SCOPE_FLAG_VARARGS;
        flags = ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM;
    } else if (kind == SCOPE_PARAM_DBL_STAR) {
        scope->scope_flags |= OM_SCOPE_FLAG_VARKEYWORDS;
        flags = ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM;
    }
    // The lookup comes before the append, since scope_find_or_add_id would silently return the
    // earlier parameter.
    if (scope_find(scope, qst) != nullptr) {
        return OM_ERROR_TEXT("argument name reused");
    }
    // Only plain names are counted; *args and **kwargs show up in scope_flags instead. For (a,
    // *args, b, **kw) this gives one positional and one keyword-only parameter.
    if (kind == SCOPE_PARAM_PLAIN) {
        if (*have_star) {
            scope->num_kwonly_args++;
        } else {
            scope->num_pos_args++;
        }
    }
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_LOCAL);
    id->flags = flags;
    return nullptr;
}

void scope_add_comp_param(scope_t *scope) {
    // When this is the scope's first record, the parameter gets the lowest slot after the free
    // variables.
    id_info_t *id = scope_find_or_add_id(scope, OM_QSTR_, ID_INFO_KIND_LOCAL);
    id->flags = ID_FLAG_IS_PARAM;
    scope->num_pos_args = 1;
}

om_rom_error_text_t scope_declare_global(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find(scope, qst);
    // A name already bound, used or captured here is refused, while repeating the global
    // declaration is accepted.
    if (id != nullptr && id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        return OM_ERROR_TEXT("identifier redefined as global");
    }
    id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_EXPLICIT);
    // An existing UNDECIDED record comes back with its kind unchanged, so the kind is set
    // explicitly.
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    id_info_t *module_id = scope_find_global(scope, qst);
    if (module_id != nullptr) {
        module_id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
    return nullptr;
}

om_rom_error_text_t scope_declare_nonlocal(scope_t *scope, qstr qst) {
    if (scope->kind == SCOPE_MODULE) {
        return OM_ERROR_TEXT("can't declare nonlocal in outer code");
    }
    id_info_t *id = scope_find(scope, qst);
    if (id != nullptr) {
        // Repeating a nonlocal declaration is accepted, because the first one left the record
        // FREE.
        return id->kind == ID_INFO_KIND_FREE ? nullptr : OM_ERROR_TEXT("identifier redefined as nonlocal");
    }
    // The record starts as GLOBAL_IMPLICIT so that the closing-over search can be used directly; a
    // kind still unchanged afterwards means that no enclosing function binds the name.
    id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    scope_check_to_close_over(scope, id);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        return OM_ERROR_TEXT("no binding for nonlocal found");
    }
    return nullptr;
}

// ---- Slot numbering ----------------------------------------------------------------------------

// Moves the *args record to just after the last plain parameter, keeping the
// keyword-only parameters in their written order.
static void move_star_param(scope_t *scope) {
    id_info_t *ids = scope->id_info;
    size_t last_plain = SIZE_MAX;
    // Scanning backwards meets the last plain parameter before the star, if any follows it. The
    // exact flag comparison leaves out **kwargs, which therefore stays last. Records a, *args, b,
    // c become a, b, c, *args; with no plain parameter after the star nothing moves.
    for (size_t i = scope->id_info_len; i-- > 0;) {
        if (ids[i].flags == ID_FLAG_IS_PARAM && last_plain == SIZE_MAX) {
            last_plain = i;
        }
        if (ids[i].flags & ID_FLAG_IS_STAR_PARAM) {
            if (last_plain != SIZE_MAX) {
                id_info_t star = ids[i];
                for (size_t j = i; j < last_plain; j++) {
                    ids[j] = ids[j + 1];
                }
                ids[last_plain] = star;
            }
            return;
        }
    }
}

static bool has_free_named(const scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        // Names are unique within a scope, so the first match decides. A child that binds the name
        // itself captures nothing.
        if (scope->id_info[i].qst == qst) {
            return scope->id_info[i].kind == ID_INFO_KIND_FREE;
        }
    }
    return false;
}

// With parent records a (CELL), b (LOCAL), c (FREE) and a child that has c and a free, fn sees a
// and then c, and the result is 2. These positions are the child's slots 0 and 1 from
// scope_compute_slots.
size_t scope_closed_over(const scope_t *parent, const scope_t *child, void (*fn)(void *ctx, const id_info_t *id),
                         void *ctx) {
    size_t n = 0;
    for (size_t i = 0; i < parent->id_info_len; i++) {
        const id_info_t *id = &parent->id_info[i];
        if ((id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE) && has_free_named(child, id->qst)) {
            if (fn != nullptr) {
                fn(ctx, id);
            }
            n++;
        }
    }
    return n;
}

static void numbering_error(om_rom_error_text_t msg) { om_raise_msg(&om_type_SyntaxError, msg); }

// Number parents before children: move_star_param may reorder a parent's records, and the child's
// free slots follow that order. Call it once per scope, since the free count is added to
// num_pos_args.
void scope_compute_slots(scope_t *scope) {
    if (scope->scope_flags & OM_SCOPE_FLAG_VARARGS) {
        move_star_param(scope);
    }
    size_t n = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == OM_QSTR___class__) {
            continue;   // a LOCAL __class__ needs no slot; as a cell it is numbered below
        }
        // Closing over has to be finished by now, because scope_close_over_all looks for
        // GLOBAL_IMPLICIT records only.
        if (scope_kind_is_func_like(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // The flag test keeps a captured parameter among the parameters, where its argument
        // arrives, although its kind is now CELL.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)n++;
        }
    }
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = (uint16_t)n++;
        }
    }
    size_t n_free = 0;
    if (scope->parent != nullptr) {
        // Walking the parent's records and not the child's gives the free slots the same order in
        // which scope_closed_over reports the values.
        for (size_t i = 0; i < scope->parent->id_info_len; i++) {
            const id_info_t *pid = &scope->parent->id_info[i];
            if (pid->kind != ID_INFO_KIND_CELL && pid->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            id_info_t *id = scope_find(scope, pid->qst);
            if (id != nullptr && id->kind == ID_INFO_KIND_FREE) {
                id->local_num = (uint16_t)n_free++;
            }
        }
    }
    if (n_free > SCOPE_CLOSED_OVER_MAX) {
        numbering_error(OM_ERROR_TEXT("too many variables closed over"));
    }
    // Checked before the shift below, so that the 16-bit slot numbers and counts cannot wrap.
    if (n + n_free > UINT16_MAX || scope->num_pos_args + n_free > UINT16_MAX) {
        numbering_error(OM_ERROR_TEXT("too many local variables"));
    }
    if (n_free > 0) {
        // Free variables take the lowest slots, so the others move up. With one free variable,
        // parameters a, b, *args and a cell c go from 0, 1, 2, 3 to 1, 2, 3, 4; num_pos_args rises
        // from 1 to 2 when b is keyword-only.
        for (size_t i = 0; i < scope->id_info_len; i++) {
            id_info_t *id = &scope->id_info[i];
            if (id->kind != ID_INFO_KIND_FREE && (id->kind == ID_INFO_KIND_LOCAL || id->kind == ID_INFO_KIND_CELL ||
                                                  (id->flags & ID_FLAG_IS_PARAM))) {
                if (scope->kind == SCOPE_CLASS && id->qst == OM_QSTR___class__ && id->kind == ID_INFO_KIND_LOCAL) {
                    continue;
                }
                id->local_num = (uint16_t)(id->local_num + n_free);
            }
        }
        scope->num_pos_args = (uint16_t)(scope->num_pos_args + n_free);
    }
    scope->num_locals = (uint16_t)(n + n_free);
    // Cell slots are tested only now because the shift can push one past the limit: slot 250 with
    // 6 free variables ends at 256 and is refused.
    for (size_t i = 0; i < scope->id_info_len; i++) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && id->local_num > SCOPE_CELL_SLOT_MAX) {
            numbering_error(OM_ERROR_TEXT("too many local variables before a captured one"));
        }
    }
}
