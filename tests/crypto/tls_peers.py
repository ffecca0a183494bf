#!/usr/bin/python3
"""ssl against real TLS peers: openssl s_server, openssl s_client and curl.

Run with /usr/bin/python3: tls_peers.py RUNNER.

The board program's socket is a relay: its send and recv_into print a line
("!S hex", "?R n") on the host runner's standard output, and this harness
carries the bytes over a real loopback TCP connection to or from the peer,
answering each receive with "D hex", "E" (end of stream) or "T" (no data in
time, which the relay socket raises as OSError 116). So every TLS record the
board's mbedTLS makes or reads goes through a real peer, while the socket
layer under it stays out of the picture.

A test CA, a second CA, and server certificates (valid for localhost;
expired; for another host name) are made with openssl in a temporary
directory. Cases: verification success with 1 MB both ways through
s_server -rev; wrong CA; expired certificate; wrong host name; the built-in
bundle refusing the test CA; a server that closes mid-handshake; a receive
timeout; the board as server for s_client (1 MB echoed) and for curl
--cacert; and a private key that does not parse, whose text must not appear
in any message or in the kernel log.
"""
import hashlib
import os
import random
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time

BOARD = r'''
import sys
import ssl

def line():
    return sys.stdin.readline().strip()

def read_text():
    n = int(line())
    return bytes.fromhex(''.join(line() for _ in range(n))).decode()

class Relay:
    """A stream socket whose bytes the harness carries to the real peer."""
    type = 1
    def connect(self, address):
        print('!C')
        if line() != 'ok':
            raise OSError(111)
    def accept(self):
        print('!A')
        host, port = line().split()
        return Relay(), (host, int(port))
    def bind(self, address):
        pass
    def listen(self, backlog):
        pass
    def settimeout(self, t):
        pass
    def setsockopt(self, level, name, value):
        pass
    def close(self):
        print('!X')
    def send(self, buf):
        # In pieces, so that no line needs much of the board's small heap.
        for k in range(0, len(buf), 1024):
            print('!S', bytes(buf[k:k + 1024]).hex())
        return len(buf)
    def recv_into(self, buf):
        print('?R', len(buf))
        answer = line()
        if answer == 'E':
            return 0
        if answer == 'T':
            raise OSError(116)
        data = bytes.fromhex(answer[2:])
        buf[:len(data)] = data
        return len(data)

def recv_exactly(s, n):
    out = bytearray()
    buf = bytearray(4096)
    while len(out) < n:
        got = s.recv_into(buf)
        if got == 0:
            break
        out += buf[:got]
    return out

def report(what, f):
    try:
        f()
        print('=', what, 'ok')
    except OSError as e:
        print('=', what, 'OSError', e.errno)
    except Exception as e:
        print('=', what, type(e).__name__, e)

mode = line()
ctx = ssl.create_default_context()
ca = read_text()
if ca != 'bundle':
    ctx.load_verify_locations(cadata=ca)

def client():
    host = line()
    action = line()
    rng_lines = int(line()) if action == 'rev' else 0
    if host == '-':
        # No host name: allowed only after check_hostname is turned off,
        # and the chain is still verified.
        ctx.check_hostname = False
        s = ctx.wrap_socket(Relay())
    else:
        s = ctx.wrap_socket(Relay(), server_hostname=host)
    s.connect(('127.0.0.1', 443))
    if action == 'rev':
        # 1 MB of text lines to s_server -rev, each line coming back reversed.
        total = 0
        for k in range(0, rng_lines, 256):
            chunk = ''.join('%064x\n' % (i * 2654435761 % (1 << 256)) for i in range(k, min(k + 256, rng_lines)))
            data = chunk.encode()
            sent = 0
            while sent < len(data):
                sent += s.send(memoryview(data)[sent:])
            back = recv_exactly(s, len(data))
            want = ''.join(''.join(reversed(l)) + '\n' for l in chunk.split('\n')[:-1]).encode()
            if back != want:
                raise ValueError('line block %d came back wrong' % k)
            total += len(data)
        print('= sent and received', total)
    elif action == 'wait':
        s.recv_into(bytearray(10))
    elif action == 'leave':
        return   # left open: the end of the run must close it
    s.close()

def server():
    with open('/cert.pem', 'w') as f:
        f.write(read_text())
    with open('/key.pem', 'w') as f:
        f.write(read_text())
    action = line()
    n = int(line()) if action == 'echo' else 0
    ctx.load_cert_chain('/cert.pem', '/key.pem')
    listener = ctx.wrap_socket(Relay(), server_side=True)
    listener.bind(('127.0.0.1', 443))
    listener.listen(1)
    conn, peer = listener.accept()
    print('= peer', peer[0])
    if action == 'echo':
        got = 0
        buf = bytearray(8192)
        h = 0
        while got < n:
            k = conn.recv_into(buf)
            if k == 0:
                break
            sent = 0
            while sent < k:
                sent += conn.send(memoryview(buf)[sent:k])
            got += k
        print('= echoed', got)
    elif action == 'http':
        request = bytearray()
        buf = bytearray(1024)
        while b'\r\n\r\n' not in request:
            k = conn.recv_into(buf)
            if k == 0:
                break
            request += buf[:k]
        body = b'hello over TLS from the board\n'
        conn.send(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n' % len(body) + body)
        print('= request', bytes(request).split(b'\r\n')[0].decode())
    conn.close()
    listener.close()

report(mode, client if mode == 'client' else server)
'''


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, timeout=60, **kw)


