#!/usr/bin/python3
"""ssl over the board's own sockets (socketpool) against openssl and curl.

Run with /usr/bin/python3: tls_sockets.py RUNNER.

The TLS socket wraps a real socketpool socket, so the wrapped socket's
blocking, timeouts and would-block reach the TLS calls as they do on the
board. Cases: a client verified by s_server (1 MB both ways through -rev,
a receive timeout as OSError 116, a non-blocking receive as OSError 11), the
peer's close notification reading as 0, a listener that closes mid-handshake, and the board as
server for openssl s_client (1 MB echoed) and curl --cacert, reached
through --net-port-offset. Every peer is started here and always stopped.
"""
import hashlib
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tls_peers import Peer, free_port, make_pki  # noqa: E402

BOARD_PORT = 1000
PRELUDE = '''
import wifi, socketpool, ssl, time
pool = socketpool.SocketPool(wifi.radio)
ctx = ssl.create_default_context()
ctx.load_verify_locations(cadata=CA)

def report(what, f):
    try:
        f()
        print('=', what, 'ok')
    except OSError as e:
        print('=', what, 'OSError', e.errno)
    except Exception as e:
        print('=', what, type(e).__name__, e)

def recv_exactly(s, n):
    out = bytearray()
    buf = bytearray(4096)
    while len(out) < n:
        got = s.recv_into(buf)
        if got == 0:
            break
        out += buf[:got]
    return out
'''

CLIENT = '''
def client():
    raw = pool.socket(pool.AF_INET, pool.SOCK_STREAM)
    s = ctx.wrap_socket(raw, server_hostname='localhost')
    s.connect(('127.0.0.1', PORT))
    total = 0
    for k in range(0, LINES, 256):
        chunk = ''.join('%064x\\n' % (i * 2654435761 % (1 << 256)) for i in range(k, min(k + 256, LINES)))
        data = chunk.encode()
        sent = 0
        while sent < len(data):
            sent += s.send(memoryview(data)[sent:])
        back = recv_exactly(s, len(data))
        want = ''.join(''.join(reversed(l)) + '\\n' for l in chunk.split('\\n')[:-1]).encode()
        if back != want:
            raise ValueError('line block %d came back wrong' % k)
        total += len(data)
    print('= sent and received', total)
    s.settimeout(0.3)
    report('timeout', lambda: s.recv_into(bytearray(10)))
    s.setblocking(False)
    report('non-blocking', lambda: s.recv_into(bytearray(10)))
    s.close()
report('client', client)
'''

# The peer's close notification reads as 0.
CLOSE = '''
def client():
    raw = pool.socket(pool.AF_INET, pool.SOCK_STREAM)
    s = ctx.wrap_socket(raw, server_hostname='localhost')
    s.connect(('127.0.0.1', PORT))
    print('= connected')
    print('= read', s.recv_into(bytearray(10)))
    print('= read again', s.recv_into(bytearray(10)))
    s.close()
    s.close()
    report('send after close', lambda: s.send(b'x'))
report('client', client)
'''

DROPPED = '''
def client():
    raw = pool.socket(pool.AF_INET, pool.SOCK_STREAM)
    with ctx.wrap_socket(raw, server_hostname='localhost') as s:
        s.connect(('127.0.0.1', PORT))
report('client', client)
'''

SERVER = '''
def server():
    with open('/cert.pem', 'w') as f:
        f.write(CERT)
    with open('/key.pem', 'w') as f:
        f.write(KEY)
    ctx.load_cert_chain('/cert.pem', keyfile='/key.pem')
    raw = pool.socket(pool.AF_INET, pool.SOCK_STREAM)
    raw.setsockopt(pool.SOL_SOCKET, pool.SO_REUSEADDR, 1)
    listener = ctx.wrap_socket(raw, server_side=True)
    listener.bind(('', BOARD_PORT))
    listener.listen(1)
    print('= listening')
    conn, peer = listener.accept()
    print('= peer', peer[0])
    conn.setblocking(True)   # an accepted socket starts non-blocking
    if ACTION == 'echo':
        got = 0
        buf = bytearray(8192)
        while got < SIZE:
            k = conn.recv_into(buf)
            if k == 0:
                break
            sent = 0
            while sent < k:
                sent += conn.send(memoryview(buf)[sent:k])
            got += k
        print('= echoed', got)
    else:
        request = bytearray()
        buf = bytearray(1024)
        while b'\\r\\n\\r\\n' not in request:
            k = conn.recv_into(buf)
            if k == 0:
                break
            request += buf[:k]
        body = b'hello over TLS from the board\\n'
        conn.send(b'HTTP/1.1 200 OK\\r\\nContent-Length: %d\\r\\nConnection: close\\r\\n\\r\\n' % len(body) + body)
        print('= request', bytes(request).split(b'\\r\\n')[0].decode())
    conn.close()
    listener.close()
report('server', server)
'''

FAILURES = []


def check(name, got, want):
    if got != want:
        FAILURES.append('%s: got %r, want %r' % (name, got, want))
    else:
        print('ok  ', name)


