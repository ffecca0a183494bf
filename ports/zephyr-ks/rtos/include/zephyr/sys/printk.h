// The kernel log: low-level diagnostics, never the Python console. On the
// simulated board it goes to stderr, or to the file given with --log.
#pragma once

#include <cstdarg>

void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vprintk(const char *fmt, va_list ap);
