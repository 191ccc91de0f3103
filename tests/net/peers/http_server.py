#!/usr/bin/env python3
"""A scripted HTTP/1.1 server on 127.0.0.1 for the network tests.

Usage: http_server.py RECORD_DIR DOCROOT [LIFETIME_SECONDS]
Prints "PORT <n>" once it listens. Every raw request (head and body) is
written to RECORD_DIR/req-<n>.bin in arrival order. The path picks the
answer; see ROUTES below.
"""
import base64
import os
import socket
import socketserver
import sys
import threading
import time

RECORD, DOCROOT = sys.argv[1], sys.argv[2]
LIFETIME = float(sys.argv[3]) if len(sys.argv) > 3 else 120.0
counter = [0]
lock = threading.Lock()


def record(raw):
    with lock:
        n = counter[0]
        counter[0] += 1
    with open(os.path.join(RECORD, 'req-%d.bin' % n), 'wb') as f:
        f.write(raw)


def answer(status, body=b'', headers=()):
    head = 'HTTP/1.1 %s\r\n' % status
    for h in headers:
        head += h + '\r\n'
    if not any(h.lower().startswith(('content-length', 'transfer-encoding')) for h in headers):
        head += 'Content-Length: %d\r\n' % len(body)
    return head.encode() + b'Connection: close\r\n\r\n' + body


class Handler(socketserver.BaseRequestHandler):
    def read_request(self):
        s = self.request
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = s.recv(65536)
            if not chunk:
                return None, None, data
            data += chunk
        head, rest = data.split(b'\r\n\r\n', 1)
        lines = head.decode('latin-1').split('\r\n')
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(':')
            headers[k.strip().lower()] = v.strip()
        length = int(headers.get('content-length', '0'))
        s.settimeout(2.0)
        try:
            while len(rest) < length:
                chunk = s.recv(65536)
                if not chunk:
                    break
                rest += chunk
        except socket.timeout:
            pass
        # Bytes after the body are recorded too: the tests check there are none.
        try:
            s.settimeout(0.2)
            more = s.recv(65536)
            rest += more
        except (socket.timeout, OSError):
            pass
        s.settimeout(None)
        return lines[0], headers, head + b'\r\n\r\n' + rest

    def handle(self):
        line, headers, raw = self.read_request()
        if line is None:
            return
        record(raw)
        method, target, _ = (line.split(' ') + ['', '', ''])[:3]
        path = target
        if path.startswith('http://'):
            path = '/' + path[7:].partition('/')[2]
        out = self.route(method, path, headers, raw)
        if out is not None:
            try:
                self.request.sendall(out)
            except OSError:
                pass

    def route(self, method, path, headers, raw):
        s = self.request
        if path == '/chunked':
            return answer('200 OK', b'5\r\nhello\r\n0\r\n\r\n', ['Transfer-Encoding: chunked'])
        if path == '/chunked-big':
            body = b''
            for i in range(40):
                piece = bytes([65 + i % 26]) * (1000 + i)
                body += b'%x; ext=1\r\n' % len(piece) + piece + b'\r\n'
            return answer('200 OK', body + b'0\r\n\r\n', ['Transfer-Encoding: chunked'])
        if path == '/close':
            s.sendall(b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close')
            return None
        if path == '/continue':
            return b'HTTP/1.1 100 Continue\r\n\r\n' + answer('200 OK', b'after continue')
        if path == '/hugelength':
            # 2^64 + 1: must not wrap to a one-byte body.
            return b'HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551617\r\n\r\nx'
        if path == '/continues':
            return b'HTTP/1.1 100 Continue\r\n\r\n' * 1000 + answer('200 OK', b'late')
        if path == '/manyheaders':
            return b'HTTP/1.1 200 OK\r\n' + b'X-Many: 1\r\n' * 5000 + b'Content-Length: 2\r\n\r\nok'
        if path == '/endless-chunks':
            try:
                s.sendall(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n')
                piece = b'10000\r\n' + b'c' * 65536 + b'\r\n'
                for _ in range(1000):
                    s.sendall(piece)
            except OSError:
                pass
            return None
        if path == '/trickle':
            try:
                s.sendall(b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n')
                end = time.time() + 20
                while time.time() < end:
                    s.sendall(b't')
                    time.sleep(0.02)
            except OSError:
                pass
            return None
        if path == '/trickle-headers':
            try:
                s.sendall(b'HTTP/1.1 200 OK\r\n')
                end = time.time() + 20
                while time.time() < end:
                    s.sendall(b'X: 1\r\n')
                    time.sleep(0.02)
            except OSError:
                pass
            return None
        if path == '/204':
            return b'HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n'
        if path == '/304':
            return b'HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n'
        if path.startswith('/loop/'):
            k = int(path[6:])
            return answer('302 Found', b'loop %d' % k, ['Location: /loop/%d' % (k + 1)])
        if path.startswith('/hop/'):
            k = int(path[5:])
            if k > 0:
                return answer('301 Moved', b'', ['Location: /hop/%d' % (k - 1)])
            return answer('200 OK', b'landed')
        if path == '/rel/a/start':
            return answer('302 Found', b'', ['Location: ../b/next'])
        if path == '/rel/b/next':
            return answer('200 OK', b'relative ok')
        if path == '/other-host':
            return answer('302 Found', b'', ['Location: http://localhost:%d/landing' % PORT])
        if path == '/landing':
            return answer('200 OK', b'landing')
        if path == '/auth':
            want = 'Basic ' + base64.b64encode(b'user:s3cret').decode()
            if headers.get('authorization') == want:
                return answer('200 OK', b'welcome')
            return answer('401 Unauthorized', b'who are you', ['WWW-Authenticate: Basic realm="t"'])
        if path == '/missing':
            return answer('404 Not Found', b'nope')
        if path == '/error500':
            return answer('500 Internal Server Error', b'broken')
        if path == '/stall':
            s.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc')
            time.sleep(30)
            return None
        if path == '/stall-close':
            s.sendall(b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc')
            time.sleep(30)
            return None
        if path == '/bad1':
            return b'FOO/1.1 200 OK\r\n\r\n'
        if path == '/bad2':
            return b'HTTP/ 200 OK\r\n\r\n'
        if path == '/bad3':
            return b'HTTP/1.1-200 OK\r\n\r\n'
        if path == '/te':
            return answer('200 OK', b'xx', ['Transfer-Encoding: gzip'])
        if path == '/longheader':
            return b'HTTP/1.1 200 OK\r\nX-Long: ' + b'a' * 40000 + b'\r\n\r\nok'
        if path.startswith('/file/'):
            name = os.path.basename(path[6:])
            with open(os.path.join(DOCROOT, name), 'rb') as f:
                body = f.read()
            return answer('200 OK', body)
        if method == 'POST':
            body = raw.split(b'\r\n\r\n', 1)[1]
            return answer('200 OK', b'got %d' % len(body))
        return answer('200 OK', b'ok')


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(('127.0.0.1', 0), Handler)
PORT = server.server_address[1]
print('PORT %d' % PORT, flush=True)
threading.Timer(LIFETIME, server.shutdown).start()
server.serve_forever()
