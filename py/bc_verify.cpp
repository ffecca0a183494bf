// Verification of foreign bytecode. See py/bc_verify.h.
#include "py/bc_verify.h"

#include "py/bc.h"
#include "py/misc.h"

#include <cstring>

// A cursor that never passes end; `bad` records an attempt to.
struct vreader_t {
    const uint8_t *p;
    const uint8_t *end;
    // Sticky: the read helpers set it and never clear it, so a caller may do several reads and
    // test it once afterwards.
    bool bad;
};

// At the end it returns 0 without advancing. Since 0 has bit 7 clear, it also ends the loop in
// rd_uint.
static uint8_t rd_byte(vreader_t *r) {
    if (r->p >= r->end) {
        r->bad = true;
        return 0;
    }
    return *r->p++;
}

// Reads big-endian groups of 7 bits, with bit 7 set on each byte but the last: 0x81 0x00 gives (1
// << 7) | 0 = 128. A truncated number still returns a value, so the result means nothing until
// `bad` has been tested.
static om_uint_t rd_uint(vreader_t *r) {
    om_uint_t v = 0;
    for (int i = 0; i < OM_ENCODE_UINT_MAX_BYTES; i++) {
        uint8_t b = rd_byte(r);
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            return v;
        }
    }
    r->bad = true;
    return 0;
}

// True when a run of continuation bytes ends (bit 7 clear) within max bytes.
static bool run_ends(const uint8_t *p, const uint8_t *end, size_t max) {
    for (size_t i = 0; i < max && p + i < end; i++) {
        if (!(p[i] & 0x80)) {
            return true;
        }
    }
    return false;
}

// Opcodes whose unsigned argument is a slot number; walk leaves the value of other unsigned
// arguments unchecked.
static bool is_slot_op(uint8_t op) {
    return op == OM_BC_LOAD_FAST_N || op == OM_BC_STORE_FAST_N || op == OM_BC_DELETE_FAST ||
           op == OM_BC_LOAD_DEREF || op == OM_BC_STORE_DEREF || op == OM_BC_DELETE_DEREF;
}

// Raises *n_slots to one above the local slot an instruction names.
static void note_slot(om_uint_t *n_slots, uint8_t op, const om_bc_opcode_info_t *info, om_uint_t uarg) {
    om_uint_t slot = 0;
    bool is_slot = false;
    if (op >= OM_BC_LOAD_FAST_MULTI && op < OM_BC_LOAD_FAST_MULTI + OM_BC_FAST_MULTI_NUM) {
        slot = (om_uint_t)(op - OM_BC_LOAD_FAST_MULTI);
        is_slot = true;
    } else if (op >= OM_BC_STORE_FAST_MULTI && op < OM_BC_STORE_FAST_MULTI + OM_BC_FAST_MULTI_NUM) {
        slot = (om_uint_t)(op - OM_BC_STORE_FAST_MULTI);
        is_slot = true;
    } else if (info->arg == OM_BC_ARG_UINT && is_slot_op(op)) {
        slot = uarg;
        is_slot = true;
    }
    if (is_slot && slot + 1 > *n_slots) {
        *n_slots = slot + 1;
    }
}

// ---- What the stack holds along the control flow -----------------------------------------
//
// A walk over the control flow keeps, at each reachable instruction, what
// kind of word each value-stack entry is and which handlers are set up (the
// depth it saved and where its code starts, for each). Every path to an
// instruction must bring the same layout; kinds that agree in being objects
// are joined (None, a handler's marker, any object, an object or null) and
// the instruction is walked again with the joined state. Words that are not
// objects (null, a four-word stack iterator, an unwinding jump's
// destination) go only where the interpreter expects them.
//
// A finally or with handler starts at its SETUP's saved depth with a marker
// above it: None after a normal end of its block, an exception, a return
// in progress (the value, then -1) or an unwinding jump (the destination,
// then the count of handlers still to leave). The marker decides where its
// END_FINALLY goes, so each entry kind is walked in a context of its own:
// the normal walk (with None and the exception joined), a context per
// finally a return enters and one per finally an unwinding jump enters,
// where END_FINALLY resumes the return or the jump as the interpreter does.
// Which finally a return or a jump enters follows the interpreter's rule:
// one whose code starts after the current instruction is not running yet.

enum vkind_t : uint8_t {
    VK_NONE,       // None
    VK_MARK,       // None or an exception: a handler's entry marker
    VK_OBJ,        // an object
    VK_NULLABLE,   // an object or null
    VK_NULL,       // null
    VK_RET,        // -1 above a return's value
    VK_JUMP,       // the count an unwinding jump still leaves (aux: the count and its bit 7)
    VK_DEST,       // an unwinding jump's destination (aux: its code offset)
    VK_ITER,       // words of a stack iterator (aux: how many are left of its four)
    VK_SMALL,      // a small int
    VK_INT_TYPE,   // the type int: the class of a small int
    VK_OTHER_TYPE, // the class of None or of an exception: not int
    VK_TRUE,       // True: two types known to be the same
    VK_FALSE,      // False: two types known to differ
};

static bool vk_is_obj(uint8_t k) { return k <= VK_OBJ || k == VK_RET || k == VK_JUMP || k >= VK_SMALL; }
static bool vk_is_value(uint8_t k) { return vk_is_obj(k) || k == VK_NULLABLE || k == VK_NULL; }

// The kind two paths agree on, or VK_CLASH when they cannot be joined.
#define VK_CLASH (VK_FALSE + 1)
static uint8_t vk_join(uint8_t a, uint32_t aux_a, uint8_t b, uint32_t aux_b) {
    if (a == b && aux_a == aux_b) {
        return a;
    }
    if (!vk_is_value(a) || !vk_is_value(b)) {
        return VK_CLASH;
    }
    if (!vk_is_obj(a) || !vk_is_obj(b)) {
        return VK_NULLABLE;
    }
    if (a <= VK_OBJ && b <= VK_OBJ) {
        return a > b ? a : b;
    }
    return VK_OBJ;
}

// A stack is a cell: its top entry and the stack below (cell 0: empty).
// Handler stacks likewise (node 0: none). Both are interned, so equal
// contents have equal numbers.
struct vcell_t {
    uint32_t below;
    uint32_t aux;
    uint32_t words;   // the stack's depth in words, this entry included
    uint8_t kind;
};

