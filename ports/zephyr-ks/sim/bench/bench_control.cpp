// The control channel: a Unix stream socket (--control PATH) on which
// clients drive and watch the bench with lines of words.
//
// One host thread serves every client with poll(): it reads lines, runs
// each as a command (the first word names it; the core's and the models'
// command tables are searched in order) and queues the reply. Events
// (bench_event) come from any thread: they are queued under the channel's
// own lock and the thread is woken through a pipe to send them. A reply is
// queued whole before the next line is read, so events never split one.
// Each client has 64 KiB of output; events that do not fit are dropped and
// counted, and the client gets "event lost N" once there is room again.
//
// Locks: the channel's lock is taken inside the critical section (events
// from watchers), never the other way round.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <zephyr/kernel.h>

#include "bench_internal.h"

// Lives on run_line's stack for one command, so a command must not keep the pointer after it
// returns. `client` is an index into `clients`; `ended` turns true with the first "ok" or "error"
// line, after which run_line adds no closing line of its own.
struct bench_reply {
    int client;
    bool ended;
};

namespace {

constexpr int kMaxClients = 16;
// Counts the terminating NUL, so the longest line a client can send is 511 bytes without its
// newline.
constexpr size_t kLineMax = 512;
constexpr size_t kOutMax = 64 * 1024;
constexpr int kMaxWatchNames = 32;
constexpr int kMaxWords = 16;

// The input half (`in`, `in_len`, `discarding`) is used by the control thread alone and needs no
// lock. `fd`, the output half, `lost` and `watching` are also read or changed by bench_event on
// other threads, so they change under ctl_lock.
struct client_t {
    int fd;   // -1: free slot
    char in[kLineMax];
    size_t in_len;
    bool discarding;   // the current line is too long
    char out[kOutMax];
    // The bytes still to be sent are out[out_start] up to out[out_start + out_len]; sending moves
    // the start forward and queue() appends at the end.
    size_t out_start, out_len;
    unsigned lost;
    // An empty string marks a free entry. An entry holds 31 characters and the NUL, which is also
    // the longest part name the wiring file may give.
    char watching[kMaxWatchNames][32];
};

pthread_mutex_t ctl_lock = PTHREAD_MUTEX_INITIALIZER;
client_t clients[kMaxClients];
int listen_fd = -1;
int wake_pipe[2] = {-1, -1};
char socket_path[sizeof(sockaddr_un::sun_path)];
// One driver per pin, shared by all clients: a `set` from one client replaces what another client
// set on the same pin.
int control_driver[BENCH_PIN_COUNT];
// What bench_watch returned for the pin, or -1 while the channel has not registered there.
int pin_watch[BENCH_PIN_COUNT];

// Appends to a client's output (ctl_lock held). False when it does not fit.
bool queue(client_t &c, const char *text, size_t len) {
    // The whole text goes in or none of it, so a reader never sees part of a line because the
    // buffer was full.
    if (c.fd < 0 || c.out_len + len > kOutMax) {
        return false;
    }
    // There is room in total but not behind the pending bytes, so these move to the front first.
    // With out_start 60000, out_len 5000 and len 1000 the end would be 66000, past 65536; after
    // the move the text lands at offset 5000. The two ranges may overlap, hence memmove.
    if (c.out_start + c.out_len + len > kOutMax) {
        memmove(c.out, c.out + c.out_start, c.out_len);
        c.out_start = 0;
    }
    memcpy(c.out + c.out_start + c.out_len, text, len);
    c.out_len += len;
    return true;
}

// May be called from any thread and without the lock. The pipe is non-blocking, so the caller is
// never held up, and before the channel is opened the descriptor is -1 and nothing happens.
void wake(void) {
    if (wake_pipe[1] >= 0) {
        char b = 0;
        ssize_t n = write(wake_pipe[1], &b, 1);
        (void)n;   // a full pipe already wakes the thread
    }
}

// Builds one line and queues it under ctl_lock, so the caller must not hold that lock: it is not
// recursive.
void vreply(bench_reply *r, const char *prefix, const char *fmt, va_list ap) {
    char line[kLineMax + 64];
    size_t n = (size_t)snprintf(line, sizeof line, "%s", prefix);
    int m = vsnprintf(line + n, sizeof line - n - 1, fmt, ap);
    // On overflow vsnprintf returns the length it wanted, not what it wrote. The length is
    // therefore capped at 574 of the 576 bytes, which leaves room for the newline; longer text is
    // cut, and the line still ends properly.
    n = m < 0 ? n : n + (size_t)m < sizeof line - 1 ? n + (size_t)m : sizeof line - 2;
    while (n > 0 && line[n - 1] == ' ') {
        n--;   // "ok " with an empty text is "ok"
    }
    line[n++] = '\n';
    pthread_mutex_lock(&ctl_lock);
    queue(clients[r->client], line, n);
    pthread_mutex_unlock(&ctl_lock);
}

// ---- The core's commands

void pin_changed(void *ctx, bench_pin_t pin, bench_level level) {
    (void)ctx;
    char when[32];
    bench_format_time(bench_now_ticks(), when, sizeof when);
    // The event goes out under the pin's own name, the same one cmd_get stores in `watching`, and
    // bench_event picks the clients. That is why one registration per pin is enough for all of
    // them.
    bench_event(bench_pin_name(pin), "%c %s", bench_level_char(level), when);
}

void cmd_set(int argc, char **argv, bench_reply *r) {
    if (argc != 3) {
        bench_reply_error(r, "usage: set PIN 0|1|z");
        return;
    }
    bench_pin_t pin = bench_pin_find(argv[1]);
    if (pin < 0) {
        bench_reply_error(r, "no pin '%s'", argv[1]);
        return;
    }
    bench_drive drive;
    if (strcmp(argv[2], "0") == 0) {
        drive = BENCH_DRIVE_LOW;
    } else if (strcmp(argv[2], "1") == 0) {
        drive = BENCH_DRIVE_HIGH;
    } else if (strcmp(argv[2], "z") == 0) {
        drive = BENCH_DRIVE_NONE;
    } else {
        bench_reply_error(r, "the level is 0, 1 or z, not '%s'", argv[2]);
        return;
    }
    // Only this channel's own driver on the pin changes. The reply gives the level the net has
    // afterwards, which other drivers on it also decide, so it can differ from the level asked
    // for.
    bench_driver_set(control_driver[pin], drive);
    bench_reply_ok(r, "%c", bench_level_char(bench_pin_level(pin)));
}

// The current value of a pin or part, as `get` and `watch` answer it.
bool value_of(const char *name, char *buf, size_t len, const char **canonical) {
    // Pins are looked up before parts. The caller gets the stored name back through `canonical`,
    // and subscriptions must use that one, since events are matched by exact comparison.
    bench_pin_t pin = bench_pin_find(name);
    if (pin >= 0) {
        snprintf(buf, len, "%c", bench_level_char(bench_pin_level(pin)));
        *canonical = bench_pin_name(pin);
        return true;
    }
    const bench_part *part = bench_part_find(name);
    if (part == nullptr) {
        return false;
    }
    // A part without a state function answers with an empty value, which makes the reply a bare
    // "ok".
    buf[0] = '\0';
    if (part->state != nullptr) {
        // cmd_get already holds the critical section here; irq_lock nests, and each unlock
        // restores the state its own key recorded.
        unsigned key = irq_lock();
        part->state(part, buf, len);
        irq_unlock(key);
    }
    *canonical = part->name;
    return true;
}

// Serves `get`, `watch` and `unwatch`, told apart by argv[0]. All three answer with the current
// value; `watch` also stores the name for this client and `unwatch` clears it.
void cmd_get(int argc, char **argv, bench_reply *r) {
    if (argc != 2) {
        bench_reply_error(r, "usage: %s PIN|PART", argv[0]);
        return;
    }
    bool watch = strcmp(argv[0], "watch") == 0;
    bench_pin_t pin = bench_pin_find(argv[1]);
    if (pin >= 0 && watch) {
        // Registered once per pin, for good; events go to whoever watches.
        unsigned key = irq_lock();
        if (pin_watch[pin] < 0) {
            pin_watch[pin] = bench_watch(pin, pin_changed, nullptr);
        }
        irq_unlock(key);
    }
    // The value and the subscription are taken in one critical section,
    // where no change can come between them, and the reply is queued before
    // it ends, so it precedes the first event.
    unsigned key = irq_lock();
    char value[64];
    const char *name = nullptr;
    if (!value_of(argv[1], value, sizeof value, &name)) {
        irq_unlock(key);
        bench_reply_error(r, "no pin or part '%s' (try 'list')", argv[1]);
        return;
    }
    int slot = -1;
    // Both `watch` and `unwatch` come here. An entry that already holds the name wins over a free
    // one found earlier, so watching twice takes one entry. For `unwatch` free entries do not
    // count: a name that was not watched leaves slot at -1, and the reply is still "ok" with the
    // value.
    if (strcmp(argv[0], "get") != 0) {
        pthread_mutex_lock(&ctl_lock);
        client_t &c = clients[r->client];
        for (int i = 0; i < kMaxWatchNames; i++) {
            if (strcmp(c.watching[i], name) == 0) {
                slot = i;
            } else if (slot < 0 && c.watching[i][0] == '\0' && watch) {
                slot = i;
            }
        }
        if (slot >= 0) {
            snprintf(c.watching[slot], sizeof c.watching[slot], "%s", watch ? name : "");
        }
        // Released before the reply, because vreply takes the same lock again.
        pthread_mutex_unlock(&ctl_lock);
    }
    if (watch && slot < 0) {
        bench_reply_error(r, "watching too many names (at most %d)", kMaxWatchNames);
    } else {
        bench_reply_ok(r, "%s", value);
    }
    irq_unlock(key);
}

void cmd_list(int argc, char **argv, bench_reply *r) {
    (void)argv;
    if (argc != 1) {
        bench_reply_error(r, "usage: list");
        return;
    }
    for (int i = 0; const bench_part *part = bench_part_at(i); i++) {
        // Starts empty for parts without a state function; the space left at the end of the line
        // is then trimmed by vreply.
        char state[64] = "";
        if (part->state != nullptr) {
            unsigned key = irq_lock();
            part->state(part, state, sizeof state);
            irq_unlock(key);
        }
        bench_reply_line(r, "part %s %s %s %s", part->name, part->kind,
                         part->pin >= 0 ? bench_pin_name(part->pin) : "-", state);
    }
    // Every pin of a net leads to the same net, so the pins already printed are marked. If pins 2
    // and 5 are joined, the line is printed at pin 2 and pin 5 is skipped; a pin alone on its net
    // gets no line.
    bool listed[BENCH_PIN_COUNT] = {};
    for (bench_pin_t pin = 0; pin < BENCH_PIN_COUNT; pin++) {
        bench_pin_t net[BENCH_PIN_COUNT];
        int n = bench_net_pins(pin, net, BENCH_PIN_COUNT);
        if (n < 2 || listed[pin]) {
            continue;
        }
        char line[kLineMax] = "net";
        for (int i = 0; i < n; i++) {
            listed[net[i]] = true;
            // Each name is appended at the current end, with the size reduced to match, so a very
            // long net is cut at the end of the buffer instead of running over it.
            size_t used = strlen(line);
            snprintf(line + used, sizeof line - used, " %s", bench_pin_name(net[i]));
        }
        bench_reply_line(r, "%s", line);
    }
    // the plain "ok" follows
}

void cmd_help(int argc, char **argv, bench_reply *r) {
    (void)argc;
    (void)argv;
    for (int i = 0; bench_models[i] != nullptr; i++) {
        // A model without commands has a null table; the others end with an entry whose name is
        // null.
        for (const bench_command *c = bench_models[i]->commands; c != nullptr && c->name != nullptr; c++) {
            bench_reply_line(r, "%s", c->usage);
        }
    }
    // the plain "ok" follows
}

// clang-format off
const bench_command core_commands[] = {
    {"set",     "set PIN 0|1|z     drive the pin's net low or high from outside, or let go (z)", cmd_set},
    {"get",     "get PIN|PART      the net's level (0, 1, z floating, x undefined) or the part's state", cmd_get},
    {"watch",   "watch PIN|PART    like get, then a line \"event NAME VALUE SECONDS\" on every change", cmd_get},
    {"unwatch", "unwatch PIN|PART  no more events for it", cmd_get},
    {"list",    "list              one line per part (part NAME KIND PIN STATE) and per net of several pins", cmd_list},
    {"help",    "help              this list", cmd_help},
    {nullptr, nullptr, nullptr},
};
// clang-format on

void core_start(void) {
    // Runs as the core model's start function. The -1 has to be set here: static storage starts at
    // 0, which cmd_get would take for an existing registration, and no pin event would ever
    // arrive.
    for (bench_pin_t pin = 0; pin < BENCH_PIN_COUNT; pin++) {
        control_driver[pin] = bench_driver_add("the control channel", pin);
        pin_watch[pin] = -1;
    }
}

// ---- Serving

const bench_command *find_command(const char *name) {
    // The first match wins, so when two models have a command of the same name, the one earlier in
    // bench_models hides the other.
    for (int i = 0; bench_models[i] != nullptr; i++) {
        for (const bench_command *c = bench_models[i]->commands; c != nullptr && c->name != nullptr; c++) {
            if (strcmp(c->name, name) == 0) {
                return c;
            }
        }
    }
    return nullptr;
}

// Splits the line in place: the argv words point into the client's input buffer, which serve_input
// reuses for the next line, so a command must copy any word it wants to keep.
void run_line(int client, char *line) {
    char *argv[kMaxWords + 1];
    int argc = 0;
    for (char *save = nullptr, *w = strtok_r(line, " \t\r", &save); w != nullptr;
         w = strtok_r(nullptr, " \t\r", &save)) {
        // Sixteen words fit, the command's name included; a seventeenth refuses the whole line
        // before anything runs. The extra array element is for the closing null pointer.
        if (argc == kMaxWords) {
            bench_reply r = {client, false};
            bench_reply_error(&r, "too many words (at most %d)", kMaxWords);
            return;
        }
        argv[argc++] = w;
    }
    argv[argc] = nullptr;
    if (argc == 0) {
        return;   // blank lines are ignored
    }
    bench_reply r = {client, false};
    const bench_command *c = find_command(argv[0]);
    if (c == nullptr) {
        bench_reply_error(&r, "unknown command '%s' (try 'help')", argv[0]);
        return;
    }
    c->run(argc, argv, &r);
    // Comes before the plain "ok". A reply the command queued itself is not sent before this
    // either, because output is sent by this same thread, once serve_input has returned.
    bench_settle(1000);
    if (!r.ended) {
        bench_reply_ok(&r, "%s", "");
    }
}

void drop_client(int i) {
    // Closing and marking the slot free are one step under the lock, so bench_event on another
    // thread never queues to a slot whose descriptor is already closed. The old watch names may
    // stay: free slots are skipped, and accept_client clears the slot before reuse.
    pthread_mutex_lock(&ctl_lock);
    close(clients[i].fd);
    clients[i].fd = -1;
    pthread_mutex_unlock(&ctl_lock);
}

// Reads what a client sent and runs its complete lines. False at its end.
bool serve_input(int i) {
    client_t &c = clients[i];
    char buf[kLineMax];
    ssize_t n = read(c.fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return true;
    }
    // Zero is the end of the stream. A last line without its newline is dropped with the client
    // and never run.
    if (n <= 0) {
        return false;
    }
    // One read can bring several lines or only a piece of one; `in` and `in_len` carry the
    // unfinished piece over to the next call.
    for (ssize_t k = 0; k < n; k++) {
        char ch = buf[k];
        if (ch == '\n') {
            // The complaint waits for the newline, so an overlong line gets exactly one reply, and
            // the line after it is read normally.
            if (c.discarding) {
                bench_reply r = {i, false};
                bench_reply_error(&r, "line too long (at most %zu bytes)", kLineMax - 1);
            } else {
                c.in[c.in_len] = '\0';
                run_line(i, c.in);
            }
            c.in_len = 0;
            c.discarding = false;
        } else if (c.in_len < kLineMax - 1) {
            c.in[c.in_len++] = ch;
        } else {
            c.discarding = true;
        }
    }
    return true;
}

bool serve_output(int i) {
    pthread_mutex_lock(&ctl_lock);
    client_t &c = clients[i];
    bool ok = true;
    while (c.out_len > 0) {
        // A short send just moves the start forward. The lock is held here, so the call must not
        // wait for a slow client; a full socket ends the loop with EAGAIN, and the control thread
        // then polls for POLLOUT.
        ssize_t n = send(c.fd, c.out + c.out_start, c.out_len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            ok = errno == EAGAIN || errno == EINTR;
            break;
        }
        c.out_start += (size_t)n;
        c.out_len -= (size_t)n;
    }
    if (c.out_len == 0) {
        c.out_start = 0;
        // Reported only once the buffer is empty, so the note is certain to fit and comes after
        // all that was queued before the loss. Three dropped events give "event lost 3". The note
        // itself is sent by the next call.
        if (c.lost > 0) {
            char line[48];
            int len = snprintf(line, sizeof line, "event lost %u\n", c.lost);
            c.lost = 0;
            queue(c, line, (size_t)len);
        }
    }
    pthread_mutex_unlock(&ctl_lock);
    return ok;
}

void accept_client(void) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    pthread_mutex_lock(&ctl_lock);
    // Only this thread fills slots, and a slot freed earlier is wiped here, so a new client
    // inherits no input, output or subscriptions.
    int slot = -1;
    for (int i = 0; i < kMaxClients && slot < 0; i++) {
        if (clients[i].fd < 0) {
            slot = i;
        }
    }
    if (slot >= 0) {
        client_t &c = clients[slot];
        memset(&c, 0, sizeof c);
        c.fd = fd;
    }
    pthread_mutex_unlock(&ctl_lock);
    if (slot < 0) {
        static const char full[] = "error too many clients\n";
        ssize_t n = send(fd, full, sizeof full - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;
        close(fd);
    }
}

void *control_thread(void *arg) {
    (void)arg;
    // The poll set is rebuilt each round because clients come and go. `who` says what each entry
    // is: -2 the wake pipe, -1 the listening socket, otherwise a client's index.
    for (;;) {
        struct pollfd fds[kMaxClients + 2];
        int who[kMaxClients + 2];
        int n = 0;
        fds[n] = {wake_pipe[0], POLLIN, 0};
        who[n++] = -2;
        fds[n] = {listen_fd, POLLIN, 0};
        who[n++] = -1;
        pthread_mutex_lock(&ctl_lock);
        for (int i = 0; i < kMaxClients; i++) {
            if (clients[i].fd >= 0) {
                short events = POLLIN;
                // Asked for only while output is pending; an idle socket is nearly always
                // writable, and poll would return at once, over and over.
                if (clients[i].out_len > 0) {
                    events |= POLLOUT;
                }
                fds[n] = {clients[i].fd, events, 0};
                who[n++] = i;
            }
        }
        pthread_mutex_unlock(&ctl_lock);
        // A failed poll leaves revents without meaning, so the round starts again.
        if (poll(fds, (nfds_t)n, -1) < 0) {
            continue;
        }
        for (int k = 0; k < n; k++) {
            if (fds[k].revents == 0) {
                continue;
            }
            if (who[k] == -2) {
                char drain[64];
                // Empties the pipe before any output is sent, so an event queued later leaves a
                // new byte and wakes the next poll. Many wake-ups may collapse into one round,
                // which sends everything pending.
                while (read(wake_pipe[0], drain, sizeof drain) > 0) {
                }
            } else if (who[k] == -1) {
                accept_client();
            } else {
                int i = who[k];
                bool alive = true;
                // A hang-up or error also goes through read: input sent before the close is still
                // run, and the end of the stream then reports the client as gone.
                if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) {
                    alive = serve_input(i);
                }
                if (alive) {
                    alive = serve_output(i);
                }
                if (!alive) {
                    drop_client(i);
                }
            }
        }
        // Replies just queued go out without waiting for another poll.
        for (int i = 0; i < kMaxClients; i++) {
            if (clients[i].fd >= 0 && clients[i].out_len > 0 && !serve_output(i)) {
                drop_client(i);
            }
        }
    }
    return nullptr;
}

}   // namespace

