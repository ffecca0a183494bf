// Freeing a block that may live on either heap: the interpreter's collected
// heap while one exists, or the port heap.
#include "supervisor/port.h"

#include "py/gc.h"

void kestrun_free_obj(void *obj) {
    if (!obj)
        return;
    if (gc_alloc_possible() && gc_ptr_on_heap(obj))
        gc_free(obj);
    else
        port_free(obj);
}