struct vnode_t {
    uint32_t outer;
    uint32_t saved;     // the stack the handler cuts back to
    uint32_t handler;   // code offset of its code
    uint16_t depth;     // handlers set up, this one included
    uint8_t op;         // the SETUP instruction
};

// An entry point walked with a state of its own.
struct vctx_t {
    uint32_t start;
    uint32_t stack;
    uint32_t node;
};

struct vstate_t {
    uint32_t key;   // context × code length + offset, plus one; 0: free
    uint32_t stack;
    uint32_t node;
};

#define VW_MAX_CONTEXTS (4096)
#define VW_MAX_NESTING (255)

struct vwalk_t {
    const om_module_constants_t *constants;
    size_t code_len;
    int32_t limit;   // the state words left above the highest slot in use
    uint32_t n_exc;
    uint32_t budget;   // instructions still to walk before giving up
    vcell_t *cells;
    uint32_t n_cells, cap_cells;
    uint32_t *cell_index;   // open addressing over cell numbers; 0: free
    uint32_t index_cap;
    vnode_t *nodes;
    uint32_t n_nodes, cap_nodes;
    vctx_t *ctxs;
    uint32_t n_ctxs, cap_ctxs;
    vstate_t *states;
    uint32_t n_states, states_cap;
    uint32_t *work;   // state keys whose instruction is still to walk
    uint32_t n_work, cap_work;
    uint32_t cur_ctx;
    size_t at;   // the instruction being walked
};

static void *vw_grow(void *p, uint32_t *cap, size_t elem, uint32_t need) {
    if (need <= *cap) {
        return p;
    }
    uint32_t n = *cap ? *cap : 16;
    while (n < need) {
        n *= 2;
    }
    // Not scanned: the tables hold numbers, never pointers.
    p = p == nullptr ? m_malloc_without_collect((size_t)n * elem) : m_realloc(p, (size_t)n * elem);
    *cap = n;
    return p;
}

static uint32_t vw_hash(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca77u ^ c * 0xc2b2ae3du;
    return h ^ (h >> 15);
}

static void vw_index_put(vwalk_t *w, uint32_t id) {
    const vcell_t *c = &w->cells[id];
    uint32_t mask = w->index_cap - 1;
    uint32_t i = vw_hash(c->below, c->aux, c->kind) & mask;
    while (w->cell_index[i] != 0) {
        i = (i + 1) & mask;
    }
    w->cell_index[i] = id;
}

// The stack s with an entry of kind k (aux a) on top.
static uint32_t vw_push(vwalk_t *w, uint32_t s, uint8_t k, uint32_t a) {
    if (w->index_cap != 0) {
        uint32_t mask = w->index_cap - 1;
        for (uint32_t i = vw_hash(s, a, k) & mask; w->cell_index[i] != 0; i = (i + 1) & mask) {
            const vcell_t *c = &w->cells[w->cell_index[i]];
            if (c->below == s && c->aux == a && c->kind == k) {
                return w->cell_index[i];
            }
        }
    }
    uint32_t id = w->n_cells;
    w->cells = static_cast<vcell_t *>(vw_grow(w->cells, &w->cap_cells, sizeof(vcell_t), id + 1));
    w->cells[id] = {s, a, w->cells[s].words + (k == VK_ITER ? a : 1), k};
    w->n_cells++;
    if (2 * w->n_cells > w->index_cap) {
        m_free(w->cell_index);
        w->index_cap = w->index_cap ? 2 * w->index_cap : 64;
        while (2 * w->n_cells > w->index_cap) {
            w->index_cap *= 2;
        }
        w->cell_index = static_cast<uint32_t *>(m_malloc_without_collect(w->index_cap * sizeof(uint32_t)));
        memset(w->cell_index, 0, w->index_cap * sizeof(uint32_t));
        for (uint32_t i = 1; i < w->n_cells; i++) {
            vw_index_put(w, i);
        }
    } else {
        vw_index_put(w, id);
    }
    return id;
}

static uint32_t vw_node(vwalk_t *w, uint32_t outer, uint32_t saved, uint32_t handler, uint8_t op) {
    for (uint32_t i = 1; i < w->n_nodes; i++) {
        const vnode_t *n = &w->nodes[i];
        if (n->outer == outer && n->saved == saved && n->handler == handler && n->op == op) {
            return i;
        }
    }
    uint32_t id = w->n_nodes;
    w->nodes = static_cast<vnode_t *>(vw_grow(w->nodes, &w->cap_nodes, sizeof(vnode_t), id + 1));
    w->nodes[id] = {outer, saved, handler, (uint16_t)(w->nodes[outer].depth + 1), op};
    w->n_nodes++;
    return id;
}

// The join of two stacks of one layout, or null (with the reason) when they
// have none.
static om_rom_error_text_t vw_join_stacks(vwalk_t *w, uint32_t a, uint32_t b, uint32_t *out) {
    if (a == b) {
        *out = a;
        return nullptr;
    }
    // Collect both down to their common part, then rebuild on it.
    uint32_t n = 0;
    uint32_t x = a, y = b;
    while (x != y) {
        if (x == 0 || y == 0 || w->cells[x].words != w->cells[y].words) {
            return OM_ERROR_TEXT("stack depths differ where paths join");
        }
        x = w->cells[x].below;
        y = w->cells[y].below;
        n++;
    }
    uint32_t *ka = static_cast<uint32_t *>(m_malloc_without_collect(n * 2 * sizeof(uint32_t)));
    x = a;
    y = b;
    om_rom_error_text_t err = nullptr;
    for (uint32_t i = 0; i < n; i++) {
        const vcell_t *cx = &w->cells[x];
        const vcell_t *cy = &w->cells[y];
        uint8_t k = vk_join(cx->kind, cx->aux, cy->kind, cy->aux);
        if (k == VK_CLASH) {
            err = OM_ERROR_TEXT("stack values differ where paths join");
            break;
        }
        ka[2 * i] = k;
        ka[2 * i + 1] = k == cx->kind ? cx->aux : 0;
        x = cx->below;
        y = cy->below;
    }
    if (err == nullptr) {
        uint32_t s = x;
        for (uint32_t i = n; i-- > 0;) {
            s = vw_push(w, s, (uint8_t)ka[2 * i], ka[2 * i + 1]);
        }
        *out = s;
    }
    m_free(ka);
    return err;
}

