// The web workflow's HTTP server. See web_workflow.h.
//
// One request is served at a time. Each step of the background callback
// reads the request's bytes that have arrived; a complete request is
// answered at once, except that an upload's body and a download's file
// move in pieces, a few kilobytes per step, while the connection takes
// them. A connection that moves nothing for WEB_CLIENT_IDLE_MS is closed,
// so a stalled client costs the board nothing but the connection slot.
//
// Where this server is stricter than a plain reading of HTTP: a request
// line, header or path longer than its field is refused (414, 431) rather
// than cut (a cut path names another file); paths are percent-decoded
// once and must be clean (no empty, "." or ".." part, no NUL); names in
// listings are JSON-escaped; the Host header must name the board (its
// address, host name, "localhost" or 127.0.0.1), so a page of another site
// whose name was made to resolve to the board cannot use the API.
#include "supervisor/shared/web_workflow/web_workflow.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <psa/crypto.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fat/ff.h"
#include "main.h"
#include "py/omstate.h"
#include "py/translate.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-bindings/wifi/__init__.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/port.h"
#include "supervisor/shared/autoreload.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/web_workflow/request.h"
#include "supervisor/shared/web_workflow/static_pages.h"
#include "supervisor/shared/web_workflow/websocket.h"
#include "supervisor/shared/workflow.h"
#include "supervisor/usb.h"

