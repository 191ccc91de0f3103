#!/usr/bin/env python3
"""lighttpd on 127.0.0.1 serving DOCROOT.

Usage: lighttpd_run.py DOCROOT
Picks a free port, writes the configuration beside DOCROOT, prints
"PORT <n>" and becomes lighttpd (same process id, so the test stops it).
"""
import os
import socket
import sys

root = os.path.abspath(sys.argv[1])
s = socket.socket()
s.bind(('127.0.0.1', 0))
port = s.getsockname()[1]
s.close()
conf = os.path.join(os.path.dirname(root), 'lighttpd.conf')
with open(conf, 'w') as f:
    f.write('server.document-root = "%s"\nserver.bind = "127.0.0.1"\nserver.port = %d\n'
            'server.errorlog = "%s"\n' % (root, port, os.path.join(os.path.dirname(root), 'lighttpd.log')))
print('PORT %d' % port, flush=True)
os.execv('/usr/sbin/lighttpd', ['lighttpd', '-D', '-f', conf])
