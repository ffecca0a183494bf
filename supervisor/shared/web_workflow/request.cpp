// The web workflow's request reader. See request.h.
#include "supervisor/shared/web_workflow/request.h"

#include <cstring>

namespace {

// Changes ASCII letters only and ignores the locale, so header names compare the same way in each
// setting.
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool equal_nocase(const char *a, const char *b) {
    // Stops at the first difference or at the end of a; the test after it then needs both strings
    // to be at their end. "Host" against "Hostname" stops with b at "n" and is false.
    while (*a != '\0' && lower(*a) == lower(*b)) {
        a++;
        b++;
    }
    return *a == '\0' && *b == '\0';
}

// Compares without stopping at the first difference, so that the time
// taken tells nothing about how much of a password was right.
bool equal_secret(const char *given, size_t given_len, const char *secret) {
    size_t secret_len = strlen(secret);
    // The length difference goes into diff first, so a correct beginning of the secret with
    // nothing after it still fails.
    unsigned diff = given_len != secret_len;
    // The number of rounds follows what the client sent. Past the end of secret each byte is
    // compared with 0, which keeps the index inside the string.
    for (size_t i = 0; i < given_len; i++) {
        diff |= (unsigned char)given[i] ^ (unsigned char)(i < secret_len ? secret[i] : 0);
    }
    return diff == 0;
}

// A decimal number of up to 19 digits into *out; false for anything else.
bool parse_decimal(const char *text, uint64_t *out) {
    uint64_t v = 0;
    size_t n = 0;
    for (; text[n] != '\0'; n++) {
        // Nineteen digits fit in 64 bits (9999999999999999999 is below 2^64, about 1.8 × 10^19),
        // but twenty may not, so n == 19 here means that a twentieth digit has come.
        if (text[n] < '0' || text[n] > '9' || n == 19) {
            return false;
        }
        v = v * 10 + (uint64_t)(text[n] - '0');
    }
    *out = v;
    // Empty text is refused, although *out has been set to 0 by then.
    return n > 0;
}

// Copies value into a field of `size` bytes; false when it does not fit.
bool keep(char *field, size_t size, const char *value) {
    size_t n = strlen(value);
    // The NUL needs a place too: a field of 64 bytes takes at most 63 characters.
    if (n >= size) {
        return false;
    }
    memcpy(field, value, n + 1);
    return true;
}

// The header just read, applied.
void apply_header(web_request_t *r, const web_request_config_t *config) {
    if (r->key_long) {
        return;   // no header of interest has so long a name
    }
    const char *key = r->header_key;
    const char *value = r->header_value;
    // While known stays true, the check at the end turns an over-long value into a fault. Branches
    // that copy or parse the value test value_long themselves first, because header_value then
    // holds just its beginning.
    bool known = true;
    if (equal_nocase(key, "Authorization")) {
        // A missing or empty credential authenticates nobody. The scheme must read exactly "Basic
        // ", and a repeated header replaces the earlier result.
        r->authenticated = !r->value_long && config->credential != nullptr && config->credential[0] != '\0' &&
                           strncmp(value, "Basic ", 6) == 0 &&
                           equal_secret(value + 6, strlen(value + 6), config->credential);
        known = false;   // an over-long one just fails
    } else if (equal_nocase(key, "Host")) {
        if (r->value_long || !keep(r->host, sizeof(r->host), value)) {
            r->fault = WEB_FAULT_HEADER_LONG;
            return;
        }
        size_t n = strlen(config->discovery_host);
        // Matches the discovery name alone or with a port after it; a longer name that merely
        // begins with it does not count.
        r->redirect = strncmp(value, config->discovery_host, n) == 0 && (value[n] == '\0' || value[n] == ':');
    } else if (equal_nocase(key, "Content-Length")) {
        uint64_t v;
        // The SIZE_MAX test matters where size_t has 32 bits: 4294967296 would become 0 in the
        // cast below.
        if (r->value_long || !parse_decimal(value, &v) || v > SIZE_MAX) {
            r->fault = WEB_FAULT_BAD_NUMBER;
            return;
        }
        r->content_length = (size_t)v;
    } else if (equal_nocase(key, "Expect")) {
        r->expect = strcmp(value, "100-continue") == 0;
    } else if (equal_nocase(key, "Accept")) {
        r->json = equal_nocase(value, "application/json");
    } else if (equal_nocase(key, "Origin")) {
        if (r->value_long || !keep(r->origin, sizeof(r->origin), value)) {
            r->fault = WEB_FAULT_HEADER_LONG;
            return;
        }
    } else if (equal_nocase(key, "X-Timestamp")) {
        if (r->value_long || !parse_decimal(value, &r->timestamp_ms)) {
            r->fault = WEB_FAULT_BAD_NUMBER;
            return;
        }
        r->has_timestamp = true;
    } else if (equal_nocase(key, "Upgrade")) {
        r->websocket = strcmp(value, "websocket") == 0;
    } else if (equal_nocase(key, "Sec-WebSocket-Version")) {
        uint64_t v;
        r->websocket_version = parse_decimal(value, &v) && v <= UINT32_MAX ? (uint32_t)v : 0;
    } else if (equal_nocase(key, "Sec-WebSocket-Key")) {
        // A 16-byte key is 24 characters in base64. Another length leaves the field as it was,
        // which is empty after a reset.
        if (strlen(value) == 24) {
            memcpy(r->websocket_key, value, 25);
        }
    } else if (equal_nocase(key, "X-Destination")) {
        if (r->value_long || !keep(r->destination, sizeof(r->destination), value)) {
            r->fault = WEB_FAULT_HEADER_LONG;
            return;
        }
    } else {
        known = false;
    }
    if (known && r->value_long) {
        r->fault = WEB_FAULT_HEADER_LONG;
    }
}

// Appends c to a field of `size` bytes at r->offset; false when full.
bool append(web_request_t *r, char *field, size_t size, uint8_t c) {
    // Keeps one byte for the NUL: in method[8] the seventh character goes to offset 6 and the
    // eighth is refused. The field is a valid string after each byte.
    if (r->offset + 1 >= size) {
        return false;
    }
    field[r->offset++] = (char)c;
    field[r->offset] = '\0';
    return true;
}

}   // namespace

