# ssl without a peer: the context's settings and their errors, the checks of
# wrap_socket, and a wrapped socket's calls passed to the wrapped object
# (any object with the socket methods). The handshakes themselves are in
# tests/crypto/tls_peers.py, against openssl and curl.
import ssl


class FakeSocket:
    """Records the calls; receiving would block, sending takes everything."""

    def __init__(self, type=1):
        self.type = type
        self.calls = []

    def accept(self):
        self.calls.append('accept')
        raise OSError(11)

    def bind(self, address):
        self.calls.append(('bind', address))

    def close(self):
        self.calls.append('close')
        raise OSError(5)   # ignored by the TLS socket

    def connect(self, address):
        self.calls.append(('connect', address))

    def listen(self, backlog):
        self.calls.append(('listen', backlog))

    def recv_into(self, buf):
        raise OSError(11)

    def send(self, buf):
        return len(buf)

    def setsockopt(self, level, name, value):
        self.calls.append(('setsockopt', level, name, value))

    def settimeout(self, t):
        self.calls.append(('settimeout', t))


def err(f):
    try:
        f()
    except OSError as e:
        return 'OSError %d' % e.errno
    except Exception as e:
        return type(e).__name__
    return 'no error'


print(ssl.__name__, sorted(n for n in dir(ssl) if not n.startswith('_')))
ctx = ssl.create_default_context()
print('default', type(ctx).__name__, ctx.check_hostname)
print('SSLContext()', type(ssl.SSLContext()).__name__, ssl.SSLContext().check_hostname)
print('SSLContext(1)', err(lambda: ssl.SSLContext(1)))
ctx.check_hostname = False
print('check_hostname off', ctx.check_hostname)
ctx.check_hostname = True

print('cafile', err(lambda: ctx.load_verify_locations(cafile='x.pem')))
print('capath', err(lambda: ctx.load_verify_locations(capath='/certs')))
print('cafile positional', err(lambda: ctx.load_verify_locations('x.pem')))
print('cadata bytes', err(lambda: ctx.load_verify_locations(cadata=b'-----BEGIN')))
print('cadata missing', err(lambda: ctx.load_verify_locations()))
print('cadata str', err(lambda: ctx.load_verify_locations(cadata='')))
ctx.set_default_verify_paths()

# wrap_socket's own checks come before any TLS work.
print('datagram', err(lambda: ctx.wrap_socket(FakeSocket(type=2), server_hostname='a')))
print('server with host name', err(lambda: ctx.wrap_socket(FakeSocket(), server_side=True, server_hostname='x')))
print('client without host name', err(lambda: ctx.wrap_socket(FakeSocket())))
print('not a socket', err(lambda: ctx.wrap_socket(object(), server_hostname='a')))
print('host name not str', err(lambda: ctx.wrap_socket(FakeSocket(), server_hostname=5)))
print('server_side positional', err(lambda: ctx.wrap_socket(FakeSocket(), True)))

# PEM text that is no certificate is refused when a socket is wrapped.
bad = ssl.create_default_context()
bad.load_verify_locations(cadata='-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n')
print('bad cadata', err(lambda: bad.wrap_socket(FakeSocket(), server_hostname='a')))
bad.set_default_verify_paths()
print('bundle again', type(bad.wrap_socket(FakeSocket(), server_hostname='a')).__name__)

# Calls passed through, and the wrapped socket's errors.
raw = FakeSocket()
s = ctx.wrap_socket(raw, server_hostname='example.com')
print(type(s).__name__)
s.bind(('127.0.0.1', 4443))
print('bind not a pair', err(lambda: s.bind('127.0.0.1')))
print('bind triple', err(lambda: s.bind(('127.0.0.1', 1, 2))))
s.listen(3)
s.settimeout(1.5)
s.setblocking(True)
s.setblocking(False)
s.setsockopt(1, 2, 3)
print('accept would block', err(lambda: s.accept()))
print(raw.calls)
print('recv would block', err(lambda: s.recv_into(bytearray(10))))
print('recv nbytes too big', err(lambda: s.recv_into(bytearray(10), 11)))
print('recv empty buffer', s.recv_into(bytearray(0)))
print('recv read-only', err(lambda: s.recv_into(b'0123456789')))
raw.calls = []
s.close()
s.close()
print('closed twice', raw.calls)
print('send after close', err(lambda: s.send(b'x')))
print('recv after close', err(lambda: s.recv_into(bytearray(4))))
print('accept after close', err(lambda: s.accept()))

# with: __enter__ gives the socket, __exit__ closes it.
raw = FakeSocket()
with ctx.wrap_socket(raw, server_hostname='a') as w:
    print('with', type(w).__name__)
print('after with', raw.calls, err(lambda: w.send(b'')))

# Without host-name checking the chain is still checked; a server wraps
# without any of it.
ctx.check_hostname = False
print('no host name', type(ctx.wrap_socket(FakeSocket())).__name__)
print('server', type(ctx.wrap_socket(FakeSocket(), server_side=True)).__name__)
