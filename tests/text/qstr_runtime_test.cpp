// Run-time interning: numbering, pool and chunk growth, limits, survival
// across collections, reset, and consistency after allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/misc.h"
#include "py/omstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "tests/obj/obj_test_support.h"

namespace {

using objtest::raises;

class QstrRuntime : public ::testing::Test {
  protected:
    void SetUp() override { objtest::heap_up(); }
    void TearDown() override {
        gc_fault_set(0, false);
        gc_stress_set(false);
        objtest::heap_down();
    }
};

// A distinct text per index, of varying length ("t" + index + filler).
static void make_text(char *out, size_t i) {
    size_t extra = (i * 7) % 23;
    int n = std::snprintf(out, 40, "t%zu_", i);
    std::memset(out + n, 'a' + (int)(i % 26), extra);
    out[n + extra] = '\0';
}

// Walks the chain from the newest pool: each pool starts where the older one
// ends (run-time pools only), every entry's stored hash and length match its
// text, and the current chunk's counters fit its heap block. Returns null or
// what is wrong.
static const char *chain_problem(void) {
    for (const qstr_pool_t *p = qstr_last_pool(); p != &om_qstr_const_pool; p = p->prev) {
        if (p->prev == nullptr) {
            return "chain does not reach the main pool";
        }
        if (p->total_prev_len != p->prev->total_prev_len + p->prev->len) {
            return "pool does not start after its predecessor";
        }
        if (p->len > p->alloc || p->alloc != p->prev->alloc * 2) {
            return "pool capacity";
        }
        for (size_t i = 0; i < p->len; ++i) {
            size_t len = std::strlen(p->qstrs[i]);
            if (len != p->lengths[i] ||
                p->hashes[i] != qstr_compute_hash(reinterpret_cast<const uint8_t *>(p->qstrs[i]), len)) {
                return "entry does not match its text";
            }
        }
    }
    uint8_t *chunk = OM_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && (OM_STATE_VM(qstr_last_used) > OM_STATE_VM(qstr_last_alloc) ||
                             OM_STATE_VM(qstr_last_alloc) > gc_nbytes(chunk))) {
        return "current chunk counters";
    }
    return nullptr;
}

TEST_F(QstrRuntime, InterningIsIdempotentAndBuiltInsAreNotCopied) {
    qstr a = qstr_from_str("fresh_name");
    EXPECT_GE(a, (qstr)OM_QSTRnumber_of);
    EXPECT_EQ(qstr_from_str("fresh_name"), a);
    EXPECT_EQ(qstr_find_strn("fresh_name", 10), a);
    EXPECT_STREQ(qstr_str(a), "fresh_name");
    EXPECT_EQ(qstr_len(a), 10u);
    EXPECT_EQ(qstr_hash(a), qstr_compute_hash(reinterpret_cast<const uint8_t *>("fresh_name"), 10));
    const qstr_pool_t *pool = qstr_last_pool();
    size_t used = OM_STATE_VM(qstr_last_used);
    // The empty text and built-in names touch no pool or chunk.
    EXPECT_EQ(qstr_from_strn("", 0), (qstr)OM_QSTR_);
    EXPECT_EQ(qstr_from_str("append"), (qstr)OM_QSTR_append);
    EXPECT_EQ(qstr_last_pool(), pool);
    EXPECT_EQ(pool->len, 1u);
    EXPECT_EQ(OM_STATE_VM(qstr_last_used), used);
    // Text with an embedded NUL is its own qstr.
    qstr z = qstr_from_strn("ab\0c", 4);
    EXPECT_NE(z, qstr_from_strn("ab", 2));
    EXPECT_EQ(qstr_len(z), 4u);
}

TEST_F(QstrRuntime, LengthLimitIs255Bytes) {
    std::string t255(255, 'x');
    std::string t256(256, 'y');
    qstr q = qstr_from_strn(t255.data(), t255.size());
    EXPECT_EQ(qstr_len(q), 255u);
    EXPECT_EQ(std::string(qstr_str(q)), t255);
    const qstr_pool_t *pool = qstr_last_pool();
    size_t len = pool->len;
    size_t used = OM_STATE_VM(qstr_last_used);
    EXPECT_EQ(raises([&] { qstr_from_strn(t256.data(), t256.size()); }), &om_type_RuntimeError);
    EXPECT_EQ(qstr_last_pool(), pool);
    EXPECT_EQ(pool->len, len);
    EXPECT_EQ(OM_STATE_VM(qstr_last_used), used);
    EXPECT_EQ(qstr_find_strn(t256.data(), t256.size()), (qstr)OM_QSTRnull);
}

