#!/usr/bin/env python3
"""End-to-end tests of HTTPS on the front: hub-server serving TLS only with a certificate chain of
a CA made by the test (tests/support/test_ca.py), talked to with curl, Python's ssl, hubcmd and a
second hub-server; the demo's own certificate (--demo --tls).
Usage: test_tls_front.py SERVER CASE (hubcmd is taken from SERVER's folder)."""
import hashlib, http.client, os, re, shutil, signal, socket, ssl, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)  # hubtest.py stands beside this file
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import ENVELOPE, PASSWORD, expect, fault, read_lines, stop_process
from test_ca import TestCA

SERVER = sys.argv[1]
HUBCMD = os.path.join(os.path.dirname(SERVER), "hubcmd")
CREDENTIALS = "<userid>sysadmin</userid><password>%s</password>" % PASSWORD
GET_CPU = "<CT_Get>%s<object>Demo_CPU</object></CT_Get>" % CREDENTIALS
HTTPS = re.compile(r"hub-server: serving https://127\.0\.0\.1:(\d+)/soap/")


def start(work, env=None, args=()):
    environment = dict(os.environ, KSH_DEMO_PASSWORD=PASSWORD)
    for name in ("KSH_TLS_CERT", "KSH_TLS_KEY", "KSH_TLS_CA_FILE"):
        environment.pop(name, None)
    environment.update(env or {})
    return subprocess.Popen([SERVER, "--demo", "--workdir", work, "--listen", "127.0.0.1:0"] +
                            list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment,
                            text=True)


class TlsHub:
    """hub-server --demo serving TLS with chain and key (or --demo --tls when both are None)."""

    def __init__(self, scratch, chain=None, key=None, env=None, work=None, lines=3):
        self.work = work or tempfile.mkdtemp(prefix="tls-front-", dir=scratch)
        tls = {"KSH_TLS_CERT": chain, "KSH_TLS_KEY": key} if chain else {}
        self.proc = start(self.work, dict(env or {}, **tls), () if chain else ("--tls",))
        self.lines = read_lines(self.proc.stdout, lines, 30)
        match = HTTPS.fullmatch(self.lines[0] if self.lines else "")
        expect(match, "no https announcement: %r" % self.lines)
        self.port = int(match.group(1))
        self.url = "https://127.0.0.1:%d/soap/" % self.port

    def context(self, ca):
        return ssl.create_default_context(cafile=ca)

    def connection(self, ca, timeout=30):
        return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout,
                                           context=self.context(ca))

    def post(self, ca, inner, conn=None):
        own = conn is None
        conn = conn or self.connection(ca)
        conn.request("POST", "/soap/", (ENVELOPE % inner).encode(), {"Content-Type": "text/xml"})
        reply = conn.getresponse()
        text = reply.read().decode()
        if own:
            conn.close()
        return reply.status, text

    def stop(self):
        return stop_process(self.proc, 30)


def curl(*args):
    done = subprocess.run(["curl", "-sS", "--max-time", "20"] + list(args), capture_output=True)
    return done.returncode, done.stdout, done.stderr.decode()


def rows(text):
    return len(re.findall(r"<ROW>", text))


