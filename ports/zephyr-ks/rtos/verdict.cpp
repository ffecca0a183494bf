// The verdict options (see <ks_rtos/verdict.h>).
#include <ks_rtos/verdict.h>

#include <errno.h>
#include <initializer_list>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ks_rtos/boot.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>

namespace {

const char prog[] = "kestrun-sim";

// The console text seen so far, minus titles: only the tail that a match
// can still start in is kept (the longest text's length - 1).
struct matcher_t {
    const char *expect;
    const char *fail;
    // Bytes of tail kept between calls. With the texts "done" and "FAILED" it is 5, and the buffer
    // is 7 bytes, so there is room to append a byte before the oldest one is dropped.
    size_t keep;
    char *tail;
    size_t tail_len;
    // Title filter: 0 outside, 1 after ESC, 2 inside a title, 3 after ESC
    // inside a title.
    int osc_state;
};

matcher_t matcher;
// Guards the matcher and the choice of verdict. A path that reaches decide() keeps it locked, so
// the first verdict wins and the others wait here until the run stops.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
bool active;
bool started;
bool echo;
double timeout_seconds;

// Ends the run: the reason on standard error, then the usual stop.
[[noreturn]] void decide(int status, const char *what, const char *text) {
    // Echoed console text goes out before the reason is written to standard error.
    fflush(stdout);
    if (text != nullptr) {
        fprintf(stderr, "\n%s: %s \"%s\"\n", prog, what, text);
    } else {
        fprintf(stderr, "\n%s: %s\n", prog, what);
    }
    printk("verdict: %s, status %d\n", what, status);
    ks_rtos_stop(status);
}

// Checks the kept tail for the texts after adding c. The failure text wins
// when both end at the same byte.
int add_and_match(char c) {
    // On entry tail_len is at most keep, so this write stays inside the buffer of longest + 1
    // bytes.
    matcher.tail[matcher.tail_len++] = c;
    int status = -1;
    size_t n = matcher.tail_len;
    if (matcher.fail != nullptr) {
        size_t len = strlen(matcher.fail);
        // Comparing only the end of the tail is enough, because any earlier ending was compared
        // when its own last byte arrived. An empty text matches at the first byte.
        if (n >= len && memcmp(matcher.tail + n - len, matcher.fail, len) == 0) {
            status = 1;
        }
    }
    if (status < 0 && matcher.expect != nullptr) {
        size_t len = strlen(matcher.expect);
        if (n >= len && memcmp(matcher.tail + n - len, matcher.expect, len) == 0) {
            status = 0;
        }
    }
    // At most one byte is over, so a shift by one is enough. For the text "done" (keep 3), "xdo"
    // plus "n" becomes "don", and a following "e" completes the match.
    if (matcher.tail_len > matcher.keep) {
        memmove(matcher.tail, matcher.tail + 1, matcher.keep);
        matcher.tail_len = matcher.keep;
    }
    return status;
}

// Filters the status line's titles (ESC "]" ... ESC "\") out of the text;
// other bytes go to the matcher.
int feed(char c) {
    switch (matcher.osc_state) {
        case 0:
            if (c == '\x1b') {
                matcher.osc_state = 1;
                return -1;
            }
            return add_and_match(c);
        case 1:
            if (c == ']') {
                matcher.osc_state = 2;
                return -1;
            }
            // The ESC did not open a title, so the held-back byte is matched now and c is then fed
            // from state 0. The recursion goes one level deep, and a second ESC is held back in
            // its turn.
            matcher.osc_state = 0;
            {
                int status = add_and_match('\x1b');
                return status >= 0 ? status : feed(c);
            }
        case 2:
            if (c == '\x1b') {
                matcher.osc_state = 3;
            }
            return -1;
        default:
            matcher.osc_state = c == '\\' ? 0 : 2;
            return -1;
    }
}

void *timeout_main(void *) {
    // The deadline is compared with the kernel's uptime, so the time counts from uptime zero and
    // not from the start of this thread. 1.5 s gives 1500.
    int64_t deadline = (int64_t)llround(timeout_seconds * 1000.0);
    for (;;) {
        int64_t now = k_uptime_get();
        if (now >= deadline) {
            break;
        }
        int64_t left = deadline - now;
        // Sleeps in steps of at most 50 ms and reads the clock again after each. The cap also
        // keeps the cast to 32 bits in range.
        k_msleep((int32_t)(left < 50 ? left : 50));
    }
    pthread_mutex_lock(&lock);   // not while a match is being decided
    char what[64];
    snprintf(what, sizeof what, "timed out after %g s without a verdict", timeout_seconds);
    decide(KS_VERDICT_TIMEOUT_STATUS, what, nullptr);
}

}  // namespace

