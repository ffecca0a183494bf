// Printing an exception with its traceback and the exceptions chained to it.
//
// A chain is printed oldest first: the context (unless suppressed) or the
// cause is printed before the exception it led to, followed by the line that
// says how they are related. An exception being printed as part of a chain
// is marked, so a cycle of contexts is followed only until it comes back to
// one already on the way.
#include "py/objexcept.h"
#include "py/nlr.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// The entries to print, outermost first, as indices into the recorded order
// (innermost first): limit > 0 keeps the limit outermost ones, limit < 0 the
// -limit innermost ones, innermost first.
static void print_traceback(const om_print_t *print, const size_t *words, size_t n_entries, om_int_t limit) {
    om_cprintf(print, OM_ERROR_TEXT("Traceback (most recent call last):\n"));
    size_t count = n_entries;
    if (limit > 0 && (size_t)limit < count) {
        count = (size_t)limit;
    } else if (limit < 0 && (size_t)-limit < count) {
        count = (size_t)-limit;
    }
    for (size_t k = 0; k < count; ++k) {
        // Outermost first for a positive or no limit; innermost first for a negative one.
        size_t entry = limit < 0 ? k : n_entries - 1 - k;
        const size_t *e = words + 3 * entry;
        om_cprintf(print, OM_ERROR_TEXT("  File \"%q\", line %d"), (qstr)e[0], (int)e[1]);
        if (e[2] != 0) {
            om_cprintf(print, OM_ERROR_TEXT(", in %q\n"), (qstr)e[2]);
        } else {
            om_print_str(print, "\n");
        }
    }
}

// The exception itself. Its text may come from a user's __str__, which may
// raise: printing still ends, with a note in place of the text.
static void print_exception_line(const om_print_t *print, om_obj_t exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        om_obj_print_helper(print, exc, PRINT_EXC);
        nlr_pop();
    } else {
        om_cprintf(print, OM_ERROR_TEXT("<exception str() failed>"));
    }
}

void om_obj_print_exception_with_limit(const om_print_t *print, om_obj_t exc, om_int_t limit) {
    om_obj_exception_t *native = om_obj_exception_get_native(exc);
    if (native == nullptr || !om_stack_ok()) {
        return;
    }
    bool by_context = native->context != OM_OBJ_NULL && native->context != om_const_none && !native->suppress_context;
    om_obj_t chained = by_context ? native->context : native->cause;
    om_obj_exception_t *chained_native = chained == OM_OBJ_NULL ? nullptr : om_obj_exception_get_native(chained);
    if (chained_native != nullptr && !chained_native->marked) {
        chained_native->marked = true;
        om_obj_print_exception_with_limit(print, chained, limit);
        chained_native->marked = false;
        om_print_str(print, "\n");
        if (by_context) {
            om_cprintf(print, OM_ERROR_TEXT("During handling of the above exception, another exception occurred:\n"));
        } else {
            om_cprintf(print, OM_ERROR_TEXT("The above exception was the direct cause of the following exception:\n"));
        }
        om_print_str(print, "\n");
    }
    size_t n_words;
    size_t *words;
    om_obj_exception_get_traceback(exc, &n_words, &words);
    if (n_words >= 3) {
        print_traceback(print, words, n_words / 3, limit);
    }
    print_exception_line(print, exc);
    om_print_str(print, "\n");
}

void om_obj_print_exception(const om_print_t *print, om_obj_t exc) {
    om_obj_print_exception_with_limit(print, exc, 0);
}
