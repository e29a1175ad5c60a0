#!/usr/bin/env python3
"""End-to-end tests of requests that once broke the server or leaked a secret: each case starts
`hub-server --demo` in a fresh work folder on 127.0.0.1 port 0 and talks HTTP to it.
Usage: test_network_faults.py SERVER CASE."""
import http.server, os, re, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import ENVELOPE, PASSWORD, DemoHub, expect, fault, well_formed

SERVER = sys.argv[1]
CREDENTIALS = "<userid>sysadmin</userid><password>%s</password>" % PASSWORD
GET_NODES = "<CT_Get>%s<object>Demo_CPU</object></CT_Get>" % CREDENTIALS


def still_serves(hub, what):
    """The hub still answers a logged-on request after what."""
    expect(hub.proc.poll() is None, "server ended after %s (status %s)" % (what, hub.proc.poll()))
    status, text = hub.post_soap(ENVELOPE % GET_NODES)
    expect(status == 200 and fault(text) is None and "<ROW>" in text,
           "no rows after %s: %s %s" % (what, status, text[:300]))


def case_oversized_names_keep_the_server_up(hub):
    name = "A" * 16300
    many = "".join(' a%d="v"' % i for i in range(3000))
    documents = [("a 16 KB name", "<%s x=\"y\"/>" % name),
                 ("a 16 KB name with 3000 attributes", "<%s%s/>" % (name, many)),
                 ("a 40 KB attribute value", "<a x=\"%s\"%s/>" % ("v" * 40000, many))]
    for what, document in documents:
        status, text = hub.post_soap(document)
        well_formed(text, what)
        expect(fault(text) is not None, "%s: no fault: %s" % (what, text[:300]))
        still_serves(hub, what)


def case_malformed_escapes_are_literal(hub):
    for query in ("action=x&a=%!!", "action=x&a=%zz", "action=x&a=%", "action=%!!&a=%4"):
        status, body = hub.exchange("GET", "/soap/?" + query)
        expect(status == 400 and b"Invalid or missing action" in body, "%s: %s %r" % (query, status, body[:200]))
        still_serves(hub, query)


def case_echoed_values_stay_xml(hub):
    login = "userid=sysadmin&password=%s" % PASSWORD
    queries = [("start", "action=start&table=KDM.DEMOCPU&targets=demo1:DM&note=a%01b%ED%A0%80c&" + login,
                "<note>a b\ufffd\ufffd\ufffdc</note>"),
               ("insert", "action=insert&table=O4SRV.TNODELST&filter=NODE;EQ;e2e%02:X%C3&"
                "filter=NODETYPE;EQ;M&filter=NODELIST;EQ;*E2E&" + login, "<NODE>e2e :X\ufffd</NODE>")]
    for what, query, echoed in queries:
        status, body = hub.exchange("GET", "/soap/?" + query)
        text = body.decode("utf-8")
        well_formed(text, what)
        expect(status == 200 and echoed in text, "%s: %d %s" % (what, status, text[:600]))


def case_passwords_never_traced(hub):
    wrong = "Wr0ng-" + "z" * 21  # another length than the real password's
    requests = [
        ("GET", "/soap/login.htm?action=login&userid=sysadmin&password=%s" % PASSWORD, None),
        ("GET", "/soap/?action=start&table=KDM.DEMOCPU&userid=sysadmin&password=%s" % PASSWORD, None),
        ("GET", "/soap/?action=start&table=KDM.DEMOCPU&USERID=sysadmin&Password=%s" % wrong, None),
        ("POST", "/soap/", (ENVELOPE % GET_NODES).encode()),
        ("POST", "/soap/", (ENVELOPE % GET_NODES.replace(PASSWORD, wrong)).encode()),
    ]
    for method, path, body in requests:
        status, _ = hub.exchange(method, path, body, {"Content-Type": "text/xml"} if body else None)
        expect(status in (200, 401), "%s %s: %d" % (method, path, status))
    expect(hub.stop() == 0, "stop")
    with open(os.path.join(hub.work, "logs", "hub-server.log"), encoding="utf-8", errors="replace") as f:
        trace = f.read()
    expect("Query String = " in trace or "Header is <" in trace, "no detail lines: %s" % trace[-400:])
    for secret in (PASSWORD, wrong, PASSWORD[4:], wrong[6:]):
        expect(secret not in trace, "%r traced: %s" % (secret, trace[trace.find(secret) - 200:][:400]))
    # Every mask has one length, whatever the length of what it hides.
    masks = set(re.findall(r"(?i)password=(x+)", trace)) | set(re.findall(r"Logon '[^']*' '(x+)'", trace))
    expect(masks == {"xxxxxxx"}, "masks: %r" % masks)


def case_env_file_reaches_the_data_server(hub):
    # One expiry unit is one second through the env file alone: the acknowledgement of two
    # units expires within the wait below, where the default unit (a minute) would not.
    expect("KSH_ACK_EXPIRY_UNIT" not in os.environ, "the test runs without KSH_ACK_EXPIRY_UNIT set")
    body = ENVELOPE % ("<CT_Acknowledge>%s<name>Demo_Disk_Low</name><source>demo2:DM</source>"
                       "<expire>2</expire></CT_Acknowledge>" % CREDENTIALS)
    _, text = hub.post_soap(body)
    expect(fault(text) is None, text[:400])
    expect(status_rows(hub, "Demo_Disk_Low", "demo2:DM") == ["A"], "acknowledged")
    deadline = time.monotonic() + 30
    while status_rows(hub, "Demo_Disk_Low", "demo2:DM") == ["A"] and time.monotonic() < deadline:
        time.sleep(0.5)
    expect(status_rows(hub, "Demo_Disk_Low", "demo2:DM") == ["Y"], "raised again after the expiry")


