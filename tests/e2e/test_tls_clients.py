#!/usr/bin/env python3
"""End-to-end tests of the clients that speak TLS: hubcmd, the SOAP client of CT_Redirect and the
mail client each verify their peer against the system store plus KSH_TLS_CA_FILE, with a CA and
certificates made by the test. The TLS peers are loopback servers of the test (tests/support).
Usage: test_tls_clients.py SERVER CASE (hubcmd is taken from SERVER's folder)."""
import email, os, re, shutil, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)  # hubtest.py stands beside this file
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import ENVELOPE, PASSWORD, DemoHub, expect, fault
from test_ca import TestCA
from tls_peers import SmtpSink, TlsFront

SERVER = sys.argv[1]
HUBCMD = os.path.join(os.path.dirname(SERVER), "hubcmd")
CREDENTIALS = "<userid>sysadmin</userid><password>%s</password>" % PASSWORD
INNER = ('<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
         '<SOAP-ENV:Body><CT_Get>%s<object>Demo_CPU</object></CT_Get></SOAP-ENV:Body>'
         '</SOAP-ENV:Envelope>' % CREDENTIALS)
UNVERIFIED = "the certificate of 127.0.0.1:%d cannot be verified: "


class Hub(DemoHub):
    """A demo hub whose error trace goes to a file the test reads."""

    def __init__(self, env=None):
        self.trace_file = tempfile.mktemp(prefix="tls-e2e-trace-")
        super().__init__(SERVER, "tls-e2e-", dict(env or {}, KSH_TRACE_FILE=self.trace_file))

    def post(self, method, inner):
        body = ENVELOPE % ("<%s>%s%s</%s>" % (method, CREDENTIALS, inner, method))
        return self.post_soap(body, timeout=60)[1]

    def trace(self):
        return open(self.trace_file).read() if os.path.exists(self.trace_file) else ""


def success(text):
    match = re.search(r"<SOAP-CHK:Success[^>]*>(.*)</SOAP-CHK:Success>", text, re.S)
    expect(match and fault(text) is None, "not a success: %s" % text[:1500])
    return match.group(1)


