// Exception objects: messages formatted into their argument, the printer in
// every kind, attributes, traceback storage and printing of chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/gc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "supervisor/port.h"
#include "tests/obj/obj_test_support.h"

namespace {

class Exceptions : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override {
        gc_fault_set(0, false);
        objtest::heap_down();
    }
};

std::string str_of(om_obj_t o) { return objtest::print_to_string(o, PRINT_STR); }
std::string repr_of(om_obj_t o) { return objtest::print_to_string(o, PRINT_REPR); }
std::string exc_line(om_obj_t o) { return objtest::print_to_string(o, PRINT_EXC); }

std::string printed_with_traceback(om_obj_t exc, om_int_t limit = 0) {
    objtest::capture_t cap;
    om_obj_print_exception_with_limit(&cap.print, exc, limit);
    return cap.text;
}

om_obj_t raised_by(void (*fn)(void)) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return OM_OBJ_NULL;
    }
    return nlr.ret_val;
}

om_obj_t load_attr(om_obj_t exc, qstr attr) {
    om_obj_t dest[2] = {OM_OBJ_NULL, OM_OBJ_NULL};
    om_obj_exception_attr(exc, attr, dest);
    return dest[0];
}

TEST_F(Exceptions, MessageIsFormattedIntoTheSingleArgument) {
    om_obj_t exc = raised_by([] {
        om_raise_msg_varg(&om_type_TypeError, OM_ERROR_TEXT("%q takes %d positional arguments but %d were given"),
                          (qstr)OM_QSTR_append, 2, 3);
    });
    ASSERT_EQ(om_obj_get_type(exc), &om_type_TypeError);
    om_obj_exception_t *native = om_obj_exception_get_native(exc);
    ASSERT_EQ(native->args->len, 1u);
    EXPECT_TRUE(om_obj_is_str(native->args->items[0]));
    EXPECT_EQ(str_of(exc), "append takes 2 positional arguments but 3 were given");
    EXPECT_EQ(exc_line(exc), "TypeError: append takes 2 positional arguments but 3 were given");
    // The argument is a proper str: its hash is the text's.
    size_t len;
    const char *text = om_obj_str_get_data(native->args->items[0], &len);
    EXPECT_EQ(om_obj_str_get_hash(native->args->items[0]), qstr_compute_hash((const uint8_t *)text, len));
}

TEST_F(Exceptions, MessageGrowsPastItsFormatLength) {
    // The format is short; the %s argument is far longer than the buffer
    // first allocated for it.
    static std::string longtext(300, 'x');
    om_obj_t exc = raised_by([] { om_raise_msg_str(&om_type_ValueError, longtext.c_str()); });
    EXPECT_EQ(str_of(exc), longtext);
}

TEST_F(Exceptions, MessageFallbacksWhenMemoryRunsOut) {
    // Locked heap: no argument at all.
    gc_lock();
    om_obj_t locked = om_obj_new_exception_msg(&om_type_ValueError, OM_ERROR_TEXT("invalid argument"));
    gc_unlock();
    EXPECT_EQ(om_obj_exception_get_native(locked)->args->len, 0u);
    EXPECT_EQ(exc_line(locked), "ValueError: ");

    // First allocation (the str) fails: no argument.
    // Allocation order: the str, its text buffer, growth of the buffer, then
    // the exception and its argument tuple.
    gc_fault_set(1, false);
    om_obj_t no_str = om_obj_new_exception_msg(&om_type_ValueError, OM_ERROR_TEXT("invalid argument"));
    EXPECT_EQ(om_obj_exception_get_native(no_str)->args->len, 0u);

    // Second allocation (the text buffer) fails: an empty str argument.
    gc_fault_set(2, false);
    om_obj_t no_text = om_obj_new_exception_msg(&om_type_ValueError, OM_ERROR_TEXT("invalid argument"));
    ASSERT_EQ(om_obj_exception_get_native(no_text)->args->len, 1u);
    EXPECT_EQ(str_of(no_text), "");
}

// A heap with no free run longer than two blocks: small objects fit, a text
// buffer cannot grow. Collection stays off so the filler stays put, and the
// port heap is held so that no new area can be added.
struct port_hold_t {
    void *blocks[64];
    size_t n = 0;
    void release() {
        while (n > 0) {
            port_free(blocks[--n]);
        }
    }
};