namespace {

// ---- State -------------------------------------------------------------------------------

// Bytes an upload or a download moves per step of the background callback.
constexpr size_t STEP_BYTES = 8192;
// How long a request's line and headers may take in all.
constexpr uint64_t REQUEST_HEAD_MS = 30000;

// What is moving on the active connection. With XFER_NONE, step lets process_request read the
// request's head; with the other kinds it calls step_transfer instead.
enum transfer_kind_t : uint8_t {
    XFER_NONE,
    XFER_UPLOAD,     // body bytes into the file
    XFER_DROP,       // body bytes read and dropped, then the answer
    XFER_DOWNLOAD,   // file bytes to the connection
};

// These values index status_lines in send_answer, so both lists must keep the same order; a new
// answer goes to the same place in each.
enum answer_t : uint8_t {
    ANSWER_201,
    ANSWER_204,
    ANSWER_400,
    ANSWER_401,
    ANSWER_403,
    ANSWER_404,
    ANSWER_405,
    ANSWER_409,
    ANSWER_412,
    ANSWER_413,
    ANSWER_414,
    ANSWER_417,
    ANSWER_431,
    ANSWER_500,
    ANSWER_501,
};

// The state of the one transfer, kept between background steps. start_upload, start_download and
// start_drop fill it, step_transfer moves it on, and end_transfer closes the file and gives back
// the lock. The locked flag is set for uploads only.
struct transfer_t {
    transfer_kind_t kind;
    answer_t answer;      // what follows a dropped body
    bool is_new;          // the upload made the file
    bool locked;          // the file lock is held
    fs_user_mount_t *mount;
    FIL file;             // open during an upload or a download
    size_t remaining;     // body bytes still to read, or file bytes to send
    uint8_t buf[64];
    // The bytes from buf_off up to buf_len were read from the file but not yet taken by the
    // socket. The file is read again when the two are equal.
    size_t buf_len, buf_off;   // a download's piece not yet sent
    uint32_t fattime;     // X-Timestamp as a FAT time, 0 when none
};

socketpool_socketpool_obj_t pool;
socketpool_socket_obj_t listening;
// The connection being served; num below 0 means none. The first successful start sets this, the
// listener and the waiting slots to -1 before running becomes true, because a zeroed record would
// look like an open socket.
socketpool_socket_obj_t active;
// Accepted connections that have not sent their first byte.
constexpr int WAITING_MAX = 4;
socketpool_socket_obj_t waiting[WAITING_MAX];
// When each slot was filled, in milliseconds. It has a meaning only while that slot's num is not
// negative.
uint64_t waiting_since[WAITING_MAX];
// Must stay intact until the transfer has ended: the answer that follows a body still takes its
// Origin from here through send_cors.
web_request_t request;
transfer_t xfer;
background_callback_t background_cb;

// ":" and the password in base64: 4 × 21 characters for the longest
// password of 62 bytes, and the NUL.
char credential[88];
char instance_name[50];
uint32_t web_api_port = 80;
// The result of the last connection attempt made by supervisor_start_web_workflow. It keeps its
// value when the radio is found connected already.
wifi_radio_error_t connect_status = WIFI_RADIO_ERROR_NONE;
// Set once a password has been found and the socket records are prepared. Before that each start
// reads the settings again; afterwards the port, the password and the name stay as first read.
bool started_once = false;
// Opens the way for supervisor_workflow_request_background. Until it is true no step runs, so step
// never sees socket records that were not prepared.
bool running = false;
uint64_t last_progress_ms;   // the active connection's last byte moved
// Set at the request's first byte and not moved by later ones, unlike last_progress_ms.
uint64_t request_start_ms;
// Pairs the suspend in process_request with one resume in finish_request, so that closing a
// connection which sent nothing does not resume anything.
bool suspended_autoreload = false;

// The status bar's last report.
uint32_t status_ip = 0;
bool status_enabled = false;
wifi_radio_error_t status_wifi = WIFI_RADIO_ERROR_NONE;

// Scratch for listings and formatted lines.
FILINFO entry;
DIR dir;
// One byte of a name can grow to six characters when escaped, hence FF_LFN_BUF * 6, with 160 more
// for the text around it. send_chunk_fmt formats into this buffer, so its arguments must not point
// here.
char line[FF_LFN_BUF * 6 + 160];

wifi_radio_obj_t *radio(void) { return &common_hal_wifi_radio_obj; }

bool connected(socketpool_socket_obj_t *s) { return s->num >= 0 && s->connected; }

// ---- Sending ------------------------------------------------------------------------------

void set_nodelay(socketpool_socket_obj_t *s, bool on) {
    // With TCP_NODELAY on, TCP sends a small segment at once instead of holding it until earlier
    // data is acknowledged. It is switched on for short answers and for the end of longer ones.
    int value = on ? 1 : 0;
    common_hal_socketpool_socket_setsockopt(s, 6 /* TCP */, 1 /* TCP_NODELAY */, &value, sizeof(value));
}

void send_str(socketpool_socket_obj_t *s, const char *text) {
    web_workflow_send_raw(s, false, reinterpret_cast<const uint8_t *>(text), strlen(text));
}

void send_fmt(socketpool_socket_obj_t *s, const char *fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n > 0) {
        // vsnprintf returns the length it wanted, which can exceed the buffer. Longer text is cut
        // to 159 bytes, so this suits short header lines and not text of unknown length.
        web_workflow_send_raw(s, false, reinterpret_cast<const uint8_t *>(buf), (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1);
    }
}

void send_cors(socketpool_socket_obj_t *s) {
    send_str(s, "Access-Control-Allow-Credentials: true\r\n");
    send_str(s, "Vary: Origin, Accept, Upgrade\r\n");
    send_str(s, "Access-Control-Allow-Origin: ");
    // Browsers do not accept "*" for a request that carries credentials, so the Origin that was
    // received is sent back when there is one.
    send_str(s, request.origin[0] != '\0' ? request.origin : "*");
    send_str(s, "\r\n");
}

void send_chunk(socketpool_socket_obj_t *s, const char *data, size_t len) {
    // The length goes out in hexadecimal, as chunked encoding wants it. A length of 0 would mark
    // the end of the body, so an empty piece must not be sent through here; send_json_end writes
    // that mark.
    send_fmt(s, "%x\r\n", (unsigned)len);
    web_workflow_send_raw(s, false, reinterpret_cast<const uint8_t *>(data), len);
    send_str(s, "\r\n");
}

void send_chunk_str(socketpool_socket_obj_t *s, const char *text) { send_chunk(s, text, strlen(text)); }

void send_chunk_fmt(socketpool_socket_obj_t *s, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    // An empty result sends nothing, which also keeps it from ending the chunked body early.
    if (n > 0) {
        send_chunk(s, line, (size_t)n < sizeof(line) ? (size_t)n : sizeof(line) - 1);
    }
}

void send_answer(socketpool_socket_obj_t *s, answer_t a) {
    static const char *const status_lines[] = {
        "HTTP/1.1 201 Created\r\n",
        "HTTP/1.1 204 No Content\r\n",
        "HTTP/1.1 400 Bad Request\r\n",
        "HTTP/1.1 401 Unauthorized\r\n",
        "HTTP/1.1 403 Forbidden\r\n",
        "HTTP/1.1 404 Not Found\r\n",
        "HTTP/1.1 405 Method Not Allowed\r\n",
        "HTTP/1.1 409 Conflict\r\n",
        "HTTP/1.1 412 Precondition Failed\r\n",
        "HTTP/1.1 413 Payload Too Large\r\n",
        "HTTP/1.1 414 URI Too Long\r\n",
        "HTTP/1.1 417 Expectation Failed\r\n",
        "HTTP/1.1 431 Request Header Fields Too Large\r\n",
        "HTTP/1.1 500 Internal Server Error\r\n",
        "HTTP/1.1 501 Not Implemented\r\n",
    };
    set_nodelay(s, true);
    send_str(s, status_lines[a]);
    // This answer has neither a length nor the cross-origin headers; the closing of the connection
    // in finish_request ends it.
    if (a == ANSWER_501) {
        send_str(s, "\r\n");
        set_nodelay(s, false);
        return;
    }
    if (a == ANSWER_409) {
        // 19 is the byte count of "USB storage active." sent below and must change together with
        // that text.
        send_str(s, "Content-Length: 19\r\n");
    } else {
        send_str(s, "Content-Length: 0\r\n");
    }
    if (a == ANSWER_401) {
        send_str(s, "WWW-Authenticate: Basic realm=\"Kestrun\"\r\n");
    }
    send_cors(s);
    // The 409's text begins with the empty line that ends the headers.
    send_str(s, a == ANSWER_409 ? "\r\nUSB storage active." : "\r\n");
    set_nodelay(s, false);
}

void send_access_control(socketpool_socket_obj_t *s) {
    send_str(s, "HTTP/1.1 204 No Content\r\n");
    send_str(s, "Content-Length: 0\r\n");
    send_str(s, "Access-Control-Expose-Headers: Access-Control-Allow-Methods\r\n");
    send_str(s, "Access-Control-Allow-Headers: X-Timestamp, X-Destination, Content-Type, Authorization\r\n");
    send_str(s, "Access-Control-Allow-Methods:GET, OPTIONS, PUT, DELETE, MOVE");
    send_str(s, "\r\n");
    send_cors(s);
    send_str(s, "\r\n");
}

void send_page(socketpool_socket_obj_t *s, const char *path) {
    for (size_t i = 0; i < web_static_page_count; i++) {
        const web_static_page_t *page = &web_static_pages[i];
        if (strcmp(page->path, path) == 0) {
            send_str(s, "HTTP/1.1 200 OK\r\n");
            send_str(s, "Content-Encoding: gzip\r\n");
            send_fmt(s, "Content-Length: %u\r\n", (unsigned)page->len);
            send_fmt(s, "Content-Type: %s\r\n", page->content_type);
            send_str(s, "Cache-Control: max-age=31536000\r\n");
            send_str(s, "Vary: Accept\r\n");
            send_str(s, "\r\n");
            // The whole page goes out inside this call and not as a transfer in steps, so the
            // request is finished when the caller returns.
            web_workflow_send_raw(s, true, page->data, page->len);
            return;
        }
    }
    send_answer(s, ANSWER_404);
}

void send_json_start(socketpool_socket_obj_t *s) {
    // The body is chunked because its length is not known when the headers go out. send_json_end
    // must follow, or the client keeps waiting for more.
    send_str(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n");
    send_cors(s);
    send_str(s, "\r\n");
}

void send_json_end(socketpool_socket_obj_t *s) {
    set_nodelay(s, true);
    send_str(s, "0\r\n\r\n");
    set_nodelay(s, false);
}

// ---- Requests: who may ask ------------------------------------------------------------------

bool password_set(void) { return credential[0] != '\0'; }

// A 401 makes send_answer ask for the password. With none set no credential could succeed, so the
// answer is 403 and the client is not asked.
answer_t refusal(void) { return password_set() ? ANSWER_401 : ANSWER_403; }

// The dotted address of the board, "" when it has none.
void board_address(char *out, size_t size) {
    uint8_t ip[4];
    if (common_hal_wifi_radio_get_ipv4_address(radio(), ip)) {
        snprintf(out, size, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    } else {
        out[0] = '\0';
    }
}

// Whether name (a Host header, or the host part of an Origin) is name,
// alone or followed by ":" and a port.
bool names(const char *host, const char *name) {
    size_t n = strlen(name);
    // The empty name must not match: board_address gives "" when there is no address, and
    // comparing 0 characters would accept any host.
    if (n == 0 || strncmp(host, name, n) != 0) {
        return false;
    }
    if (host[n] == '\0') {
        return true;
    }
    // After the name only a colon and at least one digit may follow: "localhost:8080" matches,
    // "localhost:" and "localhostx" do not.
    if (host[n] != ':' || host[n + 1] == '\0') {
        return false;
    }
    for (const char *p = host + n + 1; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

// A Host header that names this board: its address, its host name (also
// with ".local"), or the host it is reached at from the same machine.
bool host_is_board(const char *host) {
    // Fits the longest dotted address, 15 characters, and the NUL.
    char address[16];
    board_address(address, sizeof(address));
    const char *hostname = common_hal_wifi_radio_get_hostname(radio());
    char local[72];
    snprintf(local, sizeof(local), "%s.local", hostname != nullptr ? hostname : "");
    return names(host, "localhost") || names(host, "127.0.0.1") || names(host, address) ||
           (hostname != nullptr && names(host, hostname)) || names(host, local);
}

// The Origin check: an http:// origin must name the Host the request came
// to, unless it is this machine's localhost.
bool origin_allowed(void) {
    const char *origin = request.origin;
    if (strncmp(origin, "http://", 7) != 0) {
        return true;
    }
    // Without a Host header there is nothing to compare the origin with.
    if (request.host[0] == '\0') {
        return false;
    }
    const char *origin_host = origin + 7;
    // Compares the port too: a page from "board:8080" is of another origin than the host "board".
    // Neither side writes the default port, so the usual case is equal.
    if (strcmp(origin_host, request.host) == 0) {
        return true;
    }
    return names(origin_host, "localhost");
}

// ---- Answers: device information ---------------------------------------------------------

void send_devices(socketpool_socket_obj_t *s) {
    send_json_start(s);
    send_chunk_fmt(s, "{\"total\": %d, \"devices\": [", 0);
    send_chunk_str(s, "]}");
    send_json_end(s);
}

void send_version(socketpool_socket_obj_t *s) {
    uint8_t uid[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(uid);
    char uid_hex[2 * COMMON_HAL_MCU_PROCESSOR_UID_LENGTH + 1];
    for (size_t i = 0; i < sizeof(uid); i++) {
        // Each call writes two digits and a NUL, and the next call overwrites that NUL; the last
        // one ends the string.
        snprintf(uid_hex + 2 * i, 3, "%02X", uid[i]);
    }
    // The result of the call below is not tested: these zeros are what gets printed if no address
    // is written.
    uint8_t ip[4] = {0, 0, 0, 0};
    common_hal_wifi_radio_get_ipv4_address(radio(), ip);
    send_json_start(s);
    send_chunk_fmt(s,
                   "{\"web_api_version\": 4, \"version\": \"%s\", \"build_date\": \"%s\", \"board_name\": \"\", "
                   "\"mcu_name\": \"rp2350a\", \"board_id\": \"%s\", \"creator_id\": %u, \"creation_id\": %u, "
                   "\"hostname\": \"\", \"port\": %u, \"UID\": \"%s\", \"ip\": \"%d.%d.%d.%d\"}",
                   kestrun_version_text, kestrun_build_date(), KESTRUN_BOARD_ID, (unsigned)KESTRUN_USB_VID,
                   (unsigned)KESTRUN_USB_PID, (unsigned)web_api_port, uid_hex, ip[0], ip[1], ip[2], ip[3]);
    send_json_end(s);
}

// Whether the file lock could be taken right now.
bool lock_free(fs_user_mount_t *mount) {
    // Takes the lock and gives it back at once, so the answer is true for this moment only.
    // start_upload takes the lock anew and may still be refused.
    if (!filesystem_lock(mount)) {
        return false;
    }
    filesystem_unlock(mount);
    return true;
}

void send_volume_fields(socketpool_socket_obj_t *s, fs_user_mount_t *mount, const char *fmt_start) {
    uint32_t free_clusters = 0;
    f_getfree(&mount->fatfs, &free_clusters);
    // fmt_start must hold %u, %u, %u and %s in this order. The first two FAT entries stand for no
    // cluster, so 1002 entries are 1000 clusters. The block size is one cluster in bytes, so a
    // client gets the free bytes as free × block_size.
    send_chunk_fmt(s, fmt_start, (unsigned)free_clusters, (unsigned)(mount->fatfs.n_fatent - 2),
                   (unsigned)(mount->fatfs.csize * FF_SS), lock_free(mount) ? "true" : "false");
}

void send_diskinfo(socketpool_socket_obj_t *s) {
    send_json_start(s);
    send_chunk_str(s, "[");
    bool first = true;
    const om_vfs_mount_t *m = static_cast<const om_vfs_mount_t *>(OM_STATE_VM(vfs_mount_table));
    // With an empty mount table the drive from filesystem_kestrun is listed as "/" instead. The
    // fallback is cleared in the first round, which is what ends the loop in that case.
    fs_user_mount_t *fallback = m == nullptr ? filesystem_kestrun() : nullptr;
    for (; m != nullptr || fallback != nullptr; m = m != nullptr ? m->next : nullptr) {
        fs_user_mount_t *mount = fallback;
        const char *root = "/";
        if (m != nullptr) {
            mount = static_cast<fs_user_mount_t *>(OM_OBJ_TO_PTR(m->obj));
            root = m->str;
        }
        fallback = nullptr;
        // Skipped before first is touched, so that a volume left out leaves no stray comma in the
        // list.
        if (!filesystem_native_fatfs(mount)) {
            continue;
        }
        if (!first) {
            send_chunk_str(s, ",");
        }
        first = false;
        char escaped[160];
        web_json_escape(root, escaped, sizeof(escaped));
        send_chunk_fmt(s, "{\"root\": \"%s\", ", escaped);
        send_volume_fields(s, mount, "\"free\": %u, \"total\": %u, \"block_size\": %u, \"writable\": %s}");
    }
    send_chunk_str(s, "]");
    send_json_end(s);
}

// Seconds since 1970 of a FAT date and time.
uint32_t fat_seconds(uint16_t fdate, uint16_t ftime) {
    // Takes the packed FAT fields apart. In the time the hour starts at bit 11, the minute at bit
    // 5, and the low five bits count pairs of seconds: 27594 is 13:30:20.
    return (uint32_t)timeutils_seconds_since_epoch(1980 + (fdate >> 9), (fdate >> 5) & 15, fdate & 31, ftime >> 11,
                                                   (ftime >> 5) & 63, 2 * (ftime & 31));
}

void send_listing(socketpool_socket_obj_t *s, fs_user_mount_t *mount) {
    // The caller has opened dir already; this function closes it after the last entry.
    send_json_start(s);
    send_volume_fields(s, mount, "{\"free\": %u, \"total\": %u, \"block_size\": %u, \"writable\": %s, ");
    send_chunk_str(s, "\"files\": [");
    bool first = true;
    char escaped[FF_LFN_BUF * 6 + 1];
    for (;;) {
        // A read error ends the list just as its normal end does. The headers have gone out by
        // then, so the client gets valid JSON with the entries found so far.
        if (f_readdir(&dir, &entry) != FR_OK || entry.fname[0] == '\0') {
            break;
        }
        web_json_escape(entry.fname, escaped, sizeof(escaped));
        bool is_dir = (entry.fattrib & AM_DIR) != 0;
        // The nine zeros after %lu turn seconds into nanoseconds as text, without a 64-bit number
        // to format.
        send_chunk_fmt(s, "%s{\"name\": \"%s\",\"directory\": %s, \"modified_ns\": %lu000000000, \"file_size\": %u }",
                       first ? "" : ",", escaped, is_dir ? "true" : "false",
                       (unsigned long)fat_seconds(entry.fdate, entry.ftime), is_dir ? 0u : (unsigned)entry.fsize);
        first = false;
    }
    f_closedir(&dir);
    send_chunk_str(s, "]}");
    send_json_end(s);
}

// ---- Answers: the file API ------------------------------------------------------------------

// A FAT time from milliseconds since 1970.
uint32_t fattime_of(uint64_t ms) {
    timeutils_struct_time_t tm;
    timeutils_seconds_since_epoch_to_struct_time((om_uint_t)(ms / 1000), &tm);
    // A FAT date cannot express a year before 1980. The 0 returned here is what the callers also
    // use for "no timestamp".
    if (tm.tm_year < 1980) {
        return 0;
    }
    // FAT keeps pairs of seconds, so an odd second is lost: 21 is stored as 10 and reads back as
    // 20.
    return ((uint32_t)(tm.tm_year - 1980) << 25) | ((uint32_t)tm.tm_mon << 21) | ((uint32_t)tm.tm_mday << 16) |
           ((uint32_t)tm.tm_hour << 11) | ((uint32_t)tm.tm_min << 5) | ((uint32_t)tm.tm_sec >> 1);
}

// Maps a FAT result to an HTTP answer; on_ok is returned for FR_OK alone. A write-protected volume
// gives the same 409 as a lock that could not be taken.
answer_t answer_of(FRESULT res, answer_t on_ok) {
    switch (res) {
        case FR_OK: return on_ok;
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_INVALID_NAME: return ANSWER_404;
        case FR_EXIST: return ANSWER_412;
        case FR_WRITE_PROTECTED: return ANSWER_409;
        default: return ANSWER_500;
    }
}

// Starts dropping the request's body, then answering `a`.
void start_drop(answer_t a) {
    // The body is read off before the answer goes out, because closing a TCP connection with
    // unread data can reset it and lose the answer. With an empty body the next step answers at
    // once.
    xfer.kind = XFER_DROP;
    xfer.answer = a;
    xfer.remaining = request.content_length;
}

void end_transfer(void) {
    // May be called in any state: a drop has no file to close, and with XFER_NONE there is nothing
    // left to undo.
    if (xfer.kind == XFER_UPLOAD || xfer.kind == XFER_DOWNLOAD) {
        // f_close writes the directory entry, so the client's time has to be in force during that
        // call. It is cleared right after, so that it does not reach later writes.
        if (xfer.fattime != 0 && xfer.kind == XFER_UPLOAD) {
            override_fattime(xfer.fattime);
        }
        f_close(&xfer.file);
        override_fattime(0);
    }
    if (xfer.locked) {
        filesystem_unlock(xfer.mount);
    }
    // Both fields are cleared so that a second call does nothing. finish_request calls this
    // function again after step_transfer has ended the transfer.
    xfer.kind = XFER_NONE;
    xfer.locked = false;
}

// PUT of a file: reserves the space, then the body is read in steps.
void start_upload(socketpool_socket_obj_t *s, fs_user_mount_t *mount, const char *inner) {
    // Held until end_transfer for the whole upload, over many steps; the failure paths below give
    // it back themselves.
    if (!filesystem_lock(mount)) {
        start_drop(ANSWER_409);
        return;
    }
    xfer.mount = mount;
    xfer.locked = true;
    xfer.fattime = request.has_timestamp ? fattime_of(request.timestamp_ms) : 0;
    FILINFO *info = &entry;
    // Must be asked before f_open, which creates the file. The result chooses between 201 and 204
    // at the end, and tells the clean-up below whether to remove the file.
    xfer.is_new = f_stat(&mount->fatfs, inner, info) == FR_NO_FILE;
    override_fattime(xfer.fattime);
    // FA_OPEN_ALWAYS keeps the content of an existing file, so that nothing is lost if there turns
    // out to be no room.
    FRESULT res = f_open(&mount->fatfs, &xfer.file, inner, FA_WRITE | FA_OPEN_ALWAYS);
    override_fattime(0);
    if (res != FR_OK) {
        filesystem_unlock(mount);
        xfer.locked = false;
        start_drop(answer_of(res, ANSWER_500));
        return;
    }
    FSIZE_t old_size = f_size(&xfer.file);
    // Seeking past the end of a file open for writing makes it longer, which reserves the clusters
    // before any body is read. When the volume is full the position stops short, and the f_tell
    // test below notices it.
    f_lseek(&xfer.file, (FSIZE_t)request.content_length);
    if (f_tell(&xfer.file) != (FSIZE_t)request.content_length) {
        // No room: leave the volume as it was.
        if (xfer.is_new) {
            f_close(&xfer.file);
            f_unlink(&mount->fatfs, inner);
        } else {
            // Nothing has been written over the old content yet, so cutting the file back to its
            // old length undoes the reservation.
            f_lseek(&xfer.file, old_size);
            f_truncate(&xfer.file);
            f_close(&xfer.file);
        }
        filesystem_unlock(mount);
        xfer.locked = false;
        // A client that waits for "100 Continue" has not sent its body, so there is none to drop.
        // The transfer stays XFER_NONE and process_request closes the connection.
        if (request.expect) {
            send_answer(s, ANSWER_417);
            return;
        }
        start_drop(ANSWER_413);
        return;
    }
    if (request.expect) {
        send_str(s, "HTTP/1.1 100 Continue\r\n");
        send_cors(s);
        send_str(s, "\r\n");
    }
    // Cuts the tail of an older, longer file: when 200 bytes replace 500, the file ends at 200.
    // Writing then starts again at the beginning.
    f_truncate(&xfer.file);
    f_lseek(&xfer.file, 0);
    // Set last, when the file is ready: end_transfer closes the file for this kind, and the
    // failure paths above have closed it already or never opened it.
    xfer.kind = XFER_UPLOAD;
    xfer.remaining = request.content_length;
}

void start_download(socketpool_socket_obj_t *s, fs_user_mount_t *mount, const char *inner, const char *path) {
    if (f_open(&mount->fatfs, &xfer.file, inner, FA_READ) != FR_OK) {
        send_answer(s, ANSWER_404);
        return;
    }
    send_str(s, "HTTP/1.1 200 OK\r\n");
    send_fmt(s, "Content-Length: %u\r\n", (unsigned)f_size(&xfer.file));
    // Looks at the last dot of the whole path. A dot in a directory name gives a suffix with "/"
    // in it, which matches none of the types, so the default stays. The comparison is
    // case-sensitive, and each type string brings its own line end.
    const char *dot = strrchr(path, '.');
    const char *type = "application/octet-stream\r\n";
    if (dot != nullptr) {
        if (strcmp(dot, ".txt") == 0 || strcmp(dot, ".py") == 0 || strcmp(dot, ".toml") == 0) {
            type = "text/plain;charset=UTF-8\r\n";
        } else if (strcmp(dot, ".js") == 0) {
            type = "text/javascript;charset=UTF-8\r\n";
        } else if (strcmp(dot, ".html") == 0) {
            type = "text/html;charset=UTF-8\r\n";
        } else if (strcmp(dot, ".json") == 0) {
            type = "application/json;charset=UTF-8\r\n";
        }
    }
    send_str(s, "Content-Type: ");
    send_str(s, type);
    send_cors(s);
    send_str(s, "\r\n");
    xfer.kind = XFER_DOWNLOAD;
    xfer.mount = mount;
    // Equals the Content-Length just sent. step_transfer sends this many bytes or gives up the
    // connection.
    xfer.remaining = (size_t)f_size(&xfer.file);
    xfer.buf_len = xfer.buf_off = 0;
}

// The part of the path after "/fs": percent-decoded and clean, with a
// trailing "/" for a directory. False (answered) when it is not usable.
bool file_path(socketpool_socket_obj_t *s, char *path, bool *is_dir) {
    // Decoding comes first, so that "%2e%2e" is checked as "..". Checked the other way round, it
    // would pass as an ordinary name.
    if (!web_percent_decode(path) || !web_path_is_clean(path)) {
        send_answer(s, ANSWER_400);
        return false;
    }
    // A clean path starts with "/", so n is at least 1 and the last character exists.
    size_t n = strlen(path);
    *is_dir = path[n - 1] == '/';
    // The root keeps its "/"; "/lib/" becomes "/lib" with *is_dir true.
    if (*is_dir && n > 1) {
        path[n - 1] = '\0';
    }
    return true;
}

// Requests under /fs/. Returns true when files changed.
bool reply_fs(socketpool_socket_obj_t *s) {
    const char *method = request.method;
    // Comes before the password check, because browsers send this preflight request without
    // credentials.
    if (strcmp(method, "OPTIONS") == 0) {
        send_access_control(s);
        return false;
    }
    if (!request.authenticated) {
        send_answer(s, refusal());
        return false;
    }
    // reply has matched "/fs/", so skipping three characters leaves a path that starts with "/".
    char *path = request.path + 3;   // past "/fs"
    bool is_dir;
    if (!file_path(s, path, &is_dir)) {
        return false;
    }
    if (strcmp(method, "DELETE") == 0) {
        FRESULT res = supervisor_workflow_delete_recursive(path);
        send_answer(s, res == FR_OK ? ANSWER_204 : answer_of(res, ANSWER_500));
        return res == FR_OK;
    }
    if (strcmp(method, "MOVE") == 0) {
        char *dest = request.destination;
        // The order matters: the prefix test makes dest + 3 valid, and decoding has to precede the
        // check. "/fsx" passes the prefix test but fails the last one, as "x" is not "/".
        if (strncmp(dest, "/fs", 3) != 0 || !web_percent_decode(dest) || !web_path_is_clean(dest + 3)) {
            send_answer(s, ANSWER_400);
            return false;
        }
        dest += 3;
        size_t n = strlen(dest);
        if (n > 1 && dest[n - 1] == '/') {
            dest[n - 1] = '\0';
        }
        FRESULT res = supervisor_workflow_move(path, dest);
        send_answer(s, res == FR_OK ? ANSWER_201 : answer_of(res, ANSWER_500));
        return res == FR_OK;
    }
    if (is_dir && strcmp(method, "PUT") == 0) {
        uint32_t fattime = request.has_timestamp ? fattime_of(request.timestamp_ms) : 0;
        // The time is in force only while the directories are made, and is cleared before the
        // answer.
        if (fattime != 0) {
            override_fattime(fattime);
        }
        FRESULT res = supervisor_workflow_mkdir_parents(fattime, path);
        override_fattime(0);
        // FR_EXIST is a success here and is picked out before answer_of, which would turn it into
        // 412. It does not count as a change of files.
        send_answer(s, res == FR_OK ? ANSWER_201 : res == FR_EXIST ? ANSWER_204 : answer_of(res, ANSWER_500));
        return res == FR_OK;
    }
    const char *inner;
    fs_user_mount_t *mount = filesystem_for_path(path, &inner);
    if (mount == nullptr || !filesystem_native_fatfs(mount)) {
        send_answer(s, ANSWER_404);
        return false;
    }
    // An empty inner path stands for the root of the mounted volume and is passed on as "/".
    if (inner[0] == '\0') {
        inner = "/";
    }
    if (is_dir) {
        if (strcmp(method, "GET") != 0) {
            send_answer(s, ANSWER_405);
            return false;
        }
        // Opened even when no listing is wanted, so that a missing directory gives 404 to a
        // browser as well. send_listing closes it in the one case, the f_closedir below in the
        // other.
        if (f_opendir(&mount->fatfs, &dir, inner) != FR_OK) {
            send_answer(s, ANSWER_404);
            return false;
        }
        if (request.json) {
            send_listing(s, mount);
            return false;
        }
        f_closedir(&dir);
        // The file browser page exists for the root only; other directories answer with JSON or
        // 404.
        if (strcmp(path, "/") == 0) {
            send_page(s, "/fs/");
        } else {
            send_answer(s, ANSWER_404);
        }
        return false;
    }
    if (strcmp(method, "GET") == 0) {
        start_download(s, mount, inner, path);
        return false;
    }
    if (strcmp(method, "PUT") == 0) {
        start_upload(s, mount, inner);
        return true;   // an upload always counts as a change
    }
    send_answer(s, ANSWER_405);
    return false;
}

void upgrade(socketpool_socket_obj_t *s) {
    // Room for the 24 characters of the key, the 36 of the fixed text and the NUL.
    char key[25 + 36];
    snprintf(key, sizeof(key), "%s258EAFA5-E914-47DA-95CA-C5AB0DC85B11", request.websocket_key);
    uint8_t digest[20];
    size_t digest_len = 0;
    // The accept value of the WebSocket handshake is the base64 of a SHA-1 over the key and the
    // fixed text. It is computed before the first header goes out, so that a failure can still be
    // answered with 500.
    if (psa_crypto_init() != PSA_SUCCESS ||
        psa_hash_compute(PSA_ALG_SHA_1, reinterpret_cast<const uint8_t *>(key), strlen(key), digest, sizeof(digest),
                         &digest_len) != PSA_SUCCESS) {
        send_answer(s, ANSWER_500);
        return;
    }
    char accept[32];
    // 20 bytes encode to 28 characters and a NUL, which fits in 32, so the result needs no test.
    web_base64_encode(digest, sizeof(digest), accept, sizeof(accept));
    send_str(s, "HTTP/1.1 101 Switching Protocols\r\n");
    send_str(s, "Upgrade: websocket\r\n");
    send_str(s, "Connection: Upgrade\r\n");
    send_str(s, "Sec-WebSocket-Accept: ");
    send_str(s, accept);
    send_str(s, "\r\n\r\n");
    websocket_handoff(s);
}

// Answers the complete request. Returns true when files changed.
bool reply(socketpool_socket_obj_t *s) {
    // Faults come first because the fields of such a request may be incomplete: a path that was
    // too long holds just its beginning.
    switch (request.fault) {
        case WEB_FAULT_VERSION:
        case WEB_FAULT_METHOD_LONG: send_answer(s, ANSWER_501); return false;
        case WEB_FAULT_PATH_LONG: send_answer(s, ANSWER_414); return false;
        case WEB_FAULT_HEADER_LONG: send_answer(s, ANSWER_431); return false;
        case WEB_FAULT_BAD_NUMBER: send_answer(s, ANSWER_400); return false;
        case WEB_FAULT_NONE: break;
    }
    if (request.redirect) {
        send_answer(s, ANSWER_404);
        return false;
    }
    if (request.host[0] != '\0' && !host_is_board(request.host)) {
        send_answer(s, ANSWER_403);
        return false;
    }
    if (!origin_allowed()) {
        send_answer(s, ANSWER_403);
        return false;
    }
    const char *path = request.path;
    const char *method = request.method;
    // Everything under /fs/ does its own method and password checks in reply_fs; the paths below
    // are decided here.
    if (strncmp(path, "/fs/", 4) == 0) {
        return reply_fs(s);
    }
    if (strcmp(path, "/edit/") == 0) {
        if (request.authenticated) {
            send_page(s, "/edit/");
        } else {
            send_answer(s, refusal());
        }
        return false;
    }
    if (strcmp(path, "/code/") == 0) {
        send_page(s, "/code/");
        return false;
    }
    if (strncmp(path, "/ks/", 4) != 0) {
        if (strcmp(method, "GET") != 0) {
            send_answer(s, ANSWER_405);
            return false;
        }
        // Only the pages named here are answered without a further check; another entry of
        // web_static_pages gets 404 on this way. "/edit/", which needs the password, was handled
        // above.
        static const char *const pages[] = {"/", "/directory.js", "/welcome.js", "/serial.js", "/edit.js",
                                            "/style.css", "/favicon.ico"};
        for (const char *page : pages) {
            if (strcmp(path, page) == 0) {
                send_page(s, page);
                return false;
            }
        }
        send_answer(s, ANSWER_404);
        return false;
    }
    if (strcmp(method, "OPTIONS") == 0) {
        send_access_control(s);
        return false;
    }
    if (strcmp(method, "GET") != 0) {
        send_answer(s, ANSWER_405);
        return false;
    }
    if (strcmp(path, "/ks/devices.json") == 0) {
        send_devices(s);
    } else if (strcmp(path, "/ks/version.json") == 0) {
        send_version(s);
    } else if (strcmp(path, "/ks/diskinfo.json") == 0) {
        send_diskinfo(s);
    } else if (strcmp(path, "/ks/serial/") == 0) {
        // Checked before the kind of request, so the page and the web socket both need the
        // password.
        if (!request.authenticated) {
            send_answer(s, refusal());
        } else if (request.websocket) {
            upgrade(s);
        } else {
            send_page(s, "/ks/serial/");
        }
    } else {
        send_answer(s, ANSWER_404);
    }
    return false;
}

// ---- The connection ------------------------------------------------------------------------

void finish_request(bool files_changed) {
    // Closes the file and gives back the lock first, so that both are done before a reload can be
    // triggered at the end.
    end_transfer();
    web_request_reset(&request);
    // num is already negative when the connection went to the web-socket console, which goes on
    // using it, so it is not closed here.
    if (active.num >= 0) {
        socketpool_socket_close(&active);
    }
    if (suspended_autoreload) {
        autoreload_resume(AUTORELOAD_SUSPEND_WEB);
        suspended_autoreload = false;
    }
    if (files_changed) {
        autoreload_trigger();
    }
}

// Carries the result of reply across the steps of a transfer: an upload reports its change before
// its body has arrived, and the reload has to wait for the end.
bool changed_files = false;

// Moves a transfer on while the connection takes or gives bytes; true when
// it is finished (answered or abandoned).
bool step_transfer(socketpool_socket_obj_t *s) {
    size_t moved = 0;
    // Limits one call to about STEP_BYTES, 128 full pieces of 64 bytes, so that a long transfer
    // lets other background work run in between.
    while (xfer.kind != XFER_NONE && moved < STEP_BYTES) {
        if (xfer.kind == XFER_DOWNLOAD) {
            if (xfer.buf_off == xfer.buf_len) {
                if (xfer.remaining == 0) {
                    set_nodelay(s, false);
                    end_transfer();
                    return true;
                }
                unsigned got = 0;
                size_t want = xfer.remaining < sizeof(xfer.buf) ? xfer.remaining : sizeof(xfer.buf);
                if (f_read(&xfer.file, xfer.buf, (unsigned)want, &got) != FR_OK || got == 0) {
                    end_transfer();
                    return true;   // the file changed under us: the length cannot be kept
                }
                xfer.buf_len = got;
                xfer.buf_off = 0;
                xfer.remaining -= got;
                // Switched on when less than a full piece remains, so that the end is not held
                // back: of 100 bytes the first 64 leave 36, and the option goes on before that
                // first piece is sent.
                if (xfer.remaining < sizeof(xfer.buf)) {
                    set_nodelay(s, true);
                }
            }
            int n = socketpool_socket_send(s, xfer.buf + xfer.buf_off, xfer.buf_len - xfer.buf_off);
            // -11 means that the socket takes nothing at the moment. buf and buf_off stay as they
            // are, so the next step goes on with the same bytes.
            if (n == -11) {
                return false;
            }
            if (n <= 0) {
                end_transfer();
                return true;
            }
            xfer.buf_off += (size_t)n;
            moved += (size_t)n;
            last_progress_ms = supervisor_ticks_ms64();
            continue;
        }
        // Upload or drop: the body.
        if (xfer.remaining == 0) {
            if (xfer.kind == XFER_UPLOAD) {
                // Read before end_transfer. The file is closed and unlocked before the answer goes
                // out, so a client that sees the 201 or 204 can ask for the file at once.
                answer_t a = xfer.is_new ? ANSWER_201 : ANSWER_204;
                end_transfer();
                send_answer(s, a);
            } else {
                answer_t a = xfer.answer;
                end_transfer();
                send_answer(s, a);
            }
            return true;
        }
        uint8_t buf[64];
        // Never asks for more than the rest of the body, which keeps remaining from going below 0.
        size_t want = xfer.remaining < sizeof(buf) ? xfer.remaining : sizeof(buf);
        int n = socketpool_socket_recv_into(s, buf, want);
        if (n == -11) {
            return false;
        }
        if (n <= 0) {
            // The client went away before its body was all there: the
            // upload keeps what arrived.
            if (xfer.kind == XFER_UPLOAD) {
                // The file was given its full length when the upload began, so it has to be cut at
                // the write position, or its tail would be bytes that the client never sent.
                f_truncate(&xfer.file);
            }
            end_transfer();
            return true;
        }
        last_progress_ms = supervisor_ticks_ms64();
        moved += (size_t)n;
        xfer.remaining -= (size_t)n;
        if (xfer.kind == XFER_UPLOAD) {
            unsigned written = 0;
            if (f_write(&xfer.file, buf, (unsigned)n, &written) != FR_OK || written != (unsigned)n) {
                f_truncate(&xfer.file);
                end_transfer();
                start_drop(ANSWER_500);
            }
        }
    }
    return false;
}

void process_request(socketpool_socket_obj_t *s) {
    web_request_config_t config = {credential, WEB_DISCOVERY_HOST};
    for (;;) {
        uint8_t c;
        // Reads single bytes so that it stops exactly at the end of the head; the first bytes of a
        // body stay in the socket for step_transfer.
        int n = socketpool_socket_recv_into(s, &c, 1);
        if (n == -11) {
            return;   // nothing more yet
        }
        if (n <= 0) {
            finish_request(false);   // the peer closed or failed
            return;
        }
        last_progress_ms = supervisor_ticks_ms64();
        // The first byte starts the time limit for the head and holds back reloads until
        // finish_request.
        if (!request.in_progress) {
            request.in_progress = true;
            request_start_ms = last_progress_ms;
            autoreload_suspend(AUTORELOAD_SUSPEND_WEB);
            suspended_autoreload = true;
        }
        request.new_socket = false;
        if (web_request_feed(&request, &config, c)) {
            changed_files = reply(s);
            if (active.num < 0 || !connected(s)) {
                // Handed over to the web-socket console, or gone.
                bool changed = changed_files;
                changed_files = false;
                active.num = -1;
                finish_request(changed);
                return;
            }
            // No transfer was started, so reply has sent the whole answer. Otherwise the request
            // stays open and step moves the transfer on.
            if (xfer.kind == XFER_NONE) {
                bool changed = changed_files;
                changed_files = false;
                finish_request(changed);
            }
            return;
        }
    }
}

// One pass of the server: moves the active connection on, applies its time limits, takes in new
// connections, and gives the active place to a waiting one that has sent something. Nothing here
// waits for a client to send.
void step(void) {
    if (active.num >= 0) {
        if (xfer.kind != XFER_NONE) {
            if (step_transfer(&active)) {
                bool changed = changed_files;
                changed_files = false;
                finish_request(changed);
            } else if (xfer.kind != XFER_NONE) {
                supervisor_workflow_request_background();   // more to move
            }
        } else if (connected(&active)) {
            process_request(&active);
        }
        uint64_t now = supervisor_ticks_ms64();
        // There are two limits. A client that sends one byte now and then renews last_progress_ms
        // each time, but not request_start_ms, so the head as a whole still has to arrive within
        // REQUEST_HEAD_MS. A transfer has only the idle limit.
        if (active.num >= 0 && (now - last_progress_ms > WEB_CLIENT_IDLE_MS ||
                                (request.in_progress && xfer.kind == XFER_NONE && now - request_start_ms > REQUEST_HEAD_MS))) {
            if (xfer.kind == XFER_UPLOAD) {
                // The file has its full reserved length, so it is cut to the bytes that arrived.
                f_truncate(&xfer.file);
            }
            changed_files = false;
            // The argument is worked out before the call, while xfer.kind still tells whether this
            // was an upload; end_transfer inside resets it.
            finish_request(xfer.kind == XFER_UPLOAD);
        }
        if (active.num >= 0 && !connected(&active)) {
            finish_request(false);
        }
    }
    // Connections that have sent nothing yet wait in a few slots of their
    // own (browsers open spare connections they may never use); the first
    // to send is served. A slot idle too long is closed, and when all are
    // taken the oldest gives way to a newcomer.
    while (listening.num >= 0) {
        int slot = -1;
        for (int i = 0; i < WAITING_MAX; i++) {
            if (waiting[i].num < 0) {
                slot = i;
                break;
            }
            // With no free slot the one filled first is chosen: times of 500, 200, 900 and 700
            // give slot 1.
            if (slot < 0 || waiting_since[i] < waiting_since[slot]) {
                slot = i;
            }
        }
        socketpool_socket_obj_t incoming;
        incoming.base.type = nullptr;
        incoming.num = -1;
        // The newcomer is accepted into a record of its own first, so an old connection is closed
        // only when there really is one to replace it.
        if (socketpool_socket_accept(&listening, nullptr, &incoming) < 0) {
            break;
        }
        if (waiting[slot].num >= 0) {
            socketpool_socket_close(&waiting[slot]);
        }
        socketpool_socket_move(&incoming, &waiting[slot]);
        waiting_since[slot] = supervisor_ticks_ms64();
    }
    uint64_t now = supervisor_ticks_ms64();
    for (int i = 0; i < WAITING_MAX; i++) {
        if (waiting[i].num < 0) {
            continue;
        }
        // process_request may finish at once and free the active place, so a later slot can be
        // served in the same pass.
        if (active.num < 0 && common_hal_socketpool_readable(&waiting[i])) {
            socketpool_socket_move(&waiting[i], &active);
            web_request_reset(&request);
            request.new_socket = true;
            last_progress_ms = now;
            process_request(&active);
        } else if (now - waiting_since[i] > WEB_CLIENT_IDLE_MS) {
            socketpool_socket_close(&waiting[i]);
        }
    }
}

}   // namespace

// ---- Interfaces ------------------------------------------------------------------------------

bool web_workflow_send_raw(socketpool_socket_obj_t *socket, bool flush, const uint8_t *buf, size_t len) {
    if (flush) {
        set_nodelay(socket, true);
    }
    // The time of the last progress and not of the start: a slow client may take long in all, as
    // long as some bytes move within each WEB_CLIENT_IDLE_MS.
    uint64_t last = supervisor_ticks_ms64();
    bool ok = true;
    while (len > 0) {
        if (!connected(socket)) {
            ok = false;
            break;
        }
        // A send may take only a part; buf and len move on by that part, and the loop goes on
        // until all is taken or the connection fails.
        int n = socketpool_socket_send(socket, buf, len);
        if (n == -11) {
            if (supervisor_ticks_ms64() - last > WEB_CLIENT_IDLE_MS) {
                ok = false;
                break;
            }
            // Pauses on the socket between attempts instead of spinning. The caller waits in here
            // until the data is taken, so an answer sent this way holds up the background step.
            socketpool_socket_poll(socket, true, 4);
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        buf += n;
        len -= (size_t)n;
        last = supervisor_ticks_ms64();
        if (len > 0) {
            port_task_sleep_ms(4);
        }
    }
    if (flush) {
        set_nodelay(socket, false);
    }
    return ok;
}

void supervisor_workflow_request_background(void) {
    if (running) {
        background_callback_add(&background_cb, supervisor_web_workflow_background, nullptr);
    }
}

void supervisor_web_workflow_background(void *data) {
    (void)data;
    // step comes first, as it may hand a connection to the console that websocket_background then
    // serves in the same pass.
    step();
    websocket_background();
    socketpool_socket_poll_resume();
}

// Called at start and again at each reset, so each part first checks whether it is already done:
// the radio, the connection, the settings and the listener. Returns true when the server is
// listening.
bool supervisor_start_web_workflow(void) {
    char ssid[33];
    char password[64];
    if (settings_get_str("KESTRUN_WIFI_SSID", ssid, sizeof(ssid)) != SETTINGS_OK || ssid[0] == '\0') {
        return false;
    }
    settings_err_t err = settings_get_str("KESTRUN_WIFI_PASSWORD", password, sizeof(password));
    // A password that is not in the settings means an open network and is passed as an empty
    // string; another error gives up.
    if (err == SETTINGS_ERR_NOT_FOUND) {
        password[0] = '\0';
    } else if (err != SETTINGS_OK) {
        return false;
    }
    if (!common_hal_wifi_radio_get_enabled(radio())) {
        common_hal_wifi_init(false);
        common_hal_wifi_radio_set_enabled(radio(), true);
    }
    if (!common_hal_wifi_radio_get_connected(radio())) {
        connect_status = common_hal_wifi_radio_connect(radio(), reinterpret_cast<const uint8_t *>(ssid), strlen(ssid),
                                                    reinterpret_cast<const uint8_t *>(password), strlen(password), 0,
                                                    8.0f, nullptr, 0);
        memset(password, 0, sizeof(password));
        // A failed attempt switches the radio off again, so the next start goes through enabling
        // it anew. connect_status keeps the reason for the status line.
        if (connect_status != WIFI_RADIO_ERROR_NONE) {
            common_hal_wifi_radio_set_enabled(radio(), false);
            return false;
        }
    }
    memset(password, 0, sizeof(password));
    mcu_reset_reason_t reason = common_hal_mcu_processor_get_reset_reason();
    // After these reset reasons the network is joined but the server is not started: the return
    // comes before the listener and running are touched.
    if (reason == RESET_REASON_BROWNOUT || reason == RESET_REASON_WATCHDOG || reason == RESET_REASON_RESCUE_DEBUG) {
        return false;
    }
    if (!started_once) {
        snprintf(instance_name, sizeof(instance_name), "%s", "Raspberry Pi Pico 2");
        settings_get_str("KESTRUN_WEB_INSTANCE_NAME", instance_name, sizeof(instance_name));
        int32_t port = 80;
        settings_get_int("KESTRUN_WEB_API_PORT", &port);
        // A port outside 1 to 65535 falls back to 80; 70000, for example, would not fit in the 16
        // bits of the address below.
        web_api_port = port > 0 && port < 65536 ? (uint32_t)port : 80;
        // Holds 62 characters and the NUL. With the colon that makes 63 bytes in user_pass, and 84
        // characters of base64 with a NUL in credential.
        char api_password[63];
        if (settings_get_str("KESTRUN_WEB_API_PASSWORD", api_password, sizeof(api_password)) != SETTINGS_OK ||
            api_password[0] == '\0') {
            // started_once is still false here, so a password set later is found at the next
            // start.
            return false;   // no server without a password
        }
        uint8_t user_pass[64];
        size_t n = strlen(api_password);
        user_pass[0] = ':';
        memcpy(user_pass + 1, api_password, n);
        web_base64_encode(user_pass, n + 1, credential, sizeof(credential));
        memset(api_password, 0, sizeof(api_password));
        memset(user_pass, 0, sizeof(user_pass));
        listening.num = -1;
        active.num = -1;
        for (socketpool_socket_obj_t &w : waiting) {
            w.num = -1;
        }
        websocket_init();
        started_once = true;
    }
    // A request being answered (a download or an upload in progress) goes
    // on across the reload that may have started just now; its state lives
    // outside the interpreter's heap. A connection that has sent nothing is
    // closed.
    if (active.num >= 0 && !request.in_progress && xfer.kind == XFER_NONE) {
        finish_request(false);
    }
    // The listener stays open across reloads and is made again only when there is none.
    if (listening.num < 0) {
        if (!socketpool_socket(&pool, 2, 1, 0, &listening)) {
            return false;
        }
        // step accepts until nothing is left, so accept has to return at once; a blocking listener
        // would stop the main thread there.
        listening.timeout_ms = SOCKETPOOL_NONBLOCKING;
        socketpool_addr_t any = {{0, 0, 0, 0}, (uint16_t)web_api_port};
        if (common_hal_socketpool_socket_bind(&listening, &any) != 0 ||
            common_hal_socketpool_socket_listen(&listening, 1) != 0) {
            // Closed after a failed bind or listen, so that a half-prepared socket does not stay
            // behind for step.
            socketpool_socket_close(&listening);
            return false;
        }
    }
    running = true;
    socketpool_socket_poll_resume();
    return true;
}

void supervisor_workflow_start(void) {
    // The result is not needed: the request below does nothing until a start has succeeded.
    supervisor_start_web_workflow();
    supervisor_workflow_request_background();
}

void supervisor_workflow_reset(void) {
    // Runs the same start again, which puts back what a reload took down. If it fails, a server
    // that was running before keeps getting its background steps, as running is not cleared.
    supervisor_start_web_workflow();
    supervisor_workflow_request_background();
}

void supervisor_web_workflow_status(void) {
    bool enabled = common_hal_wifi_radio_get_enabled(radio());
    // With the radio off the address counts as 0 without being asked for.
    // supervisor_web_workflow_status_dirty does the same, so the two values can be compared.
    uint32_t ip = enabled ? wifi_radio_get_ipv4_address(radio()) : 0;
    status_enabled = enabled;
    status_wifi = connect_status;
    if (enabled && ip != 0) {
        status_ip = ip;
        char address[16];
        board_address(address, sizeof(address));
        serial_write(address);
        // Port 80 is the default for HTTP, so the address alone is enough for a browser then.
        if (web_api_port != 80) {
            char port[8];
            snprintf(port, sizeof(port), ":%u", (unsigned)web_api_port);
            serial_write(port);
        }
        return;
    }
    serial_write_compressed(OM_ERROR_TEXT("Wi-Fi: "));
    if (!enabled) {
        serial_write_compressed(OM_ERROR_TEXT("off"));
    } else if (connect_status == WIFI_RADIO_ERROR_AUTH_EXPIRE || connect_status == WIFI_RADIO_ERROR_AUTH_FAIL) {
        serial_write_compressed(OM_ERROR_TEXT("Authentication failure"));
    } else if (connect_status == WIFI_RADIO_ERROR_NONE) {
        serial_write_compressed(OM_ERROR_TEXT("No IP"));
        status_ip = 0;
    } else {
        char num[12];
        snprintf(num, sizeof(num), "%d", (int)connect_status);
        serial_write(num);
    }
}

bool supervisor_web_workflow_status_dirty(void) {
    bool enabled = common_hal_wifi_radio_get_enabled(radio());
    uint32_t ip = enabled ? wifi_radio_get_ipv4_address(radio()) : 0;
    // Compares the present state with what the last report stored; a difference in the radio, the
    // address or the connection result is enough.
    return enabled != status_enabled || ip != status_ip || connect_status != status_wifi;
}
