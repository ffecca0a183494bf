// getpass's console reader: one byte at a time from the console's input, no
// echo and no line editor.
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/getpass/__init__.h"
#include "supervisor/shared/serial.h"

om_obj_t common_hal_getpass_read(void) {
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
        if (c == 13) {
            break;
        }
        if (c >= 32) {
            vstr_add_byte(&vstr, (uint8_t)c);
        }
    }
    om_hal_stdout_tx_strn("\r\n", 2);
    return om_obj_new_str_from_vstr(&vstr);
}