int ks_verdict_check_timeout(const char *text, double *seconds) {
    if (text == nullptr) {
        return -EINVAL;
    }
    char *end = nullptr;
    // strtod sets errno only on failure, so an old value must be cleared first.
    errno = 0;
    double v = strtod(text, &end);
    // Refuses an empty string, trailing text such as "5s", and out-of-range values. The form !(v >
    // 0.0) also catches NaN, for which each comparison is false. The upper bound keeps the
    // milliseconds within 64 bits. On failure *seconds is left untouched.
    if (errno != 0 || end == text || *end != '\0' || !(v > 0.0) || !isfinite(v) || v > 1e9) {
        return -EINVAL;
    }
    *seconds = v;
    return 0;
}

bool ks_verdict_active(void) {
    return ks_rtos_option("expect-text") != nullptr || ks_rtos_option("fail-text") != nullptr ||
           ks_rtos_option("fail-on-exception") != nullptr || ks_rtos_option("timeout") != nullptr;
}

void ks_verdict_start(void) {
    // Calls after the first do nothing, so there is one tail buffer and at most one timeout
    // thread.
    if (!ks_verdict_active() || started) {
        return;
    }
    started = true;
    active = true;
    matcher.expect = ks_rtos_option("expect-text");
    matcher.fail = ks_rtos_option("fail-text");
    size_t longest = 0;
    for (const char *t : {matcher.expect, matcher.fail}) {
        if (t != nullptr && strlen(t) > longest) {
            longest = strlen(t);
        }
    }
    matcher.keep = longest > 0 ? longest - 1 : 0;
    matcher.tail = (char *)calloc(longest + 1, 1);
    const char *console = ks_rtos_option("console");
    echo = console != nullptr && strcmp(console, "pty") == 0;
    // Without the option the text is null and the check fails, so no thread is started.
    if (ks_verdict_check_timeout(ks_rtos_option("timeout"), &timeout_seconds) == 0) {
        pthread_t t;
        pthread_create(&t, nullptr, timeout_main, nullptr);
        pthread_detach(t);
    }
}

void ks_verdict_console_output(const char *text, size_t length) {
    if (!active) {
        return;
    }
    if (echo) {
        fwrite(text, 1, length, stdout);
        fflush(stdout);
    }
    // A run with just a timeout or the exception option has nothing to match.
    if (matcher.expect == nullptr && matcher.fail == nullptr) {
        return;
    }
    pthread_mutex_lock(&lock);
    for (size_t i = 0; i < length; i++) {
        int status = feed(text[i]);
        if (status == 0) {
            // decide() does not return, so the bytes after the match are not examined and the lock
            // stays held.
            decide(0, "found the expected text", matcher.expect);
        }
        if (status == 1) {
            decide(1, "found the failure text", matcher.fail);
        }
    }
    pthread_mutex_unlock(&lock);
}

void ks_verdict_program_ended(bool uncaught_exception) {
    if (active && uncaught_exception && ks_rtos_option("fail-on-exception") != nullptr) {
        // Taken so that a timeout or a match cannot be decided at the same time, and not released
        // because decide() ends the run.
        pthread_mutex_lock(&lock);
        decide(1, "the program ended with an uncaught exception", nullptr);
    }
}
