// The map and set tables themselves: size sequence, probing with deleted
// slots, the empty-versus-deleted rule on removal, identity comparison in
// all-qstr maps, ordered mode, and the set's toggle and remove-first.
#include <algorithm>
#include <vector>

#include "map_support.h"
#include "py/objlist.h"

using namespace maptest;

namespace {

const size_t kSizes[] = {0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521,
                         691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907};

TEST_F(MapTest, SizeTableAndBeyond) {
    for (size_t i = 1; i < std::size(kSizes); ++i) {
        EXPECT_EQ(get_hash_alloc_greater_or_equal_to(kSizes[i]), kSizes[i]);
        EXPECT_EQ(get_hash_alloc_greater_or_equal_to(kSizes[i - 1] + 1), kSizes[i]);
    }
    EXPECT_EQ(get_hash_alloc_greater_or_equal_to(0), 0u);
    // Past the table: x + x/2, made odd.
    EXPECT_EQ(get_hash_alloc_greater_or_equal_to(54908), 82363u);
    EXPECT_EQ(get_hash_alloc_greater_or_equal_to(60000), 90001u);
}

// The table grows only when every slot is live, so after k insertions its
// size is the first table size that holds k entries.
TEST_F(MapTest, GrowsOnlyWhenFull) {
    for (bool qstr_keys : {false, true}) {
        om_map_t m;
        om_map_init(&m, 0);
        EXPECT_EQ(m.alloc, 0u);
        EXPECT_EQ(m.table, nullptr);
        std::vector<size_t> seen;
        for (int k = 1; k <= 18; ++k) {
            om_obj_t key = qstr_keys ? Q(("key" + std::to_string(k)).c_str()) : I(k * 7);
            om_map_lookup(&m, key, OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k);
            size_t expect = *std::find_if(std::begin(kSizes), std::end(kSizes), [&](size_t s) { return s >= (size_t)k; });
            EXPECT_EQ(m.alloc, expect) << "after " << k << " keys";
            if (seen.empty() || seen.back() != m.alloc) {
                seen.push_back(m.alloc);
            }
        }
        EXPECT_EQ(seen, (std::vector<size_t>{2, 4, 6, 8, 10, 12, 17, 23}));
        EXPECT_EQ(m.used, 18u);
        EXPECT_EQ((bool)m.all_keys_are_qstrs, qstr_keys);
        for (int k = 1; k <= 18; ++k) {
            om_obj_t key = qstr_keys ? Q(("key" + std::to_string(k)).c_str()) : I(k * 7);
            om_map_elem_t *e = om_map_lookup(&m, key, OM_MAP_LOOKUP);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->value, I(k));
        }
        om_map_deinit(&m);
        EXPECT_EQ(m.used, 0u);
        EXPECT_EQ(m.alloc, 0u);
    }
}

