// The web-socket console. See websocket.h.
//
// Frames are read a byte at a time from the non-blocking connection, so a
// client that stops in the middle of a frame leaves the parser where it
// was until more arrives; nothing here waits for it. Ping and close are
// answered as their payload arrives. Text frames, and the
// continuation frames of a fragmented text message, are console input; a
// binary message and a pong are read and dropped. A client that sends
// nothing for a long time is kept: only the peer closing (or a new
// client's upgrade) ends the connection. The payload of a pong or a close
// answer is the ping's or close's own data, unmasked, as RFC 6455 asks.
#include "supervisor/shared/web_workflow/websocket.h"

#include <cstring>

#include "py/ringbuf.h"
#include "py/scheduler.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/web_workflow/web_workflow.h"

namespace {

struct websocket_t {
    socketpool_socket_obj_t socket;
    uint8_t opcode;             // of the frame being read
    uint8_t frame_len;          // header length: 2 + extended length + mask
    uint8_t payload_len_size;   // 0, 2 or 8
    uint8_t masked;
    uint8_t mask[4];
    int32_t frame_index;        // bytes of the frame read; 0: waiting for a frame
    uint32_t payload_remaining;
    uint32_t payload_index;     // bytes of the payload read
    uint8_t message_opcode;     // 1 text, 2 binary: what continuation frames continue
};

websocket_t cws;
uint8_t ring_storage[16];
ringbuf_t ring;
bool ring_ready = false;
bool in_background = false;

constexpr uint8_t OP_CONTINUATION = 0;
constexpr uint8_t OP_TEXT = 1;
constexpr uint8_t OP_BINARY = 2;
constexpr uint8_t OP_CLOSE = 8;
constexpr uint8_t OP_PING = 9;
constexpr uint8_t OP_PONG = 10;

bool is_connected(void) { return ring_ready && cws.socket.num >= 0 && cws.socket.connected; }

// One byte from the connection, or -1 when none is waiting (or it closed).
int read_byte(void) {
    uint8_t c;
    int n = socketpool_socket_recv_into(&cws.socket, &c, 1);
    if (n == 1) {
        return c;
    }
    if (n != -11) {   // closed or failed: the client is gone
        socketpool_socket_close(&cws.socket);
    }
    return -1;
}

void send(const uint8_t *data, size_t len, bool flush) {
    if (!web_workflow_send_raw(&cws.socket, flush, data, len)) {
        socketpool_socket_close(&cws.socket);
    }
}

// The payload's input bytes: console input of a text message.
void take_input(uint8_t c) {
    if ((int)c == om_interrupt_char.load(std::memory_order_acquire)) {
        ringbuf_clear(&ring);
        om_sched_keyboard_interrupt();
        return;
    }
    ringbuf_put(&ring, c);
}

}   // namespace

void websocket_init(void) {
    if (ring_ready) {
        socketpool_socket_close(&cws.socket);
    }
    memset(&cws, 0, sizeof(cws));
    cws.socket.num = -1;
    ringbuf_init(&ring, ring_storage, sizeof(ring_storage));
    ring_ready = true;
}

void websocket_handoff(socketpool_socket_obj_t *socket) {
    if (cws.socket.num >= 0) {
        socketpool_socket_close(&cws.socket);
    }
    socketpool_socket_move(socket, &cws.socket);
    cws.frame_index = 0;
    cws.opcode = 0;
    cws.frame_len = 2;
    cws.message_opcode = 0;
    ringbuf_clear(&ring);
    supervisor_status_bar_request_update(true);
}

bool websocket_connected(void) { return is_connected(); }

uint32_t websocket_available(void) {
    if (!is_connected()) {
        return 0;
    }
    websocket_background();
    return ringbuf_num_filled(&ring);
}

char websocket_read_char(void) {
    websocket_background();
    int c = ring_ready ? ringbuf_get(&ring) : -1;
    return c < 0 ? (char)255 : (char)c;
}

