#!/usr/bin/python3
"""A gopher server on 127.0.0.1 for the loader tests (standard library only).

usage: face_gopher_server.py FOLDER

Binds a free port, prints it as one line on stdout, and serves until stdin reaches its end
(the test process closed it, or died), then exits. A client sends one selector line and
reads until the server closes. Selectors:

  /files/NAME   the file FOLDER/NAME
  /huge/NAME    FOLDER/NAME followed by zero bytes up to 50 MB, in 64 KiB writes; once the
                transfer has ended, "sent /huge/NAME BYTES" on stdout
  anything else an error menu, as gopher servers answer a missing item
"""

import os
import socketserver
import sys
import threading

HUGE_BYTES = 50 * 1024 * 1024
CHUNK = 64 * 1024

folder = sys.argv[1]


def read_named(name):
    with open(os.path.join(folder, os.path.basename(name)), "rb") as f:
        return f.read()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        selector = self.rfile.readline(1024).rstrip(b"\r\n").decode("latin-1")
        try:
            if selector.startswith("/files/"):
                self.wfile.write(read_named(selector[len("/files/"):]))
            elif selector.startswith("/huge/"):
                self.send_huge(selector, read_named(selector[len("/huge/"):]))
            else:
                raise FileNotFoundError(selector)
        except FileNotFoundError:
            self.wfile.write(b"3'%s' does not exist\t\terror.host\t1\r\n.\r\n"
                             % selector.encode("latin-1"))
        except OSError:  # the client went away
            pass

    def send_huge(self, selector, head):
        sent = 0
        body = memoryview(head + bytes(HUGE_BYTES - len(head)))
        try:
            while sent < HUGE_BYTES:
                self.wfile.write(body[sent:sent + CHUNK])
                sent += min(CHUNK, HUGE_BYTES - sent)
        finally:
            try:
                print("sent %s %d" % (selector, sent), flush=True)
            except OSError:
                pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = False


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    # The test process holds our stdin; its end, however it comes, ends the server.
    while sys.stdin.buffer.read(4096):
        pass
    server.shutdown()
    server.server_close()
    os._exit(0)


if __name__ == "__main__":
    main()