class Hubcmd:
    def __init__(self, scratch):
        self.home = os.path.join(scratch, "home")
        self.env = dict(os.environ, HUBCMD_HOME=self.home)
        for name in ("KSH_TLS_CA_FILE", "HUBCMD_KEY_FILE", "HUBCMD_SECURED_PATHS"):
            self.env.pop(name, None)

    def run(self, *args, ca=None):
        env = dict(self.env, **({"KSH_TLS_CA_FILE": ca} if ca else {}))
        done = subprocess.run([HUBCMD] + list(args), input="", capture_output=True, text=True,
                              env=env, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def login(self, url, ca=None):
        return self.run("login", "--server", url, "--user", "sysadmin", "--password", PASSWORD,
                        ca=ca)

    def stored(self):
        path = os.path.join(self.home, "credentials")
        return open(path).read() if os.path.exists(path) else ""


def case_hubcmd_verifies_the_server(hub, scratch):
    ca = TestCA(os.path.join(scratch, "ca"))
    other = TestCA(os.path.join(scratch, "other"), "Another CA")
    front = TlsFront(hub.port, *ca.issue("server"))
    stranger = TlsFront(hub.port, *other.issue("stranger"))
    misnamed = TlsFront(hub.port, *ca.issue("misnamed", ("hub.example.org",)))
    hubcmd = Hubcmd(scratch)
    url = "https://127.0.0.1:%d/soap/" % front.port
    try:
        # (URL, CA file, words the refusal must hold)
        refusals = [
            (url, None, [UNVERIFIED % front.port, "unable to get local issuer certificate",
                         "KSH_TLS_CA_FILE"]),
            ("https://127.0.0.1:%d/soap/" % stranger.port, ca.cert,
             [UNVERIFIED % stranger.port, "unable to get local issuer certificate"]),
            ("https://127.0.0.1:%d/soap/" % misnamed.port, ca.cert,
             [UNVERIFIED % misnamed.port, "127.0.0.1"]),
            (url, os.path.join(scratch, "missing.pem"),
             ["the CA bundle trusted for 127.0.0.1:%d cannot be read" % front.port]),
            # The stored scheme is kept: a plain port never gets the log-on in clear.
            ("https://127.0.0.1:%d/soap/" % hub.port, ca.cert,
             ["the TLS handshake with 127.0.0.1:%d failed" % hub.port]),
            ("127.0.0.1:%d/soap/" % hub.port, None, ["needs its scheme"]),
        ]
        for target, trusted, words in refusals:
            rc, _, err = hubcmd.login(target, trusted)
            expect(rc != 0, "%s (CA %s): log-on accepted: %s" % (target, trusted, err))
            for word in words:
                expect(word in err, "%s (CA %s): %r missing from %r" % (target, trusted, word, err))
            expect(hubcmd.stored() == "", "%s: a refused log-on was stored" % target)

        rc, out, err = hubcmd.login(url, ca.cert)
        expect(rc == 0 and url in out, "log-on over TLS: %d %s %s" % (rc, out, err))
        expect("server=%s\n" % url in hubcmd.stored(), "stored URL: %r" % hubcmd.stored())
        folder = os.path.join(scratch, "export")
        os.makedirs(folder)
        rc, out, err = hubcmd.run("bulkexportpcy", "-p", folder, "-n", "UX_Disk_Cleanup", ca=ca.cert)
        expect(rc == 0 and out.strip().splitlines()[-1].startswith("015I"),
               "export over TLS: %d %s %s" % (rc, out, err))
        expect(os.path.exists(os.path.join(folder, "UX", "UX_Disk_Cleanup.xml")), "no export file")
        rc, out, err = hubcmd.run("bulkexportpcy", "-p", folder, "-n", "UX_Disk_Cleanup", "-f")
        expect(rc != 0 and UNVERIFIED % front.port in err,
               "export without the CA: %d %s %s" % (rc, out, err))

        # A URL stored without its scheme (an older log-on) is not guessed at.
        credentials = os.path.join(hubcmd.home, "credentials")
        with open(credentials, "w") as f:
            f.write("server=127.0.0.1:%d/soap/\nuser=sysadmin\npassword=%s\n" % (hub.port, PASSWORD))
        rc, out, err = hubcmd.run("bulkexportpcy", "-p", folder, "-f")
        expect(rc != 0 and "without http:// or https://" in err, "schemeless: %d %s" % (rc, err))
    finally:
        for peer in (front, stranger, misnamed):
            peer.close()


def case_redirect_to_tls_peer(hub, scratch):
    ca = TestCA(os.path.join(scratch, "ca"))
    front = TlsFront(hub.port, *ca.issue("server"))
    endpoint = "https://127.0.0.1:%d/soap/" % front.port
    request = '<request endpoint="%s">%s</request>' % (endpoint, INNER)
    trusting = Hub({"KSH_REDIRECT_ALLOW": endpoint, "KSH_TLS_CA_FILE": ca.cert})
    doubting = Hub({"KSH_REDIRECT_ALLOW": endpoint})
    try:
        out = success(trusting.post("CT_Redirect", request))
        expect('<TABLE name="KDM.DEMOCPU">' in out and "SOAP-ENV:Body" not in out, out[:300])
        text = doubting.post("CT_Redirect", request)
        expect(fault(text) == "Unable to redirect SOAP request." and endpoint in text, text)
        trace = doubting.trace()
        expect(UNVERIFIED % front.port in trace and "unable to get local issuer certificate" in trace,
               "the refusal names the peer and the reason: %s" % trace[-600:])
    finally:
        trusting.stop()
        doubting.stop()
        front.close()


def mail(hub, server):
    inner = ("<server>%s</server><sender>ksh@example.com</sender><receiver>ops@example.com</receiver>"
             "<subject>CPU report</subject><request><CT_Get><object>Demo_CPU</object></CT_Get>"
             "</request>" % server)
    return hub.post("CT_Email", inner)


def case_mail_over_tls(hub, scratch):
    ca = TestCA(os.path.join(scratch, "ca"))
    other = TestCA(os.path.join(scratch, "other"), "Another CA")
    sinks = {"starttls": SmtpSink("starttls", *ca.issue("mail")),
             "implicit": SmtpSink("implicit", *ca.issue("smtps")),
             "plain": SmtpSink("plain"),
             "stranger": SmtpSink("starttls", *other.issue("stranger"))}
    address = {name: "127.0.0.1:%d" % sink.port for name, sink in sinks.items()}
    address["implicit"] = "smtps://" + address["implicit"]
    allowed = ",".join(address.values())
    # (KSH_MAIL_TLS, sink, delivered, over TLS, words of the error trace)
    cases = [(None, "starttls", True, True, None),
             (None, "implicit", True, True, None),
             (None, "plain", True, False, None),
             (None, "stranger", False, None, [UNVERIFIED % sinks["stranger"].port,
                                                "unable to get local issuer certificate"]),
             ("required", "starttls", True, True, None),
             ("required", "plain", False, None, ["does not offer TLS, which is required"]),
             ("requierd", "plain", False, None, ["is neither offered nor required"])]
    hubs = {}
    try:
        for policy, name, delivered, over_tls, words in cases:
            if policy not in hubs:
                env = {"KSH_MAIL_SERVERS": allowed, "KSH_TLS_CA_FILE": ca.cert}
                if policy:
                    env["KSH_MAIL_TLS"] = policy
                hubs[policy] = Hub(env)
            sink, before = sinks[name], len(sinks[name].messages)
            text = mail(hubs[policy], address[name])
            what = "%s through %s" % (policy, name)
            if delivered:
                success(text)
                expect(len(sink.messages) == before + 1, "%s: not delivered" % what)
                message = sink.messages[-1]
                expect(message["tls"] == over_tls, "%s: over TLS %s" % (what, message["tls"]))
                parsed = email.message_from_bytes(message["data"])
                expect(parsed["Subject"] == "CPU report", "%s: %s" % (what, parsed["Subject"]))
            else:
                expect(fault(text) == "Unable to email data.", "%s: %s" % (what, text))
                expect(len(sink.messages) == before, "%s: delivered anyway" % what)
                trace = hubs[policy].trace()
                for word in words:
                    expect(word in trace, "%s: %r missing from the trace %s" % (what, word, trace[-600:]))
    finally:
        for h in hubs.values():
            h.stop()
        for sink in sinks.values():
            sink.close()


def main():
    case = sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="tls-clients-")
    hub = Hub()
    try:
        globals()["case_" + case](hub, scratch)
    finally:
        hub.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
