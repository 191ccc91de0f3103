#!/usr/bin/env python3
"""A scripted FTP server for replies no real server sends.

Usage: fake_ftp.py LOG_FILE [LIFETIME_SECONDS] [endless]
With "endless" the greeting's continuation lines never end (until the
client leaves).
Prints "PORT <n>". One session at a time: a multi-line greeting whose middle
line carries no code, 331/230 for any user (530 for the password "wrong"),
a PASV reply naming 127.0.0.2 while the data port listens on 127.0.0.1
only, "150 ... (N bytes)" before the data of RETR, 550 for STOR to a path
beginning with /forbidden. The commands and an uploaded file's bytes go to
LOG_FILE.
"""
import socket
import sys
import threading

LOG = sys.argv[1]
LIFETIME = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
ENDLESS = len(sys.argv) > 3 and sys.argv[3] == 'endless'
CONTENT = b'hello world\r\nsecond line\r\n'


def log(text):
    with open(LOG, 'ab') as f:
        f.write(text if isinstance(text, bytes) else text.encode('latin-1'))


def session(c):
    f = c.makefile('rb')
    if ENDLESS:
        try:
            c.sendall(b'220-first line\r\n')
            for _ in range(1 << 20):
                c.sendall(b'220-more\r\n' * 64)
        except OSError:
            pass
        return
    c.sendall(b'220-first line\r\n  a line without a code\r\n220 ready\r\n')
    data_listener = None
    while True:
        line = f.readline()
        if not line:
            return
        text = line.decode('latin-1').rstrip('\r\n')
        log(text + '\n')
        cmd, _, arg = text.partition(' ')
        cmd = cmd.lower()
        if cmd == 'user':
            c.sendall(b'331-password please\r\n331 go on\r\n')
        elif cmd == 'pass':
            c.sendall(b'530 no\r\n' if arg == 'wrong' else b'230 in\r\n')
        elif cmd == 'pasv':
            data_listener = socket.socket()
            data_listener.bind(('127.0.0.1', 0))
            data_listener.listen(1)
            p = data_listener.getsockname()[1]
            c.sendall(b'227 Entering Passive Mode (127,0,0,2,%d,%d)\r\n' % (p // 256, p % 256))
        elif cmd == 'type':
            c.sendall(b'200 type set\r\n')
        elif cmd == 'retr':
            c.sendall(b'150 Opening BINARY data connection (%d bytes)\r\n' % len(CONTENT))
            d, _ = data_listener.accept()
            d.sendall(CONTENT)
            d.close()
            c.sendall(b'226 done\r\n')
        elif cmd == 'stor':
            if arg.startswith('/forbidden'):
                c.sendall(b'550 not here\r\n')
                continue
            c.sendall(b'150 send it\r\n')
            d, _ = data_listener.accept()
            got = b''
            while True:
                chunk = d.recv(65536)
                if not chunk:
                    break
                got += chunk
            d.close()
            log(b'DATA ' + got + b'\n')
            c.sendall(b'226 stored\r\n')
        elif cmd == 'quit':
            c.sendall(b'221 bye\r\n')
            return
        else:
            c.sendall(b'502 what\r\n')


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', 0))
listener.listen(4)
print('PORT %d' % listener.getsockname()[1], flush=True)
threading.Timer(LIFETIME, lambda: listener.close()).start()
while True:
    try:
        conn, _ = listener.accept()
    except OSError:
        break
    try:
        session(conn)
    except OSError:
        pass
    conn.close()
