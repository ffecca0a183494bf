// Loading a .omb file from the virtual filesystem. Apart from the loader
// itself so that what loads only from memory (the fuzz target) does not
// link the filesystem.
#include "py/persistentcode.h"

void om_raw_code_load_file(qstr filename, om_compiled_module_t *cm) {
    om_reader_t reader;
    om_reader_new_file(&reader, filename);
    om_raw_code_load(&reader, cm);
}
