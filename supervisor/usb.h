// USB device set-up.
#pragma once

// Configures and starts the USB device (once, when the workflows start).
void usb_init(void);
// Before boot.py: console CDC on, data CDC off.
void usb_set_defaults(void);
// After each interpreter set-up (nothing on this board).
void usb_setup_with_vm(void);
