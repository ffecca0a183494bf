// The bench's models, in the order they start. A new model adds its
// record here (see bench.h).
#include "bench.h"

extern const bench_model bench_model_core;     // bench_control.cpp: set, get, watch, list, help
extern const bench_model bench_model_led;      // bench_parts.cpp
extern const bench_model bench_model_button;   // bench_parts.cpp
extern const bench_model bench_model_wire;     // bench_parts.cpp
extern const bench_model bench_model_wifi;     // ../wifi_sim.cpp: the radio and its [[wifi.network]] tables
extern const bench_model bench_model_i2c;      // bench_buses.cpp
extern const bench_model bench_model_sdcard;   // bench_buses.cpp
extern const bench_model bench_model_uart;     // bench_buses.cpp
extern const bench_model bench_model_encoder;  // bench_buses.cpp

const bench_model *const bench_models[] = {
    &bench_model_core, &bench_model_led,    &bench_model_button, &bench_model_wire,    &bench_model_wifi,
    &bench_model_i2c,  &bench_model_sdcard, &bench_model_uart,   &bench_model_encoder, nullptr,
};