static om_rom_error_text_t vw_join_nodes(vwalk_t *w, uint32_t a, uint32_t b, uint32_t *out) {
    if (a == b) {
        *out = a;
        return nullptr;
    }
    uint32_t *chain_a = static_cast<uint32_t *>(m_malloc_without_collect(2 * (VW_MAX_NESTING + 1) * sizeof(uint32_t)));
    uint32_t *chain_b = chain_a + VW_MAX_NESTING + 1;
    uint32_t n = 0;
    for (uint32_t x = a, y = b; x != y; x = w->nodes[x].outer, y = w->nodes[y].outer) {
        const vnode_t *nx = &w->nodes[x];
        const vnode_t *ny = &w->nodes[y];
        if (x == 0 || y == 0 || nx->depth != ny->depth || nx->handler != ny->handler || nx->op != ny->op) {
            m_free(chain_a);
            return OM_ERROR_TEXT("handlers differ where paths join");
        }
        chain_a[n] = x;
        chain_b[n] = y;
        n++;
    }
    uint32_t outer = w->nodes[chain_a[n - 1]].outer;
    for (uint32_t i = n; i-- > 0;) {
        uint32_t saved;
        om_rom_error_text_t err = vw_join_stacks(w, w->nodes[chain_a[i]].saved, w->nodes[chain_b[i]].saved, &saved);
        if (err != nullptr) {
            m_free(chain_a);
            return err;
        }
        outer = vw_node(w, outer, saved, w->nodes[chain_a[i]].handler, w->nodes[chain_a[i]].op);
    }
    m_free(chain_a);
    *out = outer;
    return nullptr;
}

static vstate_t *vw_state(vwalk_t *w, uint32_t key, bool add) {
    if (add && 2 * (w->n_states + 1) > w->states_cap) {
        vstate_t *old = w->states;
        uint32_t old_cap = w->states_cap;
        w->states_cap = old_cap ? 2 * old_cap : 64;
        w->states = static_cast<vstate_t *>(m_malloc_without_collect(w->states_cap * sizeof(vstate_t)));
        memset(w->states, 0, w->states_cap * sizeof(vstate_t));
        for (uint32_t i = 0; i < old_cap; i++) {
            if (old[i].key != 0) {
                *vw_state(w, old[i].key, false) = old[i];
            }
        }
        m_free(old);
    }
    if (w->states_cap == 0) {
        return nullptr;
    }
    uint32_t mask = w->states_cap - 1;
    uint32_t i = vw_hash(key, 0, 0) & mask;
    while (w->states[i].key != 0 && w->states[i].key != key) {
        i = (i + 1) & mask;
    }
    if (w->states[i].key == 0 && !add) {
        return w->states + i;   // the free slot where it would go
    }
    return w->states + i;
}

// Brings the state (s, n) to instruction t of the current context.
static om_rom_error_text_t vw_record(vwalk_t *w, om_int_t target, uint32_t s, uint32_t n) {
    size_t t = (size_t)target;
    if (target < 0 || t >= w->code_len) {
        return OM_ERROR_TEXT("code runs off its end");
    }
    if ((int32_t)w->cells[s].words > w->limit) {
        return OM_ERROR_TEXT("value stack overflow");
    }
    uint32_t key = (uint32_t)(w->cur_ctx * w->code_len + t + 1);
    vstate_t *st = vw_state(w, key, true);
    if (st->key == 0) {
        *st = {key, s, n};
        w->n_states++;
    } else {
        uint32_t js, jn;
        om_rom_error_text_t err = vw_join_stacks(w, st->stack, s, &js);
        if (err == nullptr) {
            err = vw_join_nodes(w, st->node, n, &jn);
        }
        if (err != nullptr) {
            return err;
        }
        st = vw_state(w, key, false);
        if (js == st->stack && jn == st->node) {
            return nullptr;
        }
        st->stack = js;
        st->node = jn;
    }
    w->work = static_cast<uint32_t *>(vw_grow(w->work, &w->cap_work, sizeof(uint32_t), w->n_work + 1));
    w->work[w->n_work++] = key;
    return nullptr;
}

// Walks the code from `start` with the state (s, n) in a context of its own.
static om_rom_error_text_t vw_enter(vwalk_t *w, uint32_t start, uint32_t s, uint32_t n) {
    uint32_t c = 0;
    while (c < w->n_ctxs && !(w->ctxs[c].start == start && w->ctxs[c].stack == s && w->ctxs[c].node == n)) {
        c++;
    }
    if (c < w->n_ctxs) {
        return nullptr;
    }
    if (c == VW_MAX_CONTEXTS || (uint64_t)(c + 1) * w->code_len >= UINT32_MAX) {
        return OM_ERROR_TEXT("function too complex to verify");
    }
    w->ctxs = static_cast<vctx_t *>(vw_grow(w->ctxs, &w->cap_ctxs, sizeof(vctx_t), c + 1));
    w->ctxs[c] = {start, s, n};
    w->n_ctxs++;
    uint32_t saved_ctx = w->cur_ctx;
    w->cur_ctx = c;
    om_rom_error_text_t err = vw_record(w, (om_int_t)start, s, n);
    w->cur_ctx = saved_ctx;
    return err;
}

// A return in progress from handler stack n at the current instruction,
// its value on top of s: the first finally not yet running gets the value
// above its saved stack; with none, the function returns.
static om_rom_error_text_t vw_return(vwalk_t *w, uint32_t s, uint32_t n) {
    if (s == 0) {
        return OM_ERROR_TEXT("value stack underflow");
    }
    if (!vk_is_obj(w->cells[s].kind)) {
        return OM_ERROR_TEXT("value of the wrong kind");
    }
    for (; n != 0; n = w->nodes[n].outer) {
        const vnode_t *h = &w->nodes[n];
        if (h->op != OM_BC_SETUP_EXCEPT && h->handler > w->at) {
            uint32_t entry = vw_push(w, vw_push(w, h->saved, VK_OBJ, 0), VK_RET, 0);
            return vw_enter(w, h->handler, entry, n);
        }
    }
    return nullptr;
}