def make_pki(d):
    """The test CAs and certificates, as paths."""
    p = lambda name: os.path.join(d, name)
    ext = p('ext.cnf')
    with open(ext, 'w') as f:
        f.write('subjectAltName=DNS:localhost,IP:127.0.0.1\n')
    other_ext = p('other.cnf')
    with open(other_ext, 'w') as f:
        f.write('subjectAltName=DNS:other.example\n')
    for ca in ('ca', 'wrongca'):
        run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', p(ca + '.key'), '-out',
             p(ca + '.pem'), '-days', '30', '-subj', '/CN=Kestrun test ' + ca])
    run(['openssl', 'req', '-newkey', 'rsa:2048', '-nodes', '-keyout', p('srv.key'), '-out', p('srv.csr'),
         '-subj', '/CN=localhost'])
    for name, days, extfile in (('srv', '30', ext), ('expired', '-1', ext), ('other', '30', other_ext)):
        run(['openssl', 'x509', '-req', '-in', p('srv.csr'), '-CA', p('ca.pem'), '-CAkey', p('ca.key'),
             '-CAcreateserial', '-out', p(name + '.pem'), '-days', days, '-extfile', extfile])
    return p


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def text_frame(text):
    h = text.encode().hex()
    lines = [h[k:k + 2048] for k in range(0, len(h), 2048)] or ['']
    return '%d\n' % len(lines) + ''.join(l + '\n' for l in lines)


