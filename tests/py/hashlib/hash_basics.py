# hashlib: the standard digests of "abc" and of nothing, digest sizes,
# digest twice and update after digest, and the errors for unknown names
# and non-buffer data.
import hashlib

print(hashlib.__name__)
for name in ('sha1', 'sha256'):
    h = hashlib.new(name, b'abc')
    print(name, h.digest_size, h.digest().hex())
    print(name, 'again', h.digest() == h.digest())
    h.update(b'def')
    print(name, 'continued', h.digest() == hashlib.new(name, b'abcdef').digest())
    print(name, 'empty', hashlib.new(name).digest().hex())
    print(name, 'data=', hashlib.new(name, data=bytearray(b'abc')).digest() == hashlib.new(name, b'abc').digest())
    print(name, 'None', hashlib.new(name, None).digest() == hashlib.new(name).digest())
    print(type(h.digest()).__name__)


def err(f):
    try:
        f()
    except Exception as e:
        return type(e).__name__
    return 'no error'


for name in ('md5', 'SHA256', 'sha512', '', 'sha-1', 'sha2567'):
    print(repr(name), err(lambda: hashlib.new(name)))
print('name not str', err(lambda: hashlib.new(1)))
print('data int', err(lambda: hashlib.new('sha1', 5)))
print('update int', err(lambda: hashlib.new('sha1').update(5)))
print('no name', err(lambda: hashlib.new()))
