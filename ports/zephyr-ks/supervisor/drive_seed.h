// Writing files onto the internal drive from outside Python, for the
// simulated board's start-up copies (board_sim.cpp). One file at a time;
// paths are absolute on the drive. Each returns 0 or an error text.
#pragma once

#include <cstddef>

// Starts the copies: the drive ignores its write protection meanwhile.
const char *drive_seed_begin(void);
// Makes a directory (one that exists is fine).
const char *drive_seed_mkdir(const char *path);
// Creates or truncates path; then drive_seed_write appends to it.
const char *drive_seed_open(const char *path);
const char *drive_seed_write(const void *data, size_t length);
const char *drive_seed_close(void);
// Ends the copies: settled and flushed to flash.
void drive_seed_end(void);
