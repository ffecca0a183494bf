// The memory reader: bytes from a buffer, for REPL lines and exec/eval/
// compile texts. Its record lives on the collected heap; the buffer is freed
// with it only when the reader owns it.
#include "py/reader.h"

#include "py/misc.h"
#include "py/runtime.h"

static om_uint_t om_reader_mem_readbyte(void *data) {
    om_reader_mem_t *rd = static_cast<om_reader_mem_t *>(data);
    if (rd->cur < rd->end) {
        return *rd->cur++;
    }
    return OM_READER_EOF;
}

static bool om_reader_mem_owns(size_t free_len) { return free_len != 0 && free_len != OM_READER_MEM_ROM; }

static void om_reader_mem_close(void *data) {
    om_reader_mem_t *rd = static_cast<om_reader_mem_t *>(data);
    if (om_reader_mem_owns(rd->free_len)) {
        m_free(const_cast<uint8_t *>(rd->beg));
    }
    m_free(rd);
}

void om_reader_new_mem(om_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    om_reader_mem_t *rd = static_cast<om_reader_mem_t *>(m_malloc_maybe(sizeof(om_reader_mem_t)));
    if (rd == nullptr) {
        if (om_reader_mem_owns(free_len)) {
            m_free(const_cast<uint8_t *>(buf));
        }
        m_malloc_fail(sizeof(om_reader_mem_t));
    }
    rd->free_len = free_len;
    rd->beg = buf;
    rd->cur = buf;
    rd->end = buf + len;
    reader->data = rd;
    reader->readbyte = om_reader_mem_readbyte;
    reader->close = om_reader_mem_close;
}