// A const object at namespace scope is local to its file in C++; this declaration first gives it
// external linkage, so that other files can refer to it.
extern const bench_model bench_model_core;
// The core takes nothing from the wiring file: it has no section name, parser or check, only a
// start function and commands.
const bench_model bench_model_core = {nullptr, nullptr, nullptr, core_start, nullptr, core_commands};

// For the lines before the closing one; it leaves `ended` alone, so "ok" or "error" must still
// follow.
void bench_reply_line(bench_reply *r, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreply(r, "", fmt, ap);
    va_end(ap);
}

void bench_reply_ok(bench_reply *r, const char *fmt, ...) {
    // Only the first closing line counts, whether "ok" or "error", so a client can rely on one per
    // command.
    if (r->ended) {
        return;
    }
    r->ended = true;
    va_list ap;
    va_start(ap, fmt);
    vreply(r, "ok ", fmt, ap);
    va_end(ap);
}

void bench_reply_error(bench_reply *r, const char *fmt, ...) {
    if (r->ended) {
        return;
    }
    r->ended = true;
    va_list ap;
    va_start(ap, fmt);
    vreply(r, "error ", fmt, ap);
    va_end(ap);
}

// Safe to call inside the critical section, as the pin watchers do: it takes only ctl_lock, and
// formats the line before taking it.
void bench_event(const char *name, const char *fmt, ...) {
    char line[kLineMax + 64];
    int n = snprintf(line, sizeof line, "event %s ", name);
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(line + n, sizeof line - (size_t)n - 1, fmt, ap);
    va_end(ap);
    size_t len = m < 0 ? (size_t)n : (size_t)n + (size_t)m < sizeof line - 1 ? (size_t)n + (size_t)m : sizeof line - 2;
    line[len++] = '\n';
    bool any = false;
    pthread_mutex_lock(&ctl_lock);
    for (client_t &c : clients) {
        if (c.fd < 0) {
            continue;
        }
        for (const char *w : c.watching) {
            if (strcmp(w, name) == 0) {
                if (!queue(c, line, len)) {
                    // The thread is still woken: a line that did not fit means output is pending,
                    // and the count is reported once that has drained.
                    c.lost++;
                }
                any = true;
                break;
            }
        }
    }
    pthread_mutex_unlock(&ctl_lock);
    if (any) {
        // Called after the unlock, so the woken thread does not run straight into the held lock.
        wake();
    }
}