// Small integers hash to themselves, so the slots are predictable in a
// 6-slot table: 0 -> slot 0, 6 -> slot 1 (collides), 1 -> slot 2 (its own
// slot 1 is taken).
TEST_F(MapTest, DeletedSlotsAreSkippedAndReused) {
    om_map_t m;
    om_map_init(&m, 6);
    for (om_int_t k : {0, 6, 1}) {
        om_map_lookup(&m, I(k), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(100 + k);
    }
    ASSERT_EQ(m.table[0].key, I(0));
    ASSERT_EQ(m.table[1].key, I(6));
    ASSERT_EQ(m.table[2].key, I(1));

    // 6 has a live neighbour: its slot becomes a deleted marker, and the
    // removed entry still shows the old value.
    om_map_elem_t *removed = om_map_lookup(&m, I(6), OM_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(removed, &m.table[1]);
    EXPECT_EQ(removed->value, I(106));
    EXPECT_EQ(m.table[1].key, OM_OBJ_SENTINEL);
    EXPECT_EQ(m.used, 2u);
    EXPECT_EQ(om_map_lookup(&m, I(6), OM_MAP_LOOKUP), nullptr);
    EXPECT_EQ(om_map_lookup(&m, I(6), OM_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    // The probe for 1 passes the deleted slot.
    ASSERT_NE(om_map_lookup(&m, I(1), OM_MAP_LOOKUP), nullptr);
    EXPECT_EQ(om_map_lookup(&m, I(1), OM_MAP_LOOKUP)->value, I(101));

    // 12 starts at slot 0, passes the deleted slot 1 and takes it.
    om_map_elem_t *added = om_map_lookup(&m, I(12), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(added, &m.table[1]);
    EXPECT_EQ(added->value, OM_OBJ_NULL);
    added->value = I(112);
    EXPECT_EQ(m.used, 3u);
    EXPECT_EQ(m.alloc, 6u);

    // 1 sits before an empty slot: removing it leaves the slot empty.
    om_map_lookup(&m, I(1), OM_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(m.table[2].key, OM_OBJ_NULL);
}

// A full table whose probe wraps all the way round uses the first deleted
// slot rather than growing.
TEST_F(MapTest, FullTableReusesDeletedSlotBeforeGrowing) {
    om_map_t m;
    om_map_init(&m, 4);
    for (om_int_t k : {0, 1, 2, 3}) {
        om_map_lookup(&m, I(k), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k);
    }
    om_map_lookup(&m, I(1), OM_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(m.table[1].key, OM_OBJ_SENTINEL);
    // Not present: the search wraps and ends at its start slot.
    EXPECT_EQ(om_map_lookup(&m, I(9), OM_MAP_LOOKUP), nullptr);
    om_map_lookup(&m, I(9), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(9);
    EXPECT_EQ(m.alloc, 4u);
    EXPECT_EQ(m.table[1].key, I(9));
    // Now every slot is live: the next key grows the table.
    om_map_lookup(&m, I(10), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(10);
    EXPECT_EQ(m.alloc, 6u);
    EXPECT_EQ(m.used, 5u);
    for (om_int_t k : {0, 2, 3, 9, 10}) {
        ASSERT_NE(om_map_lookup(&m, I(k), OM_MAP_LOOKUP), nullptr) << k;
        EXPECT_EQ(om_map_lookup(&m, I(k), OM_MAP_LOOKUP)->value, I(k));
    }
}

TEST_F(MapTest, AllQstrMapComparesStrObjectsByText) {
    om_map_t m;
    om_map_init(&m, 0);
    om_map_lookup(&m, Q("alpha"), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    om_map_lookup(&m, Q("beta"), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(2);
    ASSERT_TRUE(m.all_keys_are_qstrs);

    om_obj_t key = heap_str("beta");
    ASSERT_TRUE(om_obj_is_obj(key));
    om_map_elem_t *e = om_map_lookup(&m, key, OM_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(2));
    EXPECT_EQ(e->key, Q("beta"));
    // Neither a qstr nor a str: cannot be in the map.
    EXPECT_EQ(om_map_lookup(&m, I(2), OM_MAP_LOOKUP), nullptr);
    EXPECT_EQ(om_map_lookup(&m, heap_str("gamma"), OM_MAP_LOOKUP), nullptr);

    // Storing an equal str object keeps the stored qstr and the flag.
    om_map_lookup(&m, heap_str("alpha"), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(3);
    EXPECT_EQ(m.used, 2u);
    EXPECT_TRUE(m.all_keys_are_qstrs);
    EXPECT_EQ(om_map_lookup(&m, Q("alpha"), OM_MAP_LOOKUP)->value, I(3));

    ASSERT_NE(om_map_lookup(&m, heap_str("alpha"), OM_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(om_map_lookup(&m, Q("alpha"), OM_MAP_LOOKUP), nullptr);

    // A key that is not a qstr clears the flag; lookups still find qstrs.
    om_map_lookup(&m, I(7), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(4);
    EXPECT_FALSE(m.all_keys_are_qstrs);
    EXPECT_EQ(om_map_lookup(&m, heap_str("beta"), OM_MAP_LOOKUP)->value, I(2));
    EXPECT_EQ(om_map_lookup(&m, I(7), OM_MAP_LOOKUP)->value, I(4));
}

TEST_F(MapTest, OrderedModeKeepsOrderAndGrowsByFour) {
    om_map_t m;
    om_map_init(&m, 0);
    m.is_ordered = 1;
    for (om_int_t k = 0; k < 6; ++k) {
        om_map_lookup(&m, I(k * 10), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k);
        EXPECT_EQ(m.alloc, k < 4 ? 4u : 8u);
    }
    om_map_elem_t *e = om_map_lookup(&m, I(20), OM_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    // The freed end slot carries the removed value under a null key.
    EXPECT_EQ(e, &m.table[5]);
    EXPECT_EQ(e->key, OM_OBJ_NULL);
    EXPECT_EQ(e->value, I(2));
    const om_int_t order[] = {0, 10, 30, 40, 50};
    ASSERT_EQ(m.used, 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(m.table[i].key, I(order[i]));
    }
    // Re-adding appends at the end.
    om_map_lookup(&m, I(20), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(99);
    EXPECT_EQ(m.table[5].key, I(20));
    EXPECT_EQ(m.table[5].value, I(99));
    EXPECT_EQ(om_map_lookup(&m, I(99), OM_MAP_LOOKUP), nullptr);
}

TEST_F(MapTest, FixedTableIsSearchedInPlace) {
    static const om_rom_map_elem_t table[] = {
        {OM_ROM_QSTR(OM_QSTR_clear), OM_ROM_INT(1)},
        {OM_ROM_QSTR(OM_QSTR_copy), OM_ROM_INT(2)},
    };
    om_map_t m;
    om_map_init_fixed_table(&m, 2, reinterpret_cast<const om_obj_t *>(table));
    EXPECT_TRUE(m.is_fixed && m.is_ordered && m.all_keys_are_qstrs);
    EXPECT_EQ(m.used, 2u);
    EXPECT_EQ(om_map_lookup(&m, om_obj_new_qstr(OM_QSTR_copy), OM_MAP_LOOKUP), &table[1]);
    EXPECT_EQ(om_map_lookup(&m, heap_str("clear"), OM_MAP_LOOKUP), &table[0]);
    EXPECT_EQ(om_map_lookup(&m, I(1), OM_MAP_LOOKUP), nullptr);
    // Clearing forgets the borrowed table without freeing it.
    om_map_clear(&m);
    EXPECT_FALSE(m.is_fixed);
    EXPECT_TRUE(m.is_ordered);
    EXPECT_EQ(m.table, nullptr);
}

TEST_F(MapTest, SetToggleRemoveFirstAndGrowth) {
    om_set_t s;
    om_set_init(&s, 0);
    for (om_int_t k = 0; k < 5; ++k) {
        EXPECT_EQ(om_set_lookup(&s, I(k), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(k));
    }
    EXPECT_EQ(s.alloc, 6u);
    EXPECT_EQ(s.used, 5u);
    // Kind 3: present -> removed, absent -> added.
    EXPECT_EQ(om_set_lookup(&s, I(3), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(3));
    EXPECT_EQ(om_set_lookup(&s, I(3), OM_MAP_LOOKUP), OM_OBJ_NULL);
    EXPECT_EQ(om_set_lookup(&s, I(8), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(8));
    EXPECT_EQ(om_set_lookup(&s, I(8), OM_MAP_LOOKUP), I(8));
    EXPECT_EQ(s.used, 5u);
    // An equal item is found as the stored one (True is stored, 1 is asked).
    om_set_lookup(&s, I(1), OM_MAP_LOOKUP_REMOVE_IF_FOUND);
    om_set_lookup(&s, om_const_true, OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(om_set_lookup(&s, I(1), OM_MAP_LOOKUP), om_const_true);

    // Remove-first walks the slots from 0: 0 first, then True (slot 1).
    EXPECT_EQ(om_set_remove_first(&s), I(0));
    EXPECT_EQ(om_set_remove_first(&s), om_const_true);
    size_t left = s.used;
    for (size_t i = 0; i < left; ++i) {
        EXPECT_NE(om_set_remove_first(&s), OM_OBJ_NULL);
    }
    EXPECT_EQ(om_set_remove_first(&s), OM_OBJ_NULL);
    EXPECT_EQ(s.used, 0u);
    for (size_t i = 0; i < s.alloc; ++i) {
        EXPECT_FALSE(om_set_slot_is_filled(&s, i)) << i;
    }
    om_set_clear(&s);
    EXPECT_EQ(s.alloc, 0u);
    EXPECT_EQ(om_set_lookup(&s, I(1), OM_MAP_LOOKUP), OM_OBJ_NULL);
}

// Tables beyond 255 slots place string keys by more than their 8-bit hash.
// Interned and heap keys, growth through the size table, deletion and
// re-adding must keep every key reachable (run with KS_GC_STRESS=1 too),
// and the keys must not pile up in one run of occupied slots.
TEST_F(MapTest, LargeStringTablesStayReachableAndSpread) {
    for (bool interned : {true, false}) {
        SCOPED_TRACE(interned ? "qstr keys" : "heap str keys");
        om_obj_t holder = om_obj_new_dict(0);   // keeps the map's table a root
        om_map_t *m = om_obj_dict_get_map(holder);
        const int n = 1500;
        std::vector<om_obj_t> keys;
        om_obj_t key_list = om_obj_new_list(0, nullptr);   // keeps heap keys alive
        char text[16];
        for (int i = 0; i < n; ++i) {
            std::snprintf(text, sizeof text, "name%d", i);
            om_obj_t k = interned ? Q(text) : heap_str(text);
            om_obj_list_append(key_list, k);
            keys.push_back(k);
            size_t before = m->alloc;
            om_map_lookup(m, k, OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
            if (m->alloc != before) {
                // Grows along the size table: a small table when full, a
                // large one when the key would fill more than seven eighths.
                EXPECT_EQ(before > 255 ? before - before / 8 : before, (size_t)i);
                EXPECT_EQ(m->alloc, get_hash_alloc_greater_or_equal_to(before + 1));
            }
        }
        EXPECT_EQ(m->all_keys_are_qstrs, interned ? 1u : 0u);
        size_t longest = 0, run = 0;
        for (size_t pos = 0; pos < m->alloc; ++pos) {
            run = om_map_slot_is_filled(m, pos) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        // A table filled this far has long runs anyway, but not one run of
        // nearly every key, as when all of them start in the first slots.
        EXPECT_LT(longest, (size_t)n / 2) << "keys clustered in a table of " << m->alloc;
        for (int i = 0; i < n; ++i) {
            std::snprintf(text, sizeof text, "name%d", i);
            om_map_elem_t *e = om_map_lookup(m, heap_str(text), OM_MAP_LOOKUP);
            ASSERT_NE(e, nullptr) << text;
            EXPECT_EQ(e->key, keys[i]);
            EXPECT_EQ(e->value, I(i));
        }
        for (int i = 0; i < n; i += 2) {
            ASSERT_NE(om_map_lookup(m, keys[i], OM_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
        }
        EXPECT_EQ(m->used, (size_t)n / 2);
        for (int i = 0; i < n; ++i) {
            om_map_elem_t *e = om_map_lookup(m, keys[i], OM_MAP_LOOKUP);
            EXPECT_EQ(e != nullptr, i % 2 == 1) << i;
            std::snprintf(text, sizeof text, "other%d", i);
            EXPECT_EQ(om_map_lookup(m, heap_str(text), OM_MAP_LOOKUP), nullptr);
        }
        size_t alloc = m->alloc;
        for (int i = 0; i < n; i += 2) {
            om_map_lookup(m, keys[i], OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(-i);
        }
        EXPECT_EQ(m->alloc, alloc);   // the deleted slots were reused
        for (int i = 0; i < n; ++i) {
            om_map_elem_t *e = om_map_lookup(m, keys[i], OM_MAP_LOOKUP);
            ASSERT_NE(e, nullptr) << i;
            EXPECT_EQ(e->value, I(i % 2 ? i : -i));
        }
    }
}

// The same for sets of heap strings.
TEST_F(MapTest, LargeStringSetsStayReachable) {
    om_obj_t holder = om_obj_new_set(0, nullptr);
    om_set_t *s = &om_obj_to_ptr<om_obj_set_t>(holder)->set;
    om_obj_t key_list = om_obj_new_list(0, nullptr);
    char text[16];
    for (int i = 0; i < 1200; ++i) {
        std::snprintf(text, sizeof text, "item%d", i);
        om_obj_t k = heap_str(text);
        om_obj_list_append(key_list, k);
        om_set_lookup(s, k, OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    for (int i = 0; i < 1200; i += 3) {
        std::snprintf(text, sizeof text, "item%d", i);
        EXPECT_NE(om_set_lookup(s, heap_str(text), OM_MAP_LOOKUP_REMOVE_IF_FOUND), OM_OBJ_NULL);
    }
    EXPECT_EQ(s->used, 800u);
    for (int i = 0; i < 1200; ++i) {
        std::snprintf(text, sizeof text, "item%d", i);
        EXPECT_EQ(om_set_lookup(s, heap_str(text), OM_MAP_LOOKUP) != OM_OBJ_NULL, i % 3 != 0) << i;
    }
}

// Integer keys in large tables: runs of consecutive integers, and integers
// that share a remainder modulo the table size, are spread over the table
// instead of forming one cluster that every miss walks through; a set of
// them keeps room to spare and finds exactly its members.
TEST_F(MapTest, LargeIntegerTablesKeepProbesShort) {
    struct Case {
        const char *what;
        int step;
    } cases[] = {{"consecutive", 1}, {"multiples of 1627", 1627}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        om_obj_t holder = om_obj_new_dict(0);
        om_map_t *m = om_obj_dict_get_map(holder);
        const int n = 1400;
        for (int i = 0; i < n; ++i) {
            om_map_lookup(m, I(i * c.step), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
        }
        EXPECT_LE(m->used, m->alloc - m->alloc / 8);
        size_t longest = 0, run = 0;
        for (size_t pos = 0; pos < m->alloc; ++pos) {
            run = om_map_slot_is_filled(m, pos) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, (size_t)n / 8) << "keys clustered in a table of " << m->alloc;
        for (int i = 0; i < n; ++i) {
            om_map_elem_t *e = om_map_lookup(m, I(i * c.step), OM_MAP_LOOKUP);
            ASSERT_NE(e, nullptr) << i;
            EXPECT_EQ(e->value, I(i));
            EXPECT_EQ(om_map_lookup(m, I(-1 - i * c.step), OM_MAP_LOOKUP), nullptr) << i;
        }
        om_obj_t set_holder = om_obj_new_set(0, nullptr);
        om_set_t *st = &om_obj_to_ptr<om_obj_set_t>(set_holder)->set;
        for (int i = 0; i < n; ++i) {
            om_set_lookup(st, I(i * c.step), OM_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        EXPECT_EQ(st->used, (size_t)n);
        EXPECT_LE(st->used, st->alloc - st->alloc / 8);
        for (int i = 0; i < n; ++i) {
            EXPECT_NE(om_set_lookup(st, I(i * c.step), OM_MAP_LOOKUP), OM_OBJ_NULL) << i;
        }
    }
}

}   // namespace
