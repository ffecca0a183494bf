// The web workflow's request reader and path helpers: a request read a
// byte at a time gives its fields and flags; what does not fit or is
// malformed ends as a fault instead of a cut field; base64 against RFC
// 4648's vectors; percent decoding and the clean-path rule as tables.
#include <gtest/gtest.h>

#include <string>

#include "supervisor/shared/web_workflow/request.h"

namespace {

// Checks the request reader and the web path helpers against literal inputs. The reader tests go
// through feed, which resets a request and hands it text one byte at a time with the shared
// config, then they inspect the fields, flags and fault left in the struct. The config holds the
// credential that a Basic Authorization value must equal and the host name that sets the redirect
// flag. The base64, percent-decoding, clean-path and JSON-escaping checks call their helpers
// directly on local buffers and need no request.
const web_request_config_t config = {"OnBhc3M=", "kestrun.local"};   // ":pass"

// Feeds text; returns how many bytes were taken when the request completed
// (0 when it never did).
size_t feed(web_request_t *r, const std::string &text) {
    // Callers pass an uninitialised struct from their stack, so the flags they expect to be false
    // depend on this reset.
    web_request_reset(r);
    for (size_t i = 0; i < text.size(); i++) {
        // True means the request has ended, by fault as well as by success. Stopping here keeps
        // any body bytes out of the reader.
        if (web_request_feed(r, &config, (uint8_t)text[i])) {
            return i + 1;
        }
    }
    return 0;
}

TEST(WebRequest, FieldsAndFlags) {
    web_request_t r;
    // Header names come in mixed case, as does the Accept value, so matching must ignore case.
    // X-Other must be skipped without a fault.
    std::string req =
        "PUT /fs/a%20b.txt HTTP/1.1\r\nhost: 192.168.4.2:80\r\nAUTHORIZATION: Basic OnBhc3M=\r\n"
        "Content-Length: 5\r\nExpect: 100-continue\r\nAccept: Application/JSON\r\nX-Timestamp: 1700000000123\r\n"
        "Origin: http://localhost:3000\r\nX-Destination: /fs/c.txt\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nX-Other: ignored\r\n\r\nhello";
    EXPECT_EQ(feed(&r, req), req.size() - 5);   // the body is left for the server
    EXPECT_EQ(r.fault, WEB_FAULT_NONE);
    EXPECT_STREQ(r.method, "PUT");
    // The path is stored still escaped; decoding is a separate step, done by web_percent_decode.
    EXPECT_STREQ(r.path, "/fs/a%20b.txt");
    EXPECT_STREQ(r.host, "192.168.4.2:80");
    EXPECT_TRUE(r.authenticated);
    EXPECT_EQ(r.content_length, 5u);
    EXPECT_TRUE(r.expect);
    EXPECT_TRUE(r.json);
    EXPECT_TRUE(r.has_timestamp);
    // This value needs more than 32 bits, so a narrower accumulator would fail here.
    EXPECT_EQ(r.timestamp_ms, 1700000000123ull);
    EXPECT_STREQ(r.origin, "http://localhost:3000");
    EXPECT_STREQ(r.destination, "/fs/c.txt");
    EXPECT_TRUE(r.websocket);
    EXPECT_EQ(r.websocket_version, 13u);
    EXPECT_STREQ(r.websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_FALSE(r.redirect);
}

TEST(WebRequest, FaultsAndRefusals) {
    // Several rows sit on a limit: "/" plus 254 letters is 255 bytes and fits, while one more
    // letter faults. The 20-digit length would still fit in an unsigned 64-bit integer, yet must
    // be refused. Bad credentials are no fault; they only leave authenticated false. The rejected
    // credentials and the longer host name begin like the right ones, which catches a comparison
    // of prefixes only.
    struct {
        const char *what;
        std::string text;
        web_request_fault_t fault;
        bool authenticated, redirect;
    } cases[] = {
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", WEB_FAULT_VERSION, false, false},
        {"no space after the colon", "GET / HTTP/1.1\r\nHost:x\r\n\r\n", WEB_FAULT_VERSION, false, false},
        {"CR without LF at the end", "GET / HTTP/1.1\r\n\rX", WEB_FAULT_VERSION, false, false},
        {"a method of 8 characters", "PROPFIND / HTTP/1.1\r\n\r\n", WEB_FAULT_METHOD_LONG, false, false},
        {"a path of 256 bytes", "GET /" + std::string(255, 'a') + " HTTP/1.1\r\n\r\n", WEB_FAULT_PATH_LONG, false,
         false},
        {"a path of 255 bytes", "GET /" + std::string(254, 'a') + " HTTP/1.1\r\n\r\n", WEB_FAULT_NONE, false, false},
        {"a destination of 256 bytes", "MOVE /fs/a HTTP/1.1\r\nX-Destination: " + std::string(256, 'd') + "\r\n\r\n",
         WEB_FAULT_HEADER_LONG, false, false},
        {"a Host of 64 bytes", "GET / HTTP/1.1\r\nHost: " + std::string(64, 'h') + "\r\n\r\n", WEB_FAULT_HEADER_LONG,
         false, false},
        {"an unknown header of 300 bytes", "GET / HTTP/1.1\r\nCookie: " + std::string(300, 'c') + "\r\n\r\n",
         WEB_FAULT_NONE, false, false},
        {"a Content-Length with a letter", "PUT /fs/a HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", WEB_FAULT_BAD_NUMBER,
         false, false},
        {"a Content-Length of 20 digits", "PUT /fs/a HTTP/1.1\r\nContent-Length: 12345678901234567890\r\n\r\n",
         WEB_FAULT_BAD_NUMBER, false, false},
        {"the wrong password", "GET / HTTP/1.1\r\nAuthorization: Basic OnBhc3N4\r\n\r\n", WEB_FAULT_NONE, false,
         false},
        {"the password and more", "GET / HTTP/1.1\r\nAuthorization: Basic OnBhc3M=x\r\n\r\n", WEB_FAULT_NONE, false,
         false},
        {"not Basic", "GET / HTTP/1.1\r\nAuthorization: Bearer OnBhc3M=\r\n\r\n", WEB_FAULT_NONE, false, false},
        {"the right password", "GET / HTTP/1.1\r\nAuthorization: Basic OnBhc3M=\r\n\r\n", WEB_FAULT_NONE, true,
         false},
        {"the discovery host", "GET / HTTP/1.1\r\nHost: kestrun.local:80\r\n\r\n", WEB_FAULT_NONE, false, true},
        {"a longer name", "GET / HTTP/1.1\r\nHost: kestrun.localhost\r\n\r\n", WEB_FAULT_NONE, false, false},
    };
    for (auto &c : cases) {
        web_request_t r;
        // A faulted request must also report completion, otherwise feed would return 0.
        EXPECT_NE(feed(&r, c.text), 0u) << c.what;
        EXPECT_EQ(r.fault, c.fault) << c.what;
        EXPECT_EQ(r.authenticated, c.authenticated) << c.what;
        EXPECT_EQ(r.redirect, c.redirect) << c.what;
    }
}

TEST(WebRequest, Base64MatchesRfc4648) {
    // The lengths 0 to 6 cover each remainder modulo 3, hence no padding, one "=" and two.
    const char *vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto &v : vectors) {
        char out[16];
        ASSERT_TRUE(web_base64_encode((const uint8_t *)v[0], strlen(v[0]), out, sizeof(out)));
        EXPECT_STREQ(out, v[1]);
    }
    char tiny[8];
    EXPECT_FALSE(web_base64_encode((const uint8_t *)"foobar", 6, tiny, sizeof(tiny)));   // 8 + NUL needed
    // The longest API password (62 bytes) with its ":" fits the server's field.
    std::string longest = ":" + std::string(62, 'p');
    // 63 input bytes make 21 groups of three, so 84 characters plus the NUL take 85 of the 88
    // bytes.
    char credential[88];
    EXPECT_TRUE(web_base64_encode((const uint8_t *)longest.data(), longest.size(), credential, sizeof(credential)));
    EXPECT_EQ(strlen(credential), 84u);
}

TEST(WebRequest, PathsAndEscapes) {
    // Cleanness is judged on the decoded text, so "/%2e%2e/x" is refused as "/../x". Dots within a
    // longer name, as in "/..a/b..", are allowed. An escaped NUL must fail to decode, since it
    // would end the C string early.
    struct {
        const char *in;
        bool decodes;
        const char *out;
        bool clean;
    } cases[] = {
        {"/", true, "/", true},
        {"/code.py", true, "/code.py", true},
        {"/lib/", true, "/lib/", true},
        {"/a%20b/c%2Fd", true, "/a b/c/d", true},
        {"/na%C3%AFve", true, "/na\xc3\xafve", true},
        {"/a//b", true, "/a//b", false},
        {"//", true, "//", false},
        {"/../x", true, "/../x", false},
        {"/a/..", true, "/a/..", false},
        {"/%2e%2e/x", true, "/../x", false},
        {"/./x", true, "/./x", false},
        {"/a\\b", true, "/a\\b", false},
        {"x", true, "x", false},
        {"/a%00b", false, nullptr, false},
        {"/a%2", false, nullptr, false},
        {"/a%zz", false, nullptr, false},
        {"/..a/b..", true, "/..a/b..", true},
    };
    for (auto &c : cases) {
        char buf[64];
        // Decoding rewrites its argument in place, so it needs a writable copy.
        strcpy(buf, c.in);
        EXPECT_EQ(web_percent_decode(buf), c.decodes) << c.in;
        if (c.decodes) {
            EXPECT_STREQ(buf, c.out) << c.in;
            EXPECT_EQ(web_path_is_clean(buf), c.clean) << c.in;
        }
    }
    char out[32];
    EXPECT_EQ(web_json_escape("a\"b\\c\x01", out, sizeof(out)), 13u);
    EXPECT_STREQ(out, "a\\\"b\\\\c\\u0001");
    char small[4];
    // The result is the full escaped length, 6, even though only three characters and the NUL fit;
    // a result not below the buffer size signals truncation.
    EXPECT_EQ(web_json_escape("abcdef", small, sizeof(small)), 6u);
    EXPECT_STREQ(small, "abc");
}

}   // namespace