// Removes a stack iterator from the top of s: the four words GET_ITER_STACK
// made, or the null, iterator, null, null a generator expression pushes.
static om_rom_error_text_t vw_pop_iter(vwalk_t *w, uint32_t *s) {
    const vcell_t *c = &w->cells[*s];
    if (*s != 0 && c->kind == VK_ITER && c->aux == OM_BC_ITER_SLOTS) {
        *s = c->below;
        return nullptr;
    }
    static const uint8_t separate[OM_BC_ITER_SLOTS] = {VK_NULL, VK_NULL, VK_OBJ, VK_NULL};   // top first
    uint32_t x = *s;
    for (int i = 0; i < OM_BC_ITER_SLOTS; i++) {
        if (x == 0) {
            return OM_ERROR_TEXT("no stack iterator");
        }
        uint8_t k = w->cells[x].kind;
        if (separate[i] == VK_NULL ? k != VK_NULL : !vk_is_obj(k)) {
            return OM_ERROR_TEXT("no stack iterator");
        }
        x = w->cells[x].below;
    }
    *s = x;
    return nullptr;
}

// An unwinding jump from handler stack n at the current instruction, its
// destination on top of s, `count` handlers (bit 7: and a stack iterator)
// still to leave.
static om_rom_error_text_t vw_unwind(vwalk_t *w, uint32_t s, uint32_t n, uint32_t count) {
    if (s == 0 || w->cells[s].kind != VK_DEST) {
        return OM_ERROR_TEXT("unwinding without a destination");
    }
    uint32_t dest = w->cells[s].aux;
    while ((count & 0x7f) > 0) {
        count--;
        if (n == 0) {
            return OM_ERROR_TEXT("handler stack underflow");
        }
        const vnode_t *h = &w->nodes[n];
        if (h->op != OM_BC_SETUP_EXCEPT) {
            if (h->handler > w->at) {
                return vw_enter(w, h->handler, vw_push(w, s, VK_JUMP, count), n);
            }
            // Already running: its words under the destination go.
            s = vw_push(w, h->saved, VK_DEST, dest);
        }
        n = h->outer;
    }
    s = w->cells[s].below;
    if (count & 0x80) {
        om_rom_error_text_t err = vw_pop_iter(w, &s);
        if (err != nullptr) {
            return err;
        }
    }
    // The jump lands where the code after it is walked: in the first context.
    uint32_t ctx = w->cur_ctx;
    w->cur_ctx = 0;
    om_rom_error_text_t err = vw_record(w, (om_int_t)dest, s, n);
    w->cur_ctx = ctx;
    return err;
}

// Takes `count` values off s, each an object (or also null where
// `nullable` has its bit: bit i for the i-th value from the bottom).
static om_rom_error_text_t vw_take(vwalk_t *w, uint32_t *s, uint32_t count, uint64_t nullable) {
    uint32_t x = *s;
    for (uint32_t i = 0; i < count; i++) {
        if (x == 0) {
            return OM_ERROR_TEXT("value stack underflow");
        }
        uint32_t from_bottom = count - 1 - i;
        uint8_t k = w->cells[x].kind;
        bool ok = from_bottom < 64 && (nullable >> from_bottom) & 1 ? vk_is_value(k) : vk_is_obj(k);
        if (!ok) {
            return OM_ERROR_TEXT("value of the wrong kind");
        }
        x = w->cells[x].below;
    }
    *s = x;
    return nullptr;
}

// The call's words below the result: positional values, then key-value
// pairs whose keys may be null (a ** mapping follows) in the starred form.
static uint64_t call_key_bits(uint32_t first, om_uint_t u, bool starred) {
    uint64_t bits = 0;
    if (starred) {
        uint32_t n_pos = (uint32_t)(u & 0xff), n_kw = (uint32_t)((u >> 8) & 0xff);
        for (uint32_t i = 0; i < n_kw && first + n_pos + 2 * i < 64; i++) {
            bits |= (uint64_t)1 << (first + n_pos + 2 * i);
        }
    }
    return bits;
}

// The net effect of an instruction and how many values it needs below it.
static void stack_effect(uint8_t op, const om_bc_opcode_info_t *info, om_uint_t u, uint8_t extra, int32_t *eff,
                         int32_t *needs) {
    int32_t n_kw = (int32_t)((u >> 8) & 0xff);
    int32_t n_args = (int32_t)(u & 0xff) + 2 * n_kw;
    int32_t e = info->stack;
    int32_t need = -1;   // -1: derive from the effect
    switch (op) {
        case OM_BC_MAKE_CLOSURE: e = 1 - extra; need = extra; break;
        case OM_BC_MAKE_CLOSURE_DEFARGS: e = -1 - extra; need = 2 + extra; break;
        case OM_BC_BUILD_TUPLE:
        case OM_BC_BUILD_LIST:
        case OM_BC_BUILD_SET:
        case OM_BC_BUILD_SLICE:
            e = u > 0xffff ? INT16_MIN : 1 - (int32_t)u;
            need = u > 0xffff ? INT16_MAX : (int32_t)u;
            break;
        case OM_BC_STORE_COMP:
            e = (u & 3) == OM_BC_STORE_COMP_DICT ? -2 : -1;
            need = u > 0x3ffff ? INT16_MAX : (int32_t)(u >> 2) + 1;
            break;
        case OM_BC_UNPACK_SEQUENCE:
            e = u > 0xffff ? INT16_MAX : (int32_t)u - 1;
            need = 1;
            break;
        case OM_BC_UNPACK_EX:
            e = u > 0xffff ? INT16_MAX : (int32_t)(u & 0xff) + (int32_t)(u >> 8);
            need = 1;
            break;
        case OM_BC_CALL_FUNCTION: e = -n_args; need = n_args + 1; break;
        case OM_BC_CALL_FUNCTION_VAR_KW: e = -n_args - 1; need = n_args + 2; break;
        case OM_BC_CALL_METHOD: e = -n_args - 1; need = n_args + 2; break;
        case OM_BC_CALL_METHOD_VAR_KW: e = -n_args - 2; need = n_args + 3; break;
        case OM_BC_LOAD_METHOD:
        case OM_BC_DUP_TOP:
        case OM_BC_IMPORT_FROM:
        case OM_BC_GET_ITER_STACK:
        case OM_BC_SETUP_WITH:
        case OM_BC_YIELD_VALUE:
        case OM_BC_GET_ITER:
        case OM_BC_LOAD_ATTR:
            need = 1;
            break;
        case OM_BC_DUP_TOP_TWO:
        case OM_BC_ROT_TWO:
        case OM_BC_MAKE_FUNCTION_DEFARGS:
        case OM_BC_IMPORT_NAME:
        case OM_BC_LOAD_SUBSCR:
        case OM_BC_YIELD_FROM:
            need = 2;
            break;
        case OM_BC_ROT_THREE:
        case OM_BC_LOAD_SUPER_METHOD:
        case OM_BC_STORE_MAP:
        case OM_BC_STORE_SUBSCR:
            need = 3;
            break;
        case OM_BC_FOR_ITER: need = OM_BC_ITER_SLOTS; break;
        case OM_BC_WITH_CLEANUP: need = 3; break;
        case OM_BC_DELETE_NAME:
        case OM_BC_DELETE_GLOBAL:
        case OM_BC_DELETE_FAST:
        case OM_BC_DELETE_DEREF:
        case OM_BC_JUMP:
        case OM_BC_SETUP_EXCEPT:
        case OM_BC_SETUP_FINALLY:
        case OM_BC_POP_EXCEPT_JUMP:
        case OM_BC_RAISE_LAST:
        case OM_BC_UNWIND_JUMP:
            need = 0;
            break;
        default: break;
    }
    if (op >= OM_BC_UNARY_OP_MULTI && op < OM_BC_UNARY_OP_MULTI + 4) {
        need = 1;
    }
    if (op >= OM_BC_BINARY_OP_MULTI && op < OM_BC_BINARY_OP_MULTI + 35) {
        need = 2;
    }
    if (need < 0) {
        need = e < 0 ? -e : 0;
    }
    *eff = e;
    *needs = need;
}