void fragment_heap(port_hold_t *hold) {
    OM_STATE_MEM(gc_auto_collect_enabled) = 0;
    port_heap_init();
    while (hold->n < 64 && port_heap_get_largest_free_size() >= 1024) {
        void *block = port_malloc(port_heap_get_largest_free_size() - 64, false);
        if (block == nullptr) {
            break;
        }
        hold->blocks[hold->n++] = block;
    }
    static void *filler[65536];
    size_t n = 0;
    while (n < 65536 && (filler[n] = m_malloc_maybe(32)) != nullptr) {
        ++n;
    }
    for (size_t i = 0; i < n; i += 2) {
        m_free(filler[i]);
    }
}

TEST_F(Exceptions, MessageIsCutWhenItsBufferCannotGrow) {
    // "a" then accented letters: a cut after two bytes would split a
    // character, so the text must end after the "a".
    static std::string text = "a";
    for (int i = 0; i < 100; ++i) {
        text += "\xc3\xa9";
    }
    port_hold_t hold;
    fragment_heap(&hold);
    gc_info_t info;
    gc_info(&info);
    ASSERT_LE(info.max_free, 2u);
    om_obj_t cut = om_obj_new_exception_msg_varg(&om_type_ValueError, OM_ERROR_TEXT("%s"), text.c_str());
    om_obj_exception_t *native = om_obj_exception_get_native(cut);
    ASSERT_EQ(native->args->len, 1u);
    size_t len;
    const char *got = om_obj_str_get_data(native->args->items[0], &len);
    EXPECT_EQ(std::string(got, len), "a");
    EXPECT_TRUE(utf8_check((const uint8_t *)got, len));
    hold.release();
}

TEST_F(Exceptions, PrintKinds) {
    om_obj_t x = om_obj_new_str("x", 1);
    om_obj_t one_arg = om_obj_new_exception_args(&om_type_ValueError, 1, &x);
    EXPECT_EQ(str_of(one_arg), "x");
    EXPECT_EQ(repr_of(one_arg), "ValueError('x',)");
    EXPECT_EQ(exc_line(one_arg), "ValueError: x");

    om_obj_t bare = om_obj_new_exception(&om_type_ValueError);
    EXPECT_EQ(str_of(bare), "");
    EXPECT_EQ(repr_of(bare), "ValueError()");
    EXPECT_EQ(exc_line(bare), "ValueError: ");

    om_obj_t two[2] = {om_obj_new_small_int(1), om_obj_new_small_int(2)};
    om_obj_t two_args = om_obj_new_exception_args(&om_type_ValueError, 2, two);
    EXPECT_EQ(exc_line(two_args), "ValueError: (1, 2)");
    EXPECT_EQ(str_of(two_args), "(1, 2)");
}

TEST_F(Exceptions, OSErrorPrintsItsErrnoText) {
    struct {
        std::vector<om_obj_t> args;
        const char *line;
    } cases[] = {
        {{om_obj_new_small_int(2)}, "OSError: [Errno 2] No such file/directory"},
        {{om_obj_new_small_int(2), om_obj_new_str("x", 1)}, "OSError: [Errno 2] No such file/directory: x"},
        {{om_obj_new_small_int(95)}, "OSError: [Errno 95] EOPNOTSUPP"},
        {{om_obj_new_small_int(999)}, "OSError: 999"},
        {{om_obj_new_small_int(2), om_obj_new_small_int(3), om_obj_new_small_int(4)}, "OSError: (2, 3, 4)"},
    };
    for (auto &c : cases) {
        om_obj_t exc = om_obj_new_exception_args(&om_type_OSError, c.args.size(), c.args.data());
        EXPECT_EQ(exc_line(exc), c.line);
    }
    // Only OSError itself gets the errno form.
    om_obj_t two = om_obj_new_small_int(2);
    EXPECT_EQ(exc_line(om_obj_new_exception_args(&om_type_TimeoutError, 1, &two)), "TimeoutError: 2");
}

