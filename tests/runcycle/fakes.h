// A scripted world around the run cycle: every interface it calls is a fake
// that records an event and answers from the script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main.h"

// Thrown by the fake reset_into_safe_mode (the real one never returns).
struct safe_mode_reset {
    safe_mode_t reason;
};
// Thrown when the wait loop idles more often than a test allows.
struct idle_limit {};

struct fake_world {
    std::vector<std::string> trace;  // calls in order ("name" or "name:arg")
    std::string out;                 // everything written to the console

    // Drive and files.
    bool fs_init_ok = true;
    std::set<std::string> files;
    std::set<std::string> dirs = {"/"};
    std::optional<std::string> boot_out;  // content of /boot_out.txt
    int boot_out_writes = 0;
    std::vector<int> sleeps_ms;

    // File runs: return code per file (default 0), and a hook run inside
    // pyexec_file (to print, make a next-code request, ...).
    std::map<std::string, int> codes;
    std::function<void(const std::string &)> on_run;

    // Prompts: codes returned by successive prompt runs; an empty queue ends
    // kestrun_main by returning 1.
    std::deque<int> repl_codes;
    std::deque<pyexec_mode_kind_t> repl_modes;  // mode set by each prompt run

    // Console: bytes that arrive after keys_after_idles idles of the wait.
    bool connected = true;
    std::deque<char> keys;
    int keys_after_idles = 1;

    // Auto-reload.
    bool autoreload_enabled = false;
    bool autoreload_pending = false;
    int autoreload_ready_after_idles = -1;  // -1: never ready
    uint32_t autoreload_suspended = 0;

    // Safe mode.
    safe_mode_t port_init_result = SAFE_MODE_NONE;
    safe_mode_t wait_result = SAFE_MODE_NONE;

    // Port heap: sizes that fail, and the live blocks.
    std::function<bool(size_t)> malloc_fails = [](size_t) { return false; };
    std::map<void *, size_t> blocks;
    std::map<std::string, int32_t> settings;

    int idles = 0;
    int idle_limit = 50;
    std::vector<uint32_t> wakeup_ticks;
    uint32_t epaper_refresh = 0;

    // The events of trace whose name is one of names, in order.
    std::vector<std::string> only(std::initializer_list<const char *> names) const;
    size_t count(const std::string &event) const;
};

extern fake_world *world;

// Resets the run cycle's state that survives runs (between tests).
void reset_run_cycle_state(void);
