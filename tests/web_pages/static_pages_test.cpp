// The built-in web pages as the firmware holds them: every page is one gzip
// member (with its checksum) that inflates to the file it was made from,
// the table answers each path the server serves once, and the icon is a
// 32 x 32 image of one .ico entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "lib/inflate/inflate.h"
#include "supervisor/shared/web_workflow/static_pages.h"

namespace {

uint8_t *grow(void *, uint8_t *buf, size_t, size_t new_size) {
    return static_cast<uint8_t *>(std::realloc(buf, new_size));
}

// Inflates a gzip member; the result code of the inflater and the bytes.
int inflate_gzip(const uint8_t *data, size_t len, std::string *out) {
    inflate_t d = {};
    d.src = data;
    d.src_end = data + len;
    d.dest_size = 256;
    d.dest = static_cast<uint8_t *>(std::malloc(d.dest_size));
    d.grow = grow;
    d.grow_step = 4096;
    int r = inflate_run(&d, INFLATE_FORMAT_GZIP);
    out->assign(reinterpret_cast<char *>(d.dest), d.dest_len);
    std::free(d.dest);
    return r;
}

std::string gunzip(const web_static_page_t &page) {
    std::string out;
    EXPECT_EQ(inflate_gzip(page.data, page.len, &out), INFLATE_OK) << page.path;
    return out;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(StaticPages, EachPathInflatesToItsSource) {
    const std::map<std::string, std::pair<std::string, std::string>> want = {
        {"/", {"welcome.html", "text/html"}},
        {"/fs/", {"directory.html", "text/html"}},
        {"/edit/", {"edit.html", "text/html"}},
        {"/code/", {"code.html", "text/html"}},
        {"/ks/serial/", {"serial.html", "text/html"}},
        {"/welcome.js", {"welcome.js", "text/javascript"}},
        {"/directory.js", {"directory.js", "text/javascript"}},
        {"/edit.js", {"edit.js", "text/javascript"}},
        {"/serial.js", {"serial.js", "text/javascript"}},
        {"/style.css", {"style.css", "text/css"}},
        {"/favicon.ico", {"", "image/vnd.microsoft.icon"}},
    };
    ASSERT_EQ(web_static_page_count, want.size());
    std::map<std::string, int> seen;
    for (size_t i = 0; i < web_static_page_count; i++) {
        const web_static_page_t &page = web_static_pages[i];
        seen[page.path]++;
        auto it = want.find(page.path);
        ASSERT_NE(it, want.end()) << page.path;
        EXPECT_STREQ(page.content_type, it->second.second.c_str()) << page.path;
        std::string text = gunzip(page);
        if (it->second.first.empty()) {
            // ICONDIR (reserved 0, type 1, one image), then its entry: 32 x 32, 32 bits.
            ASSERT_GE(text.size(), 22u);
            EXPECT_EQ(text.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
            EXPECT_EQ((uint8_t)text[6], 32);
            EXPECT_EQ((uint8_t)text[7], 32);
            EXPECT_EQ((uint8_t)text[12], 32);
        } else {
            EXPECT_EQ(text, read_file(std::string(KS_WEB_STATIC_DIR) + "/" + it->second.first)) << page.path;
        }
    }
    for (auto &s : seen) {
        EXPECT_EQ(s.second, 1) << s.first;
    }
}

// A damaged page is caught by the gzip trailer, so the test above proves
// the stored bytes, not just a prefix of them.
TEST(StaticPages, ADamagedCopyFailsItsChecksum) {
    const web_static_page_t &page = web_static_pages[0];
    std::string copy(reinterpret_cast<const char *>(page.data), page.len);
    copy[copy.size() - 6] ^= 1;   // a byte of the CRC-32
    std::string out;
    EXPECT_EQ(inflate_gzip(reinterpret_cast<const uint8_t *>(copy.data()), copy.size(), &out), INFLATE_CHECKSUM_ERROR);
}

}   // namespace