void websocket_write(const char *text, size_t length) {
    if (!is_connected()) {
        return;
    }
    uint8_t header[10];
    size_t n = 0;
    header[n++] = 0x80 | OP_TEXT;
    if (length < 126) {
        header[n++] = (uint8_t)length;
    } else if (length <= 0xffff) {
        header[n++] = 126;
        header[n++] = (uint8_t)(length >> 8);
        header[n++] = (uint8_t)length;
    } else {
        header[n++] = 127;
        header[n++] = 0;
        header[n++] = 0;
        header[n++] = 0;
        header[n++] = 0;
        header[n++] = (uint8_t)(length >> 24);
        header[n++] = (uint8_t)(length >> 16);
        header[n++] = (uint8_t)(length >> 8);
        header[n++] = (uint8_t)length;
    }
    send(header, n, false);
    if (is_connected()) {
        send(reinterpret_cast<const uint8_t *>(text), length, false);
    }
}

void websocket_background(void) {
    if (!is_connected() || in_background) {
        return;
    }
    in_background = true;
    while (is_connected() && ringbuf_num_empty(&ring) > 0) {
        if (cws.frame_index == 0) {
            int c = read_byte();
            if (c < 0) {
                break;
            }
            cws.opcode = (uint8_t)(c & 0x0f);
            cws.frame_index = 1;
            cws.payload_index = 0;
            continue;
        }
        if (cws.frame_index == 1) {
            int c = read_byte();
            if (c < 0) {
                break;
            }
            cws.masked = (uint8_t)(c >> 7);
            uint8_t len = c & 0x7f;
            cws.payload_remaining = len <= 125 ? len : 0;
            cws.payload_len_size = len == 126 ? 2 : len == 127 ? 8 : 0;
            cws.frame_len = (uint8_t)(2 + cws.payload_len_size + (cws.masked ? 4 : 0));
            cws.frame_index = 2;
            continue;
        }
        if (cws.frame_index < cws.frame_len) {
            // Extended length, most significant first (the low 32 bits
            // survive), then the mask.
            int c = read_byte();
            if (c < 0) {
                break;
            }
            int32_t at = cws.frame_index - 2;
            if (at < cws.payload_len_size) {
                cws.payload_remaining = (cws.payload_remaining << 8) | (uint32_t)c;
            } else {
                cws.mask[at - cws.payload_len_size] = (uint8_t)c;
            }
            cws.frame_index++;
            continue;
        }
        // The header is complete: the payload.
        if (cws.payload_index == 0 && cws.frame_index == cws.frame_len &&
            (cws.opcode == OP_PING || cws.opcode == OP_CLOSE)) {
            // The answer's header, its payload echoed as it arrives.
            uint8_t reply[4];
            size_t n = 0;
            reply[n++] = cws.opcode == OP_PING ? 0x80 | OP_PONG : 0x80 | OP_CLOSE;
            if (cws.payload_remaining < 126) {
                reply[n++] = (uint8_t)cws.payload_remaining;
            } else {
                reply[n++] = 126;
                reply[n++] = (uint8_t)(cws.payload_remaining >> 8);
                reply[n++] = (uint8_t)cws.payload_remaining;
            }
            send(reply, n, cws.opcode == OP_CLOSE);
            cws.frame_index++;   // past the header: the answer is sent once
        }
        if (cws.payload_remaining == 0) {
            bool closing = cws.opcode == OP_CLOSE;
            if (cws.opcode == OP_TEXT || cws.opcode == OP_BINARY) {
                cws.message_opcode = cws.opcode;
            }
            cws.frame_index = 0;
            if (closing) {
                socketpool_socket_close(&cws.socket);
            }
            continue;
        }
        int c = read_byte();
        if (c < 0) {
            break;
        }
        uint8_t b = (uint8_t)c;
        uint8_t plain = cws.masked ? (uint8_t)(b ^ cws.mask[cws.payload_index % 4]) : b;
        cws.payload_index++;
        cws.payload_remaining--;
        switch (cws.opcode) {
            case OP_TEXT:
                cws.message_opcode = OP_TEXT;
                take_input(plain);
                break;
            case OP_CONTINUATION:
                if (cws.message_opcode == OP_TEXT) {
                    take_input(plain);
                }
                break;
            case OP_PING:
            case OP_CLOSE:
                send(&plain, 1, false);   // a pong and a close answer carry the payload itself
                break;
            default:
                break;   // binary and pong payloads are dropped
        }
    }
    in_background = false;
}