TEST_F(Exceptions, Attributes) {
    om_obj_t args[3] = {om_obj_new_small_int(2), om_obj_new_str("msg", 3), om_obj_new_str("f", 1)};
    om_obj_t os = om_obj_new_exception_args(&om_type_OSError, 3, args);
    EXPECT_EQ(load_attr(os, OM_QSTR_errno), args[0]);
    EXPECT_EQ(load_attr(os, OM_QSTR_strerror), args[1]);
    EXPECT_EQ(load_attr(os, OM_QSTR_filename), args[2]);
    EXPECT_EQ(load_attr(os, OM_QSTR_filename2), om_const_none);

    om_obj_t lone = om_obj_new_exception_args(&om_type_OSError, 1, args);
    EXPECT_EQ(str_of(load_attr(lone, OM_QSTR_strerror)), "No such file/directory");
    EXPECT_EQ(load_attr(lone, OM_QSTR_filename), om_const_none);

    om_obj_t five = om_obj_new_small_int(5);
    EXPECT_EQ(load_attr(om_obj_new_exception_args(&om_type_StopIteration, 1, &five), OM_QSTR_value), five);
    EXPECT_EQ(load_attr(om_obj_new_exception(&om_type_StopIteration), OM_QSTR_value), om_const_none);
    // value is StopIteration's alone; errno is OSError's.
    EXPECT_EQ(load_attr(om_obj_new_exception_args(&om_type_ValueError, 1, &five), OM_QSTR_value), OM_OBJ_NULL);
    EXPECT_EQ(load_attr(om_obj_new_exception_args(&om_type_ValueError, 1, &five), OM_QSTR_errno), OM_OBJ_NULL);

    om_obj_t exc = om_obj_new_exception(&om_type_ValueError);
    EXPECT_EQ(load_attr(exc, OM_QSTR___cause__), om_const_none);
    EXPECT_EQ(load_attr(exc, OM_QSTR___traceback__), om_const_none);
    EXPECT_EQ(load_attr(exc, OM_QSTR___suppress_context__), om_const_false);
    om_obj_t store[2] = {OM_OBJ_SENTINEL, os};
    om_obj_exception_attr(exc, OM_QSTR___cause__, store);
    EXPECT_EQ(store[0], OM_OBJ_NULL);
    EXPECT_EQ(load_attr(exc, OM_QSTR___cause__), os);
    EXPECT_EQ(load_attr(exc, OM_QSTR___suppress_context__), om_const_true);

    // __traceback__ accepts only a traceback or None.
    static om_obj_t target;
    target = exc;
    EXPECT_EQ(objtest::raises([] {
                  om_obj_t bad[2] = {OM_OBJ_SENTINEL, om_obj_new_small_int(1)};
                  om_obj_exception_attr(target, OM_QSTR___traceback__, bad);
              }),
              &om_type_TypeError);
    // Unknown attributes are left for the runtime to report.
    om_obj_t unknown[2] = {OM_OBJ_SENTINEL, five};
    om_obj_exception_attr(exc, OM_QSTR_value, unknown);
    EXPECT_EQ(unknown[0], OM_OBJ_SENTINEL);
}

TEST_F(Exceptions, TracebackEntriesAndLimits) {
    om_obj_t exc = om_obj_new_exception(&om_type_ValueError);
    // Recorded innermost first, as the exception leaves each frame.
    om_obj_exception_add_traceback(exc, OM_QSTR_main, 30, OM_QSTR_index);
    om_obj_exception_add_traceback(exc, OM_QSTR_main, 20, OM_QSTR_find);
    om_obj_exception_add_traceback(exc, OM_QSTR__lt_module_gt_, 10, 0);
    size_t n;
    size_t *words;
    om_obj_exception_get_traceback(exc, &n, &words);
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(words[1], 30u);

    const std::string header = "Traceback (most recent call last):\n";
    const std::string outer = "  File \"<module>\", line 10\n";
    const std::string middle = "  File \"main\", line 20, in find\n";
    const std::string inner = "  File \"main\", line 30, in index\n";
    EXPECT_EQ(printed_with_traceback(exc), header + outer + middle + inner + "ValueError: \n");
    EXPECT_EQ(printed_with_traceback(exc, 2), header + outer + middle + "ValueError: \n");
    EXPECT_EQ(printed_with_traceback(exc, -2), header + inner + middle + "ValueError: \n");

    om_obj_exception_clear_traceback(exc);
    EXPECT_EQ(printed_with_traceback(exc), "ValueError: \n");

    // With no memory for the traceback object the emergency one is used,
    // and the emergency words keep its innermost entry; with no memory to
    // grow, a further entry is dropped, never half-written. Once memory is
    // back, growing copies the emergency words onto the heap.
    gc_fault_set(1, true);
    om_obj_exception_add_traceback(exc, OM_QSTR_main, 1, OM_QSTR_index);
    om_obj_exception_add_traceback(exc, OM_QSTR_main, 2, OM_QSTR_find);
    gc_fault_set(0, false);
    om_obj_exception_get_traceback(exc, &n, &words);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(printed_with_traceback(exc), header + "  File \"main\", line 1, in index\n" + "ValueError: \n");
    om_obj_exception_add_traceback(exc, OM_QSTR__lt_module_gt_, 3, 0);
    om_obj_exception_get_traceback(exc, &n, &words);
    ASSERT_EQ(n, 6u);
    EXPECT_NE(words, OM_STATE_VM(om_emergency_traceback_data));
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[4], 3u);
}

