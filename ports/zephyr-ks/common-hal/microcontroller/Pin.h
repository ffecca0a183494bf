// Pins of the board.
#pragma once

// Puts every pin back in its default state (start-up and after each run).
void reset_all_pins(void);
