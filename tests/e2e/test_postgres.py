"""End-to-end tests of the hub's store on PostgreSQL: a demo keeps an existing database, a newer
schema is refused at start, two hub-servers share one hub, and a database that goes away and
comes back under load.

    test_postgres.py HUB_SERVER CASE   (KSH_TEST_PG_CLUSTER names the shared test cluster)
"""
import os, re, shutil, subprocess, sys, tempfile, threading, time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
from hubtest import ENVELOPE, PASSWORD, DemoHub, expect, pg_cluster, start_demo, read_lines, wait_until

SERVER = sys.argv[1]


class Hub(DemoHub):
    def __init__(self, database, env=None):
        settings = {"KSH_HUB_DATABASE": database, "KSH_ACK_EXPIRY_UNIT": "1"}
        settings.update(env or {})
        super().__init__(SERVER, "hub-pg-", settings)

    def raw(self, method, inner, attrs="", timeout=20):
        """Posts one CT method; returns the reply text."""
        credentials = "<userid>sysadmin</userid><password>%s</password>" % PASSWORD
        body = (ENVELOPE % ("<%s%s>%s%s</%s>" % (method, attrs, credentials, inner, method)))
        _, reply = self.exchange("POST", "/soap/", body.encode(), {"Content-Type": "text/xml"},
                                 timeout=timeout)
        return reply.decode("utf-8")

    def call(self, method, inner, timeout=20):
        """Posts one CT method; returns (fault string or None, rows as dicts)."""
        root = ET.fromstring(self.raw(method, inner, timeout=timeout))
        fault = next((e.text or "" for e in root.iter() if e.tag.endswith("faultstring")), None)
        rows = [{child.tag.split("}")[-1]: (child.text or "") for child in row}
                for row in root.iter() if row.tag.split("}")[-1] == "ROW"]
        return fault, rows

    def ok(self, method, inner):
        fault, rows = self.call(method, inner)
        expect(fault is None, "%s %s: fault %r" % (method, inner, fault))
        return rows

    def state(self, situation, origin):
        rows = self.ok("CT_Get", "<table>O4SRV.ISITSTSH</table><filter>SITNAME;EQ;%s</filter>"
                       % escape(situation))
        rows = [r for r in rows if r.get("Origin_Node") == origin]
        expect(len(rows) == 1, "%s on %s: %r" % (situation, origin, rows))
        return rows[0]

    def cpu_nodes(self):
        """The managed systems whose CPU rows a CT_Get for every system answers."""
        rows = self.ok("CT_Get", "<object>Demo_CPU</object><target>*ALL</target>")
        return sorted({r.get("Origin_Node", "") for r in rows})

    def stop(self):
        return super().stop(20)


def shared_cluster():
    folder = os.environ.get("KSH_TEST_PG_CLUSTER")
    expect(folder, "KSH_TEST_PG_CLUSTER names no test cluster")
    return pg_cluster.Cluster.from_folder(folder)


def new_database(cluster):
    name = "hub_pg_%d_%d" % (os.getpid(), int(time.monotonic() * 1000) % 1000000)
    return cluster.create_database(name), name


def case_demo_keeps_an_existing_database(cluster):
    uri, name = new_database(cluster)
    first = Hub(uri)
    try:
        first.ok("CT_Alert", "<name>Demo_Kept</name><source>demo1:DM</source><item>k</item>")
        cpu_rows = len(first.ok("CT_Get", "<object>Demo_CPU</object><target>*ALL</target>"))
    finally:
        first.stop()
    second = Hub(uri)
    try:
        expect(second.state("Demo_Kept", "demo1:DM")["Status"] == "Y", "the alert was kept")
        again = len(second.ok("CT_Get", "<object>Demo_CPU</object><target>*ALL</target>"))
        expect(again == cpu_rows, "seeded once: %d rows, then %d" % (cpu_rows, again))
    finally:
        second.stop()
    status, version = cluster.psql(name, 'SELECT version FROM "#SCHEMA"')
    expect(status == 0 and version.strip() == "5", "schema version row: %r" % version)


def case_newer_schema_is_refused(cluster):
    uri, name = new_database(cluster)
    Hub(uri).stop()
    status, output = cluster.psql(name, 'UPDATE "#SCHEMA" SET version = 7')
    expect(status == 0, output)
    work = tempfile.mkdtemp(prefix="hub-pg-newer-")
    env = dict(os.environ, KSH_DEMO_PASSWORD=PASSWORD, KSH_HUB_DATABASE=uri)
    proc = start_demo(SERVER, work, env, stderr=open(os.path.join(work, "stderr"), "w"))
    try:
        code = proc.wait(30)
    finally:
        if proc.poll() is None:
            proc.kill()
    with open(os.path.join(work, "stderr")) as f:
        errors = f.read()
    shutil.rmtree(work, ignore_errors=True)
    expect(code != 0, "started on a newer schema")
    expect("schema version 7, newer than this program knows (5)" in errors, errors[-1500:])
    expect("run a newer hub-server" in errors, errors[-1500:])


