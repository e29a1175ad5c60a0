#!/usr/bin/env python3
"""End-to-end tests of what the monitoring of the administrators reads: GET /metrics parsed with
prometheus_client's text-format parser while a table of requests moves its counters, GET /health
following the local hub's data server, and KSH_METRICS=off. Each case starts `hub-server --demo`
in a fresh work folder on 127.0.0.1 port 0. Usage: test_operations.py SERVER CASE."""
import json, os, re, secrets, signal, socket, sys, tempfile, threading, time, urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import PASSWORD, DemoHub, expect, fault, pg_cluster
from prometheus_client.parser import text_string_to_metric_families

SERVER = sys.argv[1]
ENVELOPE = ('<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
            '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>')
CT_METHODS = {"CT_Get", "CT_Alert", "CT_Acknowledge", "CT_Reset", "CT_Resurface", "CT_SQL", "CT_WTO",
              "CT_Activate", "CT_Deactivate", "CT_Thresholds", "CT_Login", "CT_Action", "CT_Email",
              "CT_Affinity", "CT_Export", "CT_Redirect", "CT_Execute"}


class Hub(DemoHub):
    def __init__(self, env=None, env_file=None):
        super().__init__(SERVER, "operations-e2e-", env, env_file=env_file)

    def soap(self, method, inner, user="sysadmin", password=PASSWORD):
        end = method.split()[0]
        body = ENVELOPE % ("<%s><userid>%s</userid><password>%s</password>%s</%s>"
                           % (method, user, password, inner, end))
        return self.post_soap(body)[1]

    def query(self, pairs):
        pairs = list(pairs) + [("userid", "sysadmin"), ("password", PASSWORD)]
        return self.exchange("GET", "/soap/?" + urllib.parse.urlencode(pairs))[0]

    def page(self):
        """The metrics page as sent: (status, Content-Type, text)."""
        conn = self.connection()
        conn.request("GET", "/metrics")
        response = conn.getresponse()
        text = response.read().decode("utf-8")
        conn.close()
        return response.status, response.getheader("Content-Type"), text

    def scrape(self):
        """The parsed families and their samples as {(name, labels): value}."""
        status, _, text = self.page()
        expect(status == 200, "GET /metrics: %d %s" % (status, text[:300]))
        families = list(text_string_to_metric_families(text))
        samples = {(s.name, frozenset(s.labels.items())): s.value for f in families for s in f.samples}
        return families, samples

    def health(self, method="GET"):
        status, data = self.exchange(method, "/health")
        return status, data


def total(samples, name, **labels):
    """The sum of the samples named name whose labels include labels."""
    wanted = set(labels.items())
    return sum(value for (n, have), value in samples.items() if n == name and wanted <= have)