// Walks one instruction from state (s, n) and brings its successors their
// states.
static om_rom_error_text_t vw_step(vwalk_t *w, uint32_t s, uint32_t n, uint8_t op, const om_bc_opcode_info_t *info,
                                   om_uint_t u, uint8_t extra, om_int_t target, om_int_t next) {
    int32_t eff, needs;
    stack_effect(op, info, u, extra, &eff, &needs);
    if ((int32_t)w->cells[s].words < needs) {
        return OM_ERROR_TEXT("value stack underflow");
    }
    if ((int64_t)w->cells[s].words + eff > w->limit) {
        return OM_ERROR_TEXT("value stack overflow");
    }
    om_rom_error_text_t err = nullptr;
    const vcell_t top = w->cells[s];   // a copy: pushes may move the cells
    switch (op) {
        case OM_BC_LOAD_CONST_NONE: return vw_record(w, next, vw_push(w, s, VK_NONE, 0), n);
        case OM_BC_LOAD_NULL: return vw_record(w, next, vw_push(w, s, VK_NULL, 0), n);
        case OM_BC_LOAD_METHOD:
        case OM_BC_LOAD_SUPER_METHOD:
            if ((err = vw_take(w, &s, (uint32_t)needs, 0)) != nullptr) {
                return err;
            }
            return vw_record(w, next, vw_push(w, vw_push(w, s, VK_OBJ, 0), VK_NULLABLE, 0), n);
        case OM_BC_STORE_FAST_N:
        case OM_BC_STORE_DEREF:
        case OM_BC_STORE_ATTR:
        case OM_BC_STORE_SUBSCR:
        case OM_BC_MAKE_FUNCTION_DEFARGS:
        case OM_BC_MAKE_CLOSURE_DEFARGS:
        case OM_BC_CALL_FUNCTION_VAR_KW:
        case OM_BC_CALL_FUNCTION:
        case OM_BC_CALL_METHOD:
        case OM_BC_CALL_METHOD_VAR_KW: {
            // Values that may be null: what a local or cell store takes (an
            // unbound local), the value of a store that deletes, the
            // defaults, the self of a method call, the keys of ** mappings.
            uint64_t nullable = 0;
            if (op == OM_BC_STORE_FAST_N || op == OM_BC_STORE_DEREF || op == OM_BC_STORE_ATTR ||
                op == OM_BC_STORE_SUBSCR || op == OM_BC_MAKE_FUNCTION_DEFARGS || op == OM_BC_MAKE_CLOSURE_DEFARGS) {
                nullable = op == OM_BC_MAKE_FUNCTION_DEFARGS || op == OM_BC_MAKE_CLOSURE_DEFARGS ? 3 : 1;
            } else if (op == OM_BC_CALL_METHOD || op == OM_BC_CALL_METHOD_VAR_KW) {
                nullable = 2 | call_key_bits(2, u, op == OM_BC_CALL_METHOD_VAR_KW);
            } else {
                nullable = call_key_bits(1, u, op == OM_BC_CALL_FUNCTION_VAR_KW);
            }
            if ((err = vw_take(w, &s, (uint32_t)needs, nullable)) != nullptr) {
                return err;
            }
            for (int32_t i = 0; i < needs + eff; i++) {
                s = vw_push(w, s, VK_OBJ, 0);
            }
            return vw_record(w, next, s, n);
        }
        case OM_BC_POP_TOP:
            // A break out of a loop drops its stack iterator a word at a time.
            if (s == 0) {
                return OM_ERROR_TEXT("value stack underflow");
            }
            if (top.kind == VK_ITER && top.aux > 1) {
                return vw_record(w, next, vw_push(w, top.below, VK_ITER, top.aux - 1), n);
            }
            return vw_record(w, next, top.below, n);
        case OM_BC_DUP_TOP:
        case OM_BC_DUP_TOP_TWO:
        case OM_BC_ROT_TWO:
        case OM_BC_ROT_THREE: {
            // They move words: each must be one word, and a copy an object.
            vcell_t v[3];
            uint32_t x = s;
            for (int32_t i = 0; i < needs; i++) {
                v[i] = w->cells[x];
                bool ok = (op == OM_BC_DUP_TOP || op == OM_BC_DUP_TOP_TWO) ? vk_is_value(v[i].kind)
                                                                         : v[i].kind != VK_ITER;
                if (!ok) {
                    return OM_ERROR_TEXT("value of the wrong kind");
                }
                x = v[i].below;
            }
            // v[0] is the top.
            if (op == OM_BC_DUP_TOP) {
                s = vw_push(w, s, v[0].kind, v[0].aux);
            } else if (op == OM_BC_DUP_TOP_TWO) {
                s = vw_push(w, vw_push(w, s, v[1].kind, v[1].aux), v[0].kind, v[0].aux);
            } else if (op == OM_BC_ROT_TWO) {
                s = vw_push(w, vw_push(w, x, v[0].kind, v[0].aux), v[1].kind, v[1].aux);
            } else {
                s = vw_push(w, vw_push(w, vw_push(w, x, v[0].kind, v[0].aux), v[2].kind, v[2].aux), v[1].kind,
                            v[1].aux);
            }
            return vw_record(w, next, s, n);
        }
        case OM_BC_STORE_COMP: {
            // The collection lies (u >> 2) words below the top, the element
            // (and a dict's key) above.
            uint32_t taken = (u & 3) == OM_BC_STORE_COMP_DICT ? 2 : 1;
            uint32_t x = s;
            if ((err = vw_take(w, &x, taken, 0)) != nullptr) {
                return err;
            }
            uint32_t c = s;
            while (c != 0 && w->cells[s].words - w->cells[c].words < (u >> 2)) {
                c = w->cells[c].below;
            }
            if (c == 0 || w->cells[s].words - w->cells[c].words != (u >> 2) || !vk_is_obj(w->cells[c].kind)) {
                return OM_ERROR_TEXT("value of the wrong kind");
            }
            return vw_record(w, next, x, n);
        }
        case OM_BC_GET_ITER_STACK:
            if ((err = vw_take(w, &s, 1, 0)) != nullptr) {
                return err;
            }
            return vw_record(w, next, vw_push(w, s, VK_ITER, OM_BC_ITER_SLOTS), n);
        case OM_BC_FOR_ITER: {
            uint32_t below = s;
            if ((err = vw_pop_iter(w, &below)) != nullptr) {
                return err;
            }
            if ((err = vw_record(w, target, below, n)) != nullptr) {
                return err;
            }
            return vw_record(w, next, vw_push(w, s, VK_OBJ, 0), n);
        }
        case OM_BC_JUMP: return vw_record(w, target, s, n);
        case OM_BC_POP_JUMP_IF_TRUE:
        case OM_BC_POP_JUMP_IF_FALSE: {
            // A test whose outcome is known takes one way only: the code of
            // an async with tells a handler's markers apart so.
            bool known = top.kind == VK_TRUE || top.kind == VK_FALSE;
            bool jumps = (top.kind == VK_TRUE) == (op == OM_BC_POP_JUMP_IF_TRUE);
            if ((err = vw_take(w, &s, 1, 0)) != nullptr) {
                return err;
            }
            if ((!known || jumps) && (err = vw_record(w, target, s, n)) != nullptr) {
                return err;
            }
            return known && jumps ? nullptr : vw_record(w, next, s, n);
        }
        case OM_BC_JUMP_IF_TRUE_OR_POP:
        case OM_BC_JUMP_IF_FALSE_OR_POP: {
            uint32_t below = s;
            if ((err = vw_take(w, &below, 1, 0)) != nullptr || (err = vw_record(w, target, s, n)) != nullptr) {
                return err;
            }
            return vw_record(w, next, below, n);
        }
        case OM_BC_SETUP_EXCEPT:
        case OM_BC_SETUP_FINALLY:
        case OM_BC_SETUP_WITH: {
            if (w->nodes[n].depth >= w->n_exc || w->nodes[n].depth >= VW_MAX_NESTING) {
                return OM_ERROR_TEXT("too many nested handlers");
            }
            if (op == OM_BC_SETUP_WITH) {
                // (manager) -> (exit, self, enter result); the handler keeps the pair.
                if ((err = vw_take(w, &s, 1, 0)) != nullptr) {
                    return err;
                }
                s = vw_push(w, vw_push(w, s, VK_OBJ, 0), VK_NULLABLE, 0);
            }
            uint32_t h = vw_node(w, n, s, (uint32_t)target, op);
            // An exception enters with the stack cut back to the saved depth.
            if ((err = vw_record(w, target, vw_push(w, s, VK_MARK, 0), h)) != nullptr) {
                return err;
            }
            return vw_record(w, next, op == OM_BC_SETUP_WITH ? vw_push(w, s, VK_OBJ, 0) : s, h);
        }
        case OM_BC_POP_EXCEPT_JUMP:
            if (n == 0) {
                return OM_ERROR_TEXT("handler stack underflow");
            }
            return vw_record(w, target, s, w->nodes[n].outer);
        case OM_BC_WITH_CLEANUP: {
            // (exit, self, X) -> (X'), or (exit, self, data, marker) -> (data, marker).
            uint8_t k = top.kind;
            if (s == 0 || !(k == VK_NONE || k == VK_MARK || k == VK_RET || k == VK_JUMP)) {
                return OM_ERROR_TEXT("no handler marker");
            }
            if (k == VK_NONE || k == VK_MARK) {
                if ((int32_t)top.words + 2 > w->limit) {
                    return OM_ERROR_TEXT("value stack overflow");
                }
                uint32_t x = s;
                if ((err = vw_take(w, &x, 3, 2)) != nullptr) {
                    return err;
                }
                return vw_record(w, next, vw_push(w, x, VK_MARK, 0), n);
            }
            if ((int32_t)top.words + 1 > w->limit) {
                return OM_ERROR_TEXT("value stack overflow");
            }
            const vcell_t data = w->cells[top.below];
            if (top.below == 0 || !(k == VK_RET ? vk_is_obj(data.kind) : data.kind == VK_DEST)) {
                return OM_ERROR_TEXT("no handler marker");
            }
            uint32_t x = data.below;
            if ((err = vw_take(w, &x, 2, 2)) != nullptr) {
                return err;
            }
            return vw_record(w, next, vw_push(w, vw_push(w, x, data.kind, data.aux), k, top.aux), n);
        }
        case OM_BC_END_FINALLY: {
            if (n == 0) {
                return OM_ERROR_TEXT("handler stack underflow");
            }
            uint32_t outer = w->nodes[n].outer;
            uint8_t k = top.kind;
            if (s == 0 || !(k == VK_NONE || k == VK_MARK || k == VK_RET || k == VK_JUMP)) {
                return OM_ERROR_TEXT("no handler marker");
            }
            if (k == VK_RET) {
                return vw_return(w, top.below, outer);
            }
            if (k == VK_JUMP) {
                return vw_unwind(w, top.below, outer, top.aux);
            }
            // None goes on; an exception is raised again.
            return vw_record(w, next, top.below, outer);
        }
        case OM_BC_UNWIND_JUMP:
            if ((int32_t)top.words + 2 > w->limit) {
                return OM_ERROR_TEXT("value stack overflow");
            }
            return vw_unwind(w, vw_push(w, s, VK_DEST, (uint32_t)target), n, extra);
        case OM_BC_RETURN_VALUE: return vw_return(w, s, n);
        case OM_BC_RAISE_LAST:
        case OM_BC_RAISE_OBJ:
        case OM_BC_RAISE_FROM: return vw_take(w, &s, (uint32_t)needs, 0);
        default: {
            // Takes its values, pushes objects. What an async with's
            // handler asks of its marker (type(v) is type(0)) is followed:
            // the class of a small int, of None or of an exception, and
            // whether two such classes are the same.
            uint8_t result = VK_OBJ;
            if (op == OM_BC_LOAD_CONST_SMALL_INT ||
                (op >= OM_BC_LOAD_CONST_SMALL_INT_MULTI && op < OM_BC_LOAD_CONST_SMALL_INT_MULTI + 64)) {
                result = VK_SMALL;
            } else if (op == OM_BC_LOAD_ATTR && u < w->constants->n_qstr &&
                       w->constants->qstr_table[u] == OM_QSTR___class__) {
                if (top.kind == VK_SMALL || top.kind == VK_RET || top.kind == VK_JUMP) {
                    result = VK_INT_TYPE;
                } else if (top.kind == VK_NONE || top.kind == VK_MARK) {
                    result = VK_OTHER_TYPE;
                }
            } else if (op == OM_BC_BINARY_OP_MULTI + OM_BINARY_OP_IS && top.below != 0) {
                uint8_t a = w->cells[top.below].kind, b = top.kind;
                if (a == VK_INT_TYPE && b == VK_INT_TYPE) {
                    result = VK_TRUE;
                } else if ((a == VK_INT_TYPE && b == VK_OTHER_TYPE) || (a == VK_OTHER_TYPE && b == VK_INT_TYPE)) {
                    result = VK_FALSE;
                }
            }
            if ((err = vw_take(w, &s, (uint32_t)needs, 0)) != nullptr) {
                return err;
            }
            for (int32_t i = 0; i < needs + eff; i++) {
                s = vw_push(w, s, i + 1 == needs + eff ? result : (uint8_t)VK_OBJ, 0);
            }
            return vw_record(w, next, s, n);
        }
    }
}

