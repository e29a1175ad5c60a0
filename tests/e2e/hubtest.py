"""Shared pieces of the end-to-end tests: hub-server --demo started in a fresh work folder on
127.0.0.1 port 0, its announcement read, HTTP exchanges with it, its stop by SIGTERM, and small
checks of the replies. The test scripts import it from their own folder."""
import http.client, os, re, secrets, signal, socket, subprocess, sys, tempfile, threading, time
import xml.dom.minidom

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pg_cluster  # noqa: E402  (tests/support, beside this folder)

# The password of the demo users (sysadmin, viewer) on every hub a test run starts.
PASSWORD = "e2e-" + secrets.token_hex(4)
ENVELOPE = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV='
            '"http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>%s</SOAP-ENV:Body>'
            '</SOAP-ENV:Envelope>')
ANNOUNCEMENT = re.compile(r"http://127\.0\.0\.1:(\d+)/soap/")
# When set (the folder of a test cluster, see tests/support/pg_cluster.py), every demo hub keeps
# its store in a database of its own on that cluster instead of a SQLite file.
PG_CLUSTER = os.environ.get("KSH_TEST_PG_CLUSTER", "")


def new_hub_database():
    """A fresh database on the test cluster; its URI, or None when the tests run on SQLite."""
    if not PG_CLUSTER:
        return None
    return pg_cluster.Cluster.from_folder(PG_CLUSTER).create_database(
        "hub_" + secrets.token_hex(6))


def start_demo(server, workdir, env=None, stderr=subprocess.DEVNULL, args=()):
    """Starts `server --demo` in workdir on 127.0.0.1 port 0 (more options in args), its
    announcement on a text pipe. A caller that reads stderr gets the trace there too, unless env
    names another trace file."""
    if stderr is not subprocess.DEVNULL:
        env = dict(os.environ if env is None else env)
        env.setdefault("KSH_TRACE_FILE", "-")
    return subprocess.Popen([server, "--demo", "--workdir", workdir, "--listen", "127.0.0.1:0"] +
                            list(args), stdout=subprocess.PIPE, stderr=stderr, env=env, text=True)


def stop_process(proc, timeout):
    """SIGTERM, then the exit status; "killed" when it had not ended within timeout seconds."""
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        return "killed"


def read_lines(stream, count, timeout):
    """Up to count lines of stream, without their line ends; fewer when timeout seconds pass."""
    lines = []
    reader = threading.Thread(target=lambda: [lines.append(stream.readline().rstrip("\n"))
                                              for _ in range(count)], daemon=True)
    reader.start()
    reader.join(timeout)
    return lines


class DemoHub:
    """A demo hub server of its own: work folder, port, and the URL of its SOAP service."""

    def __init__(self, server, prefix, env=None, announcement_lines=1, env_file=None):
        """env_file: settings written to a file in the work folder and given with --env-file."""
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.html = os.path.join(self.work, "HTML")
        environment = dict(os.environ, KSH_DEMO_PASSWORD=PASSWORD)
        database = new_hub_database()
        if database:
            environment["KSH_HUB_DATABASE"] = database
        environment.update(env or {})
        args = []
        if env_file:
            path = os.path.join(self.work, "settings.env")
            with open(path, "w") as f:
                f.write("".join("%s=%s\n" % item for item in env_file.items()))
            args = ["--env-file", path]
        self.proc = start_demo(server, self.work, environment, args=args)
        self.lines = read_lines(self.proc.stdout, announcement_lines, 30)
        match = ANNOUNCEMENT.search(self.lines[0] if self.lines else "")
        assert match, "no announcement: %r" % self.lines
        self.port = int(match.group(1))
        self.base = "http://127.0.0.1:%d" % self.port
        self.url = self.base + "/soap/"

    def connection(self, timeout=30):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def exchange(self, method, path, body=None, headers=None, conn=None, timeout=30):
        """One request on conn, or on a connection of its own; returns (status, body bytes)."""
        own = conn is None
        conn = conn or self.connection(timeout)
        conn.request(method, path, body, headers or {})
        response = conn.getresponse()
        data = response.read()
        if own:
            conn.close()
        return response.status, data

    def post_soap(self, document, conn=None, timeout=30):
        """POSTs a SOAP document to /soap/; returns (status, reply text)."""
        status, data = self.exchange("POST", "/soap/", document.encode(),
                                     {"Content-Type": "text/xml"}, conn, timeout)
        return status, data.decode("utf-8")

    def break_data_server(self, timeout=30):
        """SIGUSR1: the demo hub's data server fails its next calls; returns once the server says
        the failure holds (a line on its stdout)."""
        self.proc.send_signal(signal.SIGUSR1)
        seen = []
        while not seen or "data-server calls of hub" not in seen[-1]:
            line = read_lines(self.proc.stdout, 1, timeout)  # announcement lines not read yet come first
            expect(line and len(seen) < 8, "SIGUSR1 not taken: %r" % (seen + line))
            seen += line

    def stop(self, timeout=30):
        return stop_process(self.proc, timeout)


def read_to_close(sock):
    """Everything the peer sends on sock until it closes the connection."""
    reply = b""
    while True:
        piece = sock.recv(65536)
        if not piece:
            return reply
        reply += piece


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def wait_until(condition, seconds, what):
    """Polls condition until it holds; fails after seconds, naming what it waited for (a text, or
    a function that gives one, read when the wait runs out)."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() >= deadline:
            expect(False, "not within %d s: %s" % (seconds, what() if callable(what) else what))
        time.sleep(0.05)


def fault(text):
    """The faultstring of a SOAP reply, or None."""
    match = re.search(r"<faultstring>(.*?)</faultstring>", text, re.S)
    return match.group(1) if match else None


def well_formed(text, what):
    try:
        xml.dom.minidom.parseString(text.encode("utf-8"))
    except Exception as e:  # the parser's own error names the place
        raise AssertionError("%s: not well-formed (%s): %s" % (what, e, text[:400]))


class SmtpSink:
    """A mail server on 127.0.0.1 that takes every message; what arrived is in messages."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.messages = []
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            client.settimeout(20)
            f = client.makefile("rb")
            client.sendall(b"220 sink\r\n")
            envelope = {"to": []}
            for line in f:
                verb = line[:4].upper()
                if verb == b"DATA":
                    client.sendall(b"354 go\r\n")
                    data = b""
                    for body in f:
                        if body == b".\r\n":
                            break
                        data += body
                    envelope["data"] = data
                    self.messages.append(envelope)
                    client.sendall(b"250 ok\r\n")
                elif verb == b"RCPT":
                    envelope["to"].append(line.decode().strip())
                    client.sendall(b"250 ok\r\n")
                elif verb == b"QUIT":
                    client.sendall(b"221 bye\r\n")
                    break
                else:
                    client.sendall(b"250 ok\r\n")
            client.close()