class Board:
    """One host-runner process running BOARD, with the relay loop."""

    def __init__(self, runner, tmp, header, recv_timeout=30):
        self.recv_timeout = recv_timeout
        self.script = os.path.join(tmp, 'board.py')
        with open(self.script, 'w') as f:
            f.write(BOARD)
        fd, self.flash = tempfile.mkstemp(dir=tmp, suffix='.bin')
        os.close(fd)
        os.unlink(self.flash)
        fd, self.log = tempfile.mkstemp(dir=tmp, suffix='.log')
        os.close(fd)
        self.proc = subprocess.Popen([runner, '--run', self.script, '--flash', self.flash, '--log', self.log],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.proc.stdin.write(header.encode())
        self.proc.stdin.flush()
        self.results = []
        self.output = []
        self.closes = []   # how many '=' lines the board had printed at each close of the relay

    def answer(self, text):
        self.proc.stdin.write(text.encode() + b'\n')
        self.proc.stdin.flush()

    def relay(self, connect=None, listener=None, deadline=120):
        """Carries the board's socket calls until it ends; returns its '=' lines."""
        conn = None
        end = time.time() + deadline
        # A board that stops talking is killed, which ends the loop below.
        watchdog = threading.Timer(deadline, self.kill)
        watchdog.start()
        try:
            for raw in self.proc.stdout:
                if time.time() > end:
                    raise TimeoutError('board run took too long')
                text = raw.decode('utf-8', 'replace').rstrip('\n')
                if text.startswith('!S '):
                    try:
                        conn.sendall(bytes.fromhex(text[3:]))
                    except OSError:
                        pass   # the peer went away; the board sees it on its next receive
                elif text.startswith('?R '):
                    self.answer(self.receive(conn, int(text[3:]), self.recv_timeout))
                elif text == '!C':
                    try:
                        conn = connect()
                        self.answer('ok')
                    except OSError:
                        self.answer('fail')
                elif text == '!A':
                    listener.settimeout(30)
                    conn, addr = listener.accept()
                    self.answer('%s %d' % addr)
                elif text == '!X':
                    self.closes.append(len(self.results))
                    if conn is not None:
                        conn.close()
                        conn = None
                elif text.startswith('= '):
                    self.results.append(text[2:])
                else:
                    self.output.append(text)
        finally:
            watchdog.cancel()
            if conn is not None:
                conn.close()
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr = self.proc.stderr.read().decode('utf-8', 'replace')
        with open(self.log, errors='replace') as f:
            self.kernel_log = f.read()
        return self.results

    @staticmethod
    def receive(conn, n, timeout):
        if conn is None:
            return 'E'
        conn.settimeout(timeout)
        try:
            data = conn.recv(min(n, 2048))
        except socket.timeout:
            return 'T'
        except OSError:
            return 'E'
        return 'D ' + data.hex() if data else 'E'

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Peer:
    """A peer process (openssl or curl) started for one case and always stopped."""

    def __init__(self, cmd, stdin=None, wait_for=None):
        self.proc = subprocess.Popen(cmd, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if wait_for:
            end = time.time() + 20
            seen = b''
            while wait_for not in seen and time.time() < end:
                r, _, _ = select.select([self.proc.stdout], [], [], 0.5)
                if r:
                    chunk = os.read(self.proc.stdout.fileno(), 4096)
                    if not chunk:
                        break
                    seen += chunk

    def stop(self, wait=2):
        """Its standard output, once it has ended by itself within wait
        seconds or been killed."""
        try:
            out, _ = self.proc.communicate(timeout=wait)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate(timeout=30)
        return out


def connect_to(port):
    """Connects to a peer that may still be starting (for up to 20 s)."""
    def connect():
        end = time.time() + 20
        while True:
            try:
                return socket.create_connection(('127.0.0.1', port), timeout=10)
            except ConnectionRefusedError:
                if time.time() > end:
                    raise
                time.sleep(0.05)
    return connect


FAILURES = []


def check(name, got, want):
    if got != want:
        FAILURES.append('%s: got %r, want %r' % (name, got, want))
    else:
        print('ok  ', name)


def client_case(runner, tmp, p, name, cert, ca, host, action, want, extra='', recv_timeout=30):
    port = free_port()
    server = Peer(['openssl', 's_server', '-accept', '127.0.0.1:%d' % port, '-cert', p(cert), '-key', p('srv.key'),
                   '-rev', '-naccept', '1'], wait_for=b'ACCEPT')
    ca_text = 'bundle' if ca == 'bundle' else open(p(ca)).read()
    board = Board(runner, tmp, 'client\n' + text_frame(ca_text) + host + '\n' + action + '\n' + extra, recv_timeout)
    try:
        results = board.relay(connect=connect_to(port))
    finally:
        board.kill()
        server.stop()
    check(name, results, want)
    return board


def main():
    runner = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        p = make_pki(tmp)
        verify_failed = 'client OSError %d' % -0x2700   # MBEDTLS_ERR_X509_CERT_VERIFY_FAILED
        lines = 1 << 14   # 16384 lines of 65 bytes: a little over 1 MB each way
        client_case(runner, tmp, p, 'client: verified, 1 MB both ways through s_server -rev', 'srv.pem', 'ca.pem',
                    'localhost', 'rev', ['sent and received %d' % (lines * 65), 'client ok'], '%d\n' % lines)
        client_case(runner, tmp, p, 'client: server certificate from another CA', 'srv.pem', 'wrongca.pem',
                    'localhost', 'none', [verify_failed])
        client_case(runner, tmp, p, 'client: expired server certificate', 'expired.pem', 'ca.pem', 'localhost',
                    'none', [verify_failed])
        client_case(runner, tmp, p, 'client: certificate for another host name', 'other.pem', 'ca.pem',
                    'localhost', 'none', [verify_failed])
        client_case(runner, tmp, p, 'client: the name the certificate has', 'other.pem', 'ca.pem', 'other.example',
                    'none', ['client ok'])
        client_case(runner, tmp, p, 'client: check_hostname off, no host name, chain still verified', 'other.pem',
                    'ca.pem', '-', 'none', ['client ok'])
        client_case(runner, tmp, p, 'client: check_hostname off, no host name, another CA still fails', 'srv.pem',
                    'wrongca.pem', '-', 'none', [verify_failed])
        board = client_case(runner, tmp, p, 'client: the built-in bundle does not know the test CA', 'srv.pem',
                            'bundle', 'localhost', 'none', ['client OSError %d' % -0x3000])
        check('client: the bundle says why', 'x509-crt-bundle:Failed to verify certificate' in board.output, True)
        board = client_case(runner, tmp, p, 'client: a socket left open', 'srv.pem', 'ca.pem', 'localhost', 'leave',
                            ['client ok'])
        # Its finaliser frees the TLS state during the end-of-run sweep and
        # leaves the wrapped object (perhaps already swept) alone.
        check('client: the end of the run finalised the socket left open',
              (board.closes, board.proc.returncode, 'Sanitizer' in board.stderr), ([], 0, False))
        client_case(runner, tmp, p, 'client: a receive timeout of the wrapped socket is OSError 116', 'srv.pem',
                    'ca.pem', 'localhost', 'wait', ['client OSError 116'], recv_timeout=2)

        # A server that reads the ClientHello and closes.
        with socket.socket() as listener:
            listener.bind(('127.0.0.1', 0))
            listener.listen(1)
            port = listener.getsockname()[1]

            def connect_and_drop():
                c = socket.create_connection(('127.0.0.1', port), timeout=10)
                s, _ = listener.accept()
                s.settimeout(10)

                class Dropper:
                    def sendall(self, data):
                        c.sendall(data)
                        s.recv(65536)
                        s.close()

                    def recv(self, n):
                        return c.recv(n)

                    def settimeout(self, t):
                        c.settimeout(t)

                    def close(self):
                        c.close()
                return Dropper()
            board = Board(runner, tmp, 'client\n' + text_frame(open(p('ca.pem')).read()) + 'localhost\nnone\n')
            try:
                results = board.relay(connect=connect_and_drop)
            finally:
                board.kill()
        check('client: server closes mid-handshake', results, ['client OSError %d' % -0x7280])  # CONN_EOF

        # The board as a server.
        cert = open(p('srv.pem')).read()
        key = open(p('srv.key')).read()
        size = 1 << 20
        data = random.Random(7).randbytes(size)
        with socket.socket() as listener:
            listener.bind(('127.0.0.1', 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            board = Board(runner, tmp, 'server\n' + text_frame('bundle') + text_frame(cert) + text_frame(key) +
                          'echo\n%d\n' % size)
            data_file = os.path.join(tmp, 'data.bin')
            with open(data_file, 'wb') as f:
                f.write(data)
            with open(data_file, 'rb') as stdin:
                client = Peer(['openssl', 's_client', '-connect', '127.0.0.1:%d' % port, '-servername',
                               'localhost', '-verify_hostname', 'localhost', '-CAfile', p('ca.pem'), '-verify_return_error', '-quiet'], stdin=stdin)
                try:
                    results = board.relay(listener=listener)
                finally:
                    board.kill()
                    out = client.stop(wait=30)
        check('server: s_client verified and got 1 MB back', (results, hashlib.sha256(out).hexdigest()),
              (['peer 127.0.0.1', 'echoed %d' % size, 'server ok'], hashlib.sha256(data).hexdigest()))

        with socket.socket() as listener:
            listener.bind(('127.0.0.1', 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            board = Board(runner, tmp, 'server\n' + text_frame('bundle') + text_frame(cert) + text_frame(key) +
                          'http\n')
            curl = Peer(['curl', '--silent', '--show-error', '--max-time', '60', '--cacert', p('ca.pem'),
                         'https://localhost:%d/hello' % port])
            try:
                results = board.relay(listener=listener)
            finally:
                board.kill()
                out = curl.stop(wait=30)
        check('server: curl --cacert', (results, out),
              (['peer 127.0.0.1', 'request GET /hello HTTP/1.1', 'server ok'], b'hello over TLS from the board\n'))

        # A key that does not parse: refused without its text in any message.
        marker = 'SECRET%08x' % random.Random(9).getrandbits(32)
        bad_key = '-----BEGIN PRIVATE KEY-----\n%s%s\n-----END PRIVATE KEY-----\n' % (marker, key.split('\n')[1])
        with socket.socket() as listener:
            listener.bind(('127.0.0.1', 0))
            listener.listen(1)
            board = Board(runner, tmp, 'server\n' + text_frame('bundle') + text_frame(cert) + text_frame(bad_key) +
                          'http\n')
            try:
                results = board.relay(listener=listener)
            finally:
                board.kill()
        leaked = [where for where, text in (('output', '\n'.join(board.output + results)),
                                            ('stderr', board.stderr), ('kernel log', board.kernel_log))
                  if marker in text or key.split('\n')[1] in text]
        check('server: a bad key is ValueError and its text is nowhere',
              (results, leaked), (['server ValueError invalid private key'], []))
        good_key_line = key.split('\n')[2]
        everything = ' '.join([board.stderr, board.kernel_log])
        check('server: key text not in the kernel log', good_key_line in everything, False)

    if FAILURES:
        print('\n'.join(FAILURES))
        return 1
    print('all TLS peer cases passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
