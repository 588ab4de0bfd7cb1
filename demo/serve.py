#!/usr/bin/env python3
"""The demo's update server: serves a release folder on 127.0.0.1 over plain HTTP.

usage: serve.py <release-folder> <port-file> [slow-path ...]

Binds a port chosen by the system and writes it to <port-file> once it listens. Each slow path (as
requested, e.g. /manual/catalogue.txt) is answered after a pause of 3 seconds, so that the updater's
download page can be seen.
"""
import functools
import http.server
import os
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    slow = set()

    def do_GET(self):
        if self.path in self.slow:
            time.sleep(3)
        super().do_GET()

    def log_message(self, fmt, *args):
        sys.stderr.write("server: " + (fmt % args) + "\n")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    root, port_file = sys.argv[1], sys.argv[2]
    Handler.slow = set(sys.argv[3:])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
