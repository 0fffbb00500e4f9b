#!/usr/bin/python3
"""An FTP server on 127.0.0.1 for the loader tests, on Debian's pyftpdlib (python3-pyftpdlib).

usage: /usr/bin/python3 face_ftp_server.py FOLDER

Anonymous and read-only: FOLDER is the root, so ftp://127.0.0.1:PORT/NAME is FOLDER/NAME.
Binds a free port (the passive data ports are free ports too), prints it as one line on
stdout, and serves until stdin reaches its end (the test process closed it, or died), then
exits. Once a download has ended, whole or cut short by the client, it prints
"sent PATH BYTES" on stdout: BYTES is what went to the data socket.
"""

import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class Handler(FTPHandler):
    # Plain send() in 64 KiB pieces, so that the count reported is what left in the pieces
    # the client took, not one sendfile() of the whole file.
    use_sendfile = False

    def log_transfer(self, cmd, filename, receive, completed, elapsed, bytes):
        if not receive:
            try:
                print("sent %s %d" % (self.fs.fs2ftp(filename), bytes), flush=True)
            except OSError:  # the test process stopped listening
                pass


def main():
    # Warnings and errors only, on stderr: no line for every command.
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(os.path.realpath(sys.argv[1]), perm="elr")
    Handler.authorizer = authorizer
    Handler.banner = "face test server"
    server = FTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, kwargs={"handle_exit": False},
                     daemon=True).start()
    print(server.address[1], flush=True)
    # The test process holds our stdin; its end, however it comes, ends the server.
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
