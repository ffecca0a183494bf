// Big-integer cost: multiplication and floor division of numbers of 100,
// 1,000 and 10,000 decimal digits (schoolbook and long division, both
// O(n*m)), parsing their decimal text and printing them as decimal text
// (one division pass per output digit, O(n^2)). Prints the time per
// operation. Not a test.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/mpz.h"
#include "py/objint.h"
#include "py/omstate.h"
#include "supervisor/port.h"
#include "bench/bench_support.h"

namespace {

alignas(16) uint8_t heap[4 * 1024 * 1024];
char text[2][10001];

// Deterministic decimal text of n digits (no leading zero).
void fill_digits(char *buf, size_t n, uint32_t seed) {
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        buf[i] = (char)('0' + (seed >> 16) % 10);
    }
    if (buf[0] == '0') {
        buf[0] = '7';
    }
    buf[n] = 0;
}

// Repeats fn until at least 0.2 s have passed; returns ns per call.
template <typename F>
double time_ns(F fn) {
    size_t rounds = 0;
    auto t0 = std::chrono::steady_clock::now();
    double s;
    do {
        fn();
        ++rounds;
    } while ((s = seconds_since(t0)) < 0.2);
    return s * 1e9 / (double)rounds;
}

void run(size_t n_digits) {
    fill_digits(text[0], n_digits, 1u);
    fill_digits(text[1], n_digits / 2, 2u);
    // The integers live in heap objects, so that printing goes through the
    // int layer as Python's str() would.
    om_obj_int_t *a = om_obj_malloc(om_obj_int_t, &om_type_int);
    om_obj_int_t *b = om_obj_malloc(om_obj_int_t, &om_type_int);
    mpz_init_zero(&a->mpz);
    mpz_init_zero(&b->mpz);
    mpz_t prod, quo, rem, sq;
    mpz_init_zero(&prod);
    mpz_init_zero(&quo);
    mpz_init_zero(&rem);
    mpz_init_zero(&sq);
    double parse = time_ns([&] { mpz_set_from_str(&a->mpz, text[0], n_digits, false, 10); });
    mpz_set_from_str(&b->mpz, text[1], n_digits / 2, false, 10);
    double mul = time_ns([&] { mpz_mul_inpl(&sq, &a->mpz, &a->mpz); });
    double mul_half = time_ns([&] { mpz_mul_inpl(&prod, &a->mpz, &b->mpz); });
    // n digits by n/2 digits, and 2n digits (the square) by n digits.
    double div_half = time_ns([&] { mpz_divmod_inpl(&quo, &rem, &a->mpz, &b->mpz); });
    double div = time_ns([&] { mpz_divmod_inpl(&quo, &rem, &sq, &a->mpz); });
    char stack_buf[16];
    size_t out_len = 0;
    double print = time_ns([&] {
        char *buf = stack_buf;
        size_t size = sizeof(stack_buf);
        om_obj_int_formatted(&buf, &size, &out_len, om_obj_from_ptr(a), 10, nullptr, 'a', 0);
        if (buf != stack_buf) {
            m_free(buf);
        }
    });
    std::printf("%6zu digits: parse %11.0f ns  mul n*n %11.0f ns  mul n*n/2 %11.0f ns  "
                "div 2n/n %11.0f ns  div n/(n/2) %11.0f ns  print %12.0f ns (%zu chars)\n",
                n_digits, parse, mul, mul_half, div, div_half, print, out_len);
    mpz_deinit(&prod);
    mpz_deinit(&quo);
    mpz_deinit(&rem);
    mpz_deinit(&sq);
}

}   // namespace

int main() {
    bench_heap_up(heap, sizeof(heap));
    for (size_t n : {100, 1000, 10000}) {
        run(n);
    }
    gc_deinit();
    return 0;
}