// Decodes the (already checked) instruction of a state key and walks it.
static om_rom_error_text_t vw_visit(vwalk_t *w, const uint8_t *code, uint32_t key) {
    vstate_t st = *vw_state(w, key, false);
    w->cur_ctx = (key - 1) / (uint32_t)w->code_len;
    w->at = (key - 1) % w->code_len;
    if (w->budget == 0) {
        return OM_ERROR_TEXT("function too complex to verify");
    }
    w->budget--;
    const uint8_t *p = code + w->at;
    uint8_t op = *p++;
    const om_bc_opcode_info_t *info = om_bc_opcode_info(op);
    om_uint_t u = 0;
    om_int_t target = -1;
    uint8_t extra = 0;
    switch (info->arg) {
        case OM_BC_ARG_QSTR:
        case OM_BC_ARG_CONST:
        case OM_BC_ARG_CHILD:
        case OM_BC_ARG_UINT:
        case OM_BC_ARG_SINT:
            u = om_decode_uint(&p);
            break;
        case OM_BC_ARG_JUMP:
        case OM_BC_ARG_FJUMP: {
            om_int_t off = om_bc_decode_jump(&p, info->arg == OM_BC_ARG_JUMP);
            target = (om_int_t)(p - code) + off;
            break;
        }
        case OM_BC_ARG_NONE:
            break;
    }
    if (info->extra_byte) {
        extra = *p++;
    }
    // Multi-opcode forms and the slot forms keep their own opcodes; the
    // step looks at what they do.
    uint8_t base = op;
    if (op >= OM_BC_STORE_FAST_MULTI && op < OM_BC_STORE_FAST_MULTI + OM_BC_FAST_MULTI_NUM) {
        base = OM_BC_STORE_FAST_N;
    }
    return vw_step(w, st.stack, st.node, base, info, u, extra, target, (om_int_t)(p - code));
}