def case_page_parses_in_the_standard_form(hub):
    hub.soap("CT_Get", "<object>Demo_CPU</object>")  # so that a method histogram has counts
    status, content_type, _ = hub.page()
    expect(status == 200 and content_type.startswith("text/plain; version=0.0.4"), content_type)
    families, samples = hub.scrape()
    for family in families:
        expect(family.type in ("counter", "gauge", "histogram"), "%s is %s" % (family.name, family.type))
        expect(family.name.startswith(("ksh_", "process_")), family.name)
        expect(family.documentation, "%s has no help" % family.name)
        for sample in family.samples:
            if family.type == "counter":
                expect(sample.name.endswith("_total"), sample.name)
            if "duration" in family.name or "time" in family.name:
                expect(re.search(r"_seconds(_bucket|_sum|_count)?$", sample.name), sample.name)
            if "bytes" in family.name:
                expect(sample.name.endswith("_bytes_total"), sample.name)
        if family.type == "histogram":
            series = {}
            for sample in family.samples:
                labels = frozenset((k, v) for k, v in sample.labels.items() if k != "le")
                series.setdefault(labels, []).append(sample)
            for labels, parts in series.items():
                buckets = [s.value for s in parts if s.name.endswith("_bucket")]
                count = [s.value for s in parts if s.name.endswith("_count")][0]
                expect(buckets == sorted(buckets) and buckets[-1] == count,
                       "%s %s: buckets %s, count %s" % (family.name, dict(labels), buckets, count))
    names = {family.name for family in families}
    for wanted in ("ksh_http_requests", "ksh_http_request_duration_seconds", "ksh_http_received_bytes",
                   "ksh_http_sent_bytes", "ksh_http_open_connections", "ksh_http_refused_connections",
                   "ksh_dataserver_statements", "ksh_dataserver_statement_duration_seconds",
                   "ksh_persisted_requests", "ksh_subrequests", "ksh_logon_failures",
                   "process_start_time_seconds", "ksh_build_info"):
        expect(wanted in names, "no family %s among %s" % (wanted, sorted(names)))
    build = [labels for (name, labels), value in samples.items() if name == "ksh_build_info" and value == 1]
    expect(len(build) == 1 and dict(build[0]).get("version"), "build info: %s" % build)
    started = total(samples, "process_start_time_seconds")
    expect(time.time() - 300 < started <= time.time(), "started at %s" % started)
    expect(hub.exchange("HEAD", "/metrics")[0] == 200, "HEAD /metrics")
    expect(hub.exchange("POST", "/metrics", b"x")[0] == 405, "POST /metrics")


def exactly(n):
    return lambda moved: moved == n


def at_least(n):
    return lambda moved: moved >= n


def requests_of(method, outcome, code, service="soap"):
    return ("ksh_http_requests_total", dict(service=service, method=method, outcome=outcome, code=code))


def case_counters_move_with_requests(hub):
    with open(os.path.join(hub.html, "read.xml"), "w") as f:
        f.write(ENVELOPE % ("<CT_Get><userid>viewer</userid><password>%s</password>"
                            "<table>O4SRV.TSITDESC</table></CT_Get>" % PASSWORD))
    kept = hub.connection()

    def kept_alive(h):
        kept.request("GET", "/soap/kshhsoap.htm")
        kept.getresponse().read()

    # (what is done, the request, [(sample name and labels, how far it must move)])
    actions = [
        ("CT_Get", lambda h: h.soap("CT_Get", "<object>Demo_CPU</object>"),
         [(requests_of("CT_Get", "success", "200"), exactly(1)),
          (("ksh_http_request_duration_seconds_count", dict(method="CT_Get")), exactly(1)),
          (("ksh_dataserver_statements_total", dict(kind="query", outcome="ok")), at_least(1)),
          (("ksh_dataserver_statement_duration_seconds_count", dict(kind="query")), at_least(1)),
          (("ksh_http_received_bytes_total", {}), at_least(300)),
          (("ksh_http_sent_bytes_total", {}), at_least(300)),
          (("ksh_logon_failures_total", {}), exactly(0))]),
        ("a wrong password", lambda h: h.soap("CT_Get", "<object>Demo_CPU</object>", password="wrong"),
         [(requests_of("CT_Get", "client_fault", "200"), exactly(1)),
          (("ksh_logon_failures_total", dict(reason="bad_password")), exactly(1))]),
        ("a missing page", lambda h: h.exchange("GET", "/soap/no-such-page.htm"),
         [(requests_of("none", "client_fault", "404"), exactly(1))]),
        ("a query-string request", lambda h: h.query([("action", "start"), ("table", "O4SRV.TNODELST")]),
         [(requests_of("query", "success", "200"), exactly(1))]),
        ("no CT method", lambda h: h.post_soap(ENVELOPE % "<CT_Nothing/>"),
         [(requests_of("unknown", "client_fault", "200"), exactly(1))]),
        ("a persisted CT_Get", lambda h: h.soap('CT_Get persist="yes"', "<object>Demo_CPU</object>"
                                                 "<target>demo1:DM</target>"),
         [(("ksh_persisted_requests", {}), exactly(1))]),
        ("CT_Execute of a file", lambda h: h.soap("CT_Execute", "<filename>read.xml</filename>"),
         [(("ksh_subrequests_total", {}), at_least(1)),
          (requests_of("CT_Execute", "success", "200"), exactly(1))]),
        ("CT_Alert", lambda h: h.soap("CT_Alert", "<name>Operations_Alert</name><source>demo1:DM</source>"),
         [(requests_of("CT_Alert", "success", "200"), exactly(1)),
          (("ksh_dataserver_statements_total", dict(kind="change", outcome="ok")), at_least(1))]),
        # Its own connection and the scrape's; how many are open is read once it is sure to be.
        ("a kept-alive connection", kept_alive, [(("ksh_http_connections_total", {}), at_least(2))]),
    ]
    _, before = hub.scrape()
    for what, run, moves in actions:
        run(hub)
        _, after = hub.scrape()
        for (name, labels), check in moves:
            moved = total(after, name, **labels) - total(before, name, **labels)
            expect(check(moved), "%s: %s %s moved by %s" % (what, name, labels, moved))
        before = after
    open_now = total(before, "ksh_http_open_connections")
    expect(open_now >= 2, "open connections with one kept alive and the scrape's own: %s" % open_now)
    kept.close()


