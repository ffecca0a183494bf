// The web workflow's built-in pages: the files of static/ (and the icon),
// gzip-compressed at build time by tools/gen_web_pages.py. Each is sent as
// it is stored, with "Content-Encoding: gzip".
#pragma once

#include <cstddef>
#include <cstdint>

struct web_static_page_t {
    const char *path;           // where the server answers it: "/", "/fs/", "/style.css", ...
    const char *content_type;   // "text/html", "text/javascript", ...
    const uint8_t *data;        // gzip member
    size_t len;
};

extern const web_static_page_t web_static_pages[];
extern const size_t web_static_page_count;
