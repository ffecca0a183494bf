// Scopes and name resolution.
//
// Every module, class body, function, lambda and comprehension is a scope.
// During the compiler's scope pass each scope records the identifiers it
// mentions; then, scope by scope in creation order (parents before
// children), names are closed over, and finally every scope's local slots
// are numbered. The result decides for each identifier which instruction
// family the emitter uses: by-name (frame dictionary), global, fast local,
// or cell dereference.
//
// Slot order of a function-like scope after numbering:
//   free variables (0..n-1, passed by the closure as leading positionals),
//   positional parameters, keyword-only parameters, *args, **kwargs,
//   other locals and parameters in record order, then cells that are not
//   parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/runtime.h"

// A parse node is one word (the parser's py/parse.h has the same definition).
typedef uintptr_t om_parse_node_t;

struct om_raw_code_t;

typedef enum : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
} scope_kind_t;

// Function-like scopes run in a frame of their own with local slots; module
// and class bodies store names in a dictionary.
static inline bool scope_kind_is_func_like(scope_kind_t k) { return k >= SCOPE_LAMBDA; }
static inline bool scope_kind_is_comp(scope_kind_t k) { return k >= SCOPE_LIST_COMP && k <= SCOPE_GEN_EXPR; }

typedef enum : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,            // used but never bound here
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,   // bound in a module or class body
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,            // declared global, or unbound in a function
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,                       // local captured by an inner scope
    ID_INFO_KIND_FREE = 6,                       // captured from an enclosing scope
} id_info_kind_t;

#define ID_FLAG_IS_PARAM (0x01)
#define ID_FLAG_IS_STAR_PARAM (0x02)
#define ID_FLAG_IS_DBL_STAR_PARAM (0x04)

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;   // slot number once resolved
    qstr qst;
};

// The simple name is a full qstr: qstr numbers run past 16 bits.
struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next;
    om_parse_node_t pn;
    om_raw_code_t *raw_code;
    qstr simple_name;
    uint16_t scope_flags;      // OM_SCOPE_FLAG_* of py/bc.h
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};

// Limits that the bytecode format fixes: a cell's slot is one prelude byte,
// and a closure's value count is one instruction byte.
#define SCOPE_CELL_SLOT_MAX (255)
#define SCOPE_CLOSED_OVER_MAX (255)

// A zeroed scope with its simple name (the NAME child of a funcdef or
// classdef node, else the name of its kind), a reserved raw code and room
// for 4 identifiers.
scope_t *scope_new(scope_kind_t kind, om_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);

// Linear search; null when absent.
id_info_t *scope_find(scope_t *scope, qstr qst);
// Finds qst, or appends a record of the given kind with flags 0 and slot 0.
// Pointers into the scope's records are invalidated by an append.
// SyntaxError when the scope already holds 65535 identifiers.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind);
// scope_find on the outermost (module) scope.
id_info_t *scope_find_global(scope_t *scope, qstr qst);

// Captures id (a GLOBAL_IMPLICIT record of scope) from the nearest enclosing
// function-like scope that binds it, marking the scopes between as passing
// it on. Leaves it global when the nearest record is a global of any kind.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
// Runs scope_check_to_close_over for every GLOBAL_IMPLICIT record of scope
// (right after the scope's pass 1).
void scope_close_over_all(scope_t *scope);

// ---- Declarations of the scope pass -----------------------------------------------------
//
// Each returns null when accepted, or the SyntaxError message for the
// compiler to record with the offending node's line.

typedef enum : uint8_t {
    SCOPE_PARAM_PLAIN,      // a name: positional, or keyword-only after a *
    SCOPE_PARAM_STAR,       // *name, or a bare * when qst is OM_QSTRnull
    SCOPE_PARAM_DBL_STAR,   // **name
} scope_param_kind_t;

// One parameter of a function or lambda, left to right. have_star is the
// caller's "a * has been seen" flag, updated here.
om_rom_error_text_t scope_add_param(scope_t *scope, scope_param_kind_t kind, qstr qst, bool *have_star);
// The hidden parameter of a comprehension (empty name, one positional).
void scope_add_comp_param(scope_t *scope);
om_rom_error_text_t scope_declare_global(scope_t *scope, qstr qst);
om_rom_error_text_t scope_declare_nonlocal(scope_t *scope, qstr qst);

// ---- Slot numbering ------------------------------------------------------------------------

// Numbers the slots of scope (after every scope's pass 1 and closing over):
// moves *args after the keyword-only parameters, turns unbound names of
// function-like scopes into explicit globals, numbers locals, cells and free
// variables, and sets num_locals (and num_pos_args, which counts the free
// variables). Raises SyntaxError when a cell would sit at slot 256 or above,
// when more than 255 values would be closed over, or when the slots exceed
// 65535.
void scope_compute_slots(scope_t *scope);

// The number of values a closure over `child` loads in its parent: the
// parent's CELL and FREE records whose names are FREE in child. Calls
// fn(ctx, parent_record) for each, in the parent's record order, when fn is
// given (the compiler loads each one's cell by fast load).
size_t scope_closed_over(const scope_t *parent, const scope_t *child, void (*fn)(void *ctx, const id_info_t *id),
                         void *ctx);
