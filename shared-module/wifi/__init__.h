// Supervisor hook of the Wi-Fi module.
#pragma once

// After each run: undoes a radio start made by the program.
void wifi_user_reset(void);
