// Supervisor hook of the Wi-Fi module.
#pragma once

// After each run: undoes a radio start made by the program.
void wifi_user_reset(void);
// During a collection: marks the radio's active scan (the radio lives in
// static storage and points into the heap).
void common_hal_wifi_gc_collect(void);
