// Fuzz target: the web workflow's request reader over arbitrary bytes, a
// byte at a time as the server feeds it, requests one after another; then
// the path helpers (percent decoding, the clean-path rule, JSON escaping)
// over what was read. Every field stays NUL-terminated within its room, a
// decoded path never grows, and a clean path has no ".." part.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "supervisor/shared/web_workflow/request.h"

namespace {

void fail(const char *what) {
    fprintf(stderr, "fuzz_web_request: %s\n", what);
    abort();
}

void check_field(const char *field, size_t size) {
    if (strnlen(field, size) >= size) {
        fail("a field is not terminated within its room");
    }
}

void check_path(const char *path) {
    static char copy[512];
    size_t n = strlen(path);
    memcpy(copy, path, n + 1);
    if (web_percent_decode(copy)) {
        if (strlen(copy) > n) {
            fail("decoding made the path longer");
        }
        if (web_path_is_clean(copy)) {
            if (copy[0] != '/' || strstr(copy, "/../") != nullptr || strstr(copy, "//") != nullptr) {
                fail("a path with an empty or .. part counted as clean");
            }
            size_t m = strlen(copy);
            if ((m >= 3 && strcmp(copy + m - 3, "/..") == 0) || (m >= 2 && strcmp(copy + m - 2, "/.") == 0)) {
                fail("a path ending in . or .. counted as clean");
            }
        }
    }
    char small[16];
    size_t need = web_json_escape(path, small, sizeof(small));
    if (strlen(small) >= sizeof(small) || strlen(small) > need) {
        fail("escaping wrote past its room");
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static web_request_t r;
    const web_request_config_t config = {"OnBhc3N3MHJk", "kestrun.local"};
    web_request_reset(&r);
    for (size_t i = 0; i < size; i++) {
        if (web_request_feed(&r, &config, data[i])) {
            check_field(r.method, sizeof(r.method));
            check_field(r.path, sizeof(r.path));
            check_field(r.destination, sizeof(r.destination));
            check_field(r.header_key, sizeof(r.header_key));
            check_field(r.header_value, sizeof(r.header_value));
            check_field(r.origin, sizeof(r.origin));
            check_field(r.host, sizeof(r.host));
            check_field(r.websocket_key, sizeof(r.websocket_key));
            if (r.fault == WEB_FAULT_NONE && strlen(r.path) > 255) {
                fail("a path longer than its field without a fault");
            }
            check_path(r.path);
            check_path(r.destination);
            web_request_reset(&r);
        }
    }
    return 0;
}
