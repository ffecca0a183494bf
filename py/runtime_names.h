// Name binding of the running code and sequence unpacking: the operations
// behind the interpreter's name and unpack instructions.
//
// The current frame's name dictionaries are dict_locals and dict_globals of
// the thread state; a bytecode call switches dict_globals to its module's
// globals and restores it afterwards.
#pragma once

#include <cstddef>

#include "py/obj.h"

static inline om_obj_dict_t *om_globals_get(void);
static inline void om_globals_set(om_obj_dict_t *d);
static inline om_obj_dict_t *om_locals_get(void);
static inline void om_locals_set(om_obj_dict_t *d);

// The frame dict (when it differs from the globals), then om_load_global.
om_obj_t om_load_name(qstr qst);
// The globals, then the builtins (override dict first); NameError when absent.
om_obj_t om_load_global(qstr qst);
void om_store_name(qstr qst, om_obj_t obj);
void om_store_global(qstr qst, om_obj_t obj);
// KeyError when the name is not bound there.
void om_delete_name(qstr qst);
void om_delete_global(qstr qst);
// __build_class__ from the builtins override dict, else the builtins.
om_obj_t om_load_build_class(void);

// Unpacks exactly n items of seq into items, the first item last
// (items[n - 1] is seq[0]), which is the order the stack needs: the first
// target is stored first. ValueError when seq has more or fewer items.
void om_unpack_sequence(om_obj_t seq, size_t n, om_obj_t *items);
// a, *b, c: n_in = n_left | n_right << 8. Fills n_left + 1 + n_right words
// of items in the same reversed order; the starred target gets a new list.
void om_unpack_ex(om_obj_t seq, size_t n_in, om_obj_t *items);

#include "py/omstate.h"

static inline om_obj_dict_t *om_globals_get(void) { return OM_STATE_THREAD(dict_globals); }
static inline void om_globals_set(om_obj_dict_t *d) { OM_STATE_THREAD(dict_globals) = d; }
static inline om_obj_dict_t *om_locals_get(void) { return OM_STATE_THREAD(dict_locals); }
static inline void om_locals_set(om_obj_dict_t *d) { OM_STATE_THREAD(dict_locals) = d; }