def case_refused_connections_are_counted(hub):
    first = socket.create_connection(("127.0.0.1", hub.port))
    first.sendall(b"GET /soap/kshhsoap.htm HTTP/1.1\r\nHost: x\r\n\r\n")
    expect(first.recv(100).startswith(b"HTTP/1.1 200"), "the first connection is served")
    status = hub.exchange("GET", "/soap/kshhsoap.htm")[0]
    expect(status == 503, "past the limit of one connection: %d" % status)
    first.close()
    for _ in range(50):  # the server sees the close a moment later
        status, _, text = hub.page()
        if status == 200:
            break
        time.sleep(0.1)
    samples = {(s.name, frozenset(s.labels.items())): s.value
               for f in text_string_to_metric_families(text) for s in f.samples}
    expect(total(samples, "ksh_http_refused_connections_total") >= 1, text)
    name, labels = requests_of("none", "server_fault", "503", service="none")
    expect(total(samples, name, **labels) >= 1, text)


def case_label_values_stay_bounded(hub):
    token = "zz" + secrets.token_hex(4)
    for n in range(40):
        hub.post_soap(ENVELOPE % ("<CT_%s%d><userid>%s%d</userid></CT_%s%d>" % (token, n, token, n, token, n)))
        hub.exchange("GET", "/%s%d/page.htm" % (token, n))
        hub.exchange("GET", "/soap/%s%d.htm?x=%s" % (token, n, token))
    _, _, text = hub.page()
    expect(token not in text, "a client's text became a label value: %s" % text[:2000])
    families, samples = hub.scrape()
    series = [dict(labels) for (name, labels) in samples if name == "ksh_http_requests_total"]
    expect(len(series) <= 12, "%d request series: %s" % (len(series), series))
    for labels in series:
        expect(labels["method"] in CT_METHODS | {"query", "none", "unknown", "other"}, labels)
        expect(labels["service"] in ("soap", "none", "default", "other"), labels)
        expect(re.fullmatch(r"[1-5]\d\d|other", labels["code"]), labels)


def case_health_follows_the_data_server(hub):
    def health():
        status, data = hub.health()
        return status, json.loads(data)

    status, body = health()
    expect(status == 200 and body["status"] == "ok" and "HUB_DEMO" in body.get("detail", ""),
           "%d %s" % (status, body))
    # SIGUSR1 makes the demo hub's data server fail its next three calls (KSH_DEMO_FAILURE).
    hub.break_data_server()
    status, body = health()
    expect(status == 503 and body["status"] == "unavailable" and "HUB_DEMO" in body["reason"]
           and "160" in body["reason"], "while failing: %d %s" % (status, body))
    for _ in range(3):
        status, body = health()
        if status == 200:
            break
    expect(status == 200 and body["status"] == "ok", "once the failure is over: %d %s" % (status, body))
    expect(fault(hub.soap("CT_Get", "<object>Demo_CPU</object>")) is None, "requests go on")
    expect(hub.health("HEAD")[0] == 200, "HEAD /health")
    expect(hub.health("POST")[0] == 405, "POST /health")


