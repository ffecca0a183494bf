// The board's BOOTSEL button. The RP2350 reads it on the flash chip-select
// line (released, the line is pulled high; pressed, it reads low), which is
// why it is not one of the GPIO controllers' lines.
#pragma once

// 1 while the button is pressed, 0 when released.
int bootsel_button_get(void);
