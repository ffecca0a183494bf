// The list of kernel-object records (see kernel_internal.h).
#include <stdlib.h>

#include "kernel_internal.h"

namespace {

// Hands out one record per owner address and kind, reusing an existing list entry or prepending a
// zeroed one, with record_mutex held throughout.
pthread_mutex_t record_mutex = PTHREAD_MUTEX_INITIALIZER;
ks_record *records;

}  // namespace

ks_record *ks_record_claim(const void *owner, int kind, size_t size) {
    pthread_mutex_lock(&record_mutex);
    ks_record *r = records;
    while (r != nullptr && !(r->owner == owner && r->kind == kind)) {
        r = r->next;
    }
    if (r != nullptr) {
        // The old contents stay in place; the flag tells the caller to tear them down.
        r->reused = true;
    } else {
        r = (ks_record *)calloc(1, size);
        if (r != nullptr) {
            r->owner = owner;
            r->kind = kind;
            r->next = records;
            records = r;
        }
    }
    pthread_mutex_unlock(&record_mutex);
    return r;
}