TEST_F(QstrRuntime, PrefixOfBuiltInIsANewQstr) {
    EXPECT_EQ(qstr_find_strn("__ge", 4), (qstr)OM_QSTRnull);
    qstr q = qstr_from_str("__ge");
    EXPECT_GE(q, (qstr)OM_QSTRnumber_of);
    EXPECT_EQ(qstr_find_strn("__ge", 4), q);
    EXPECT_EQ(qstr_find_strn("__ge__", 6), (qstr)OM_QSTR___ge__);
    EXPECT_EQ(qstr_find_strn("__getattr__", 11), (qstr)OM_QSTR___getattr__);
}

TEST_F(QstrRuntime, PoolsDoubleFrom20AndNumbersAreConsecutive) {
    char text[64];
    qstr first = 0;
    for (size_t i = 0; i < 20 + 40 + 1; ++i) {
        make_text(text, i);
        qstr q = qstr_from_str(text);
        if (i == 0) {
            first = q;
            EXPECT_EQ(first, (qstr)OM_QSTRnumber_of);
            EXPECT_EQ(qstr_last_pool()->alloc, 20u);
            EXPECT_EQ(qstr_last_pool()->prev, &om_qstr_const_pool);
        }
        EXPECT_EQ(q, first + i);
        if (i == 19) {
            EXPECT_EQ(qstr_last_pool()->alloc, 20u);
            EXPECT_EQ(qstr_last_pool()->len, 20u);
        }
        if (i == 20) {
            EXPECT_EQ(qstr_last_pool()->alloc, 40u);
            EXPECT_EQ(qstr_last_pool()->total_prev_len, first + 20);
        }
    }
    EXPECT_EQ(qstr_last_pool()->alloc, 80u);
    EXPECT_EQ(chain_problem(), nullptr);
    for (size_t i = 0; i < 61; ++i) {
        make_text(text, i);
        ASSERT_EQ(qstr_find_strn(text, std::strlen(text)), first + i) << text;
        ASSERT_STREQ(qstr_str(first + i), text);
    }
}

