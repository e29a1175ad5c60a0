#!/usr/bin/env python3
"""End-to-end tests of the audit trail: each case starts `hub-server --demo` in a fresh work folder
on 127.0.0.1 port 0 (its store on SQLite, or on the test cluster when KSH_TEST_PG_CLUSTER is set),
makes changes through every way in as `viewer` and as `sysadmin`, and reads the table O4SRV.TAUDIT
(object Audit_Log) back with CT_Get. Usage: test_audit.py SERVER CASE."""
import os, sqlite3, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import PASSWORD, PG_CLUSTER, expect, fault, new_hub_database
import pg_cluster
from test_access import ENVELOPE, REFUSED, Hub as AccessHub, credentials, query_entry, soap_entry
from test_meta import SmtpSink

SERVER = sys.argv[1]
AUDIT = "<object>Audit_Log</object>"


class Hub(AccessHub):
    def audit(self):
        return self.rows(AUDIT)


def soap_failure(method, inner):
    """A SOAP entry whose refusal or fault is what it gives back."""
    return lambda hub, user: fault(hub.soap(method, inner, user))


def changes(hub, sink):
    """Every kind of change, each: (name, entry, METHOD, a text TARGET holds, sysadmin's RESULT)."""
    alert = "<name>Audit_Alert</name><source>demo1:DM</source>"
    situation = "<name>Demo_CPU_High</name><type>situation</type><source>demo2:DM</source>"
    redirect = ENVELOPE % ("<CT_Get>%s<table>O4SRV.TSITDESC</table></CT_Get>" % credentials("viewer"))
    mail = ("<server>127.0.0.1:%d</server><sender>ksh@example.com</sender><receiver>ops@example.com"
            "</receiver><request><insert><r/></insert></request>" % sink.port)
    update = "UPDATE O4SRV.TSITDESC SET TEXT = '%s' WHERE SITNAME = 'Demo_CPU_High'"
    return [
        ("CT_Alert", soap_entry("CT_Alert", alert), "CT_Alert", "Audit_Alert", "0"),
        ("CT_Acknowledge", soap_entry("CT_Acknowledge", alert + "<data>on it</data>"), "CT_Acknowledge",
         "Audit_Alert", "0"),
        ("CT_Resurface", soap_entry("CT_Resurface", alert), "CT_Resurface", "Audit_Alert", "0"),
        ("CT_Reset", soap_entry("CT_Reset", alert), "CT_Reset", "Audit_Alert", "0"),
        ("CT_Deactivate", soap_entry("CT_Deactivate", situation), "CT_Deactivate", "Demo_CPU_High", "0"),
        ("CT_Activate", soap_entry("CT_Activate", situation), "CT_Activate", "Demo_CPU_High", "0"),
        ("CT_WTO", soap_entry("CT_WTO", "<data>audited message</data>"), "CT_WTO", "", "0"),
        ("CT_Thresholds", soap_entry("CT_Thresholds", "<target>demo1:DM</target><overrides>x<a/></overrides>"),
         "CT_Thresholds", "", "0"),
        ("CT_SQL update", soap_entry("CT_SQL", "<table>O4SRV.TSITDESC</table><sql>%s</sql>" % (update % "a")),
         "CT_SQL", "O4SRV.TSITDESC", "0"),
        ("CT_SQL update of an unknown column", soap_failure("CT_SQL", "<table>O4SRV.TSITDESC</table><sql>"
                                                            "UPDATE O4SRV.TSITDESC SET NOPE = 1</sql>"),
         "CT_SQL", "O4SRV.TSITDESC", "!0"),
        ("CT_Get action insert", soap_entry("CT_Get", '<table>O4SRV.TOBJACCL</table><action>insert</action>'
                                            '<row><column name="OBJNAME">A1</column></row>'),
         "CT_Get", "O4SRV.TOBJACCL", "0"),
        ("query insert", query_entry([("action", "insert"), ("table", "O4SRV.TOBJACCL"), ("filter", "OBJNAME;EQ;Q1")]),
         "query", "O4SRV.TOBJACCL", "0"),
        # The query string has no pair for the values an update sets: it fails, and its row says so.
        ("query update", query_entry([("action", "update"), ("table", "O4SRV.TSITDESC"), ("sql", update % "q")]),
         "query", "O4SRV.TSITDESC", "!0"),
        ("query delete", query_entry([("action", "delete"), ("table", "O4SRV.TOBJACCL"),
                                      ("filter", "OBJNAME;EQ;Q1")]), "query", "O4SRV.TOBJACCL", "0"),
        ("hub list add", query_entry([("action", "addhub"), ("qmxname", "HUB_AUDIT"), ("servicename", "audit"),
                                      ("aliasname", "audit")], "/soap/kshhubs.htm"), "hub list add", "HUB_AUDIT",
         "0"),
        ("hub list remove", query_entry([("action", "delhub"), ("DelHubList", "#2"), ("qmxname", "HUB_AUDIT")],
                                        "/soap/kshhubs.htm"), "hub list remove", "HUB_AUDIT", "0"),
        ("CT_Export to a file", soap_entry("CT_Export", "<filename>audited.xml</filename><request><insert><r/>"
                                                       "</insert></request>"), "CT_Export", "audited.xml", "0"),
        ("CT_Email to a sink", soap_entry("CT_Email", mail), "CT_Email", "ops@example.com", "0"),
        ("CT_Redirect", soap_entry("CT_Redirect", '<request endpoint="%s">%s</request>' % (hub.url, redirect)),
         "CT_Redirect", hub.url, "0"),
    ]


