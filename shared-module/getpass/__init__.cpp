// getpass's console reader: one byte at a time from the console's input, no
// echo and no line editor. On the console the line ends at Enter's CR,
// Ctrl-C, Ctrl-D and backspace act as keys and other control bytes are
// dropped; the host runner's piped or file input (serial_input_is_plain) is
// data, taken as it is up to its LF, as a host Python reads it.
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/getpass/__init__.h"
#include "supervisor/shared/serial.h"

om_obj_t common_hal_getpass_read(void) {
    const bool plain = serial_input_is_plain();
    vstr_t vstr;
    vstr_init(&vstr, 16);
    for (;;) {
        int c = om_hal_stdin_rx_chr();
        if (c < 0) {
            if (vstr.len == 0) {
                om_raise_type(&om_type_EOFError);
            }
            break;
        }
        if (plain) {
            if (c == '\n') {
                break;
            }
            vstr_add_byte(&vstr, (uint8_t)c);
            continue;
        }
        if (c == 3) {
            om_raise_type(&om_type_KeyboardInterrupt);
        }
        if (c == 4) {
            if (vstr.len == 0) {
                om_raise_type(&om_type_EOFError);
            }
            continue;
        }
        if (c == 8 || c == 127) {
            if (vstr.len > 0) {
                vstr.len--;
            }
            continue;
        }
        if (c == '\r') {
            break;
        }
        if (c >= 32) {
            vstr_add_byte(&vstr, (uint8_t)c);
        }
    }
    om_hal_stdout_tx_strn_cooked("\n", 1);
    return om_obj_new_str_from_vstr(&vstr);
}
