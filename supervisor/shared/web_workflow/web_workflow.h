// The web workflow: with a Wi-Fi network and an API password in
// /settings.toml, the board serves an HTTP/1.1 file API over its drive,
// device information, built-in pages and the web-socket console, one
// connection at a time, from a background callback on the main thread.
//
// No client can hold the main thread: the request is read as bytes arrive,
// an upload's body and a download's file move in pieces per step of the
// background callback, and a client that stops sending or reading for
// WEB_CLIENT_IDLE_MS is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/socketpool/Socket.h"

// A client that moves no byte for this long is disconnected.
#define WEB_CLIENT_IDLE_MS (10000)
// The host name every board of the family answers to (answered with 404).
#define WEB_DISCOVERY_HOST "kestrun.local"

// True when the server is (now) running.
bool supervisor_start_web_workflow(void);
// The background callback.
void supervisor_web_workflow_background(void *data);
// Writes the status-bar text; dirty when it would change.
void supervisor_web_workflow_status(void);
bool supervisor_web_workflow_status_dirty(void);
// Queues the background callback (the socket layer's poll calls this).
void supervisor_workflow_request_background(void);

// Sends every byte while the connection lasts; with flush, with no delay.
// False when the connection dropped, refused or stalled for
// WEB_CLIENT_IDLE_MS (the caller closes it).
bool web_workflow_send_raw(socketpool_socket_obj_t *socket, bool flush, const uint8_t *buf, size_t len);