TEST_F(Exceptions, ChainsPrintOldestFirstAndStopAtCycles) {
    om_obj_t a_text = om_obj_new_str("a", 1);
    om_obj_t b_text = om_obj_new_str("b", 1);
    om_obj_t a = om_obj_new_exception_args(&om_type_KeyError, 1, &a_text);
    om_obj_t b = om_obj_new_exception_args(&om_type_ValueError, 1, &b_text);
    const std::string during = "\nDuring handling of the above exception, another exception occurred:\n\n";
    const std::string cause = "\nThe above exception was the direct cause of the following exception:\n\n";

    om_obj_exception_get_native(b)->context = a;
    EXPECT_EQ(printed_with_traceback(b), "KeyError: a\n" + during + "ValueError: b\n");

    om_obj_exception_get_native(b)->suppress_context = true;
    EXPECT_EQ(printed_with_traceback(b), "ValueError: b\n");
    om_obj_exception_get_native(b)->cause = a;
    EXPECT_EQ(printed_with_traceback(b), "KeyError: a\n" + cause + "ValueError: b\n");

    // Its own context: printed once as the context, then as itself.
    om_obj_t e = om_obj_new_exception_args(&om_type_ValueError, 1, &b_text);
    om_obj_exception_get_native(e)->context = e;
    EXPECT_EQ(printed_with_traceback(e), "ValueError: b\n" + during + "ValueError: b\n");

    // Two contexts pointing at each other: followed until it comes back.
    om_obj_t x = om_obj_new_exception_args(&om_type_KeyError, 1, &a_text);
    om_obj_t y = om_obj_new_exception_args(&om_type_ValueError, 1, &b_text);
    om_obj_exception_get_native(x)->context = y;
    om_obj_exception_get_native(y)->context = x;
    EXPECT_EQ(printed_with_traceback(x), "KeyError: a\n" + during + "ValueError: b\n" + during + "KeyError: a\n");
    EXPECT_FALSE(om_obj_exception_get_native(x)->marked);
    EXPECT_FALSE(om_obj_exception_get_native(y)->marked);
}

TEST_F(Exceptions, MemoryErrorWithAFullHeapIsStillRaised) {
    gc_fault_set(1, true);
    om_obj_t exc = raised_by([] { m_malloc(64); });
    gc_fault_set(0, false);
    ASSERT_TRUE(om_obj_is_exception_instance(exc));
    EXPECT_EQ(om_obj_get_type(exc), &om_type_MemoryError);
    EXPECT_EQ(printed_with_traceback(exc), "MemoryError: \n");
    // With room, the message names the size.
    om_obj_t named = raised_by([] { m_malloc_fail(64); });
    EXPECT_EQ(str_of(named), "memory allocation failed, allocating 64 bytes");
}

TEST_F(Exceptions, ConstructorTakesPositionalArgumentsOnly) {
    om_obj_t args[2] = {om_obj_new_small_int(1), om_obj_new_small_int(2)};
    om_obj_t exc = om_obj_exception_make_new(&om_type_ValueError, 2, 0, args);
    EXPECT_EQ(exc_line(exc), "ValueError: (1, 2)");
    static om_obj_t kw_args[2];
    kw_args[0] = om_obj_new_qstr(OM_QSTR_value);
    kw_args[1] = om_obj_new_small_int(1);
    EXPECT_EQ(objtest::raises([] { om_obj_exception_make_new(&om_type_ValueError, 0, 1, kw_args); }),
              &om_type_TypeError);
}

TEST_F(Exceptions, ErrnoNames) {
    EXPECT_EQ(om_errno_to_str(2), (qstr)OM_QSTR_ENOENT);
    EXPECT_EQ(om_errno_to_str(119), (qstr)OM_QSTR_EINPROGRESS);
    EXPECT_EQ(om_errno_to_str(3), 0u);
    char small[4];
    // A description that does not fit falls back to the name.
    EXPECT_STREQ(om_common_errno_to_str(2, small, sizeof(small)), "ENOENT");
    EXPECT_EQ(om_common_errno_to_str(3, small, sizeof(small)), nullptr);
}

}   // namespace
