// Log messages of a module, written to the kernel log with their level and
// module name.
#pragma once

#include <zephyr/sys/printk.h>

#define LOG_LEVEL_NONE 0
#define LOG_LEVEL_ERR 1
#define LOG_LEVEL_WRN 2
#define LOG_LEVEL_INF 3
#define LOG_LEVEL_DBG 4

void ks_log_emit(int level, const char *module, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#define LOG_MODULE_REGISTER(name, ...) static const char ks_log_module_name[] = #name
#define LOG_ERR(...) ks_log_emit(LOG_LEVEL_ERR, ks_log_module_name, __VA_ARGS__)
#define LOG_WRN(...) ks_log_emit(LOG_LEVEL_WRN, ks_log_module_name, __VA_ARGS__)
#define LOG_INF(...) ks_log_emit(LOG_LEVEL_INF, ks_log_module_name, __VA_ARGS__)
#define LOG_DBG(...) ks_log_emit(LOG_LEVEL_DBG, ks_log_module_name, __VA_ARGS__)
