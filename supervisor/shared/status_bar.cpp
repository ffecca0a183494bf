// The status line: the web workflow's state, what runs and the firmware
// version, sent as the terminal window title (OSC 0) to the serial consoles
// and shown in the display terminal's title row.
#include "supervisor/shared/status_bar.h"

#include "main.h"
#include "shared-bindings/supervisor/StatusBar.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/web_workflow/web_workflow.h"

// ESC "]0;" and the snake emoji U+1F40D; the title ends with ESC "\".
#define TITLE_START "\x1b]0;\xf0\x9f\x90\x8d"
#define TITLE_END "\x1b\\"
#define TITLE_EMPTY "\x1b]0;\x1b\\"

supervisor_status_bar_obj_t supervisor_status_bar_obj = {{&supervisor_status_bar_type}, true, true, false};

static bool _suspended;
static bool _forced_dirty;
static background_callback_t _status_bar_cb;

static void _status_bar_background(void *data);

void supervisor_status_bar_init(void) {
    supervisor_status_bar_obj.console = true;
    supervisor_status_bar_obj.display = true;
    supervisor_status_bar_obj.updated = false;
    _suspended = false;
    _forced_dirty = false;
    _status_bar_cb.fun = _status_bar_background;
    _status_bar_cb.data = nullptr;
}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    _forced_dirty = false;
    supervisor_status_bar_obj.updated = true;
    bool console_was = serial_console_write_disable(!supervisor_status_bar_obj.console || !serial_connected());
    bool display_was = serial_display_write_disable(!supervisor_status_bar_obj.display);
    serial_write(TITLE_START);
    supervisor_web_workflow_status();
    serial_write(" | ");
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(kestrun_version_text);
    serial_write(TITLE_END);
    serial_console_write_disable(console_was);
    serial_display_write_disable(display_was);
}

static void _status_bar_background(void *data) {
    (void)data;
    if (_suspended) {
        return;
    }
    if (_forced_dirty || supervisor_web_workflow_status_dirty()) {
        supervisor_status_bar_update();
    }
}

void supervisor_status_bar_request_update(bool force) {
    if (force) {
        _forced_dirty = true;
    }
    background_callback_add(&_status_bar_cb, _status_bar_background, nullptr);
}

void supervisor_status_bar_suspend(void) { _suspended = true; }

void supervisor_status_bar_resume(void) {
    _suspended = false;
    supervisor_status_bar_request_update(false);
}

void supervisor_status_bar_clear(void) {
    if (!_suspended) {
        serial_write(TITLE_EMPTY);
    }
}

// The console title is cleared over the console only; the display's title
// row has its own clearing once the display terminal exists.
static void _clear_console_title(void) {
    bool display_was = serial_display_write_disable(true);
    supervisor_status_bar_clear();
    serial_display_write_disable(display_was);
}

static void _clear_display_title(void) {
    bool console_was = serial_console_write_disable(true);
    supervisor_status_bar_clear();
    serial_console_write_disable(console_was);
}

void supervisor_status_bar_set_console(bool enabled) {
    if (enabled == supervisor_status_bar_obj.console) {
        return;
    }
    if (supervisor_status_bar_obj.updated) {
        _clear_console_title();
    }
    supervisor_status_bar_obj.console = enabled;
    supervisor_status_bar_update();
}

void supervisor_status_bar_set_display(bool enabled) {
    if (enabled == supervisor_status_bar_obj.display) {
        return;
    }
    if (supervisor_status_bar_obj.updated) {
        _clear_display_title();
    }
    supervisor_status_bar_obj.display = enabled;
    supervisor_status_bar_update();
}
