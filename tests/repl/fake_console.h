// A scripted console for the prompt and line-editor tests: input bytes come
// from a queue, every output byte is recorded.
#pragma once

#include <deque>
#include <string>

struct fake_console_t {
    std::deque<char> input;
    std::string out;
    int interrupt_char = -1;
    int interrupt_char_sets = 0;   // calls of om_hal_set_interrupt_char(3)
    int raise_before_read = -1;    // a ValueError is made pending before this read (0-based)
    int reads = 0;
};

extern fake_console_t fake_console;

// Thrown by the fake console when a script runs out of input.
struct input_exhausted {};

inline void console_feed(const std::string &bytes) { fake_console.input.insert(fake_console.input.end(), bytes.begin(), bytes.end()); }
