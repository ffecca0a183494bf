#!/usr/bin/python3
"""The layer checker itself: on a small fixture tree, every kind of edge is
accepted or reported as the rules say, so the check over the real tree can
fail. Then the check over the real tree (its ctest is layers/includes)."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import check_includes  # noqa: E402

# Headers of the fixture tree, at the paths the real tree uses.
FIXTURE_HEADERS = [
    'py/obj.h', 'py/omhooks.h', 'extmod/vfs.h', 'shared/timeutils/timeutils.h', 'lib/fat/ff.h',
    'lib/tlsf/tlsf.h', 'supervisor/port.h', 'supervisor/shared/serial.h', 'main.h',
    'shared-module/os/__init__.h', 'ports/zephyr-ks/common-hal/microcontroller/Pin.h',
    'ports/zephyr-ks/supervisor/port_internal.h', 'ports/zephyr-ks/rtos/kernel_internal.h',
    'ports/zephyr-ks/rtos/include/zephyr/kernel.h', 'ports/zephyr-ks/rtos/include/ks_rtos/boot.h',
    'ports/zephyr-ks/sim/flash_sim.h', 'lib/fat/ff_internal.h',
]

# (including file, include line, allowed)
CASES = [
    ('py/gc.cpp', '#include "py/obj.h"', True),
    ('py/gc.cpp', '#include <cstring>', True),
    ('py/gc.cpp', '#include "genhdr/qstrdefs.generated.h"', True),
    ('py/gc.cpp', '#include "supervisor/port.h"', False),
    ('py/gc.cpp', '#include "main.h"', False),
    ('py/gc.cpp', '#include "extmod/vfs.h"', False),
    ('py/scheduler.h', '#include <zephyr/kernel.h>', False),
    ('py/gc.cpp', '#include <pthread.h>', False),
    ('py/gc.cpp', '#include "py/nonexistent.h"', False),
    ('extmod/vfs.cpp', '#include "lib/fat/ff.h"', True),
    ('extmod/vfs.cpp', '#include "shared/timeutils/timeutils.h"', True),
    ('extmod/vfs.cpp', '#include "supervisor/shared/serial.h"', False),
    ('shared/timeutils/t.cpp', '#include "extmod/vfs.h"', False),
    ('lib/fat/ff_core.cpp', '#include "ff_internal.h"', True),
    ('lib/fat/ff_core.cpp', '#include "lib/tlsf/tlsf.h"', False),
    ('lib/fat/ff_core.cpp', '#include "py/obj.h"', False),
    ('supervisor/shared/tick.cpp', '#include "py/obj.h"', True),
    ('supervisor/shared/tick.cpp', '#include "shared-module/os/__init__.h"', True),
    ('supervisor/shared/tick.cpp', '#include "common-hal/microcontroller/Pin.h"', True),
    ('supervisor/shared/tick.cpp', '#include <zephyr/kernel.h>', False),
    ('supervisor/shared/tick.cpp', '#include "ports/zephyr-ks/supervisor/port_internal.h"', False),
    ('supervisor/shared/tick.cpp', '#include <unistd.h>', False),
    ('shared-bindings/os/__init__.cpp', '#include "main.h"', True),
    ('ports/zephyr-ks/supervisor/port.cpp', '#include <zephyr/kernel.h>', True),
    ('ports/zephyr-ks/supervisor/port.cpp', '#include "supervisor/port.h"', True),
    ('ports/zephyr-ks/supervisor/port.cpp', '#include "lib/tlsf/tlsf.h"', True),
    ('ports/zephyr-ks/supervisor/port.cpp', '#include <ks_rtos/boot.h>', False),
    ('ports/zephyr-ks/supervisor/port.cpp', '#include <termios.h>', False),
    ('ports/zephyr-ks/supervisor/port.cpp', '#include "ports/zephyr-ks/rtos/kernel_internal.h"', False),
    ('ports/zephyr-ks/supervisor/serial_port.cpp', '#include <termios.h>', True),
    ('ports/zephyr-ks/supervisor/serial_port.cpp', '#include <ks_rtos/boot.h>', True),
    ('ports/zephyr-ks/supervisor/random.cpp', '#include <termios.h>', False),
    ('ports/zephyr-ks/rtos/thread.cpp', '#include "kernel_internal.h"', True),
    ('ports/zephyr-ks/rtos/thread.cpp', '#include <pthread.h>', True),
    ('ports/zephyr-ks/rtos/thread.cpp', '#include "sim/flash_sim.h"', False),
    ('ports/zephyr-ks/rtos/thread.cpp', '#include "py/obj.h"', False),
    ('ports/zephyr-ks/rtos/boot.cpp', '#include "sim/flash_sim.h"', True),
    ('ports/zephyr-ks/sim/flash_sim.cpp', '#include <zephyr/kernel.h>', True),
    ('ports/zephyr-ks/sim/flash_sim.cpp', '#include <ks_rtos/boot.h>', True),
    ('ports/zephyr-ks/sim/flash_sim.cpp', '#include "ports/zephyr-ks/rtos/kernel_internal.h"', False),
    ('ports/zephyr-ks/sim/flash_sim.cpp', '#include "supervisor/port.h"', False),
    ('newdir/thing.cpp', '#include <cstring>', False),
]


def run_cases():
    failures = 0
    for src, line, want in CASES:
        root = tempfile.mkdtemp(prefix='ks_layers_')
        try:
            for h in FIXTURE_HEADERS:
                os.makedirs(os.path.join(root, os.path.dirname(h)), exist_ok=True)
                open(os.path.join(root, h), 'w').close()
            os.makedirs(os.path.join(root, os.path.dirname(src)), exist_ok=True)
            with open(os.path.join(root, src), 'w') as fh:
                glue = '// Host glue: a fixture.\n' if src.endswith('serial_port.cpp') else ''
                fh.write('// fixture\n' + glue + line + '\n')
            problems = check_includes.check(root)
            ok = not problems
            if ok != want:
                failures += 1
                print(f'FAIL {src}: {line}: expected {"allowed" if want else "reported"}, got {problems or "allowed"}')
            elif not want and not any(p.startswith(src) for p in problems):
                failures += 1
                print(f'FAIL {src}: {line}: reported, but not naming the file: {problems}')
        finally:
            shutil.rmtree(root)
    print(f'{len(CASES) - failures}/{len(CASES)} checker cases as expected')
    return failures


if __name__ == '__main__':
    sys.exit(1 if run_cases() else 0)
