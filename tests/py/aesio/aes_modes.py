# aesio's chaining, counter, rekey, mode and argument rules. Key bytes are
# never part of an error message.
import aesio

KEY = bytes(range(16))
IV = bytes(range(100, 116))
DATA = bytes(range(32))


def err(f):
    try:
        f()
    except Exception as e:
        msg = str(e)
        return type(e).__name__ + ('' if msg.find('\x00\x01\x02') < 0 else ' with key bytes')
    return 'no error'


def enc(aes, data):
    out = bytearray(len(data))
    aes.encrypt_into(data, out)
    return bytes(out)


print('module', aesio.__name__, aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aesio.block_size, aesio.key_size)

# CBC: two one-block calls continue the chain of one two-block call.
one = enc(aesio.AES(KEY, aesio.MODE_CBC, IV), DATA)
a = aesio.AES(KEY, aesio.MODE_CBC, IV)
print('cbc chain', enc(a, DATA[:16]) + enc(a, DATA[16:]) == one)
# Without an IV the chaining value is zeros.
print('cbc no IV', enc(aesio.AES(KEY, aesio.MODE_CBC), DATA) == enc(aesio.AES(KEY, aesio.MODE_CBC, bytes(16)), DATA))

# CTR: a call that ends inside a block drops the rest of its keystream, so
# 20 then 12 bytes differ from one call of 32 in the last 12.
whole = enc(aesio.AES(KEY, aesio.MODE_CTR, IV), DATA)
c = aesio.AES(KEY, aesio.MODE_CTR, IV)
split = enc(c, DATA[:20]) + enc(c, DATA[20:])
print('ctr split', split[:20] == whole[:20], split[20:] != whole[20:])
# The second call starts at counter block 3 (blocks 1 and 2 served the 20 bytes).
c3 = aesio.AES(KEY, aesio.MODE_CTR, IV)
enc(c3, bytes(32))
print('ctr next block', split[20:] == enc(c3, DATA[20:]))
# The counter carries across all 128 bits.
ff = aesio.AES(KEY, aesio.MODE_CTR, b'\xff' * 16)
enc(ff, bytes(16))
print('ctr wrap', enc(ff, bytes(16)) == enc(aesio.AES(KEY, aesio.MODE_ECB), bytes(16)))
# CTR decrypts by encrypting again, any length, in place.
buf = bytearray(whole[:7])
aesio.AES(KEY, aesio.MODE_CTR, IV).decrypt_into(buf, buf)
print('ctr short in place', buf == DATA[:7])

# rekey: a new key and IV, chain restarted.
r = aesio.AES(bytes(32), aesio.MODE_CBC)
enc(r, DATA)
r.rekey(KEY, IV)
print('rekey', enc(r, DATA) == one)
r.rekey(KEY)
print('rekey no IV', enc(r, DATA) == enc(aesio.AES(KEY, aesio.MODE_CBC), DATA))
# mode can be changed; the key stays.
m = aesio.AES(KEY)
m.mode = aesio.MODE_CTR
print('mode set', m.mode, enc(m, DATA[:5]) == enc(aesio.AES(KEY, aesio.MODE_CTR), DATA[:5]))
# Keyword arguments, the ignored segment size, a memoryview and an array.
import array
k = aesio.AES(key=memoryview(bytearray(KEY)), mode=aesio.MODE_CBC, IV=array.array('B', IV), segment_size=128)
print('keywords', enc(k, DATA) == one)

# Errors: key lengths, modes, IV length, buffer lengths and kinds.
for n in (0, 5, 15, 17, 31, 33, 64):
    print('key', n, err(lambda: aesio.AES(bytes(n))))
print('key str', err(lambda: aesio.AES('0123456789abcdef')))
for mode in (0, 3, 4, 5, 7, -1):
    print('mode', mode, err(lambda: aesio.AES(KEY, mode=mode)))
print('mode type', err(lambda: aesio.AES(KEY, mode='ecb')))
print('set mode 3', err(lambda: setattr(m, 'mode', 3)), m.mode)
for n in (0, 15, 17):
    print('IV', n, err(lambda: aesio.AES(KEY, aesio.MODE_CBC, bytes(n))))
print('IV message', str(err(lambda: aesio.AES(KEY, aesio.MODE_CBC, bytes(3)))))
try:
    aesio.AES(KEY, aesio.MODE_CBC, bytes(3))
except ValueError as e:
    print('IV named', 'IV' in str(e))
print('rekey short', err(lambda: m.rekey(bytes(8))))
print('rekey IV', err(lambda: m.rekey(KEY, bytes(8))))
e = aesio.AES(KEY)
print('ecb 32', err(lambda: e.encrypt_into(bytes(32), bytearray(32))))
print('ecb 15', err(lambda: e.decrypt_into(bytes(15), bytearray(15))))
print('ecb 0', err(lambda: e.encrypt_into(b'', bytearray())))
cbc = aesio.AES(KEY, aesio.MODE_CBC)
print('cbc 20', err(lambda: cbc.encrypt_into(bytes(20), bytearray(20))))
print('cbc 0', err(lambda: cbc.encrypt_into(b'', bytearray())))
print('lengths differ', err(lambda: cbc.encrypt_into(bytes(16), bytearray(32))))
print('dest read-only', err(lambda: cbc.encrypt_into(bytes(16), bytes(16))))
print('src not a buffer', err(lambda: cbc.encrypt_into(16, bytearray(16))))
ctr = aesio.AES(KEY, aesio.MODE_CTR)
print('ctr 0', err(lambda: ctr.encrypt_into(b'', bytearray())))
