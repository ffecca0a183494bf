#!/usr/bin/python3
"""The layer rules of docs/ARCHITECTURE.md, checked on every #include line.

Each source file of the firmware belongs to one layer (LAYERS, by path) and
may include only what its layer's rule allows (ALLOWED). An include names a
target: a file of the tree (resolved as the compiler does: the including
file's directory, then the include roots), a generated header (genhdr/), the
RTOS API (<zephyr/...>, and <ks_rtos/...> for the simulator's own
extensions), a header of the C or C++ standard library, or any other system
header (POSIX or the host's). Every include outside the rule is reported
with the file, the line, the include and the rule it breaks; the exit status
is 1 when there is any.

Tests, benchmarks, fuzz targets and tools are host programs and are not
checked.

    check_includes.py [ROOT]    (default: the tree this file is in)
"""
import os
import re
import sys

# Include roots, in the compiler's order after the including file's own
# directory (CMakeLists.txt: the tree root, the port, the RTOS API headers).
INCLUDE_ROOTS = ['', 'ports/zephyr-ks', 'ports/zephyr-ks/rtos/include']

SOURCE_SUFFIXES = ('.c', '.cpp', '.h', '.hpp', '.def', '.inc')
UNCHECKED_DIRS = ('tests/', 'bench/', 'fuzz/', 'tools/', 'build', 'docs/', '.git')

# Layers, first match wins: (layer, path prefix or exact file).
LAYERS = [
    ('entry', 'ports/zephyr-ks/rtos/boot.cpp'),
    ('rtos', 'ports/zephyr-ks/rtos/'),
    ('sim', 'ports/zephyr-ks/sim/'),
    ('port', 'ports/zephyr-ks/'),
    ('core', 'py/'),
    ('timeutils', 'shared/timeutils/'),
    ('vfs', 'extmod/'),
    ('firmware', 'main.cpp'),
    ('firmware', 'main.h'),
    ('firmware', 'supervisor/'),
    ('firmware', 'shared/runtime/'),
    ('firmware', 'shared/readline/'),
    ('firmware', 'shared-bindings/'),
    ('firmware', 'shared-module/'),
    ('kit', 'lib/'),
]

# Port files that run only on the host say so in their opening comment (a
# line starting "// Host glue"; ports/zephyr-ks/CMakeLists.txt leaves them out
# of the board build): they may use POSIX and the simulator's <ks_rtos/...>
# extensions.
HOST_GLUE_MARK = re.compile(r'^// Host glue\b')


def is_host_glue(root, src):
    if layer_of(src) != 'port':
        return False
    with open(os.path.join(root, src), encoding='utf-8', errors='replace') as fh:
        for line in fh:
            if not line.startswith('//'):
                return False
            if HOST_GLUE_MARK.match(line):
                return True
    return False

PORTABLE = {'std', 'generated', 'sanitizer'}
# What each layer may include besides its own files ('self'; a kit: its own
# kit only). Targets: layer names, 'std', 'generated' (genhdr/), 'sanitizer'
# (toolchain instrumentation headers), 'rtos-api' (<zephyr/...>),
# 'rtos-host-api' (<ks_rtos/...>), 'posix' (any other system header),
# 'common-hal' (the port's half of a native module, common-hal/<module>/),
# 'mbedtls' (the TLS and crypto library's <mbedtls/...> and <psa/...>).
ALLOWED = {
    'kit': {'std'},
    'core': PORTABLE,
    'timeutils': PORTABLE | {'core'},
    'vfs': PORTABLE | {'core', 'timeutils', 'kit'},
    'firmware': PORTABLE | {'core', 'timeutils', 'vfs', 'kit', 'common-hal', 'mbedtls'},
    'port': PORTABLE | {'core', 'timeutils', 'vfs', 'kit', 'firmware', 'common-hal', 'rtos-api', 'mbedtls'},
    'rtos': PORTABLE | {'rtos-api', 'rtos-host-api', 'posix'},
    'sim': PORTABLE | {'rtos-api', 'rtos-host-api', 'posix'},
    'entry': PORTABLE | {'rtos-api', 'rtos-host-api', 'posix', 'sim'},
}
HOST_GLUE_EXTRA = {'rtos-host-api', 'posix'}

RULE_TEXT = {
    'kit': 'a kit under lib/ includes only its own files and the standard library (lib/mbedtls_config/ '
           'also mbedTLS); what it needs from its host it declares itself (as lib/fat/ff.h does)',
    'core': 'the interpreter core (py/) includes only py/, genhdr/ and the standard library; '
            'it reaches its host through py/omhooks.h',
    'timeutils': 'shared/timeutils/ includes only the interpreter core and the standard library',
    'vfs': 'the virtual filesystem (extmod/) includes only py/, shared/timeutils/, lib/ and the standard library',
    'firmware': 'portable firmware (main, supervisor/, shared/runtime/, shared/readline/, shared-bindings/, '
                'shared-module/) includes portable code, mbedTLS and the port\'s common-hal/ headers only: no RTOS '
                'headers (use supervisor/port.h), no port internals, no POSIX',
    'port': 'port code includes portable code, its own files and the RTOS API (<zephyr/...>); POSIX and '
            '<ks_rtos/...> only in host-glue files, whose opening comment has a line "// Host glue: ..." '
            '(and which the board build leaves out, ports/zephyr-ks/CMakeLists.txt)',
    'rtos': 'the RTOS layer includes only itself, its API headers, the standard library and POSIX; '
            'never the simulated devices (only the process entry, rtos/boot.cpp, opens them)',
    'sim': 'the simulated devices include only themselves, the RTOS API they implement or use, the '
           'standard library and POSIX; never the RTOS layer\'s internals',
    'entry': 'the process entry (rtos/boot.cpp) includes the RTOS API, the simulated devices, the standard '
             'library and POSIX',
}

