// The 1 ms tick: the timer expiry that feeds the background-callback queue
// while some user needs periodic service.
#pragma once

// Called every 1 ms from the port's periodic timer, in interrupt context:
// the drive-flush countdown, then a request for a background tick.
void supervisor_tick(void);
// The background tick (main thread): the drive's flush work. The argument
// is ignored.
void supervisor_background_tick(void *data);
// Runs the background tick once when a tick has asked for one since it last
// ran. The background-callback drain calls it (main thread).
void supervisor_background_tick_if_due(void);

// Users of the tick: the timer runs while at least one user has enabled it
// and not disabled it again. Any thread; disabling with no user left does
// nothing.
void supervisor_enable_tick(void);
void supervisor_disable_tick(void);
