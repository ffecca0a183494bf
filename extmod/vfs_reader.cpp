// The source reader over a file of the virtual filesystem: the importer and
// the run cycle feed the lexer from it one byte at a time, through a small
// buffer refilled from the file's stream.
#include "py/reader.h"

#include "extmod/vfs.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/stream.h"

// Buffer size when the stream states no preference (the FAT file states
// none), and the limits of a stated one.
static constexpr size_t READER_DEFAULT_BUF = 25;

struct om_reader_vfs_t {
    om_obj_t file;
    uint8_t bufpos;   // next byte to hand out
    uint8_t buflen;   // bytes in buf; less than bufsize after the last fill
    uint8_t bufsize;
    uint8_t buf[];
};

// Fills the buffer from the file; an error counts as the end of input.
static void reader_fill(om_reader_vfs_t *rd) {
    int err = 0;
    const om_stream_p_t *s = om_get_stream(rd->file);
    om_uint_t n = s->read(rd->file, rd->buf, rd->bufsize, &err);
    rd->buflen = n == OM_STREAM_ERROR ? 0 : (uint8_t)n;
    rd->bufpos = 0;
}

static om_uint_t reader_vfs_readbyte(void *data) {
    om_reader_vfs_t *rd = static_cast<om_reader_vfs_t *>(data);
    if (rd->bufpos >= rd->buflen) {
        if (rd->buflen < rd->bufsize) {
            return OM_READER_EOF;  // the last fill was short: the file has ended
        }
        reader_fill(rd);
        if (rd->buflen == 0) {
            return OM_READER_EOF;
        }
    }
    return rd->buf[rd->bufpos++];
}

static void reader_vfs_close(void *data) {
    om_reader_vfs_t *rd = static_cast<om_reader_vfs_t *>(data);
    om_stream_close(rd->file);
    m_free(rd);
}

void om_reader_new_file(om_reader_t *reader, qstr filename) {
    om_obj_t args[2] = {om_obj_new_qstr(filename), om_obj_new_qstr(OM_QSTR_rb)};
    om_obj_t file = om_vfs_open(2, args, nullptr);
    size_t bufsize = READER_DEFAULT_BUF;
    om_reader_vfs_t *rd = static_cast<om_reader_vfs_t *>(m_malloc(sizeof(om_reader_vfs_t) + bufsize));
    rd->file = file;
    rd->bufsize = (uint8_t)bufsize;
    reader_fill(rd);
    reader->data = rd;
    reader->readbyte = reader_vfs_readbyte;
    reader->close = reader_vfs_close;
}
