// The web-socket console: one browser client of the web workflow's serial
// page at a time (RFC 6455). Text frames from it are console input; console
// output goes to it as text frames. The console functions
// (websocket_connected, websocket_available, websocket_read_char,
// websocket_write) are declared in supervisor/shared/serial.h.
#pragma once

#include <cstdint>

#include "common-hal/socketpool/Socket.h"

// Resets the connection record and makes the input ring (web workflow start).
void websocket_init(void);
// Takes over an upgraded connection, closing the one before it, and asks for
// the title to be sent again.
void websocket_handoff(socketpool_socket_obj_t *socket);
// Reads and handles frames while the input ring has room.
void websocket_background(void);