// Walks the instructions once. With boundaries null it marks each
// instruction start in `marks`; otherwise it checks each jump target
// against them. Returns the reason for a rejection, or null.
static om_rom_error_text_t walk(const uint8_t *code, const uint8_t *end, const om_bc_signature_t *sig,
                                size_t n_children, const om_module_constants_t *k, uint8_t *marks, bool check,
                                om_uint_t *n_slots) {
    vreader_t r = {code, end, false};
    while (r.p < end) {
        size_t at = (size_t)(r.p - code);
        if (!check) {
            marks[at >> 3] |= (uint8_t)(1u << (at & 7));
        }
        uint8_t op = rd_byte(&r);
        const om_bc_opcode_info_t *info = om_bc_opcode_info(op);
        if (info->name == nullptr) {
            return OM_ERROR_TEXT("invalid opcode");
        }
        if ((op >= OM_BC_LOAD_FAST_MULTI && op < OM_BC_LOAD_FAST_MULTI + OM_BC_FAST_MULTI_NUM &&
             (om_uint_t)(op - OM_BC_LOAD_FAST_MULTI) >= sig->n_state) ||
            (op >= OM_BC_STORE_FAST_MULTI && op < OM_BC_STORE_FAST_MULTI + OM_BC_FAST_MULTI_NUM &&
             (om_uint_t)(op - OM_BC_STORE_FAST_MULTI) >= sig->n_state)) {
            return OM_ERROR_TEXT("local slot out of range");
        }
        om_uint_t uarg = 0;
        switch (info->arg) {
            case OM_BC_ARG_QSTR:
                if (rd_uint(&r) >= k->n_qstr) {
                    return OM_ERROR_TEXT("qstr index out of range");
                }
                break;
            case OM_BC_ARG_CONST:
                if (rd_uint(&r) >= k->n_obj) {
                    return OM_ERROR_TEXT("constant index out of range");
                }
                break;
            case OM_BC_ARG_CHILD:
                if ((uarg = rd_uint(&r)) >= n_children) {
                    return OM_ERROR_TEXT("child index out of range");
                }
                break;
            case OM_BC_ARG_UINT: {
                om_uint_t v = uarg = rd_uint(&r);
                if (is_slot_op(op) && v >= sig->n_state) {
                    return OM_ERROR_TEXT("local slot out of range");
                }
                break;
            }
            case OM_BC_ARG_SINT:
                if (!run_ends(r.p, end, OM_ENCODE_UINT_MAX_BYTES)) {
                    return OM_ERROR_TEXT("instruction runs past the end");
                }
                (void)om_decode_sint(&r.p);
                break;
            case OM_BC_ARG_JUMP:
            case OM_BC_ARG_FJUMP: {
                if (r.p >= end || ((*r.p & 0x80) && r.p + 1 >= end)) {
                    return OM_ERROR_TEXT("instruction runs past the end");
                }
                om_int_t off = om_bc_decode_jump(&r.p, info->arg == OM_BC_ARG_JUMP);
                om_int_t target = (om_int_t)(r.p - code) + off;
                if (target < 0 || target >= end - code) {
                    return OM_ERROR_TEXT("jump target outside the code");
                }
                if (check && !(marks[target >> 3] & (1u << (target & 7)))) {
                    return OM_ERROR_TEXT("jump target inside an instruction");
                }
                break;
            }
            case OM_BC_ARG_NONE:
                break;
        }
        if (info->extra_byte) {
            rd_byte(&r);
        }
        if (r.bad) {
            return OM_ERROR_TEXT("instruction runs past the end");
        }
        if (!check) {
            note_slot(n_slots, op, info, uarg);
        }
    }
    return nullptr;
}

