#!/usr/bin/python3
"""msgpack against Debian's python3-msgpack, both ways.

Run with /usr/bin/python3 (which has python3-msgpack): msgpack_interop.py RUNNER.

1. python3-msgpack packs every value of the corpus (all integer widths);
   the host runner unpacks them (sent in hex on its standard input: the
   console would take raw control bytes as keys) and compares each
   with the same corpus built on its side.
2. The host runner packs the corpus it can write (integers in its small
   range) and prints the bytes in hex; python3-msgpack unpacks them and
   compares with its own corpus.
"""
import os
import subprocess
import sys
import tempfile

import msgpack

from hex_frames import READ_HEX, frame

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = open(os.path.join(HERE, 'msgpack_corpus.py'), encoding='utf-8').read()

PEER_SCRIPT = CORPUS + '''
import io
import msgpack
import sys
''' + READ_HEX + '''

def ext(code, data):
    return ('ext', code, data)

def as_plain(v):
    if type(v) is msgpack.ExtType:
        return ('ext', v.code, v.data)
    if type(v) is list:
        return [as_plain(x) for x in v]
    if type(v) is dict:
        return {as_plain(k): as_plain(x) for k, x in v.items()}
    return v

ok = 0
count = 0
for i, want in enumerate(corpus(ext, False)):
    # Read into one buffer piece by piece (the largest values leave little heap).
    buf = read_hex()
    packed = io.BytesIO(buf)
    buf = None
    got = as_plain(msgpack.unpack(packed))
    if packed.read(1) != b'':
        print('bytes left after value', i)
    packed = None
    count += 1
    if got == want and type(got) is type(want):
        ok += 1
    else:
        print('differs', i, repr(got)[:80], repr(want)[:80])
    got = want = None
print('read', ok, 'of', count)

import io
def ext_out(code, data):
    return msgpack.ExtType(code, data)
for v in corpus(ext_out, True):
    out = io.BytesIO()
    msgpack.pack(v, out)
    v = None
    data = out.getvalue()
    out = None
    for k in range(0, len(data), 2048):
        print('out', data[k:k + 2048].hex())
    data = None
'''


def ext(code, data):
    return msgpack.ExtType(code, data)


def main():
    runner = sys.argv[1]
    namespace = {}
    exec(CORPUS, namespace)
    corpus = namespace['corpus']
    values = list(corpus(ext, False))
    # One value per line in hex: the console would take control bytes of raw
    # data as keys (Ctrl-C, Ctrl-D).
    data = b''.join(frame(msgpack.packb(v, use_bin_type=True)) for v in values)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, 'msgpack_peer.py')
        with open(script, 'w', encoding='utf-8') as f:
            f.write(PEER_SCRIPT)
        proc = subprocess.run([runner, '--run', script], input=data, capture_output=True, timeout=120)
    out = proc.stdout.decode('utf-8', 'replace').replace('\r\n', '\n')
    if proc.returncode != 0:
        failures.append('runner exit status %d:\n%s%s' % (proc.returncode, out[-2000:], proc.stderr.decode()[-2000:]))
    lines = out.splitlines()
    read_line = [l for l in lines if l.startswith('read ')]
    if read_line != ['read %d of %d' % (len(values), len(values))]:
        failures.append('reading what python3-msgpack wrote:\n' + '\n'.join(l for l in lines if not l.startswith('out ')))
    out_lines = [l for l in lines if l.startswith('out ')]
    if out_lines:
        unpacker = msgpack.Unpacker(raw=False, strict_map_key=False, max_buffer_size=1 << 24)
        unpacker.feed(bytes.fromhex(''.join(l[4:] for l in out_lines)))
        got = list(unpacker)
        want = list(corpus(ext, True))
        if len(got) != len(want):
            failures.append('python3-msgpack read %d values, %d written' % (len(got), len(want)))
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w or type(g) is not type(w):
                failures.append('python3-msgpack reads value %d as %r, not %r' % (i, repr(g)[:80], repr(w)[:80]))
    else:
        failures.append('no packed output from the runner')
    if failures:
        print('\n'.join(failures))
        return 1
    print('%d values read from python3-msgpack, %d read back by it' % (len(values), len(list(corpus(ext, True)))))
    return 0


if __name__ == '__main__':
    sys.exit(main())
