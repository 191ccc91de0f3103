#!/usr/bin/env python3
"""pyftpdlib on 127.0.0.1 for the network tests.

Usage: ftp_server.py HOME [LIFETIME_SECONDS]
One user "tester" with password "pa55" (full rights on HOME) and an
anonymous user with write rights on HOME. A three-line banner. Prints
"PORT <n>" once it listens; the commands it received go to
HOME/../ftp-commands.log.
"""
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

HOME = sys.argv[1]
LIFETIME = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0
LOG = os.path.join(os.path.dirname(os.path.abspath(HOME)), 'ftp-commands.log')

authorizer = DummyAuthorizer()
authorizer.add_user('tester', 'pa55', HOME, perm='elradfmwMT')
authorizer.add_anonymous(HOME, perm='elradfmwMT')


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        with open(LOG, 'a') as f:
            f.write(line + '\n')
        return super().pre_process_command(line, cmd, arg)


Handler.authorizer = authorizer
# Longer than 75 characters: sent as "220-<banner>" and a closing "220 ",
# so the second line goes out without a code.
Handler.banner = ('welcome to the loopback server of the network tests, a long first line\r\n'
                  'second line without a code')
Handler.passive_ports = None
logging.basicConfig(level=logging.CRITICAL)
server = FTPServer(('127.0.0.1', 0), Handler)
print('PORT %d' % server.address[1], flush=True)
threading.Timer(LIFETIME, server.close_all).start()
server.serve_forever(timeout=0.5)
