#!/usr/bin/env python3
"""Local stand-in for the update server, for tests: serves a folder over HTTP,
or HTTPS with --cert/--key, on the loopback interface only.

  update_server.py --root DIR --port-file FILE [--port N [--bind-wait S]] [--cert PEM --key PEM] [--proxy]

With --proxy it is a web proxy that answers for every host from the same
folder: requests by absolute URL over plain HTTP, and CONNECT tunnels that it
ends itself with TLS under --cert (so a program built for the real server's
address reaches this one when the proxy is configured).

The port (N, or one the system chooses) is written to FILE once the server
accepts connections. A port N that another program holds is tried again for
up to S seconds (another test run on the machine may be using it).
"""
import argparse
import errno
import os
import functools
import http.server
import ssl
import time
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    tunnel_context = None  # set for --proxy

    def parse_request(self):
        if not super().parse_request():
            return False
        if self.tunnel_context and self.path.startswith("http://"):
            self.path = urllib.parse.urlsplit(self.path)._replace(scheme="", netloc="").geturl() or "/"
        return True

    def do_CONNECT(self):
        if not self.tunnel_context:
            self.send_error(405)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        tunnel = self.tunnel_context.wrap_socket(self.connection, server_side=True)
        # The tunnelled requests are served like direct ones, on the TLS socket.
        Handler(tunnel, self.client_address, self.server, directory=self.directory)
        self.close_connection = True


def bind(handler, port, deadline):
    while True:
        try:
            return http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        except OSError as error:
            if error.errno != errno.EADDRINUSE or time.monotonic() >= deadline:
                raise
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind-wait", type=float, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--proxy", action="store_true")
    args = parser.parse_args()

    handler = functools.partial(Handler, directory=args.root)
    server = bind(handler, args.port, time.monotonic() + args.bind_wait)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.proxy:
            Handler.tunnel_context = context
        else:
            server.socket = context.wrap_socket(server.socket, server_side=True)
    elif args.proxy:
        parser.error("--proxy needs --cert and --key for its tunnels")
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    # Renamed into place so that a reader never sees a half-written port.
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
