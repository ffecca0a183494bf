#!/usr/bin/python3
"""Checks the "Where things are now" table of docs/ARCHITECTURE.md against
the tree: every source file of the firmware must be named by exactly one
row (a path, a glob such as `py/objint*.cpp`, or a directory ending in /;
a bare file name continues the directory of the path before it in the same
cell), and every name in the table must match a file. Run it after adding,
moving or removing files; exit status 1 lists what to fix.

    tools/check_map.py [ROOT]
"""
import collections
import fnmatch
import os
import re
import sys

FIRMWARE_DIRS = ['py', 'extmod', 'shared', 'shared-bindings', 'shared-module', 'supervisor', 'lib',
                 'ports/zephyr-ks']
TOP_FILES = ['main.cpp', 'main.h']


def table_patterns(doc):
    start = doc.index('## Where things are now')
    end = doc.index('\n## ', start + 1)
    patterns = []
    for row in doc[start:end].splitlines():
        if not row.startswith('| ') or row.startswith('| Subsystem'):
            continue
        cells = row.split(' | ')
        subsystem = cells[0].lstrip('| ').strip()
        previous = ''
        for name in re.findall(r'`([^`]+)`', cells[-1]):
            if ' ' in name or '(' in name or not re.search(r'[./]', name):
                continue
            if '/' not in name and previous:
                name = os.path.dirname(previous) + '/' + name
            if '/' in name:
                previous = name
            patterns.append((name, subsystem))
    return patterns


def matches(path, pattern):
    return path.startswith(pattern) if pattern.endswith('/') else fnmatch.fnmatch(path, pattern)


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.normpath(os.path.join(os.path.dirname(__file__), '..'))
    with open(os.path.join(root, 'docs/ARCHITECTURE.md'), encoding='utf-8') as fh:
        patterns = table_patterns(fh.read())
    files = [f for f in TOP_FILES if os.path.exists(os.path.join(root, f))]
    for d in FIRMWARE_DIRS:
        for dirpath, _, names in os.walk(os.path.join(root, d)):
            for n in names:
                if n != 'CMakeLists.txt':
                    files.append(os.path.relpath(os.path.join(dirpath, n), root))
    rows = collections.defaultdict(set)
    for f in files:
        for pattern, subsystem in patterns:
            if matches(f, pattern):
                rows[f].add(subsystem)
    problems = []
    for f in sorted(files):
        if not rows[f]:
            problems.append(f'{f}: named by no row of "Where things are now"')
        elif len(rows[f]) > 1:
            problems.append(f'{f}: named by several rows: ' + '; '.join(sorted(rows[f])))
    for pattern, subsystem in patterns:
        if pattern.startswith(('tools/', 'tests/', 'docs/')):
            continue
        if not any(matches(f, pattern) for f in files):
            problems.append(f'`{pattern}` ({subsystem}): no such file')
    for p in problems:
        print(p)
    if not problems:
        print(f'the map names each of {len(files)} files once')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
