#!/usr/bin/python3
"""The interpreter core reaches its host only through py/omhooks.h: checked
on the built libraries.

Every symbol the core's library (ks_py) leaves undefined and one of the
firmware's other libraries defines is a service of the host. Each must be
named in py/omhooks.h (its declarations, or the list of host services
declared elsewhere in its opening comment) or be a native module of the
built-in module table (an `extern const om_obj_module_t` of
py/objmodule.cpp). Symbols of the C and C++ libraries and of the sanitizers
are defined by no firmware library and are not checked.

    check_core_symbols.py ROOT CORE_LIB HOST_LIB...
"""
import re
import subprocess
import sys


def symbols(lib, defined):
    """Base names (no namespace, no parameters) of a library's defined or undefined symbols."""
    args = ['nm', '-C', '--defined-only' if defined else '--undefined-only', lib]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(None, 2) if defined else line.split(None, 1)
        if defined and len(parts) == 3 and parts[1] in 'TDRBVWtdrb':
            if parts[1].islower():
                continue  # file-local
            name = parts[2]
        elif not defined and len(parts) == 2:
            name = parts[1]
        else:
            continue
        names.add(base_name(name))
    return names


def base_name(demangled):
    name = demangled.split('(', 1)[0]
    return name


def allowed_names(root):
    with open(f'{root}/py/omhooks.h', encoding='utf-8') as fh:
        names = set(re.findall(r'[A-Za-z_][A-Za-z_0-9]*', fh.read()))
    with open(f'{root}/py/objmodule.cpp', encoding='utf-8') as fh:
        names |= set(re.findall(r'extern const om_obj_module_t (\w+);', fh.read()))
    return names


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    root, core, hosts = argv[1], argv[2], argv[3:]
    core_defined = symbols(core, True)
    needed = symbols(core, False) - core_defined
    host_defined = set()
    for lib in hosts:
        host_defined |= symbols(lib, True)
    allowed = allowed_names(root)
    bad = sorted(n for n in needed & host_defined if n not in allowed)
    for n in bad:
        print(f'{core}: the interpreter core uses {n}, which the host defines but py/omhooks.h does not name: '
              f'declare it there (or in the core header it belongs to, named in omhooks.h\'s opening comment)')
    if bad:
        return 1
    print(f'the core uses {len(needed & host_defined)} host services, all named in py/omhooks.h')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
