// The next-code request: which file the run cycle runs next, and when it
// keeps the request. One port-heap block: the record, the file name and its
// NUL, then (when given) the working directory and its NUL. It survives runs.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 0x01,  // normal end: run again at once
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 0x02,    // error end: run again at once
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 0x04,  // keep after a normal end
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 0x08,    // keep after an error end
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 0x10,   // keep across a reload
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 0x20,          // made since the last run started
};

struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory;  // into the same block, or null
    const char *filename;           // into the same block; may be ""
};

// The request, or null when there is none.
extern supervisor_next_code_info_t *next_code_configuration;

// Frees the request, if any; the pointer becomes null.
void supervisor_next_code_clear(void);
// Replaces the request with one for filename (null: "") and working_directory
// (may be null); NEWLY_SET is added to options. With options 0 and an empty
// name the request is only cleared. False when the block cannot be allocated
// (the old request is gone either way); *needed gets the block size.
bool supervisor_next_code_set(const char *filename, const char *working_directory, uint8_t options,
                              size_t *needed);