int bench_control_open(const char *path) {
    // Must come before any client is served: zeroed slots would read as descriptor 0 in use, and
    // accept_client would find none free.
    for (client_t &c : clients) {
        c.fd = -1;
    }
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) {
        fprintf(stderr, "kestrun-sim: control socket path '%s' is too long (at most %zu bytes)\n", path,
                sizeof addr.sun_path - 1);
        return -1;
    }
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "kestrun-sim: cannot make the control socket: %s\n", strerror(errno));
        return -1;
    }
    // A socket left behind by a simulator that is gone is replaced; a live
    // one, or any other file, is not.
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path counts as "not a socket" and
    // is refused.
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "kestrun-sim: control socket path '%s' exists and is not a socket\n", path);
            close(fd);
            return -1;
        }
        // A successful connect means that someone is listening there, so the path is left to them.
        if (connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0) {
            fprintf(stderr, "kestrun-sim: control socket '%s' is in use by another simulator\n", path);
            close(fd);
            return -1;
        }
        unlink(path);
        close(fd);
        // After a failed connect the state of a socket is unspecified by POSIX, so bind gets a
        // fresh one.
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0 || bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 8) != 0) {
        fprintf(stderr, "kestrun-sim: cannot listen on control socket '%s': %s\n", path, strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        fprintf(stderr, "kestrun-sim: cannot start the control channel: %s\n", strerror(errno));
        close(fd);
        unlink(path);
        return -1;
    }
    // Set before the thread is created, which polls this descriptor from its first round.
    listen_fd = fd;
    snprintf(socket_path, sizeof socket_path, "%s", path);
    // The thread takes no signal: the stop signals belong to the signal thread.
    sigset_t all, old;
    // A new thread inherits its creator's mask, so everything is blocked just around
    // pthread_create and the caller's own mask is put back afterwards.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, control_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        // pthread_create returns the error number and does not set errno, hence rc here.
        fprintf(stderr, "kestrun-sim: cannot start the control channel: %s\n", strerror(rc));
        return -1;
    }
    pthread_detach(thread);
    return 0;
}

void bench_control_close(void) {
    // Removes only the socket's name from the file system; the thread and its connections carry
    // on. Clearing the path makes a second call do nothing, so it cannot remove a socket that
    // another simulator has since made there.
    if (listen_fd >= 0 && socket_path[0] != '\0') {
        unlink(socket_path);
        socket_path[0] = '\0';
    }
}