def cluster_processes(cluster):
    """The pids of a cluster's server and its children (read from /proc)."""
    with open(os.path.join(cluster.data, "postmaster.pid")) as f:
        server = int(f.readline())
    children = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == server:
                    children.append(int(entry))
        except (OSError, ValueError, IndexError):
            continue  # not a process, or gone meanwhile
    return [server] + children


def case_health_when_the_data_server_hangs(_):
    folder = tempfile.mkdtemp(prefix="operations-pg-cluster-")
    cluster = pg_cluster.start(folder)
    stopped = []
    try:
        # One I/O thread: a check that waited on it would hold up every other connection.
        hub = Hub({"KSH_HUB_DATABASE": cluster.create_database("hub_health"), "KSH_HTTP_THREADS": "1"})
        try:
            expect(hub.health()[0] == 200, "before")
            # Every process of the cluster stops where it is: the data server's statements wait.
            stopped = cluster_processes(cluster)
            for pid in stopped:
                os.kill(pid, signal.SIGSTOP)
            answers = []

            def check(attempt):
                started = time.monotonic()
                status, data = hub.health()
                answers.append((status, json.loads(data)))
                print("%s check while the database hangs: %d in %.2f s: %s"
                      % (attempt, status, time.monotonic() - started, answers[-1][1]))

            waiting = threading.Thread(target=check, args=("first",))
            waiting.start()
            time.sleep(0.2)  # the check is under way
            pages = [hub.exchange("GET", "/soap/kshhsoap.htm")[0] for _ in range(3)]
            expect(pages == [200] * 3 and waiting.is_alive(),
                   "pages answered while the check waits: %s, check %s" %
                   (pages, "waiting" if waiting.is_alive() else "over"))
            waiting.join()
            check("second")
            for (status, body), expected in zip(answers, ("within 1.0 s", "has not answered a statement for")):
                expect(status == 503 and "HUB_DEMO" in body["reason"] and expected in body["reason"], body)
            for pid in stopped:
                os.kill(pid, signal.SIGCONT)
            stopped = []
            for _ in range(50):
                status, data = hub.health()
                if status == 200:
                    break
                time.sleep(0.2)
            expect(status == 200, "once the database goes on: %s" % data)
        finally:
            for pid in stopped:
                os.kill(pid, signal.SIGCONT)
            hub.stop()
    finally:
        pg_cluster.stop(folder)


def case_metrics_off_by_setting(_):
    for how in ("env", "env_file"):
        off = Hub(**{how: {"KSH_METRICS": "off"}})
        try:
            status, _, text = off.page()
            expect(status == 404, "KSH_METRICS=off in the %s: %d %s" % (how, status, text[:200]))
            expect(off.health()[0] == 200, "health with metrics off (%s)" % how)
            expect(fault(off.soap("CT_Get", "<object>Demo_CPU</object>")) is None, "requests go on")
        finally:
            off.stop()


CASE_ENV = {"health_follows_the_data_server": {"KSH_DEMO_FAILURE": "160:3"},
            "refused_connections_are_counted": {"KSH_HTTP_MAX_CONNECTIONS": "1"}}

CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    name = sys.argv[2]
    # A case that starts hubs of its own gets none.
    own = ("metrics_off_by_setting", "health_when_the_data_server_hangs")
    hub = Hub(CASE_ENV.get(name)) if name not in own else None
    try:
        CASES[name](hub)
    finally:
        if hub is not None and hub.proc.poll() is None:
            rc = hub.stop(20)
            if rc != 0:
                print("server exit status %s" % rc)
                sys.exit(1)
    print("ok", name)
