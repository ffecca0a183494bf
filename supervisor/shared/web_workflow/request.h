// The web workflow's HTTP request: the record one request is read into, a
// byte at a time, and what its headers mean. Kept apart from the server so
// that it can be driven (and fuzzed) without a network.
//
// Fields keep what fits; anything longer is remembered as an overflow and
// answered with an error instead of being cut short (a cut path or
// destination would name another file).
#pragma once

#include <cstddef>
#include <cstdint>

enum web_request_state_t : uint8_t {
    STATE_METHOD = 0,
    STATE_PATH = 1,
    STATE_VERSION = 2,
    STATE_HEADER_KEY = 3,
    STATE_HEADER_VALUE = 4,
    STATE_BODY = 5,
};

// Why a request cannot be served as it came.
enum web_request_fault_t : uint8_t {
    WEB_FAULT_NONE = 0,
    WEB_FAULT_VERSION,       // not "HTTP/1.1", or no space after a header's colon: 501
    WEB_FAULT_METHOD_LONG,   // a method of more than 7 characters: 501
    WEB_FAULT_PATH_LONG,     // a request target of more than 255 bytes: 414
    WEB_FAULT_HEADER_LONG,   // a header value longer than its field: 431
    WEB_FAULT_BAD_NUMBER,    // Content-Length or X-Timestamp not a decimal number that fits: 400
};

struct web_request_t {
    web_request_state_t state;
    char method[8];
    char path[256];
    char destination[256];
    char header_key[64];
    char header_value[256];
    char origin[64];
    char host[64];
    size_t content_length;
    size_t offset;
    uint64_t timestamp_ms;
    bool redirect;
    bool done;
    bool in_progress;
    bool authenticated;
    bool expect;
    bool json;
    bool websocket;
    bool new_socket;
    bool has_timestamp;
    bool key_long;     // the header name being read did not fit: the header is ignored
    bool value_long;   // the header value being read did not fit
    bool value_started;   // the space after the header's colon was read
    bool headers_ending;  // the CR of the empty line was read
    web_request_fault_t fault;
    uint32_t websocket_version;
    char websocket_key[25];
};

// What headers are checked against: the encoded credential (":" and the
// password in base64) and the discovery host name.
struct web_request_config_t {
    const char *credential;
    const char *discovery_host;
};

// Clears everything for the next request.
void web_request_reset(web_request_t *r);

// Reads one byte of the request line or the headers. True when the request
// is complete (the empty line after the headers, or a fault that ends it).
bool web_request_feed(web_request_t *r, const web_request_config_t *config, uint8_t c);

// Standard base64 (with "=" fill) of len bytes into out, NUL-terminated;
// false (out untouched) when it needs more than out_size bytes.
bool web_base64_encode(const uint8_t *data, size_t len, char *out, size_t out_size);

// Decodes %XX escapes in place. False when an escape is malformed or
// decodes to NUL (the text would be cut short there).
bool web_percent_decode(char *text);

// True when path (after decoding) is a clean absolute path on the drive:
// starts with "/", has no empty, "." or ".." component and no backslash.
// A single trailing "/" (a directory) is allowed.
bool web_path_is_clean(const char *path);

// Writes text into out as the inside of a JSON string (quotes, backslashes
// and control characters escaped); returns the length needed (out holds at
// most out_size - 1 bytes and a NUL).
size_t web_json_escape(const char *text, char *out, size_t out_size);