def status_rows(hub, situation, origin):
    """Status column of the current status rows of situation on origin."""
    _, text = hub.post_soap(ENVELOPE % ("<CT_Get>%s<table>O4SRV.ISITSTSH</table>"
                                        "<filter>SITNAME;EQ;%s</filter></CT_Get>" % (CREDENTIALS, situation)))
    rows = re.findall(r"<ROW>(.*?)</ROW>", text, re.S)
    return [re.search(r"<Status>(.*?)</Status>", r).group(1) for r in rows
            if "<Origin_Node>%s</Origin_Node>" % origin in r]


def case_persisted_status_methods_answer(hub):
    # Each method in its persisted form answers, changes the event, and leaves the slot free: the
    # server is limited to four connections, and more than four such requests are sent.
    steps = [("CT_Acknowledge", "A"), ("CT_Resurface", "Y"), ("CT_Reset", "N"),
             ("CT_Acknowledge", "N"), ("CT_Resurface", "N")]
    for method, status in steps:
        body = ENVELOPE % ('<%s persist="yes">%s<name>Demo_CPU_High</name><source>demo1:DM</source>'
                           '</%s>' % (method, CREDENTIALS, method))
        code, text = hub.post_soap(body, timeout=20)
        well_formed(text, method)
        expect(code == 200 and fault(text) is None and "<RC>0</RC>" in text, "%s: %s" % (method, text[:400]))
        expect(status_rows(hub, "Demo_CPU_High", "demo1:DM") == [status], "%s: status %r" % (method, status))
    # A persisted select still waits for its rows and answers them with its handle.
    _, text = hub.post_soap(ENVELOPE % GET_NODES.replace("<CT_Get>", '<CT_Get persist="yes">'))
    expect(re.search(r'<TABLE name="[^"]+" handle="\d+">', text) and "<ROW>" in text, text[:400])


class Peer:
    """A SOAP peer on 127.0.0.1 port 0 that answers every POST with the reply set last."""

    def __init__(self):
        peer = self
        self.reply = b""

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                self.send_response(200)
                self.send_header("Content-Type", "text/xml; charset=utf-8")
                self.send_header("Content-Length", str(len(peer.reply)))
                self.end_headers()
                self.wfile.write(peer.reply)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/soap/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


PEER = Peer()
DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'
SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"


def case_redirect_copies_peer_replies(hub):
    inner = ENVELOPE % "<CT_Get><object>Demo_CPU</object></CT_Get>"
    redirect = ENVELOPE % ('<CT_Redirect>%s<request endpoint="%s">%s</request></CT_Redirect>'
                           % (CREDENTIALS, PEER.url, inner.replace('<?xml version="1.0"?>', "")))
    answers = [
        (DECLARATION + '<SOAP-ENV:Envelope xmlns:SOAP-ENV="%s"><SOAP-ENV:Body><R>1</R>'
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>" % SOAP_NS, "<R>1</R>"),
        (DECLARATION + '\n<soap:Envelope xmlns:soap="%s"><soap:Body><R>2</R></soap:Body>'
         "</soap:Envelope>" % SOAP_NS, "<R>2</R>"),
        (DECLARATION + "<REPORT>3</REPORT>", "<REPORT>3</REPORT>"),
        # The peer's own fault is copied with its prefix still bound (the reply is read with
        # namespaces).
        (DECLARATION + '<soap:Envelope xmlns:soap="%s"><soap:Body><soap:Fault><faultcode>'
         "soap:Client</faultcode><faultstring>peer says no</faultstring></soap:Fault>"
         "</soap:Body></soap:Envelope>" % SOAP_NS, '<soap:Fault xmlns:soap="%s">' % SOAP_NS),
    ]
    for answer, copied in answers:
        PEER.reply = answer.encode()
        _, text = hub.post_soap(redirect)
        well_formed(text, answer)
        peer_fault = "<faultstring>" in answer
        expect((peer_fault or fault(text) is None) and copied in text and text.count("<?xml") == 1,
               "%s: %s" % (answer, text[:500]))
    PEER.reply = b"<R>not closed"
    _, text = hub.post_soap(redirect)
    well_formed(text, "broken reply")
    expect(fault(text) == "Unable to redirect SOAP request." and "not closed" not in text, text[:500])


ENV_FILES = {"env_file_reaches_the_data_server": {"KSH_ACK_EXPIRY_UNIT": "1"}}
ENVIRONMENTS = {"passwords_never_traced": {"KSH_TRACE": "all"},
                "redirect_copies_peer_replies": {"KSH_REDIRECT_ALLOW": PEER.url},
                "persisted_status_methods_answer": {"KSH_HTTP_MAX_CONNECTIONS": "4"}}


def main():
    case = sys.argv[2]
    hub = DemoHub(SERVER, "netfault-e2e-", ENVIRONMENTS.get(case), env_file=ENV_FILES.get(case))
    try:
        globals()["case_" + case](hub)
    finally:
        hub.stop()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
