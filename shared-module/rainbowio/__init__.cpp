// The colour wheel: a position (reduced modulo 256) to a fully saturated
// colour, red at 0 through green at 85 and blue at 170 back to red.
#include "shared-module/rainbowio/__init__.h"

int32_t colorwheel(om_float_t pos) {
    // The reduction goes through an unsigned conversion, as the firmware's
    // callers expect for positions in range; negative ones are outside it.
    om_float_t p = pos - 256.0f * (om_float_t)(int32_t)((uint32_t)(int32_t)pos / 256u);
    if (p < 85) {
        int32_t c = (int32_t)(p * 3) > 255 ? 255 : (int32_t)(p * 3);
        return (255 - c) << 16 | c << 8;
    }
    if (p < 170) {
        p -= 85;
        int32_t c = (int32_t)(p * 3) > 255 ? 255 : (int32_t)(p * 3);
        return (255 - c) << 8 | c;
    }
    p -= 170;
    int32_t c = (int32_t)(p * 3) > 255 ? 255 : (int32_t)(p * 3);
    return c << 16 | (255 - c);
}
