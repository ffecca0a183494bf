// The 1 ms tick: the timer expiry that feeds the background-callback queue
// while some user needs periodic service.
#pragma once

// Called every 1 ms from the port's periodic timer, in interrupt context.
void supervisor_tick(void);

// Users of the tick: the timer runs while at least one user has enabled it
// and not disabled it again. Any thread; disabling with no user left does
// nothing.
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
