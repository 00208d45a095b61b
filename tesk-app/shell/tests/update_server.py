#!/usr/bin/python3
"""A loopback HTTP(S) server for the update-notice tests.

update_server.py PORT_FILE LOG_FILE STATUS BODY_FILE [CERT KEY]
Listens on 127.0.0.1 on a free port (written to PORT_FILE), answers every POST with STATUS and
the bytes of BODY_FILE, and appends each request as one JSON line to LOG_FILE: method, path,
headers, body. With CERT and KEY it speaks TLS.
"""
import http.server
import json
import ssl
import sys

port_file, log_file, status, body_file = sys.argv[1:5]
tls = sys.argv[5:7]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        with open(log_file, "a") as f:
            f.write(json.dumps({"method": "POST", "path": self.path,
                                "headers": {k.lower(): v for k, v in self.headers.items()},
                                "body": body}) + "\n")
        data = open(body_file, "rb").read()
        self.send_response(int(status))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
if tls:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(tls[0], tls[1])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
