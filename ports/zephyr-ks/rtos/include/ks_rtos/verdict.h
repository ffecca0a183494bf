// Running the board to a verdict, for CI: the simulator watches the console
// and ends with a status as soon as the outcome is known.
//
//   --expect-text TEXT     status 0 once TEXT appears on the console
//   --fail-text TEXT       status 1 once TEXT appears
//   --fail-on-exception    status 1 once the program ends with an uncaught
//                          exception
//   --timeout SECONDS      status KS_VERDICT_TIMEOUT_STATUS when nothing
//                          decided the run within SECONDS of board time
//
// Texts are matched on the console's bytes as sent (CR LF line ends), with
// the window titles of the status line taken out. While a verdict is
// awaited the end of the console's standard input does not stop the board,
// and a pseudo-terminal console is also copied to standard output.
#pragma once

#include <cstddef>

#define KS_VERDICT_TIMEOUT_STATUS 42

// Parses --timeout's value: seconds, a decimal number > 0. 0 or -EINVAL.
int ks_verdict_check_timeout(const char *text, double *seconds);
// True when any verdict option was given.
bool ks_verdict_active(void);
// Starts the time-out's watch (after the options were recorded).
void ks_verdict_start(void);
// Every byte the board writes to its console (the console channel calls
// this before writing). May end the process.
void ks_verdict_console_output(const char *text, size_t length);
// The program (code.py or a requested file) has ended. May end the process.
void ks_verdict_program_ended(bool uncaught_exception);
