// sys.stdin, sys.stdout and sys.stderr: three constant text streams over the
// console, one type, told apart by their descriptor.
//
// Descriptor 0 only reads: each byte blocks in the console's input hook
// (which runs background work and raises a pending KeyboardInterrupt) and a
// CR arrives as LF, so lines typed on a terminal end as Python expects; at
// the end of input (only a host console has one) a read comes back short.
// Descriptors 1 and 2 only write, cooked (LF sent as CR LF); a write always
// counts as complete. The wrong direction fails with EPERM.
#include "shared/runtime/sys_stdio.h"

#include "py/moderrno.h"
#include "py/omprint.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/shared/serial.h"

static const sys_stdio_obj_t *stdio_of(om_obj_t self) { return om_obj_to_ptr<const sys_stdio_obj_t>(self); }

static void stdio_print(const om_print_t *print, om_obj_t self, om_print_kind_t kind) {
    (void)kind;
    om_printf(print, "<io.%q %d>", (qstr)om_obj_get_type_qstr(self), stdio_of(self)->fd);
}

static om_uint_t stdio_read(om_obj_t self, void *buf, om_uint_t size, int *errcode) {
    if (stdio_of(self)->fd != 0) {
        *errcode = OM_EPERM;
        return OM_STREAM_ERROR;
    }
    uint8_t *out = static_cast<uint8_t *>(buf);
    for (om_uint_t i = 0; i < size; ++i) {
        int c = serial_read_text_char();
        if (c < 0) {
            return i;   // end of input: a short read, 0 when nothing came
        }
        out[i] = (uint8_t)c;
    }
    return size;
}

static om_uint_t stdio_write(om_obj_t self, const void *buf, om_uint_t size, int *errcode) {
    int fd = stdio_of(self)->fd;
    if (fd != 1 && fd != 2) {
        *errcode = OM_EPERM;
        return OM_STREAM_ERROR;
    }
    if (fd == 2) {
        om_hal_stderr_tx_strn_cooked(static_cast<const char *>(buf), size);
    } else {
        om_hal_stdout_tx_strn_cooked(static_cast<const char *>(buf), size);
    }
    return size;
}

// Poll reports only readable input. Flush succeeds with nothing to do: the
// console keeps no output buffer, and print(..., flush=True) to a standard
// stream must not fail.
static om_uint_t stdio_ioctl(om_obj_t self, om_uint_t request, uintptr_t arg, int *errcode) {
    (void)self;
    switch (request) {
        case OM_STREAM_POLL:
            return (om_uint_t)om_hal_stdio_poll(arg);
        case OM_STREAM_FLUSH:
        case OM_STREAM_CLOSE:
            return 0;
        default:
            *errcode = OM_EINVAL;
            return OM_STREAM_ERROR;
    }
}

// close() leaves the console open and returns the stream.
static om_obj_t stdio_close(om_obj_t self) { return self; }
static OM_DEFINE_CONST_FUN_OBJ_1(stdio_close_obj, stdio_close);

static const om_rom_map_elem_t stdio_locals_dict_table[] = {
    {OM_ROM_QSTR(OM_QSTR_read), OM_ROM_PTR(&om_stream_read_obj)},
    {OM_ROM_QSTR(OM_QSTR_readinto), OM_ROM_PTR(&om_stream_readinto_obj)},
    {OM_ROM_QSTR(OM_QSTR_readline), OM_ROM_PTR(&om_stream_unbuffered_readline_obj)},
    {OM_ROM_QSTR(OM_QSTR_readlines), OM_ROM_PTR(&om_stream_unbuffered_readlines_obj)},
    {OM_ROM_QSTR(OM_QSTR_write), OM_ROM_PTR(&om_stream_write_obj)},
    {OM_ROM_QSTR(OM_QSTR_close), OM_ROM_PTR(&stdio_close_obj)},
    {OM_ROM_QSTR(OM_QSTR___enter__), OM_ROM_PTR(&om_stream___enter___obj)},
    {OM_ROM_QSTR(OM_QSTR___exit__), OM_ROM_PTR(&om_stream___exit___obj)},
};
static OM_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

static const om_stream_p_t stdio_stream_p = {
    0, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0,
};

OM_DEFINE_CONST_OBJ_TYPE(om_type_sys_stdio_textio, OM_QSTR_TextIOWrapper, OM_TYPE_FLAG_ITER_IS_STREAM,
                         OM_SLOT(print, stdio_print), OM_SLOT(protocol, &stdio_stream_p),
                         OM_SLOT(locals_dict, &stdio_locals_dict));

const sys_stdio_obj_t om_sys_stdin_obj = {{&om_type_sys_stdio_textio}, 0};
const sys_stdio_obj_t om_sys_stdout_obj = {{&om_type_sys_stdio_textio}, 1};
const sys_stdio_obj_t om_sys_stderr_obj = {{&om_type_sys_stdio_textio}, 2};
