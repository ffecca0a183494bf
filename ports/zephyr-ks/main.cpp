// The RTOS main thread's entry: the firmware's whole life is the run cycle.
#include "main.h"

int main(void) { return kestrun_main(); }