// All zero is the start state: STATE_METHOD and WEB_FAULT_NONE are 0, and the strings are empty.
void web_request_reset(web_request_t *r) { memset(r, 0, sizeof(*r)); }

// All progress is in r, so a request may arrive split at any byte. The fields share r->offset,
// which is why it goes back to 0 at each change of state. Over-long parts and bad numbers set a
// fault but reading goes on to the empty line, so the answer comes after the whole head.
bool web_request_feed(web_request_t *r, const web_request_config_t *config, uint8_t c) {
    static const char version[] = "HTTP/1.1\r";
    switch (r->state) {
        case STATE_METHOD:
            if (c == ' ') {
                r->state = STATE_PATH;
                r->offset = 0;
            } else if (!append(r, r->method, sizeof(r->method), c)) {
                r->fault = WEB_FAULT_METHOD_LONG;
            }
            return false;
        case STATE_PATH:
            if (c == ' ') {
                r->state = STATE_VERSION;
                r->offset = 0;
            } else if (!append(r, r->path, sizeof(r->path), c)) {
                r->fault = WEB_FAULT_PATH_LONG;
            }
            return false;
        case STATE_VERSION:
            // Compares the version and its CR byte by byte. The LF that follows is skipped by the
            // header-name state.
            if (c != (uint8_t)version[r->offset]) {
                r->fault = WEB_FAULT_VERSION;
                r->done = true;
                return true;
            }
            if (++r->offset == sizeof(version) - 1) {
                r->state = STATE_HEADER_KEY;
                r->offset = 0;
                r->header_key[0] = '\0';
            }
            return false;
        case STATE_HEADER_KEY:
            if (r->headers_ending) {
                // The CR that ended the headers must be followed by its LF;
                // the body (if any) starts after it.
                r->done = true;
                if (c != '\n') {
                    r->fault = WEB_FAULT_VERSION;
                } else {
                    r->state = STATE_BODY;
                }
                return true;
            }
            if (c == '\n') {
                return false;   // after the request line and after each header
            }
            if (c == '\r') {
                r->headers_ending = true;
                return false;
            }
            if (c == ':') {
                r->state = STATE_HEADER_VALUE;
                r->offset = 0;
                r->header_value[0] = '\0';
                r->value_long = false;
                r->value_started = false;
                return false;
            }
            if (!append(r, r->header_key, sizeof(r->header_key), c)) {
                r->key_long = true;
            }
            return false;
        case STATE_HEADER_VALUE:
            // The space is required even for an empty value, so a CR straight after the colon is a
            // fault as well. Further spaces belong to the value.
            if (!r->value_started) {
                // The value starts after one space.
                if (c != ' ') {
                    r->fault = WEB_FAULT_VERSION;
                    r->done = true;
                    return true;
                }
                r->value_started = true;
                return false;
            }
            if (c == '\r') {
                apply_header(r, config);
                r->state = STATE_HEADER_KEY;
                r->offset = 0;
                r->header_key[0] = '\0';
                r->key_long = false;
                return false;
            }
            if (!append(r, r->header_value, sizeof(r->header_value), c)) {
                r->value_long = true;
            }
            return false;
        case STATE_BODY:
            return true;
    }
    return false;
}

