#!/usr/bin/python3
"""A scripted web site on 127.0.0.1 for the tests.

Usage: local_site.py ROUTES_FILE PORT_FILE LOG_FILE [CERT_FILE KEY_FILE]

ROUTES_FILE is read anew for every request: a JSON object from a request path
(without its query) to a reply {"status": 200, "body": "...", "mode": "full",
"delay": 0}. Modes: "full" sends the whole reply after "delay" seconds;
"short" announces more bytes than it sends and closes the connection; "stall"
sends the head and half the body, then waits "delay" seconds (30 unless given)
before the rest; "drip" sends the body 100 bytes at a time, "delay" seconds
apart; "nolength" sends the body without a Content-Length and
closes the connection. A route may serve the bytes of a file ("file") in
place of "body", and add headers ("headers", an object). A path without a
route gets 404. Every request is appended to
LOG_FILE as one JSON line with its path and headers. The chosen port is
written to PORT_FILE once the server listens. Given a certificate and its key,
a second server answers the same routes over HTTPS, and PORT_FILE holds both
ports, HTTP first.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROUTES_FILE, PORT_FILE, LOG_FILE = sys.argv[1:4]
TLS_FILES = sys.argv[4:6]


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(LOG_FILE, "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": dict(self.headers.items())}) + "\n")
        try:
            with open(ROUTES_FILE, encoding="utf-8") as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path.split("?", 1)[0],
                           {"status": 404, "body": "not found"})
        if "file" in route:
            with open(route["file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode("utf-8")
        mode = route.get("mode", "full")
        delay = float(route.get("delay", 30 if mode == "stall" else 0))
        if mode == "full" and delay > 0:
            time.sleep(delay)
        self.send_response(int(route.get("status", 200)))
        self.send_header("Content-Type", "application/json; charset=UTF-8")
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if mode != "nolength":
            length = len(body) + (100 if mode == "short" else 0)
            self.send_header("Content-Length", str(length))
        self.end_headers()
        if mode == "stall":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(delay)
            self.wfile.write(body[len(body) // 2:])
        elif mode == "drip":
            for start in range(0, len(body), 100):
                self.wfile.write(body[start:start + 100])
                self.wfile.flush()
                time.sleep(delay)
        else:
            self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    do_POST = do_GET


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ports = [server.server_address[1]]
    if len(TLS_FILES) == 2:
        secure = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        secure.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*TLS_FILES)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        ports.append(secure.server_address[1])
        threading.Thread(target=secure.serve_forever, daemon=True).start()
    tmp = PORT_FILE + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(" ".join(str(p) for p in ports))
    os.replace(tmp, PORT_FILE)
    server.serve_forever()


if __name__ == "__main__":
    main()
