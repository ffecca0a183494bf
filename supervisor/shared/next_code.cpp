// The next-code request: one port-heap block holding the record and its texts.
#include "supervisor/shared/next_code.h"

#include <cstring>

#include "supervisor/port.h"

// Keeps at most one request, replaced as a whole: the old block is freed, then a new one is filled
// and published through this pointer.
supervisor_next_code_info_t *next_code_configuration;

void supervisor_next_code_clear(void) {
    port_free(next_code_configuration);
    next_code_configuration = nullptr;
}

bool supervisor_next_code_set(const char *filename, const char *working_directory, uint8_t options,
                              size_t *needed) {
    // Frees the old block before the arguments are read, so neither may point into the current
    // request.
    supervisor_next_code_clear();
    if (filename == nullptr) {
        filename = "";
    }
    // Returns with *needed unwritten, and ignores any working_directory.
    if (options == 0 && filename[0] == '\0') {
        return true;
    }
    // Both lengths count the NUL: "code.py" with "/lib" adds 8 + 5 bytes to the record.
    size_t name_len = strlen(filename) + 1;
    size_t dir_len = working_directory != nullptr ? strlen(working_directory) + 1 : 0;
    size_t size = sizeof(supervisor_next_code_info_t) + name_len + dir_len;
    if (needed != nullptr) {
        *needed = size;
    }
    auto *info = static_cast<supervisor_next_code_info_t *>(port_malloc(size, false));
    if (info == nullptr) {
        return false;
    }
    // The texts start right behind the record, so one port_free releases everything.
    char *texts = reinterpret_cast<char *>(info + 1);
    memcpy(texts, filename, name_len);
    info->filename = texts;
    info->working_directory = nullptr;
    if (working_directory != nullptr) {
        memcpy(texts + name_len, working_directory, dir_len);
        info->working_directory = texts + name_len;
    }
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
    return true;
}
