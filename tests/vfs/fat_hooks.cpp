// The FAT module's time and serial hooks for this suite, used only when the
// firmware's own (the drive's) are not linked: weak definitions, so the
// firmware's strong ones win once they exist. Both give the drive's fixed
// values, so the tests' expectations hold either way.
#include <cstdint>

__attribute__((weak)) uint32_t get_fattime(void) { return 0x49218571; }  // 2016-09-01 16:43:34
__attribute__((weak)) uint32_t make_volid(void) { return 0x12345678; }