def case_two_hub_servers_share_the_hub(cluster):
    uri, name = new_database(cluster)
    traced = {"KSH_TRACE": "error,detail:kshhubc", "KSH_TRACE_FILE": "trace.log"}
    one = Hub(uri, traced)
    # A second hub server, offline for now, before either hub-server reads its servers list.
    status, output = cluster.psql(name, "INSERT INTO \"O4SRV.TNODELST\" VALUES"
                                  "('REMOTE:EM', 'M', '*ALL_QMX', ''); "
                                  "INSERT INTO \"O4SRV.INODESTS\"(node, thrunode, originnode, "
                                  "o4online, product) VALUES('REMOTE:EM', 'REMOTE:EM', "
                                  "'REMOTE:EM', 'N', 'EM')")
    expect(status == 0, output)
    two = Hub(uri, traced)
    try:
        # A change made through one is read through the other at once.
        one.ok("CT_Alert", "<name>Demo_Shared</name><source>demo2:DM</source><item>s</item>")
        expect(two.state("Demo_Shared", "demo2:DM")["Status"] == "Y", "alert seen through two")
        # An expiring acknowledgement raises its event once, whichever server reads first.
        two.ok("CT_Acknowledge", "<name>Demo_Shared</name><source>demo2:DM</source><expire>2</expire>")
        expect(one.state("Demo_Shared", "demo2:DM")["Status"] == "A", "acknowledged")
        stop = threading.Event()

        def read(hub):
            while not stop.is_set():
                hub.call("CT_Get", "<table>O4SRV.ISITSTSH</table>")

        readers = [threading.Thread(target=read, args=(h,)) for h in (one, two, one, two)]
        for t in readers:
            t.start()
        try:
            wait_until(lambda: one.state("Demo_Shared", "demo2:DM")["Status"] == "Y", 30,
                       "raised again after the expiry")
        finally:
            stop.set()
            for t in readers:
                t.join()
        history = two.ok("CT_Get", "<table>O4SRV.TSITSTSH</table><filter>SITNAME;EQ;Demo_Shared</filter>")
        expect([r["Status"] for r in history] == ["Y", "A", "Y"], "raised once: %r" % history)
        # A node status change is seen by both at once, not at their next status refresh (two
        # minutes apart): a request for every system reads the hub servers' status again.
        def remote_online(hub):
            hub.cpu_nodes()
            with open(os.path.join(hub.work, "trace.log")) as f:
                states = re.findall(r"Node REMOTE:EM Online=(\w)", f.read())
            return states[-1:] == ["Y"]

        for hub in (one, two):
            expect(not remote_online(hub), "REMOTE:EM starts offline")
        status, output = cluster.psql(
            name, "UPDATE \"O4SRV.INODESTS\" SET o4online = 'Y' WHERE node = 'REMOTE:EM'")
        expect(status == 0, output)
        for hub in (one, two):
            wait_until(lambda: remote_online(hub), 10, "REMOTE:EM online")
        # So are a server added to the servers list and a situation given a template whose
        # managed object is on the node of its event, though both hub-servers cached the list
        # and the situation's templates (none) before.
        def events(hub):
            return hub.raw("CT_Get", "<table>O4SRV.ISITSTSH</table><action>events</action>")

        def remote2_online(hub):
            hub.cpu_nodes()
            with open(os.path.join(hub.work, "trace.log")) as f:
                return "Node REMOTE2:EM Online=Y" in f.read()

        for hub in (one, two):
            expect("<Situation name='Demo_Shared'" not in events(hub), "no template yet")
            expect(not remote2_online(hub), "REMOTE2:EM not yet a server")
        status, output = cluster.psql(
            name, "INSERT INTO \"O4SRV.TTMPLSIT\" VALUES('Demo_Shared', 'Shared_Template', "
            "'Warning'); INSERT INTO \"O4SRV.TMANOBJS\" VALUES('Shared_Service', 'demo2:DM', "
            "'Shared_Template'); INSERT INTO \"O4SRV.TNODELST\" VALUES('REMOTE2:EM', 'M', "
            "'*ALL_QMX', ''); INSERT INTO \"O4SRV.INODESTS\"(node, thrunode, originnode, o4online, "
            "product) VALUES('REMOTE2:EM', 'REMOTE2:EM', 'REMOTE2:EM', 'Y', 'EM')")
        expect(status == 0, output)
        for hub in (one, two):
            wait_until(lambda: "<Situation name='Demo_Shared'" in events(hub) and
                       "<MO name='Shared_Service' state='Warning'" in events(hub), 10,
                       "the new template through %d" % hub.port)
            wait_until(lambda: remote2_online(hub), 10, "REMOTE2:EM a server")
        # Persisted request handles belong to the process that made them: another one answers
        # a handle it did not make as an unknown one, with a new request.
        text = one.raw("CT_Get", "<object>Demo_CPU</object><target>demo1:DM</target>",
                       ' persist="yes"')
        match = re.search(r'handle="(\d+)"', text)
        expect(match, "persisted: %s" % text[:400])
        get = "<object>Demo_CPU</object><target>demo1:DM</target>"
        theirs = two.raw("CT_Get", get, ' handle="%s"' % match.group(1))
        unknown = two.raw("CT_Get", get, ' handle="99999"')
        expect(re.sub(r'handle="\d+"', "", theirs) == re.sub(r'handle="\d+"', "", unknown),
               "a handle of another process: %s" % theirs[:400])
    finally:
        one.stop()
        two.stop()


