// Raising Python exceptions. Every function here ends in a non-local jump to
// the newest handler (py/nlr.h) and never returns.
//
// Messages: every human-readable message is written as OM_ERROR_TEXT("...").
// The macro resolves at compile time to the text's compressed record
// (supervisor/shared/translate/translate.h); code never passes a plain char
// pointer where a message is expected. decompress() turns a message into text.
#pragma once

#include "py/obj.h"
#include "supervisor/shared/translate/translate.h"

typedef const compressed_string *om_rom_error_text_t;
#define OM_ERROR_TEXT(s) (om_message_lookup(s))
// Transitional, for callers not yet decoding into their own buffer: the text
// of a message in a static buffer, kept until four other messages were asked
// for (supervisor/shared/translate/translate.cpp).
const char *om_rom_error_text_str(om_rom_error_text_t message);

[[noreturn]] void om_raise_obj(om_obj_t exc);
[[noreturn]] void om_raise_type(const om_obj_type_t *exc_type);
[[noreturn]] void om_raise_msg(const om_obj_type_t *exc_type, om_rom_error_text_t msg);
[[noreturn]] void om_raise_msg_varg(const om_obj_type_t *exc_type, om_rom_error_text_t fmt, ...);
[[noreturn]] void om_raise_ValueError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_TypeError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_IndexError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_RuntimeError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_OverflowError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_NotImplementedError(om_rom_error_text_t msg);
[[noreturn]] void om_raise_OSError(int errno_);
// MemoryError for a failed allocation of num_bytes (never needs memory).
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// Runtime set-up for one interpreter run (after gc_init), and shut-down.
void om_init(void);
void om_deinit(void);

// Prints exc with its chained exceptions and traceback to print.
void om_obj_print_exception(const om_print_t *print, om_obj_t exc);
