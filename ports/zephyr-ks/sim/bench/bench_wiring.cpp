// The wiring file: read with toml++ (its implementation is compiled here),
// each top-level key handed to the model that claims it, every mistake
// reported as "FILE:LINE:COLUMN: message". Also the start-up that opens the
// trace and the control channel and starts the models, and their stop.
#define TOML_IMPLEMENTATION 1
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <ks_rtos/boot.h>

#include "bench_internal.h"

namespace {

// The parsed file, kept for the life of the process: models keep pointers
// to its strings.
toml::table *wiring_table;

// Shared by fail_at and bench_fail, which differ only in where the position comes from. A message
// longer than err->text is cut to fit, still terminated.
void vfail(bench_error *err, const toml::source_region &where, const char *fmt, va_list ap) {
    vsnprintf(err->text, sizeof err->text, fmt, ap);
    err->line = where.begin.line;
    err->column = where.begin.column;
}

// The attribute lets the compiler check the arguments of each call against fmt. The result is
// false in every case, so a caller can report and leave in one return statement.
bool fail_at(bench_error *err, const toml::source_region &where, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
bool fail_at(bench_error *err, const toml::source_region &where, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfail(err, where, fmt, ap);
    va_end(ap);
    return false;
}

// Gives the position of the key's value, not of the key itself, or that of the whole table when
// the key is absent.
const toml::source_region &key_region(const toml::table &table, const char *key) {
    for (auto &&[k, v] : table) {
        if (k.str() == key) {
            return v.source();
        }
    }
    return table.source();
}

// Reads a whole file; the caller frees the result. Null with errno set.
char *read_file(const char *path, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return nullptr;
    }
    // The buffer doubles as it fills: a file of 10000 bytes takes it from 4096 to 8192 to 16384.
    size_t cap = 4096;
    size_t n = 0;
    char *buf = (char *)malloc(cap);
    while (buf != nullptr) {
        n += fread(buf + n, 1, cap - n, f);
        // A short count means end of file or an error, told apart by ferror below. A file of
        // exactly 4096 bytes fills the buffer, so one more round reads 0 bytes and ends here.
        if (n < cap) {
            break;
        }
        cap *= 2;
        char *bigger = (char *)realloc(buf, cap);
        if (bigger == nullptr) {
            // A failed realloc leaves the old block allocated, so it is freed here; the null then
            // stored in buf ends the loop and becomes the result.
            free(buf);
        }
        buf = bigger;
    }
    int failed = ferror(f);
    fclose(f);
    if (buf != nullptr && failed) {
        free(buf);
        errno = EIO;
        return nullptr;
    }
    *len = n;
    return buf;
}

// A model that lacks either a section name or a parse function can't be chosen, so its name in a
// wiring file counts as unknown.
const bench_model *model_for(std::string_view key) {
    for (int i = 0; bench_models[i] != nullptr; i++) {
        if (bench_models[i]->section != nullptr && bench_models[i]->parse != nullptr &&
            key == bench_models[i]->section) {
            return bench_models[i];
        }
    }
    return nullptr;
}

bool read_wiring(const char *path, bench_error *err) {
    size_t len = 0;
    char *text = read_file(path, &len);
    if (text == nullptr) {
        // The position stays 0 here, which makes bench_open print the message without line and
        // column.
        snprintf(err->text, sizeof err->text, "cannot read the wiring file: %s", strerror(errno));
        return false;
    }
    toml::parse_result result = toml::parse(std::string_view(text, len), std::string_view(path));
    // The parsed table holds its own copies of the strings, so the text isn't needed after this.
    free(text);
    if (!result) {
        const toml::parse_error &e = result.error();
        snprintf(err->text, sizeof err->text, "%.*s", (int)e.description().size(), e.description().data());
        err->line = e.source().begin.line;
        err->column = e.source().begin.column;
        return false;
    }
    wiring_table = new toml::table(std::move(result).table());
    // The table keeps its keys sorted; sections are read in the file's order.
    struct section_t {
        const toml::key *key;
        const toml::node *node;
    };
    // Pointers into wiring_table, one entry per top-level key: several [[name]] tables of one name
    // take a single entry. Entry 257 is refused.
    static section_t sections[256];
    size_t count = 0;
    for (auto &&[key, node] : *wiring_table) {
        if (count == sizeof sections / sizeof sections[0]) {
            return fail_at(err, key.source(), "too many sections");
        }
        sections[count++] = {&key, &node};
    }
    // Orders by line, then by column: a key at 12:1 comes before one at 15:1, whatever their
    // names.
    std::sort(sections, sections + count, [](const section_t &a, const section_t &b) {
        const toml::source_position &pa = a.key->source().begin;
        const toml::source_position &pb = b.key->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    for (size_t i = 0; i < count; i++) {
        const toml::key &key = *sections[i].key;
        const toml::node &node = *sections[i].node;
        const bench_model *model = model_for(key.str());
        if (model == nullptr) {
            char known[160] = "";
            for (int i = 0; bench_models[i] != nullptr; i++) {
                if (bench_models[i]->section != nullptr && bench_models[i]->parse != nullptr) {
                    // Appends at the current end. Once the list fills the buffer, snprintf has
                    // room for the terminator alone and the rest is dropped.
                    size_t used = strlen(known);
                    snprintf(known + used, sizeof known - used, "%s%s", used ? ", " : "", bench_models[i]->section);
                }
            }
            return fail_at(err, key.source(), "unknown section '%.*s' (known: %s)", (int)key.str().size(),
                           key.str().data(), known);
        }
        // The first mistake ends the reading; sections before it have already been handed to their
        // models.
        if (!model->parse(node, err)) {
            return false;
        }
    }
    // Checks wait until all sections are parsed, so a check may depend on what other sections set
    // up. They also run for models that have no section in the file.
    for (int i = 0; bench_models[i] != nullptr; i++) {
        if (bench_models[i]->check != nullptr && !bench_models[i]->check(err)) {
            return false;
        }
    }
    return true;
}

// Models stop while the control channel and trace are still open, so signal changes made by a stop
// function are still recorded. The trace closes last because that writes the end stamp.
void stop_models(void) {
    for (int i = 0; bench_models[i] != nullptr; i++) {
        if (bench_models[i]->stop != nullptr) {
            bench_models[i]->stop();
        }
    }
    bench_control_close();
    bench_trace_close();
}

}   // namespace

bool bench_fail(bench_error *err, const toml::node &node, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfail(err, node.source(), fmt, ap);
    va_end(ap);
    return false;
}

// keys must end with a null pointer. The first unknown key in the table's sorted order is
// reported, which need not be the first in the file.
bool bench_check_keys(const toml::table &table, const char *const *keys, bench_error *err) {
    for (auto &&[k, v] : table) {
        bool known = false;
        for (const char *const *p = keys; *p != nullptr && !known; p++) {
            known = k.str() == *p;
        }
        if (!known) {
            char list[160] = "";
            for (const char *const *p = keys; *p != nullptr; p++) {
                size_t used = strlen(list);
                snprintf(list + used, sizeof list - used, "%s%s", used ? ", " : "", *p);
            }
            return fail_at(err, k.source(), "unknown key '%.*s' (known: %s)", (int)k.str().size(), k.str().data(),
                           list);
        }
    }
    return true;
}

// A null fallback makes the key required. A value of the wrong type fails even when there is a
// fallback. The string returned belongs to the table and lives only as long as it does.
bool bench_get_string(const toml::table &table, const char *key, const char *fallback, const char **out,
                      bench_error *err) {
    const toml::node *node = table.get(key);
    if (node == nullptr) {
        if (fallback == nullptr) {
            return fail_at(err, table.source(), "missing key '%s'", key);
        }
        *out = fallback;
        return true;
    }
    const toml::value<std::string> *s = node->as_string();
    if (s == nullptr) {
        return bench_fail(err, *node, "'%s' must be a string", key);
    }
    *out = s->get().c_str();
    return true;
}

// An optional key that is absent succeeds with *pin at -1, so callers must test for that before
// using the pin.
bool bench_get_pin(const toml::table &table, const char *key, bool required, bench_pin_t *pin, bench_error *err) {
    *pin = -1;
    const char *name = nullptr;
    if (table.get(key) == nullptr && !required) {
        return true;
    }
    // The null fallback makes this call report a required key that is missing.
    if (!bench_get_string(table, key, nullptr, &name, err)) {
        return false;
    }
    *pin = bench_pin_find(name);
    if (*pin < 0) {
        return fail_at(err, key_region(table, key),
                       "unknown pin '%s' (a board name such as GP15 or A0, or a microcontroller.pin name such as "
                       "PGPIO0_23)",
                       name);
    }
    return true;
}

// Both limits are inclusive: with 0 to 127, 127 passes and 128 fails. The fallback isn't checked
// against them, so a value outside the range can mean "not given". On failure *out is left
// untouched.
bool bench_get_int(const toml::table &table, const char *key, int64_t fallback, int64_t min, int64_t max, int64_t *out,
                   bench_error *err) {
    const toml::node *node = table.get(key);
    if (node == nullptr) {
        *out = fallback;
        return true;
    }
    const toml::value<int64_t> *v = node->as_integer();
    if (v == nullptr) {
        return bench_fail(err, *node, "'%s' must be an integer", key);
    }
    if (v->get() < min || v->get() > max) {
        return bench_fail(err, *node, "'%s' must be from %lld to %lld, not %lld", key, (long long)min, (long long)max,
                          (long long)v->get());
    }
    *out = v->get();
    return true;
}

// Lets a section be written once as [name] or repeatedly as [[name]]. Tables go to fn in order
// until one fails; an empty list succeeds without a call.
bool bench_each_table(const toml::node &section, bool (*fn)(const toml::table &t, bench_error *err), bench_error *err) {
    if (const toml::table *t = section.as_table()) {
        return fn(*t, err);
    }
    const toml::array *a = section.as_array();
    if (a == nullptr) {
        return bench_fail(err, section, "expected a table ([name]) or a list of tables ([[name]])");
    }
    for (const toml::node &item : *a) {
        const toml::table *t = item.as_table();
        if (t == nullptr) {
            return bench_fail(err, item, "expected a table");
        }
        if (!fn(*t, err)) {
            return false;
        }
    }
    return true;
}

int bench_open(const char *wiring, const char *control, const char *trace) {
    if (trace != nullptr && bench_trace_open(trace) != 0) {
        return -1;
    }
    // Needed even without a trace file: pin changes are ignored by the trace until the pins are
    // declared.
    bench_trace_declare_pins();
    bench_add_board_parts();
    // Without a wiring file no parse or check function runs, yet the models below are still
    // started.
    if (wiring != nullptr) {
        bench_error err = {};
        if (!read_wiring(wiring, &err)) {
            // Line numbers count from 1, so 0 means the error has no position.
            if (err.line > 0) {
                fprintf(stderr, "%s:%u:%u: %s\n", wiring, (unsigned)err.line, (unsigned)err.column, err.text);
            } else {
                fprintf(stderr, "%s: %s\n", wiring, err.text);
            }
            return -1;
        }
    }
    for (int i = 0; bench_models[i] != nullptr; i++) {
        if (bench_models[i]->start != nullptr) {
            bench_models[i]->start();
        }
    }
    // Signals can't be declared after this, so models must do so by the end of their start
    // functions. Levels set until now become the initial values in the header.
    bench_trace_start();
    // Opened after the trace has started, so changes made through the channel follow the header.
    if (control != nullptr && bench_control_open(control) != 0) {
        return -1;
    }
    ks_rtos_on_reboot(stop_models);
    return 0;
}