om_rom_error_text_t om_bc_verify_fun(const uint8_t *fun_data, size_t len, size_t n_children,
                                     const om_module_constants_t *k) {
    const uint8_t *end = fun_data + len;
    if (!run_ends(fun_data, end, OM_BC_SIGNATURE_MAX_BYTES)) {
        return OM_ERROR_TEXT("bad prelude");
    }
    const uint8_t *p = fun_data;
    om_bc_signature_t sig;
    om_bc_decode_signature(&p, &sig);
    if (!run_ends(p, end, OM_BC_SIZES_MAX_BYTES)) {
        return OM_ERROR_TEXT("bad prelude");
    }
    om_uint_t n_info, n_cell;
    om_bc_decode_sizes(&p, &n_info, &n_cell);
    if (sig.n_state > 0xffff || sig.n_exc_stack > 0xffff || n_info > (size_t)(end - p) ||
        n_cell > (size_t)(end - p) - n_info) {
        return OM_ERROR_TEXT("bad prelude");
    }
    vreader_t info = {p, p + n_info, false};
    for (size_t i = 0; i < 1 + sig.n_pos_args + sig.n_kwonly_args; i++) {
        if (rd_uint(&info) >= k->n_qstr || info.bad) {
            return OM_ERROR_TEXT("bad prelude");
        }
    }
    const uint8_t *cells = p + n_info;
    for (size_t i = 0; i < n_cell; i++) {
        if (cells[i] >= sig.n_state) {
            return OM_ERROR_TEXT("local slot out of range");
        }
    }
    const uint8_t *code = cells + n_cell;
    size_t code_len = (size_t)(end - code);
    uint8_t *marks = static_cast<uint8_t *>(m_malloc_without_collect(code_len / 8 + 1));
    memset(marks, 0, code_len / 8 + 1);
    om_uint_t n_slots = sig.n_pos_args + sig.n_kwonly_args + ((sig.scope_flags & OM_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                        ((sig.scope_flags & OM_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    for (size_t i = 0; i < n_cell; i++) {
        if ((om_uint_t)cells[i] + 1 > n_slots) {
            n_slots = (om_uint_t)cells[i] + 1;
        }
    }
    om_rom_error_text_t err = walk(code, end, &sig, n_children, k, marks, false, &n_slots);
    if (err == nullptr) {
        err = walk(code, end, &sig, n_children, k, marks, true, &n_slots);
    }
    if (err == nullptr && code_len == 0) {
        err = OM_ERROR_TEXT("code runs off its end");
    }
    if (err == nullptr) {
        vwalk_t w = {};
        w.constants = k;
        w.code_len = code_len;
        w.limit = n_slots >= sig.n_state ? 0 : (int32_t)(sig.n_state - n_slots);
        w.n_exc = (uint32_t)sig.n_exc_stack;
        w.budget = (uint32_t)(32 * code_len + 4096);
        w.cells = static_cast<vcell_t *>(vw_grow(nullptr, &w.cap_cells, sizeof(vcell_t), 64));
        w.cells[0] = {0, 0, 0, VK_CLASH};
        w.n_cells = 1;
        w.nodes = static_cast<vnode_t *>(vw_grow(nullptr, &w.cap_nodes, sizeof(vnode_t), 16));
        w.nodes[0] = {0, 0, 0, 0, 0};
        w.n_nodes = 1;
        err = vw_enter(&w, 0, 0, 0);
        while (err == nullptr && w.n_work > 0) {
            uint32_t key = w.work[--w.n_work];
            err = vw_visit(&w, code, key);
        }
        m_free(w.cells);
        m_free(w.cell_index);
        m_free(w.nodes);
        m_free(w.ctxs);
        m_free(w.states);
        m_free(w.work);
    }
    m_free(marks);
    return err;
}

om_rom_error_text_t om_bc_verify_raw_code(const om_raw_code_t *rc, const om_module_constants_t *k) {
    // Checked before the function data is touched, for children as well, since they come through
    // this same function.
    if (rc->kind != OM_CODE_BYTECODE) {
        return OM_ERROR_TEXT("bad raw code");
    }
    om_rom_error_text_t err = om_bc_verify_fun(rc->fun_data, rc->fun_data_len, rc->n_children, k);
    // Stops at the first error, so the reason returned is that of the earliest failing function,
    // parent before children. All levels are checked against the same tables k.
    for (size_t i = 0; err == nullptr && i < rc->n_children; i++) {
        err = om_bc_verify_raw_code(rc->children[i], k);
    }
    return err;
}
