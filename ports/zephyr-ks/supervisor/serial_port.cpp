// The simulated board's console channel: the terminal (or pipe) the
// simulator was started from. Output goes to standard output (fd 1); input
// is read from standard input without blocking.
//
// When standard input is a terminal it is put in non-canonical mode without
// echo, so single keys arrive at once; Ctrl-C arrives as a byte (the
// interrupt character is disabled) while Ctrl-\ still quits the simulator.
// The terminal's previous mode is restored before the process stops.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "ks_rtos/boot.h"
#include "supervisor/shared/serial.h"

static bool _set_up;
static bool _input_open;        // stdin is a terminal or a pipe not yet at its end
static bool _tty_saved;
static struct termios _saved_tty;
static int _lookahead = -1;     // one byte read ahead by port_serial_bytes_available

static void _restore_terminal(void) {
    if (_tty_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &_saved_tty);
        _tty_saved = false;
    }
}

static void _set_up_input(void) {
    if (_set_up) {
        return;
    }
    _set_up = true;
    struct stat st;
    if (isatty(STDIN_FILENO)) {
        _input_open = true;
        if (tcgetattr(STDIN_FILENO, &_saved_tty) == 0) {
            struct termios raw = _saved_tty;
            raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
            raw.c_iflag &= ~(tcflag_t)(ICRNL | IXON);
            raw.c_cc[VINTR] = _POSIX_VDISABLE;
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
                _tty_saved = true;
                ks_rtos_on_reboot(_restore_terminal);
            }
        }
    } else if (fstat(STDIN_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
        _input_open = true;
    }
}

bool port_serial_connected(void) {
    _set_up_input();
    return _input_open || _lookahead >= 0;
}

uint32_t port_serial_bytes_available(void) {
    _set_up_input();
    if (_lookahead >= 0) {
        return 1;
    }
    if (!_input_open) {
        return 0;
    }
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0) {
        return 0;
    }
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) {
        _lookahead = c;
        return 1;
    }
    if (n == 0 || (pfd.revents & (POLLHUP | POLLERR)) != 0) {
        _input_open = false;  // the pipe was closed
    }
    return 0;
}

char port_serial_read(void) {
    if (_lookahead < 0 && port_serial_bytes_available() == 0) {
        return (char)255;
    }
    char c = (char)_lookahead;
    _lookahead = -1;
    return c;
}

uint32_t port_serial_write_substring(const char *text, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = write(STDOUT_FILENO, text + done, length - done);
        if (n <= 0) {
            break;  // output closed: the bytes are dropped, as on a disconnected port
        }
        done += (uint32_t)n;
    }
    return length;
}