def fingerprint(port, ca):
    """SHA-256 of the certificate a new connection to port is served."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with ssl.create_default_context(cafile=ca).wrap_socket(raw, server_hostname="127.0.0.1") as s:
            return hashlib.sha256(s.getpeercert(binary_form=True)).hexdigest()


def case_https_pages_and_requests(scratch):
    ca = TestCA(os.path.join(scratch, "ca"))
    hub = TlsHub(scratch, *ca.issue("server"))
    try:
        # The certificate comes from an intermediate the client does not know: the chain is whole.
        base = "https://127.0.0.1:%d" % hub.port
        rc, body, err = curl("--cacert", ca.cert, base + "/soap/kshhsoap.htm")
        expect(rc == 0 and b"SOAP console" in body, "console page: %d %s %r" % (rc, err, body[:200]))
        # Replies beyond one TLS record (16 KiB) arrive whole as well.
        rc, body, err = curl("--cacert", ca.cert, base + "/soap/?wsdl")
        expect(rc == 0 and len(body) > 40000 and body.rstrip().endswith(b"</wsdl:definitions>"),
               "description: %d %s %d bytes" % (rc, err, len(body)))
        # Its endpoint is the address the client used, scheme included.
        address = re.search(rb'<soap:address location="([^"]*)"', body)
        expect(address and address.group(1) == hub.url.encode(),
               "description endpoint %r over TLS" % (address and address.group(1)))
        rc, body, err = curl("--cacert", ca.cert, "-H", "Content-Type: text/xml",
                             "--data-binary", ENVELOPE % GET_CPU, base + "/soap/")
        expect(rc == 0 and rows(body.decode()) > 0 and fault(body.decode()) is None,
               "CT_Get: %d %s %r" % (rc, err, body[:300]))
        rc, body, err = curl(base + "/soap/kshhsoap.htm")
        expect(rc == 60 and not body, "without the CA: %d %s" % (rc, err))
        rc, body, err = curl("--cacert", ca.cert, "--resolve", "hub.example.org:%d:127.0.0.1" % hub.port,
                             "https://hub.example.org:%d/soap/" % hub.port)
        expect(rc == 60 and not body, "another host name: %d %s" % (rc, err))
        # (curl's version options, whether the handshake succeeds)
        versions = [(["--tlsv1.2", "--tls-max", "1.2"], True), (["--tlsv1.3"], True),
                    (["--tlsv1.0", "--tls-max", "1.1"], False)]
        for options, accepted in versions:
            rc, body, err = curl("--cacert", ca.cert, *options, base + "/soap/ksh.css")
            expect((rc == 0) == accepted, "%s: %d %s" % (options, rc, err))
        # Plain HTTP to the TLS port: nothing comes back in clear.
        for request in [b"GET /soap/kshhsoap.htm HTTP/1.1\r\nHost: x\r\n\r\n",
                        b"POST /soap/ HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello"]:
            with socket.create_connection(("127.0.0.1", hub.port), timeout=10) as s:
                s.sendall(request)
                answer = b""
                try:
                    while len(answer) < 65536:
                        data = s.recv(65536)
                        if not data:
                            break
                        answer += data
                except (ConnectionResetError, socket.timeout):
                    pass
            expect(b"HTTP/" not in answer and b"<" not in answer, "answered in clear: %r" % answer[:200])
        # Kept alive: several requests on one TLS connection.
        conn = hub.connection(ca.cert)
        for _ in range(3):
            status, text = hub.post(ca.cert, GET_CPU, conn)
            expect(status == 200 and rows(text) > 0, "kept-alive CT_Get: %d %s" % (status, text[:300]))
        conn.close()
    finally:
        hub.stop()


def case_refuses_what_it_cannot_serve(scratch):
    ca = TestCA(os.path.join(scratch, "ca"))
    chain, key = ca.issue("server")
    other_chain, other_key = ca.issue("other")
    exposed = os.path.join(scratch, "exposed.key")
    shutil.copy(key, exposed)
    os.chmod(exposed, 0o644)
    # (settings, words of the message on stderr)
    cases = [({"KSH_TLS_CERT": chain, "KSH_TLS_KEY": exposed},
              "the key file %s can be read by other users (mode 0644); restrict it with: chmod 600" % exposed),
             ({"KSH_TLS_CERT": chain, "KSH_TLS_KEY": other_key}, "does not belong to the certificate"),
             ({"KSH_TLS_CERT": chain}, "KSH_TLS_KEY is not set"),
             ({"KSH_TLS_CERT": key, "KSH_TLS_KEY": key}, "cannot use the certificate file")]
    for env, words in cases:
        proc = start(tempfile.mkdtemp(prefix="tls-refused-", dir=scratch), env)
        try:
            out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise AssertionError("%s: the server started" % env)
        expect(proc.returncode == 1 and words in err and "serving" not in out,
               "%s: %d %r %r" % (env, proc.returncode, out, err))


def case_hubcmd_over_https(scratch):
    ca = TestCA(os.path.join(scratch, "ca"))
    hub = TlsHub(scratch, *ca.issue("server"))
    env = dict(os.environ, HUBCMD_HOME=os.path.join(scratch, "home"))
    env.pop("KSH_TLS_CA_FILE", None)
    trusting = dict(env, KSH_TLS_CA_FILE=ca.cert)
    run = lambda e, *args: subprocess.run([HUBCMD] + list(args), input="", capture_output=True,
                                          text=True, env=e, timeout=120)
    try:
        login = ["login", "--server", hub.url, "--user", "sysadmin", "--password", PASSWORD]
        done = run(env, *login)
        expect(done.returncode == 1 and
               "the certificate of 127.0.0.1:%d cannot be verified" % hub.port in done.stderr,
               "log-on without the CA: %d %s" % (done.returncode, done.stderr))
        done = run(trusting, *login)
        expect(done.returncode == 0, "log-on with the CA: %s" % done.stderr)
        folder = os.path.join(scratch, "export")
        os.makedirs(folder)
        done = run(trusting, "bulkexportpcy", "-p", folder, "-t", "UX")
        expect(done.returncode == 0 and done.stdout.strip().splitlines()[-1].startswith("015I"),
               "export: %d %s %s" % (done.returncode, done.stdout, done.stderr))
        expect(sorted(os.listdir(os.path.join(folder, "UX"))) ==
               ["UX_Disk_Cleanup.xml", "UX_Restart_O'Brien.xml"], os.listdir(folder))
        done = run(env, "bulkexportpcy", "-p", folder, "-t", "UX", "-f")
        expect(done.returncode != 0 and "cannot be verified" in done.stderr,
               "export without the CA: %d %s" % (done.returncode, done.stderr))
    finally:
        hub.stop()


def case_redirect_between_tls_servers(scratch):
    ca = TestCA(os.path.join(scratch, "ca"))
    # Without KSH_REDIRECT_ALLOW a server may forward to its own address, with the scheme it serves.
    target = TlsHub(scratch, *ca.issue("target"), {"KSH_TLS_CA_FILE": ca.cert})
    inner = ('<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
             '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>' % GET_CPU)
    redirect = lambda url: ('<CT_Redirect>%s<request endpoint="%s">%s</request></CT_Redirect>'
                            % (CREDENTIALS, url, inner))
    chain, key = ca.issue("front")
    trusting = TlsHub(scratch, chain, key, {"KSH_REDIRECT_ALLOW": target.url, "KSH_TLS_CA_FILE": ca.cert})
    doubting = TlsHub(scratch, chain, key, {"KSH_REDIRECT_ALLOW": target.url})
    try:
        # (server, endpoint, fault or None for the target's rows)
        cases = [(trusting, target.url, None),
                 (target, target.url, None),
                 (doubting, target.url, "Unable to redirect SOAP request."),
                 (target, target.url.replace("https:", "http:"), "Redirect endpoint not allowed.")]
        for hub, endpoint, expected in cases:
            status, text = hub.post(ca.cert, redirect(endpoint))
            what = "from %d to %s" % (hub.port, endpoint)
            if expected is None:
                expect(status == 200 and '<TABLE name="KDM.DEMOCPU">' in text and rows(text) > 0,
                       "%s: %s" % (what, text[:400]))
            else:
                expect(fault(text) == expected and endpoint in text, "%s: %s" % (what, text[:400]))
    finally:
        for hub in (target, trusting, doubting):
            hub.stop()


def case_sighup_reloads_certificate(scratch):
    ca = TestCA(os.path.join(scratch, "ca"))
    chain, key = ca.issue("first")
    served_chain = os.path.join(scratch, "served.pem")
    served_key = os.path.join(scratch, "served.key")
    shutil.copy(chain, served_chain)
    shutil.copy(key, served_key)
    os.chmod(served_key, 0o600)
    hub = TlsHub(scratch, served_chain, served_key)
    try:
        before = fingerprint(hub.port, ca.cert)
        open_conn = hub.connection(ca.cert)
        status, text = hub.post(ca.cert, GET_CPU, open_conn)
        expect(status == 200 and rows(text) > 0, "first request: %s" % text[:200])
        # A broken pair is refused and the served certificate stays.
        next_chain, next_key = ca.issue("second")
        shutil.copy(next_chain, served_chain)
        hub.proc.send_signal(signal.SIGHUP)
        message = next((line for line in iter(hub.proc.stderr.readline, "")
                        if "certificate not reloaded" in line), "")
        expect("does not belong" in message, "broken pair: %r" % message)
        expect(fingerprint(hub.port, ca.cert) == before, "a refused reload changed the certificate")
        shutil.copy(next_key, served_key)
        os.chmod(served_key, 0o600)
        hub.proc.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + 20
        after = before
        while after == before and time.monotonic() < deadline:
            after = fingerprint(hub.port, ca.cert)  # each probe is a new connection
        expect(after != before, "the new certificate is not served")
        status, text = hub.post(ca.cert, GET_CPU, open_conn)
        expect(status == 200 and rows(text) > 0, "the open connection broke: %s" % text[:200])
        expect(hashlib.sha256(open_conn.sock.getpeercert(binary_form=True)).hexdigest() == before,
               "the open connection changed its certificate")
        open_conn.close()
        expect(hub.proc.poll() is None, "SIGHUP stopped the server")
    finally:
        hub.stop()


def case_demo_makes_and_keeps_its_certificate(scratch):
    work = os.path.join(scratch, "demo")
    hub = TlsHub(scratch, work=work, lines=4)
    cert = os.path.join(work, "tls", "cert.pem")
    key = os.path.join(work, "tls", "key.pem")
    try:
        expect(hub.lines[3] == "hub-server: certificate %s" % cert, hub.lines)
        expect(re.fullmatch(r"hub-server: hub alias \S+", hub.lines[1]) and
               re.fullmatch(r"hub-server: hub name \S+", hub.lines[2]), hub.lines)
        expect(os.stat(key).st_mode & 0o777 == 0o600, "key mode %o" % os.stat(key).st_mode)
        for host in ("127.0.0.1", "localhost"):
            rc, body, err = curl("--cacert", cert, "https://%s:%d/soap/kshhsoap.htm" % (host, hub.port))
            expect(rc == 0 and b"SOAP console" in body, "%s: %d %s" % (host, rc, err))
        first = fingerprint(hub.port, cert)
    finally:
        hub.stop()
    again = TlsHub(scratch, work=work, lines=4)
    try:
        expect(fingerprint(again.port, cert) == first, "the certificate was made again")
    finally:
        again.stop()


def main():
    case = sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="tls-front-")
    try:
        globals()["case_" + case](scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
