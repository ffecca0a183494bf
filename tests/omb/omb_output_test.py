#!/usr/bin/python3
"""Every script of tests/py (but those that bring a drive of their own) run
on the simulated board twice, as a module imported from /lib: once from its
source and once from the .omb file kestrun-cross made of it. Standard
output, standard error and exit status must be the same either way (with
__file__ naming the .omb file in the second run, which is the one expected
difference).

The scripts run as modules t_NNN (so __name__ is the same both times); a
few workers, each with its own pair of drive images (the simulator locks
its flash file), run their share of the scripts in the same order on both
images, so whatever a script leaves on its drive is the same for the next.

    omb_output_test.py KESTRUN_SIM KESTRUN_CROSS TESTS_PY_DIR
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

PART_OFFSET = 0x181000
WORKERS = 3
# Scripts whose output depends on the drive's free space, which differs
# between a drive of sources and one of .omb files.
DRIVE_SPACE = {'os/os_without_drive.py'}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, timeout=120, **kw)


def main():
    sim, cross, py_dir = (os.path.abspath(a) for a in sys.argv[1:4])
    scripts = []
    for dirpath, dirnames, names in os.walk(py_dir):
        dirnames[:] = sorted(d for d in dirnames if not d.endswith('.drive'))
        for n in sorted(names):
            path = os.path.join(dirpath, n)
            if (n.endswith('.py') and not os.path.isdir(path[:-3] + '.drive')
                    and os.path.relpath(path, py_dir) not in DRIVE_SPACE):
                scripts.append(path)
    if len(scripts) < 50:
        sys.exit(f'only {len(scripts)} scripts under {py_dir}')
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
    with tempfile.TemporaryDirectory(prefix='omb_output_') as tmp:
        trees = {kind: os.path.join(tmp, kind, 'lib') for kind in ('py', 'omb')}
        for t in trees.values():
            os.makedirs(t)
        names = []
        skipped_syntax = 0
        for i, script in enumerate(scripts):
            name = f't_{i:03d}'
            shutil.copy(script, os.path.join(trees['py'], name + '.py'))
            r = run([cross, '-s', f'/lib/{name}.py', '-o', os.path.join(trees['omb'], name + '.omb'), script])
            if r.returncode != 0:
                # A script the compiler rejects must be rejected with its line.
                if b'SyntaxError' not in r.stderr:
                    sys.exit(f'kestrun-cross failed on {script}: {r.stderr.decode()}')
                os.remove(os.path.join(trees['py'], name + '.py'))
                skipped_syntax += 1
                continue
            names.append((name, script))
        empty = os.path.join(tmp, 'empty.py')
        open(empty, 'w').close()
        base = os.path.join(tmp, 'blank.bin')
        r = run([sim, '--run', empty, '--flash', base, '--log', os.path.join(tmp, 'log')])
        if r.returncode != 0 or not os.path.exists(base):
            sys.exit(f'making a drive failed: {r.stdout}{r.stderr}')
        images = {}
        for kind, tree in trees.items():
            image = os.path.join(tmp, kind + '.bin')
            shutil.copy(base, image)
            r = run(['mcopy', '-s', '-o', '-i', f'{image}@@{PART_OFFSET}', tree, '::/'], env=env)
            if r.returncode != 0:
                sys.exit(f'mcopy failed: {r.stdout}{r.stderr}')
            images[kind] = image

        def worker(w):
            results = []
            work = os.path.join(tmp, f'w{w}')
            os.makedirs(work)
            mine = {}
            for kind in images:
                mine[kind] = os.path.join(work, kind + '.bin')
                shutil.copy(images[kind], mine[kind])
            for name, script in names[w::WORKERS]:
                prog = os.path.join(work, 'main.py')
                with open(prog, 'w') as fh:
                    fh.write(f'import {name}\n')
                got = {}
                for kind in images:
                    r = run([sim, '--run', 'main.py', '--flash', mine[kind], '--log', os.path.join(work, 'log')],
                            cwd=work, stdin=subprocess.DEVNULL)
                    out = r.stdout.replace(f'/lib/{name}.omb'.encode(), f'/lib/{name}.py'.encode())
                    got[kind] = (out, r.stderr, r.returncode)
                results.append((script, got))
            return results

        failures = []
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            for results in pool.map(worker, range(WORKERS)):
                for script, got in results:
                    if got['py'] != got['omb']:
                        failures.append(f'{script}:\n--- from source\n{got["py"]}\n--- from .omb\n{got["omb"]}')
        if failures:
            sys.exit('\n'.join(failures))
        print(f'{len(names)} scripts ran the same from source and from .omb ({skipped_syntax} rejected by the compiler)')


if __name__ == '__main__':
    main()