def case_database_stop_and_start_under_load(_):
    folder = tempfile.mkdtemp(prefix="hub-pg-own-cluster-")
    cluster = pg_cluster.start(folder)
    try:
        uri = cluster.create_database("hub_restart")
        hub = Hub(uri, {"KSH_TRACE": "error,flow:kshdsr", "KSH_TRACE_FILE": "trace.log"})
        try:
            hub.ok("CT_Alert", "<name>Demo_Before</name><source>demo1:DM</source><item>b</item>")
            outcomes = []
            stop = threading.Event()

            def load():
                while not stop.is_set():
                    try:
                        fault, rows = hub.call("CT_Get", "<table>O4SRV.TNODELST</table>", timeout=30)
                        outcomes.append("rows" if fault is None and rows else fault or "empty")
                    except Exception as error:  # a broken exchange would show here
                        outcomes.append("error: %s" % error)

            alerted = []  # items of the alerts the hub answered as made

            def alert():
                item = 0
                while not stop.is_set():
                    item += 1
                    try:
                        fault, rows = hub.call("CT_Alert", "<name>Demo_Load</name><source>demo1:DM"
                                               "</source><item>i%d</item>" % item, timeout=30)
                        if fault is None and rows == [{"RC": "0"}]:
                            alerted.append("i%d" % item)
                    except Exception as error:
                        outcomes.append("error: %s" % error)

            workers = [threading.Thread(target=load) for _ in range(4)]
            workers.append(threading.Thread(target=alert))
            for w in workers:
                w.start()
            try:
                wait_until(lambda: "rows" in outcomes, 20, "load running")
                expect(cluster.pg_ctl("stop").returncode == 0, "cluster stopped")
                wait_until(lambda: "Unable to connect to QMX." in outcomes[-8:], 30,
                           lambda: "the communication failure while the database is away "
                           "(last outcomes: %r)" % (outcomes[-8:],))
                status, page = hub.exchange("GET", "/soap/kshhsoap.htm")
                expect(status == 200 and len(page) > 100, "pages served meanwhile: %d" % status)
                expect(cluster.pg_ctl("start").returncode == 0, "cluster started again")
                away = list(outcomes)
                del outcomes[:]
                wait_until(lambda: outcomes[-4:] == ["rows"] * 4, 30, "requests succeed again")
            finally:
                stop.set()
                for w in workers:
                    w.join()
            errors = [o for o in outcomes if o.startswith("error")]
            expect(not errors, "every exchange ended in a reply: %r" % errors[:3])
            # While the database is away every request fails as the hub's communication failure:
            # the open that lost it, a log-on that found the hub path gone, and a log-on that
            # tried the one reconnect. None is answered as a success without rows.
            failures = {"Unable to open request (155)", "Unable to contact QMX server.",
                        "Unable to connect to QMX."}
            odd = sorted(set(away) - failures - {"rows"})
            expect(not odd, "while the database was away: %r" % odd)
            with open(os.path.join(hub.work, "trace.log")) as f:
                expect("Attempting re-connect to hub HUB_DEMO for status 155" in f.read(),
                       "the log-on reconnected once")
            expect(hub.state("Demo_Before", "demo1:DM")["Status"] == "Y", "nothing committed lost")
            rows = hub.ok("CT_Get", "<table>O4SRV.ISITSTSH</table><filter>SITNAME;EQ;Demo_Load"
                          "</filter>")
            kept = {r["Atomize"] for r in rows if r["Status"] == "Y"}
            lost = [item for item in alerted if item not in kept]
            expect(alerted and not lost, "alerts answered as made but lost: %r of %d"
                   % (lost[:5], len(alerted)))
        finally:
            hub.stop()
    finally:
        pg_cluster.stop(folder)


