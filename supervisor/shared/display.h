// The display terminal's life: the tile grids of the on-screen console and
// its title row, made for a display size.
#pragma once

#include <cstdint>

// Makes the terminal for a display of width_px × height_px pixels (only when
// none exists).
void supervisor_start_terminal(uint16_t width_px, uint16_t height_px);
// Frees the terminal's tiles; afterwards no terminal is started.
void supervisor_stop_terminal(void);