class Program:
    """One board program under the host runner; its '=' lines as they come."""

    def __init__(self, runner, tmp, source, offset=None):
        fd, path = tempfile.mkstemp(dir=tmp, suffix='.py')
        with os.fdopen(fd, 'w') as f:
            f.write(source)
        fd, self.flash = tempfile.mkstemp(dir=tmp, suffix='.bin')
        os.close(fd)
        os.unlink(self.flash)
        args = [runner, '--run', path, '--flash', self.flash]
        if offset is not None:
            args[1:1] = ['--net-port-offset', str(offset)]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.watchdog = threading.Timer(120, self.kill)
        self.watchdog.start()

    def wait_for(self, text):
        """Reads '=' lines until one equals text; the lines read."""
        seen = []
        for raw in self.proc.stdout:
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            if line.startswith('= '):
                seen.append(line[2:])
                if line[2:] == text:
                    break
        return seen

    def finish(self):
        out, err = self.proc.communicate(timeout=120)
        self.watchdog.cancel()
        lines = [l[2:] for l in out.decode('utf-8', 'replace').splitlines() if l.startswith('= ')]
        return lines, self.proc.returncode, err.decode('utf-8', 'replace')

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()


def source(template, **values):
    head = ''.join('%s = %r\n' % kv for kv in values.items())
    return head + PRELUDE + template


def main():
    runner = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        p = make_pki(tmp)
        ca = open(p('ca.pem')).read()
        lines = 1 << 14

        port = free_port()
        server = Peer(['openssl', 's_server', '-accept', '127.0.0.1:%d' % port, '-cert', p('srv.pem'), '-key',
                       p('srv.key'), '-rev', '-naccept', '1'], wait_for=b'ACCEPT')
        board = Program(runner, tmp, source(CLIENT, CA=ca, PORT=port, LINES=lines))
        try:
            results, status, err = board.finish()
        finally:
            board.kill()
            server.stop()
        check('client over a socketpool socket: 1 MB both ways, timeout, would-block',
              (results, status), (['sent and received %d' % (lines * 65), 'timeout OSError 116',
                                   'non-blocking OSError 11', 'client ok'], 0))

        port = free_port()
        server = Peer(['openssl', 's_server', '-accept', '127.0.0.1:%d' % port, '-cert', p('srv.pem'), '-key',
                       p('srv.key'), '-naccept', '1'], stdin=subprocess.PIPE, wait_for=b'ACCEPT')
        board = Program(runner, tmp, source(CLOSE, CA=ca, PORT=port))
        try:
            first = board.wait_for('connected')
            server.proc.stdin.write(b'q\n')   # s_server: close the connection with a close notification
            server.proc.stdin.flush()
            results, status, err = board.finish()
        finally:
            board.kill()
            server.stop()
        check('client: the close notification reads as 0, then close twice and send after it',
              first + results, ['connected', 'read 0', 'read again 0', 'send after close OSError 9', 'client ok'])

        with socket.socket() as listener:
            listener.bind(('127.0.0.1', 0))
            listener.listen(1)
            port = listener.getsockname()[1]

            def drop():
                listener.settimeout(60)
                try:
                    c, _ = listener.accept()
                except OSError:
                    return
                c.settimeout(30)
                c.recv(65536)   # the ClientHello
                c.close()
            dropper = threading.Thread(target=drop, daemon=True)
            dropper.start()
            board = Program(runner, tmp, source(DROPPED, CA=ca, PORT=port))
            try:
                results, status, err = board.finish()
            finally:
                board.kill()
            dropper.join(timeout=60)
        check('client: a listener that closes mid-handshake', results, ['client OSError %d' % -0x7280])

        cert = open(p('srv.pem')).read()
        key = open(p('srv.key')).read()
        size = 1 << 20
        data = random.Random(11).randbytes(size)
        data_file = os.path.join(tmp, 'data.bin')
        with open(data_file, 'wb') as f:
            f.write(data)
        host_port = free_port()
        board = Program(runner, tmp, source(SERVER, CA=ca, CERT=cert, KEY=key, ACTION='echo', SIZE=size,
                                            BOARD_PORT=BOARD_PORT), offset=host_port - BOARD_PORT)
        client = None
        try:
            first = board.wait_for('listening')
            with open(data_file, 'rb') as stdin:
                client = Peer(['openssl', 's_client', '-connect', '127.0.0.1:%d' % host_port, '-servername',
                               'localhost', '-verify_hostname', 'localhost', '-CAfile', p('ca.pem'),
                               '-verify_return_error', '-quiet'], stdin=stdin)
                results, status, err = board.finish()
                out = client.stop(wait=30)
        finally:
            board.kill()
            if client is not None:
                client.stop()
        check('server over a socketpool socket: s_client verified and got 1 MB back',
              (first + results, hashlib.sha256(out).hexdigest()),
              (['listening', 'peer 127.0.0.1', 'echoed %d' % size, 'server ok'], hashlib.sha256(data).hexdigest()))

        host_port = free_port()
        board = Program(runner, tmp, source(SERVER, CA=ca, CERT=cert, KEY=key, ACTION='http', SIZE=0,
                                            BOARD_PORT=BOARD_PORT), offset=host_port - BOARD_PORT)
        curl = None
        try:
            first = board.wait_for('listening')
            curl = Peer(['curl', '--silent', '--show-error', '--max-time', '60', '--cacert', p('ca.pem'),
                         'https://localhost:%d/hello' % host_port])
            results, status, err = board.finish()
            out = curl.stop(wait=30)
        finally:
            board.kill()
            if curl is not None:
                curl.stop()
        check('server over a socketpool socket: curl --cacert', (first + results, out),
              (['listening', 'peer 127.0.0.1', 'request GET /hello HTTP/1.1', 'server ok'],
               b'hello over TLS from the board\n'))

    if FAILURES:
        print('\n'.join(FAILURES))
        return 1
    print('all TLS socket cases passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