def case_a_wait_for_rows_has_a_deadline(cluster):
    # Another session holds the table a persisted request reads: each request ends in a fault
    # after KSH_REQUEST_WAIT seconds and frees its connection (the server takes four at most,
    # more are sent), and the rows come again once the table is free.
    uri, name = new_database(cluster)
    hub = Hub(uri, {"KSH_REQUEST_WAIT": "1", "KSH_HTTP_MAX_CONNECTIONS": "4"})
    locker = None
    try:
        persisted = ("<object>Demo_CPU</object>", ' persist="yes"')
        expect("<ROW>" in hub.raw("CT_Get", *persisted), "rows before the lock")
        locker = subprocess.Popen([os.path.join(pg_cluster.BINDIR, "psql"), "-X", "-q", "-At",
                                   "-v", "ON_ERROR_STOP=1", "-d", uri], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        locker.stdin.write('BEGIN; LOCK TABLE "KDM.DEMOCPU" IN ACCESS EXCLUSIVE MODE; '
                           "SELECT 'locked';\n")
        locker.stdin.flush()
        expect(locker.stdout.readline().strip() == "locked", "the table is locked")
        for attempt in range(6):
            reply = hub.raw("CT_Get", *persisted, timeout=20)
            expect("Request timed out waiting for the data server" in reply,
                   "attempt %d: %s" % (attempt, reply[-300:]))
        locker.stdin.write("COMMIT;\n")
        locker.stdin.close()
        expect(locker.wait(20) == 0, "the lock is released")
        locker = None
        wait_until(lambda: "<ROW>" in hub.raw("CT_Get", *persisted), 30, "rows after the lock")
    finally:
        if locker is not None:
            locker.kill()
            locker.wait()
        expect(hub.stop() == 0, "clean stop")


def case_password_is_never_traced(cluster):
    """A password in the URI, in its user part or as a parameter, shows in no trace line, message
    or file of the work folder, whether the database answers or not."""
    secret = "Pw" + os.urandom(6).hex()
    _, name = new_database(cluster)
    closed = pg_cluster.free_port()
    # URI, whether the hub-server starts on it
    uris = [("postgresql://ksh:%s@127.0.0.1:%d/%s" % (secret, cluster.port, name), True),
            ("postgresql://ksh@127.0.0.1:%d/%s?password=%s" % (cluster.port, name, secret), True),
            ("postgresql://ksh:%s@127.0.0.1:%d/%s" % (secret, closed, name), False),
            ("postgresql://ksh@127.0.0.1:%d/%s?connect_timeout=5&password=%s" % (closed, name, secret),
             False)]
    for uri, starts in uris:
        work = tempfile.mkdtemp(prefix="hub-pg-secret-")
        env = dict(os.environ, KSH_DEMO_PASSWORD=PASSWORD, KSH_HUB_DATABASE=uri,
                   KSH_TRACE="detail", KSH_TRACE_FILE=os.path.join(work, "trace.log"))
        errors = open(os.path.join(work, "stderr"), "w")
        proc = start_demo(SERVER, work, env, stderr=errors)
        try:
            lines = read_lines(proc.stdout, 1, 30)
            port = re.search(r"127\.0\.0\.1:(\d+)/soap/", lines[0] if lines else "")
            expect(bool(port) == starts, "%s: started %r" % (uri.replace(secret, "***"), lines))
            if starts:
                hub = DemoHub.__new__(DemoHub)
                hub.port = int(port.group(1))
                reply = hub.post_soap(ENVELOPE % (
                    "<CT_Get><userid>sysadmin</userid><password>%s</password><object>Demo_CPU"
                    "</object><target>demo1:DM</target></CT_Get>" % PASSWORD))[1]
                expect("<ROW>" in reply, "a request on %s: %s" % (name, reply[:300]))
                proc.terminate()
            code = proc.wait(30)
            expect(starts or code != 0, "started without its database")
        finally:
            if proc.poll() is None:
                proc.kill()
            errors.close()
        shown = ["standard output"] if secret in "".join(lines) else []
        for folder, _, files in os.walk(work):
            for f in files:
                with open(os.path.join(folder, f), "rb") as content:
                    if secret.encode() in content.read():
                        shown.append(os.path.relpath(os.path.join(folder, f), work))
        with open(os.path.join(work, "stderr")) as f:
            message = f.read()
        shutil.rmtree(work, ignore_errors=True)
        expect(not shown, "password of %s shown in %r" % (uri.replace(secret, "***"), shown))
        if not starts:
            expect("cannot open the hub database postgresql://ksh@127.0.0.1:%d/%s" % (closed, name)
                   in message, message[-1500:])


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    case = sys.argv[2]
    CASES[case](shared_cluster() if case != "database_stop_and_start_under_load" else None)
    print("%s passed" % case)
