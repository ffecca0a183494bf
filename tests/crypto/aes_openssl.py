#!/usr/bin/python3
"""aesio against Debian's `openssl enc` on random keys, IVs and data.

Run with /usr/bin/python3: aes_openssl.py RUNNER.

For each key size and mode (ECB, CBC, CTR) and several random lengths,
openssl encrypts with -nopad -K -iv; the host runner encrypts the same bytes
with aesio (ECB one block per call, CBC and CTR in one call) and decrypts
its result again in place; both must match.
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'data_modules'))
from hex_frames import READ_HEX, frame  # noqa: E402

RUNNER_SCRIPT = r'''
import sys
import aesio
''' + READ_HEX + r'''

MODES = {'ecb': aesio.MODE_ECB, 'cbc': aesio.MODE_CBC, 'ctr': aesio.MODE_CTR}
count = int(sys.stdin.readline())
for i in range(count):
    mode, key, iv = sys.stdin.readline().split()
    mode = MODES[mode]
    key = bytes.fromhex(key)
    iv = bytes.fromhex(iv)
    data = read_hex()
    out = bytearray(len(data))
    if mode == aesio.MODE_ECB:
        aes = aesio.AES(key, mode)
        block = bytearray(16)
        for at in range(0, len(data), 16):
            aes.encrypt_into(data[at:at + 16], block)
            out[at:at + 16] = block
        back = bytearray(len(data))
        for at in range(0, len(data), 16):
            aes.decrypt_into(out[at:at + 16], block)
            back[at:at + 16] = block
    else:
        aesio.AES(key, mode, iv).encrypt_into(data, out)
        back = bytearray(out)
        aesio.AES(key, mode, iv).decrypt_into(back, back)
    print('case', i, out.hex(), back == data)
    data = out = back = None
print('done')
'''


def openssl_enc(bits, mode, key, iv, data):
    cmd = ['openssl', 'enc', '-aes-%d-%s' % (bits, mode), '-nopad', '-K', key.hex()]
    if mode != 'ecb':
        cmd += ['-iv', iv.hex()]
    return subprocess.run(cmd, input=data, capture_output=True, check=True, timeout=60).stdout


def main():
    runner = sys.argv[1]
    rng = random.Random(197)
    cases = []
    for bits in (128, 192, 256):
        for mode in ('ecb', 'cbc', 'ctr'):
            lengths = [16, 32, 16 * rng.randrange(2, 200), 4096]
            if mode == 'ctr':
                lengths += [1, 15, 17, rng.randrange(1, 3000), 4099]
            for n in lengths:
                key = rng.randbytes(bits // 8)
                iv = rng.randbytes(16)
                data = rng.randbytes(n)
                cases.append((bits, mode, key, iv, data, openssl_enc(bits, mode, key, iv, data)))
    stdin = [b'%d\n' % len(cases)]
    for bits, mode, key, iv, data, _ in cases:
        stdin.append(b'%s %s %s\n' % (mode.encode(), key.hex().encode(), iv.hex().encode()) + frame(data))
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, 'aes_cases.py')
        with open(script, 'w') as f:
            f.write(RUNNER_SCRIPT)
        proc = subprocess.run([runner, '--run', script], input=b''.join(stdin), capture_output=True, timeout=300)
    lines = proc.stdout.decode('utf-8', 'replace').replace('\r\n', '\n').splitlines()
    got = {}
    for line in lines:
        parts = line.split()
        if len(parts) == 4 and parts[0] == 'case':
            got[int(parts[1])] = (parts[2], parts[3])
    failures = 0
    for i, (bits, mode, key, iv, data, want) in enumerate(cases):
        result = got.get(i)
        if result is None or result[0] != want.hex() or result[1] != 'True':
            failures += 1
            print('AES-%d-%s on %d bytes differs from openssl: %s' % (bits, mode, len(data),
                                                                      'no answer' if result is None else result[1]))
    if proc.returncode != 0 or 'done' not in lines:
        print('runner exit status %d\n%s' % (proc.returncode, proc.stderr.decode()[-2000:]))
        return 1
    if failures:
        return 1
    print('%d encryptions match openssl enc and decrypt back' % len(cases))
    return 0


if __name__ == '__main__':
    sys.exit(main())