def case_each_change_leaves_one_row(hub):
    hub.stop()
    sink = SmtpSink()
    hub = Hub({"KSH_MAIL_SERVERS": "127.0.0.1:%d" % sink.port})
    try:
        each_change_leaves_one_row(hub, sink)
    finally:
        hub.stop()
        sink.server.close()


def each_change_leaves_one_row(hub, sink):
    for name, entry, method, target, result in changes(hub, sink):
        for user, expected in (("viewer", "6"), ("sysadmin", result)):
            before = hub.audit()
            got = entry(hub, user)
            expect((got == REFUSED) == (user == "viewer"), "%s as %s: %r" % (name, user, got))
            rows = hub.audit()
            new = rows[len(before):]
            expect(rows[:len(before)] == before and len(new) == 1,
                   "%s as %s: %d new audit rows %r" % (name, user, len(new), new))
            row = new[0]
            what = "%s as %s: %r" % (name, user, row)
            expect(row["User"] == user and row["Client"] == "127.0.0.1" and row["Method"] == method, what)
            expect(target in row["Target"], what)
            expect(row["Result"] != "0" if expected == "!0" else row["Result"] == expected, what)
    expect(len(sink.messages) == 1, "the mail was sent once: %d" % len(sink.messages))
    rows = hub.audit()
    for row in rows:
        expect(PASSWORD not in "".join(row.values()), "a password in the audit trail: %r" % row)


def case_only_the_update_list_reads_the_trail(hub):
    hub.soap("CT_WTO", "<data>one row at least</data>", "sysadmin")
    reads = [
        ("CT_Get by object", lambda u: hub.soap("CT_Get", AUDIT, u)),
        ("CT_Get by table", lambda u: hub.soap("CT_Get", "<table>O4SRV.TAUDIT</table>", u)),
        ("CT_SQL select", lambda u: hub.soap("CT_SQL", "<table>O4SRV.TSITDESC</table><sql>SELECT USERID FROM "
                                             "O4SRV.TAUDIT</sql>", u)),
        ("CT_SQL unqualified", lambda u: hub.soap("CT_SQL", "<table>O4SRV.TSITDESC</table><sql>select userid "
                                                  "from taudit</sql>", u)),
        ("query start", lambda u: hub.query([("action", "start"), ("table", "O4SRV.TAUDIT")], u)[1]),
    ]
    for name, read in reads:
        expect(REFUSED in read("viewer"), "%s as viewer was not refused" % name)
        text = read("sysadmin")
        expect(REFUSED not in text and "sysadmin" in text, "%s as sysadmin: %s" % (name, text[:300]))
    # Nobody changes the trail, not even the administrator; the refused attempt is on it.
    before = len(hub.audit())
    text = hub.soap("CT_SQL", "<table>O4SRV.TAUDIT</table><sql>DELETE FROM O4SRV.TAUDIT</sql>", "sysadmin")
    expect(fault(text) is not None, "a client deleted the audit trail: %s" % text[:300])
    rows = hub.audit()
    expect(len(rows) == before + 1 and rows[-1]["Result"] != "0", "after the delete: %r" % rows[before:])
    # DETAIL is bounded, however long the request.
    long_text = "x" * 3000
    hub.soap("CT_SQL", "<table>O4SRV.TSITDESC</table><sql>UPDATE O4SRV.TSITDESC SET TEXT = '%s' WHERE "
             "SITNAME = 'none'</sql>" % long_text, "sysadmin")
    detail = hub.audit()[-1]["Detail"]
    expect(0 < len(detail) <= 512 and detail.startswith("action="), "detail of %d bytes" % len(detail))


def stamp(days_ago):
    return "1" + time.strftime("%y%m%d%H%M%S", time.localtime(time.time() - days_ago * 86400)) + "000"


class Store:
    """The hub's store, kept across hub-server runs: a SQLite file, or a database of the cluster."""

    def __init__(self):
        self.uri = new_hub_database()
        self.location = self.uri or os.path.join(tempfile.mkdtemp(prefix="audit-store-"), "hub.db")

    def insert(self, user, days_ago):
        sql = ("INSERT INTO \"O4SRV.TAUDIT\"(lcltmstmp, userid, client, method, target, detail, result) "
               "VALUES('%s', '%s', '127.0.0.1', 'CT_WTO', '', '', 0)" % (stamp(days_ago), user))
        if self.uri:
            status, output = pg_cluster.Cluster.from_folder(PG_CLUSTER).psql(self.uri.rsplit("/", 1)[1], sql)
            expect(status == 0, output)
        else:
            with sqlite3.connect(self.location) as db:
                db.execute(sql)

    def hub(self, days=None):
        env = {"KSH_HUB_DATABASE": self.location}
        if days is not None:
            env["KSH_AUDIT_DAYS"] = str(days)
        return Hub(env)


def users(hub):
    return sorted(r["User"] for r in hub.audit())


def case_old_rows_expire(hub):
    hub.stop()
    store = Store()
    store.hub().stop()  # lays the store out
    for user, days_ago in (("old100", 100), ("old30", 30), ("old1", 1)):
        store.insert(user, days_ago)
    runs = [(None, ["old1", "old30"]),  # 90 days by default
            (0, ["old1", "old30"]),  # not a number of days from 1 on: the default holds
            (20, ["old1"])]
    for days, kept in runs:
        run = store.hub(days)
        try:
            expect(users(run) == kept, "KSH_AUDIT_DAYS=%s: %r" % (days, users(run)))
        finally:
            run.stop()


if __name__ == "__main__":
    name = sys.argv[2]
    hub = Hub()
    try:
        globals()["case_" + name](hub)
    finally:
        if hub.proc.poll() is None:
            rc = hub.stop(20)
            if rc != 0:
                print("server exit status %s" % rc)
                sys.exit(1)
    print("1 passed, 0 failed")
