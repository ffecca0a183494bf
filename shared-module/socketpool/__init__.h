// Supervisor hook of the socket pool.
#pragma once

// After each run, before the heap is swept.
void socketpool_user_reset(void);