STD_HEADERS = set('''
algorithm any array atomic bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes climits
cmath compare complex concepts cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
csetjmp csignal exception functional initializer_list iterator limits memory new numbers numeric optional
ranges ratio source_location span string_view tuple type_traits typeinfo utility variant version
assert.h ctype.h errno.h float.h inttypes.h limits.h math.h setjmp.h signal.h stdarg.h stdbool.h stddef.h
stdint.h stdio.h stdlib.h string.h time.h wchar.h
'''.split())

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    for layer, prefix in LAYERS:
        if path == prefix or (prefix.endswith('/') and path.startswith(prefix)):
            if layer == 'kit':
                parts = path.split('/')
                return 'kit:' + parts[1] if len(parts) > 2 else None
            return layer
    return None


def resolve(root, src, name, quoted):
    """The tree-relative path an include names, or None."""
    candidates = [os.path.join(os.path.dirname(src), name)] if quoted else []
    candidates += [os.path.join(r, name) for r in INCLUDE_ROOTS]
    for c in candidates:
        c = os.path.normpath(c)
        if os.path.isfile(os.path.join(root, c)):
            return c
    return None


def target_of(root, src, kind, name):
    """(target class, resolved path or None) of one include."""
    quoted = kind == '"'
    if name.startswith('zephyr/'):
        return 'rtos-api', None
    if name.startswith('ks_rtos/'):
        return 'rtos-host-api', None
    if name.startswith('genhdr/'):
        return 'generated', None
    if name.startswith('sanitizer/'):
        return 'sanitizer', None
    if name.startswith(('mbedtls/', 'psa/')) and not quoted:
        return 'mbedtls', None
    path = resolve(root, src, name, quoted)
    if path is None:
        if not quoted and name in STD_HEADERS:
            return 'std', None
        if not quoted:
            return 'posix', None
        return 'missing', None
    if name.startswith('common-hal/') and path.startswith('ports/zephyr-ks/common-hal/'):
        return 'common-hal', path
    if path.startswith('ports/zephyr-ks/rtos/include/'):
        return ('rtos-host-api' if '/ks_rtos/' in path else 'rtos-api'), path
    return layer_of(path) or 'unplaced', path


def allowed(src_layer, host_glue, target):
    if target == src_layer:
        return True
    if src_layer.startswith('kit:'):
        return target in ALLOWED['kit'] or (src_layer == 'kit:mbedtls_config' and target == 'mbedtls')
    rules = ALLOWED[src_layer]
    if host_glue:
        rules = rules | HOST_GLUE_EXTRA
    if target.startswith('kit:'):
        return 'kit' in rules
    return target in rules


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        rel_dir = '' if rel_dir == '.' else rel_dir + '/'
        dirnames[:] = sorted(d for d in dirnames if not (rel_dir + d + '/').startswith(UNCHECKED_DIRS)
                             and not d.startswith(('.', 'build')))
        for f in sorted(filenames):
            if f.endswith(SOURCE_SUFFIXES):
                yield rel_dir + f


def check(root):
    """The list of violations, one message each."""
    problems = []
    for src in source_files(root):
        src_layer = layer_of(src)
        if src_layer is None:
            problems.append(f'{src}: belongs to no layer: place its directory in LAYERS of '
                            f'tests/layers/check_includes.py and in docs/ARCHITECTURE.md')
            continue
        rule = RULE_TEXT['kit' if src_layer.startswith('kit:') else src_layer]
        host_glue = is_host_glue(root, src)
        with open(os.path.join(root, src), encoding='utf-8', errors='replace') as fh:
            for lineno, line in enumerate(fh, 1):
                m = INCLUDE_RE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                text = f'#include {kind}{name}{">" if kind == "<" else chr(34)}'
                target, path = target_of(root, src, kind, name)
                if target == 'missing':
                    problems.append(f'{src}:{lineno}: {text}: no such file in the tree')
                elif target == 'unplaced':
                    problems.append(f'{src}:{lineno}: {text}: {path} belongs to no layer')
                elif not allowed(src_layer, host_glue, target):
                    what = path or target
                    problems.append(f'{src}:{lineno}: {text} ({what}) breaks the rule: {rule}')
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.normpath(os.path.join(os.path.dirname(__file__), '..', '..'))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f'{len(problems)} include(s) outside the layer rules (docs/ARCHITECTURE.md, "Rules between layers")')
        return 1
    print('all includes follow the layer rules')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
