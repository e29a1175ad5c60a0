#!/usr/bin/env python3
"""A SOAP peer that answers every POST after a delay: the far end of forwarded requests in the
front benchmark. Usage: slow_peer.py SECONDS; prints its port on the first line."""
import http.server, sys, time

DELAY = float(sys.argv[1])
REPLY = (b'<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV='
         b'"http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><SOAP-CHK:Success '
         b'xmlns:SOAP-CHK="urn:slow"><DATA>late</DATA></SOAP-CHK:Success></SOAP-ENV:Body>'
         b'</SOAP-ENV:Envelope>')


class Slow(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        time.sleep(DELAY)
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(REPLY)))
        self.end_headers()
        self.wfile.write(REPLY)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Slow)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
