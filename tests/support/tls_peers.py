"""Loopback peers that speak TLS with certificates of the test's CA (test_ca.py): an SMTP sink that
offers STARTTLS (or speaks TLS from the first byte, or offers nothing), and a TLS front that relays
each connection to a plain TCP port. Each listens on 127.0.0.1 port 0, serves from daemon threads,
and stops with close()."""
import select, socket, ssl, threading


def server_context(chain, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(chain, key)
    return context


class _Listener:
    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve_safely, args=(client,), daemon=True).start()

    def _serve_safely(self, client):
        try:
            self.serve(client)
        except (OSError, ssl.SSLError):
            pass  # the client gave up, or refused our certificate: that is what some tests expect
        finally:
            client.close()

    def close(self):
        self.server.close()


class SmtpSink(_Listener):
    """Keeps each message as a dict: from, to (list), data (bytes), tls (whether it came over TLS).
    mode: "starttls" offers STARTTLS, "implicit" speaks TLS from the start, "plain" offers none."""

    def __init__(self, mode, chain=None, key=None):
        self.mode = mode
        self.context = server_context(chain, key) if chain else None
        self.messages = []
        self.handshake_failures = 0
        super().__init__()

    def serve(self, client):
        client.settimeout(20)
        tls = False
        if self.mode == "implicit":
            client = self._wrap(client)
            tls = True
        client.sendall(b"220 sink ESMTP\r\n")
        reader = client.makefile("rb")
        envelope = {"to": []}
        while True:
            line = reader.readline()
            if not line:
                return
            verb = line[:4].upper()
            if verb in (b"EHLO", b"HELO"):
                offers = [b"250-sink", b"250-8BITMIME"]
                if self.mode == "starttls" and not tls:
                    offers.append(b"250-STARTTLS")
                client.sendall(b"\r\n".join(offers) + b"\r\n250 SIZE 10000000\r\n")
            elif line[:8].upper() == b"STARTTLS" and self.mode == "starttls" and not tls:
                client.sendall(b"220 go ahead\r\n")
                client = self._wrap(client)
                reader = client.makefile("rb")
                tls = True
            elif verb == b"MAIL":
                envelope["from"] = line.decode().strip()
                client.sendall(b"250 ok\r\n")
            elif verb == b"RCPT":
                envelope["to"].append(line.decode().strip())
                client.sendall(b"250 ok\r\n")
            elif verb == b"DATA":
                client.sendall(b"354 go\r\n")
                data = b""
                for body in reader:
                    if body == b".\r\n":
                        break
                    data += body
                envelope.update(data=data, tls=tls)
                self.messages.append(envelope)
                envelope = {"to": []}
                client.sendall(b"250 ok\r\n")
            elif verb == b"QUIT":
                client.sendall(b"221 bye\r\n")
                return
            else:
                client.sendall(b"250 ok\r\n")

    def _wrap(self, client):
        try:
            return self.context.wrap_socket(client, server_side=True)
        except (OSError, ssl.SSLError):
            self.handshake_failures += 1
            raise


class TlsFront(_Listener):
    """Ends TLS with chain and key and relays the clear bytes to 127.0.0.1:backend_port."""

    def __init__(self, backend_port, chain, key):
        self.backend_port = backend_port
        self.context = server_context(chain, key)
        super().__init__()

    def serve(self, client):
        client = self.context.wrap_socket(client, server_side=True)
        backend = socket.create_connection(("127.0.0.1", self.backend_port), timeout=30)
        try:
            peers = {client: backend, backend: client}
            while True:
                # TLS may hold decrypted bytes that select cannot see.
                ready = [client] if client.pending() else select.select(list(peers), [], [], 60)[0]
                if not ready:
                    return
                for source in ready:
                    data = source.recv(65536)
                    if not data:
                        return
                    peers[source].sendall(data)
        finally:
            backend.close()
