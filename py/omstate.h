// The interpreter state: one record, om_state_ctx, with a thread part, a
// global part and the heap's part, in that order.
//
// Root range: the collector scans every word from thread.dict_locals up to,
// not including, vm.qstr_last_chunk, so every object reference the
// interpreter keeps outside the heap must lie in that range. The order of
// the fields is therefore part of the contract; static_asserts below pin it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objexcept.h"

struct nlr_buf_t;
struct nlr_jump_callback_node_t;
struct m_tracked_node_t;

// One heap area: tables, then the block pool (see py/gc.h).
struct om_state_mem_area_t {
    om_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;  // the area has 4 x this many blocks
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;   // search hint: ATB byte to start at
    size_t gc_last_used_block;       // highest block in use, bounds sweeps
    size_t gc_run_hint[4];           // no run of 2, 4, 8, 16 free blocks starts before these blocks
};

struct om_state_mem_t {
    om_state_mem_area_t area;        // the first area
    int gc_stack_overflow;
    size_t gc_block_stack[OMBREL_GC_STACK_ENTRIES];
    om_state_mem_area_t *gc_area_stack[OMBREL_GC_STACK_ENTRIES];
    uint16_t gc_auto_collect_enabled;
    om_state_mem_area_t *gc_last_free_area;
};

typedef enum {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
} warnings_action_t;

struct om_state_thread_t {
    char *stack_top;                 // top of the machine stack
    size_t stack_limit;              // machine-stack bytes the interpreter may use
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;          // bit 0: collecting; +2 per explicit lock

    // ---- start of the root range ----
    om_obj_dict_t *dict_locals;
    om_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile om_obj_t om_pending_exception;
    om_obj_t stop_iteration_arg;
    om_uint_t warnings_action;       // a warnings_action_t
};

struct om_state_vm_t {
    const void *last_pool;           // newest interned-string pool
    m_tracked_node_t *m_tracked_head;
    om_obj_traceback_t om_emergency_traceback_obj;
    size_t om_emergency_traceback_data[3];   // the innermost entry when nothing else fits
    om_obj_exception_t om_emergency_exception_obj;
    om_obj_exception_t om_kbd_exception;
    om_obj_exception_t om_reload_exception;
    om_obj_dict_t om_loaded_modules_dict;
    om_obj_dict_t dict_main;
    om_obj_dict_t *om_module_builtins_override_dict;
    om_obj_t cwd_path;
    om_obj_t readline_hist[8];
    om_obj_list_t om_sys_argv_obj;
    om_obj_t sys_mutable[1];         // sys.path
    om_obj_t wifi_monitor_singleton;
    void *vfs_cur;
    void *vfs_mount_table;
    // ---- end of the root range; the collector adds vfs_mount_table and the
    // three chunk fields below as an extra root of four words ----
    uint8_t *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    om_uint_t om_optimise_value;
    size_t syntax_error_column;   // 1-based column of the token the parser last failed at
};

struct om_state_ctx_t {
    om_state_thread_t thread;
    om_state_vm_t vm;
    om_state_mem_t mem;
};

extern om_state_ctx_t om_state_ctx;

#define OM_STATE_THREAD(x) (om_state_ctx.thread.x)
#define OM_STATE_VM(x) (om_state_ctx.vm.x)
#define OM_STATE_MEM(x) (om_state_ctx.mem.x)

// Words in the root range, from dict_locals up to qstr_last_chunk.
#define OM_STATE_ROOT_START ((void **)&om_state_ctx.thread.dict_locals)
#define OM_STATE_ROOT_WORDS \
    ((offsetof(om_state_ctx_t, vm.qstr_last_chunk) - offsetof(om_state_ctx_t, thread.dict_locals)) / sizeof(void *))

static_assert(offsetof(om_state_ctx_t, vm) > offsetof(om_state_ctx_t, thread.warnings_action));
static_assert(offsetof(om_state_vm_t, qstr_last_chunk) == offsetof(om_state_vm_t, vfs_mount_table) + sizeof(void *),
              "the four-word extra root starts at vfs_mount_table");
static_assert(offsetof(om_state_thread_t, dict_locals) % sizeof(void *) == 0);
