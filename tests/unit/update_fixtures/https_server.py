"""Loopback HTTPS server for the update tests.

Usage: https_server.py ROOT CERT KEY. Serves ROOT's files over TLS on 127.0.0.1, on a free port
that it prints as the first line of its output. A file "NAME.status" beside a path answers that
path with the status it holds and an empty body; a file "NAME.stall" makes the server send the
headers and half the body, then stall until the client goes away; a file "NAME.endless" makes it
answer with a body that never ends (no length, zeros until the client goes away). Every request
is appended to ROOT/requests.log as "PATH ACCEPT". The server exits when its standard input
closes, so it never outlives the test process.
"""
import http.server
import os
import ssl
import sys
import threading

root, cert, key = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        relative = os.path.normpath(self.path.split("?", 1)[0]).lstrip("/")
        with open(os.path.join(root, "requests.log"), "a", encoding="utf-8") as log:
            log.write(f"{self.path} {self.headers.get('Accept', '')}\n")
        target = os.path.join(root, relative)
        body = b""
        if os.path.isfile(target + ".status"):
            with open(target + ".status", encoding="utf-8") as f:
                status = int(f.read().strip())
        elif os.path.isfile(target):
            status = 200
            with open(target, "rb") as f:
                body = f.read()
        else:
            status = 404
        if status == 200 and os.path.isfile(target + ".endless"):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            block = bytes(1 << 16)
            try:
                while True:
                    self.wfile.write(block)
            except OSError:
                return
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status == 200 and os.path.isfile(target + ".stall"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            # Until the client hangs up; a read returns then.
            self.rfile.read(1)
            return
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def exit_with_parent():
    sys.stdin.read()
    os._exit(0)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=exit_with_parent, daemon=True).start()
print(server.server_address[1], flush=True)
server.serve_forever()
