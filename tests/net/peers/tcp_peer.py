#!/usr/bin/env python3
"""TCP and UDP peers for the network tests, on 127.0.0.1.

Usage: tcp_peer.py MODE [ARGS...]
  echo                      echo server: every byte back until the client closes
  send HEX_BYTES [LINGER]   server: sends the bytes to the first client, waits LINGER s, closes
  count N                   server: sends the bytes i & 255 for i < N, then closes
  silent                    server: accepts and never sends
  flood N                   server: sends N bytes "x" to the first client, waits, closes
  trickle SECONDS           server: sends one byte every 20 ms for SECONDS, then closes
  udp-empty TARGET_PORT     UDP: sends an empty datagram, then "after" to TARGET_PORT
  client PORT SIZE SEED     client: connects to PORT, sends SIZE seeded bytes while reading
                            the echo; prints "SENT <md5>" and "GOT <md5> <count>"
Servers print "PORT <n>"; the client prints "PORT 0" first.
"""
import hashlib
import random
import select
import socket
import sys
import time

mode = sys.argv[1]


def server():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', 0))
    s.listen(4)
    print('PORT %d' % s.getsockname()[1], flush=True)
    return s


if mode == 'echo':
    s = server()
    c, _ = s.accept()
    while True:
        data = c.recv(1 << 16)
        if not data:
            break
        c.sendall(data)
    c.close()
elif mode == 'send':
    s = server()
    c, _ = s.accept()
    c.sendall(bytes.fromhex(sys.argv[2]))
    time.sleep(float(sys.argv[3]) if len(sys.argv) > 3 else 0)
    c.close()
    time.sleep(30)
elif mode == 'count':
    s = server()
    c, _ = s.accept()
    c.sendall(bytes(i & 255 for i in range(int(sys.argv[2]))))
    c.close()
    time.sleep(30)
elif mode == 'flood':
    s = server()
    c, _ = s.accept()
    try:
        c.sendall(b'x' * int(sys.argv[2]))
        time.sleep(30)
    except OSError:
        pass
    c.close()
elif mode == 'trickle':
    s = server()
    c, _ = s.accept()
    end = time.time() + float(sys.argv[2])
    try:
        while time.time() < end:
            c.sendall(b't')
            time.sleep(0.02)
    except OSError:
        pass
    c.close()
    time.sleep(30)
elif mode == 'silent':
    s = server()
    c, _ = s.accept()
    time.sleep(60)
elif mode == 'udp-empty':
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    print('PORT %d' % 1, flush=True)
    time.sleep(0.3)
    u.sendto(b'', ('127.0.0.1', int(sys.argv[2])))
    u.sendto(b'after', ('127.0.0.1', int(sys.argv[2])))
elif mode == 'client':
    print('PORT 0', flush=True)
    port, size, seed = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(seed)
    payload = rng.randbytes(size)
    c = None
    for _ in range(200):
        try:
            c = socket.create_connection(('127.0.0.1', port))
            break
        except OSError:
            time.sleep(0.05)
    c.setblocking(False)
    sent, got, h = 0, 0, hashlib.md5()
    deadline = time.time() + 120
    while got < size and time.time() < deadline:
        want_write = sent < size
        r, w, _ = select.select([c], [c] if want_write else [], [], 1.0)
        if w:
            try:
                sent += c.send(payload[sent:sent + (1 << 16)])
            except BlockingIOError:
                pass
        if r:
            data = c.recv(1 << 16)
            if not data:
                break
            h.update(data)
            got += len(data)
    print('SENT %s' % hashlib.md5(payload).hexdigest(), flush=True)
    print('GOT %s %d' % (h.hexdigest(), got), flush=True)
    c.close()