bool web_base64_encode(const uint8_t *data, size_t len, char *out, size_t out_size) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each started group of three bytes gives four characters, plus the NUL: 20 bytes need 4 × 7 +
    // 1 = 29.
    size_t need = 4 * ((len + 2) / 3) + 1;
    if (need > out_size) {
        return false;
    }
    size_t o = 0;
    for (size_t i = 0; i < len; i += 3) {
        uint32_t v = (uint32_t)data[i] << 16;
        if (i + 1 < len) {
            v |= (uint32_t)data[i + 1] << 8;
        }
        if (i + 2 < len) {
            v |= data[i + 2];
        }
        out[o++] = digits[(v >> 18) & 63];
        out[o++] = digits[(v >> 12) & 63];
        // Missing input bytes become "=": the single byte ":" (0x3A) encodes as "Og==".
        out[o++] = i + 1 < len ? digits[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < len ? digits[v & 63] : '=';
    }
    out[o] = '\0';
    return true;
}

bool web_percent_decode(char *text) {
    // Writing in place works because w never passes r: an escape takes three characters and leaves
    // one.
    char *w = text;
    for (const char *r = text; *r != '\0'; r++) {
        if (*r != '%') {
            *w++ = *r;
            continue;
        }
        int v = 0;
        for (int i = 1; i <= 2; i++) {
            // If the text ends inside an escape, h is the NUL, which is no hex digit, so the
            // function returns before reading beyond it. The text may be partly decoded by then.
            char h = r[i];
            int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (d < 0) {
                return false;
            }
            v = v * 16 + d;
        }
        if (v == 0) {
            return false;
        }
        *w++ = (char)v;
        // The decoded character is not looked at again, so "%2541" becomes "%41" and not "A".
        r += 2;
    }
    *w = '\0';
    return true;
}

bool web_path_is_clean(const char *path) {
    if (path[0] != '/') {
        return false;
    }
    const char *p = path + 1;
    while (*p != '\0') {
        const char *end = strchr(p, '/');
        size_t n = end == nullptr ? strlen(p) : (size_t)(end - p);
        // An empty part comes from "//". Just the exact names "." and ".." are refused; ".a" and
        // "..." pass.
        if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) {
            return false;
        }
        for (size_t i = 0; i < n; i++) {
            if (p[i] == '\\' || (unsigned char)p[i] < 0x20) {
                return false;
            }
        }
        if (end == nullptr) {
            break;
        }
        p = end + 1;   // a trailing "/" ends here with *p == '\0'
    }
    return true;
}

size_t web_json_escape(const char *text, char *out, size_t out_size) {
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    // Counts each byte even when it no longer fits, so n ends as the full length and a caller can
    // see that the text was cut.
    auto put = [&](char ch) {
        if (n + 1 < out_size) {
            out[n] = ch;
        }
        n++;
    };
    // Read as unsigned char, so that UTF-8 bytes from 0x80 up are not taken for control characters
    // where char is signed; they are copied unchanged.
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
        if (*p == '"' || *p == '\\') {
            put('\\');
            put((char)*p);
        } else if (*p < 0x20) {
            put('\\');
            put('u');
            put('0');
            put('0');
            put(hex[*p >> 4]);
            put(hex[*p & 15]);
        } else {
            put((char)*p);
        }
    }
    if (out_size > 0) {
        out[n < out_size ? n : out_size - 1] = '\0';
    }
    return n;
}
