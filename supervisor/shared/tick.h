// The 1 ms tick: the timer expiry that feeds the background-callback queue
// while some user needs periodic service.
#pragma once

// Called every 1 ms from the port's periodic timer, in interrupt context.
void supervisor_tick(void);
