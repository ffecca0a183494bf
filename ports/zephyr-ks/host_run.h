// The host runner (kestrun-sim --run FILE.py): see host_run.cpp.
#pragma once

// Runs the program in the host file path on a fresh interpreter and returns
// the process exit status.
int ks_host_run(const char *path);