TEST_F(QstrRuntime, ChunksGrowInPlaceOrStartAfresh) {
    std::string long_text(200, 'L');
    qstr_from_strn(long_text.data(), long_text.size());
    uint8_t *chunk = OM_STATE_VM(qstr_last_chunk);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(OM_STATE_VM(qstr_last_alloc), 201u);
    EXPECT_EQ(OM_STATE_VM(qstr_last_used), 201u);
    // 201 bytes occupy 13 blocks (208 bytes): "ab" still fits in them, so
    // the chunk grows in place by exactly the 3 bytes needed.
    qstr_from_str("ab");
    EXPECT_EQ(OM_STATE_VM(qstr_last_chunk), chunk);
    EXPECT_EQ(OM_STATE_VM(qstr_last_alloc), 204u);
    // Eight more bytes need a 14th block, which the first pool occupies:
    // the chunk is shrunk to what it uses and a fresh 128-byte one begins.
    qstr q = qstr_from_str("abcdefgh");
    EXPECT_NE(OM_STATE_VM(qstr_last_chunk), chunk);
    EXPECT_EQ(OM_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(OM_STATE_VM(qstr_last_used), 9u);
    EXPECT_EQ(gc_nbytes(OM_STATE_VM(qstr_last_chunk)), 128u);
    EXPECT_EQ(gc_nbytes(chunk), 208u);
    EXPECT_STREQ(qstr_str(q), "abcdefgh");
    // Short texts share the new chunk.
    qstr_from_str("cd");
    EXPECT_EQ(OM_STATE_VM(qstr_last_used), 12u);
    EXPECT_EQ(chain_problem(), nullptr);
}

// Texts live in unscanned chunks kept only by the pools; after a collection
// and heavy reuse of freed memory every text must still be intact.
TEST_F(QstrRuntime, RunTimeQstrsSurviveCollections) {
    char text[64];
    const size_t n = 300;
    gc_stress_set(true);   // collect before every allocation while interning
    for (size_t i = 0; i < n; ++i) {
        make_text(text, i);
        qstr_from_str(text);
        if (i % 50 == 0) {
            m_malloc(64);   // garbage between chunks
        }
    }
    gc_stress_set(false);
    gc_collect();
    for (int i = 0; i < 400; ++i) {
        void *p = m_malloc_maybe(48);
        if (p == nullptr) {
            break;
        }
        std::memset(p, 0x55, 48);
    }
    EXPECT_EQ(gc_verify(), nullptr);
    EXPECT_EQ(chain_problem(), nullptr);
    for (size_t i = 0; i < n; ++i) {
        make_text(text, i);
        qstr q = qstr_find_strn(text, std::strlen(text));
        ASSERT_EQ(q, (qstr)OM_QSTRnumber_of + i) << text;
        ASSERT_STREQ(qstr_str(q), text);
    }
}

TEST_F(QstrRuntime, ResetForgetsRunTimeQstrs) {
    qstr q = qstr_from_str("left_from_last_run");
    EXPECT_NE(OM_STATE_VM(qstr_last_chunk), nullptr);
    qstr_reset();
    EXPECT_EQ(qstr_last_pool(), &om_qstr_const_pool);
    EXPECT_EQ(OM_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(qstr_find_strn("left_from_last_run", 18), (qstr)OM_QSTRnull);
    EXPECT_EQ(qstr_find_strn("append", 6), (qstr)OM_QSTR_append);
    // Numbering starts over in the next run.
    EXPECT_EQ(qstr_from_str("another"), q);
    EXPECT_EQ(qstr_last_pool()->len, 1u);
}

// One-byte texts are answered from a table once found: a text interned at
// run time is found under its number, and after a reset (which renumbers
// run-time qstrs) neither the old number nor a missing entry is answered.
TEST_F(QstrRuntime, OneByteLookupsFollowInterningAndReset) {
    const char ctl[] = "\x01";
    ASSERT_EQ(qstr_find_strn(ctl, 1), (qstr)OM_QSTRnull);
    qstr q = qstr_from_strn(ctl, 1);
    EXPECT_EQ(qstr_find_strn(ctl, 1), q);
    EXPECT_EQ(qstr_find_strn(ctl, 1), q);
    EXPECT_EQ(qstr_find_strn("a", 1), qstr_from_str("a"));
    qstr_reset();
    EXPECT_EQ(qstr_find_strn(ctl, 1), (qstr)OM_QSTRnull);
    EXPECT_EQ(qstr_find_strn_hashed(ctl, 1, qstr_compute_hash((const uint8_t *)ctl, 1)), (qstr)OM_QSTRnull);
    qstr other = qstr_from_str("taken_first");
    EXPECT_EQ(other, q);
    qstr again = qstr_from_strn(ctl, 1);
    EXPECT_NE(again, q);
    EXPECT_EQ(qstr_find_strn(ctl, 1), again);
    EXPECT_STREQ(qstr_str(qstr_find_strn(ctl, 1)), ctl);
}

// The hash of a concatenation from the left part's hash equals the hash of
// the whole text, also for a left part whose hash is 1 (its state may be 0)
// and for an unknown (0) left hash.
TEST_F(QstrRuntime, ConcatenatedHashEqualsHashOfWhole) {
    std::string one;   // a text hashing to 1
    for (int c = 0; c < 256 && one.empty(); ++c) {
        for (int d = 0; d < 256; ++d) {
            uint8_t t[2] = {(uint8_t)c, (uint8_t)d};
            if (qstr_compute_hash(t, 2) == 1) {
                one.assign(reinterpret_cast<const char *>(t), 2);
                break;
            }
        }
    }
    ASSERT_FALSE(one.empty());
    const std::string lefts[] = {"", "a", "hello ", one, one + "x", std::string(300, 'q')};
    const std::string rights[] = {"", "b", " world", one, std::string(40, 'z')};
    for (const std::string &a : lefts) {
        for (const std::string &b : rights) {
            const uint8_t *pa = reinterpret_cast<const uint8_t *>(a.data());
            const uint8_t *pb = reinterpret_cast<const uint8_t *>(b.data());
            std::string whole = a + b;
            size_t want = qstr_compute_hash(reinterpret_cast<const uint8_t *>(whole.data()), whole.size());
            EXPECT_EQ(qstr_compute_hash_concat(qstr_compute_hash(pa, a.size()), pa, a.size(), pb, b.size()), want)
                << a.size() << "+" << b.size();
            EXPECT_EQ(qstr_compute_hash_concat(0, pa, a.size(), pb, b.size()), want);
        }
    }
}

// Every allocation of a batch of interning is failed in turn (once, and from
// then on); whatever was interned before the MemoryError stays valid, and
// interning the rest afterwards works.
TEST_F(QstrRuntime, AllocationFailuresLeaveTheChainConsistent) {
    const size_t batch = 45;   // enough for two new pools and several chunks
    for (int persistent = 0; persistent < 2; ++persistent) {
        for (size_t nth = 1;; ++nth) {
            objtest::heap_down();
            objtest::heap_up();
            qstr got[batch] = {};
            size_t done = 0;
            gc_fault_set(nth, persistent != 0);
            const om_obj_type_t *err = raises([&] {
                char text[256];
                for (; done < batch; ++done) {
                    make_text(text, done);
                    if (done % 9 == 0) {
                        std::memset(text + 4, 'Z', 200);   // a long text forces a new chunk
                        text[204] = '\0';
                    }
                    got[done] = qstr_from_str(text);
                }
            });
            bool fired = gc_fault_fired();
            gc_fault_set(0, false);
            if (err != nullptr) {
                ASSERT_EQ(err, &om_type_MemoryError) << nth;
            }
            ASSERT_EQ(gc_verify(), nullptr) << nth;
            ASSERT_EQ(chain_problem(), nullptr) << nth;
            char text[256];
            for (size_t i = 0; i < batch; ++i) {
                make_text(text, i);
                if (i % 9 == 0) {
                    std::memset(text + 4, 'Z', 200);
                    text[204] = '\0';
                }
                if (i < done) {
                    ASSERT_STREQ(qstr_str(got[i]), text) << nth;
                } else {
                    ASSERT_EQ(qstr_find_strn(text, std::strlen(text)), (qstr)OM_QSTRnull) << nth;
                }
                ASSERT_STREQ(qstr_str(qstr_from_str(text)), text) << nth;
            }
            ASSERT_EQ(chain_problem(), nullptr) << nth;
            if (!fired) {
                EXPECT_GT(nth, 3u);   // the sweep did reach real allocations
                break;
            }
        }
    }
}

TEST_F(QstrRuntime, NumberSpaceEndsWithRuntimeError) {
    // The first run-time pool (20 entries) then ends exactly at the limit.
    qstr_test_skip_numbers(QSTR_NUMBER_LIMIT - 20 - OM_QSTRnumber_of);
    char text[64];
    qstr last = 0;
    for (size_t i = 0; i < 20; ++i) {
        make_text(text, i);
        last = qstr_from_str(text);
    }
    EXPECT_EQ(last, QSTR_NUMBER_LIMIT - 1);
    om_obj_t w = om_obj_new_qstr(last);
    EXPECT_TRUE(om_obj_is_qstr(w));
    EXPECT_EQ(om_obj_qstr_value(w), last);
    EXPECT_STREQ(qstr_str(last), text);
    const qstr_pool_t *pool = qstr_last_pool();
    size_t used = OM_STATE_VM(qstr_last_used);
    EXPECT_EQ(raises([] { qstr_from_str("one_too_many"); }), &om_type_RuntimeError);
    EXPECT_EQ(qstr_last_pool(), pool);
    EXPECT_EQ(OM_STATE_VM(qstr_last_used), used);
    EXPECT_EQ(qstr_find_strn("one_too_many", 12), (qstr)OM_QSTRnull);
    // Existing texts are still found and returned.
    EXPECT_EQ(qstr_from_str(text), last);
    EXPECT_EQ(qstr_from_str("append"), (qstr)OM_QSTR_append);
}

}   // namespace
