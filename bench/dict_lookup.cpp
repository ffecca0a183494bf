// Dict lookup cost: a 10,000-key dict with interned str keys, with heap str
// keys of the same texts, and with small-integer keys. str keys carry the
// 8-bit string hash, so at most 255 distinct start slots exist and a large
// table clusters; integer keys hash to themselves. Prints the table size,
// the mean and worst probe length (slots visited per successful lookup,
// measured from the table layout) and the time per lookup. Not a test.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "py/gc.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/omstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/port.h"
#include "bench/bench_support.h"

namespace {

alignas(16) uint8_t heap[4 * 1024 * 1024];
constexpr int kKeys = 10000;

size_t key_hash(om_obj_t key) {
    if (om_obj_is_qstr(key)) {
        return qstr_hash(om_obj_qstr_value(key));
    }
    return (size_t)(om_uint_t)om_obj_small_int_value(om_unary_op(OM_UNARY_OP_HASH, key));
}

// Slots a successful lookup of key visits: from its start slot to its own.
size_t probes_for(const om_map_t *map, om_obj_t key) {
    size_t pos = key_hash(key) % map->alloc;
    for (size_t n = 1;; ++n, pos = (pos + 1) % map->alloc) {
        om_obj_t k = map->table[pos].key;
        if (k == key || (k != OM_OBJ_NULL && k != OM_OBJ_SENTINEL && om_obj_equal(k, key))) {
            return n;
        }
    }
}

void run(const char *name, om_obj_t dict, const om_obj_t *keys, int rounds) {
    om_map_t *map = om_obj_dict_get_map(dict);
    size_t total = 0, worst = 0;
    for (int i = 0; i < kKeys; ++i) {
        size_t p = probes_for(map, keys[i]);
        total += p;
        worst = p > worst ? p : worst;
    }
    auto t0 = std::chrono::steady_clock::now();
    size_t found = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < kKeys; ++i) {
            found += om_map_lookup(map, keys[i], OM_MAP_LOOKUP) != nullptr;
        }
    }
    double s = seconds_since(t0);
    std::printf("%-16s alloc %6u  probes mean %8.1f max %6u  %10.1f ns/lookup%s\n", name, (unsigned)map->alloc,
                (double)total / kKeys, (unsigned)worst, s * 1e9 / ((double)rounds * kKeys),
                found == (size_t)rounds * kKeys ? "" : "  (MISSING KEYS)");
}

}  // namespace

int main() {
    bench_front_end_up(heap, sizeof(heap));

    // Keys live in a heap array reachable from the interpreter state.
    om_obj_t *qkeys = static_cast<om_obj_t *>(m_malloc(kKeys * sizeof(om_obj_t)));
    om_obj_t *skeys = static_cast<om_obj_t *>(m_malloc(kKeys * sizeof(om_obj_t)));
    om_obj_t *ikeys = static_cast<om_obj_t *>(m_malloc(kKeys * sizeof(om_obj_t)));
    om_obj_t qdict = om_obj_new_dict(0), sdict = om_obj_new_dict(0), idict = om_obj_new_dict(0);
    OM_STATE_VM(readline_hist)[0] = om_obj_from_ptr(qkeys);
    OM_STATE_VM(readline_hist)[1] = om_obj_from_ptr(skeys);
    OM_STATE_VM(readline_hist)[2] = om_obj_from_ptr(ikeys);
    OM_STATE_VM(readline_hist)[3] = qdict;
    OM_STATE_VM(readline_hist)[4] = sdict;
    OM_STATE_VM(readline_hist)[5] = idict;

    char text[16];
    for (int i = 0; i < kKeys; ++i) {
        int n = std::snprintf(text, sizeof(text), "key_%d", i);
        qkeys[i] = om_obj_new_qstr(qstr_from_strn(text, (size_t)n));
        skeys[i] = om_obj_new_str_copy(&om_type_str, reinterpret_cast<const uint8_t *>(text), (size_t)n);
        ikeys[i] = om_obj_new_small_int(i * 3);
        om_obj_dict_store(qdict, qkeys[i], om_obj_new_small_int(i));
        om_obj_dict_store(sdict, skeys[i], om_obj_new_small_int(i));
        om_obj_dict_store(idict, ikeys[i], om_obj_new_small_int(i));
    }

    std::printf("10000-key dicts (%s)\n", om_obj_dict_get_map(qdict)->all_keys_are_qstrs ? "qstr map all-qstr" : "?");
    run("qstr keys", qdict, qkeys, 3);
    run("str objects", sdict, skeys, 1);
    // A str object looked up in the all-qstr map: compared by text.
    run("str in qstr map", qdict, skeys, 1);
    run("int keys", idict, ikeys, 200);

    gc_deinit();
    return 0;
}
