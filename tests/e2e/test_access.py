#!/usr/bin/env python3
"""End-to-end tests of access by effect: each case starts `hub-server --demo` in a fresh work folder
on 127.0.0.1 port 0 and tries every way in as the query-only user `viewer` and as `sysadmin`,
reading the hub, its files and its tables back after each try. Usage: test_access.py SERVER CASE."""
import os, re, socket, sys, tempfile, time, urllib.error, urllib.parse, urllib.request
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import PASSWORD, DemoHub, SmtpSink, expect, fault, wait_until

SERVER = sys.argv[1]
# Without an XML declaration: these envelopes are also nested inside other requests and files.
ENVELOPE = ('<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
            '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>')
REFUSED = "Hub User Access List Validation Failed."
SITUATION = "Demo_CPU_High"
UPDATE_SQL = "UPDATE O4SRV.TSITDESC SET TEXT = '%s' WHERE SITNAME = '" + SITUATION + "'"


def credentials(user):
    return "<userid>%s</userid><password>%s</password>" % (user, PASSWORD)


class Hub(DemoHub):
    def __init__(self, env=None):
        self.trace = tempfile.mktemp(prefix="access-trace-")
        super().__init__(SERVER, "access-e2e-", dict(env or {}, KSH_TRACE_FILE=self.trace))

    def write(self, name, text):
        with open(os.path.join(self.html, name), "w") as f:
            f.write(text)

    def soap(self, method, inner, user):
        end = method.split()[0]
        body = ENVELOPE % ("<%s>%s%s</%s>" % (method, credentials(user) if user else "", inner, end))
        self.last_reply = self.post_soap(body, timeout=60)[1]
        return self.last_reply

    def query(self, pairs, user, path="/soap/"):
        """A GET with the pairs (and the user's credentials); (status, body text)."""
        pairs = list(pairs) + ([("userid", user), ("password", PASSWORD)] if user else [])
        request = urllib.request.Request(self.base + path + "?" + urllib.parse.urlencode(pairs))
        try:
            with urllib.request.urlopen(request, timeout=30) as r:
                status, self.last_reply = r.status, r.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as e:
            status, self.last_reply = e.code, e.read().decode("utf-8", "replace")
        return status, self.last_reply

    def rows(self, inner, user="sysadmin"):
        text = self.soap("CT_Get", inner, user)
        expect(fault(text) is None, "read back %s: %s" % (inner, text[:400]))
        root = ET.fromstring(text)
        return [{c.tag.split("}")[-1]: (c.text or "") for c in row}
                for row in root.iter() if row.tag.split("}")[-1] == "ROW"]

    def snapshot(self):
        """Everything an entry point could change: the tables it reaches and the file directory."""
        tables = {}
        for inner in ("<table>O4SRV.TSITDESC</table>", "<table>O4SRV.TOBJACCL</table>",
                      "<table>O4SRV.ISITSTSH</table>", "<object>Console_Message_Log</object>",
                      "<table>O4SRV.TOVRRIDE</table>", "<table>KSH.SNAPSHOT</table>"):
            tables[inner] = sorted(tuple(sorted(r.items())) for r in self.rows(inner))
        files = {}
        for name in sorted(os.listdir(self.html)):
            path = os.path.join(self.html, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    files[name] = f.read()
        return tables, files

    def situation_text(self):
        rows = self.rows("<table>O4SRV.TSITDESC</table><filter>SITNAME;EQ;%s</filter>" % SITUATION)
        return rows[0]["Text"] if rows else None


def soap_entry(method, inner):
    """An entry that posts one CT method; it answers the fault or None (the reply is last_reply)."""
    return lambda hub, user: fault(hub.soap(method, inner, user))


def query_entry(pairs, path="/soap/"):
    """An entry that sends one query-string request; it answers the refusal, another failure or
    None (the reply is last_reply)."""
    def run(hub, user):
        status, body = hub.query(pairs, user, path)
        if REFUSED in body:
            return REFUSED
        return None if status == 200 else "HTTP %d: %s" % (status, body[:200])
    return run


def get_with(action, extra=""):
    return "<table>O4SRV.TOBJACCL</table><action>%s</action>%s" % (action, extra)


def console(text):
    return "message:severity=1;Category=access;message=" + text


def overrides(situation):
    return ('thresh:<?xml version="1.0"?><overrides><situation name="%s"><threshold column="BUSY">1'
            '</threshold></situation></overrides>' % situation)


def escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


# Every way to change the hub, write a file or call out: (name, entry, check or None). A check is
# called with the hub and the reply text after sysadmin ran the entry and says whether its effect
# is there; viewer gets the refusal for every one of them and nothing changes.
def changing_entries(hub, sink):
    execute_file = ENVELOPE % ("<CT_SQL>%s<table>O4SRV.TSITDESC</table><sql>%s</sql></CT_SQL>"
                               % (credentials("viewer"), UPDATE_SQL % "by execute file"))
    hub.write("change.xml", execute_file)
    hub.write("change2.xml", execute_file.replace("by execute file", "by execute sub-request"))
    redirect = ENVELOPE % ("<CT_Get>%s<table>O4SRV.TSITDESC</table></CT_Get>" % credentials("viewer"))
    mail = "<server>127.0.0.1:%d</server><sender>a@b</sender><receiver>c@d</receiver>" % sink.port
    with open(os.path.join(hub.html, "login.htm"), "rb") as f:
        login_page = f.read()
    text_is = lambda expected: (lambda h, _: h.situation_text() == expected)
    objects = lambda name, operation: (lambda h, _: [r["Operation"] for r in h.rows(
        "<table>O4SRV.TOBJACCL</table><filter>OBJNAME;EQ;%s</filter>" % name)].count(operation) == 1)
    status_is = lambda state: (lambda h, _: [r["Status"] for r in h.rows(
        "<table>O4SRV.ISITSTSH</table><filter>SITNAME;EQ;Access_Alert</filter>")] == [state])
    logged = lambda text: (lambda h, _: any(text in r.get("Message", "") for r in h.rows(
        "<object>Console_Message_Log</object>")))
    overridden = lambda situation: (lambda h, _: any(situation in r.get("Overrides", "") for r in h.rows(
        "<table>O4SRV.TOVRRIDE</table>")))
    mailed = lambda count: (lambda h, _: len(sink.messages) == count)
    replied = lambda text: (lambda h, reply: text in reply)
    exists = lambda name: (lambda h, _: os.path.exists(os.path.join(h.html, name)))
    unchanged_login = lambda h, _: open(os.path.join(h.html, "login.htm"), "rb").read() == login_page
    return [
        # Client SQL, however it comes.
        ("CT_SQL update", soap_entry("CT_SQL", "<table>O4SRV.TSITDESC</table><sql>%s</sql>"
                                     % (UPDATE_SQL % "by CT_SQL")), text_is("by CT_SQL")),
        ("CT_SQL lower-case insert", soap_entry("CT_SQL", "<table>O4SRV.TOBJACCL</table><sql>\n insert into "
                                                "O4SRV.TOBJACCL (OBJNAME, OBJCLASS, NODEL) VALUES ('X1', '5140', "
                                                "'demo1:DM')</sql>"), objects("X1", "")),
        ("CT_SQL select of a command table", soap_entry("CT_SQL", "<table>O4SRV.TNODELST</table><sql>select * "
                                                        "from clactrmt where CLCMD = '%s'</sql>"
                                                        % escaped(overrides("By_CT_SQL"))), overridden("By_CT_SQL")),
        ("CT_Get sql element", soap_entry("CT_Get", "<table>O4SRV.TSITDESC</table><sql>%s</sql>"
                                          % (UPDATE_SQL % "by CT_Get sql")), text_is("by CT_Get sql")),
        # CT_Get and CT_Action by action, and reads of the command tables, which run the command.
        ("CT_Get action delete", soap_entry("CT_Get", get_with("delete", "<filter>OBJNAME;EQ;X1</filter>")),
         lambda h, _: h.rows("<table>O4SRV.TOBJACCL</table><filter>OBJNAME;EQ;X1</filter>") == []),
        ("CT_Get action insert", soap_entry("CT_Get", get_with("insert", '<row><column name="OBJNAME">X2</column>'
                                                               '<column name="OBJCLASS">5140</column></row>')),
         objects("X2", "")),
        ("CT_Action action delete", soap_entry("CT_Action", get_with("delete", "<filter>OBJNAME;EQ;X2</filter>")),
         lambda h, _: h.rows("<table>O4SRV.TOBJACCL</table><filter>OBJNAME;EQ;X2</filter>") == []),
        ("CT_Get of the console command table", soap_entry("CT_Get", "<table>O4SRV.CLACTLCL</table><filter>CLCMD;"
                                                           "EQ;%s</filter>" % console("by CT_Get")),
         logged("by CT_Get")),
        ("CT_Get action start of a command table", soap_entry("CT_Get", "<table>O4SRV.CLACTLCL</table><action>"
                                                              "start</action><filter>CLCMD;EQ;%s</filter>"
                                                              % console("by CT_Action")),
         logged("by CT_Action")),
        ("CT_Get of the threshold command object", soap_entry("CT_Get", "<object>remote_command</object><filter>"
                                                              "CLCMD;EQ;%s</filter>" % escaped(overrides("By_Object"))),
         overridden("By_Object")),
        # The state-changing methods.
        ("CT_Alert", soap_entry("CT_Alert", "<name>Access_Alert</name><source>demo1:DM</source>"), status_is("Y")),
        ("CT_Acknowledge", soap_entry("CT_Acknowledge", "<name>Access_Alert</name><source>demo1:DM</source>"),
         status_is("A")),
        ("CT_Resurface", soap_entry("CT_Resurface", "<name>Access_Alert</name><source>demo1:DM</source>"),
         status_is("Y")),
        ("CT_Reset", soap_entry("CT_Reset", "<name>Access_Alert</name><source>demo1:DM</source>"), status_is("N")),
        ("CT_Activate", soap_entry("CT_Activate", "<name>%s</name><type>situation</type><source>demo1:DM"
                                                  "</source>" % SITUATION), objects(SITUATION, "R")),
        ("CT_Deactivate", soap_entry("CT_Deactivate", "<name>%s</name><type>situation</type><source>demo1:DM"
                                                      "</source>" % SITUATION), objects(SITUATION, "T")),
        ("CT_WTO", soap_entry("CT_WTO", "<data>by CT_WTO</data>"), logged("by CT_WTO")),
        ("CT_Thresholds", soap_entry("CT_Thresholds", '<target>demo1:DM</target><overrides>&lt;situation name='
                                                      '"By_Thresholds"/&gt;</overrides>'), overridden("By_Thresholds")),
        # File writes and call-outs.
        ("CT_Export to a file", soap_entry("CT_Export", "<filename>report.xml</filename><request><insert><r/>"
                                                       "</insert></request>"), exists("report.xml")),
        ("CT_Export over the log-on page", soap_entry("CT_Export", "<filename>login.htm</filename><request><insert>"
                                                                  "<script>x</script></insert></request>"),
         unchanged_login),
        ("CT_Export over the hub file", soap_entry("CT_Export", "<filename>kshxhubs.xml</filename><request>%s"
                                                               "</request>" % redirect), None),
        ("CT_Export to the warehouse", soap_entry("CT_Export", "<warehouse/><request><insert><r/></insert>"
                                                               "</request>"),
         lambda h, _: len(h.rows("<table>KSH.SNAPSHOT</table>")) >= 1),
        ("CT_Email", soap_entry("CT_Email", mail + "<request><insert><r/></insert></request>"), mailed(1)),
        ("CT_EMail with a read", soap_entry("CT_EMail", mail + "<request>%s</request>" % redirect), mailed(2)),
        ("CT_Redirect", soap_entry("CT_Redirect", '<request endpoint="%s">%s</request>' % (hub.url, redirect)),
         replied(SITUATION)),
        # Meta requests with changing sub-requests, and the files they execute.
        ("CT_Execute of a changing file", soap_entry("CT_Execute", "<filename>change.xml</filename>"),
         text_is("by execute file")),
        ("meta with a changing CT_Get", soap_entry("CT_Affinity", "<product>KNT</product><request><CT_Get>"
                                                   "<table>O4SRV.TOBJACCL</table><action>delete</action><filter>"
                                                   "OBJNAME;EQ;Demo_Disk_Low</filter></CT_Get></request>"),
         lambda h, _: h.rows("<table>O4SRV.TOBJACCL</table><filter>OBJNAME;EQ;Demo_Disk_Low</filter>") == []),
        ("meta with a changing sql CT_Get", soap_entry("CT_Affinity", "<product>KNT</product><request><CT_Get>"
                                                       "<table>O4SRV.TSITDESC</table><sql>%s</sql></CT_Get></request>"
                                                       % (UPDATE_SQL % "by meta")), text_is("by meta")),
        ("meta with a command table read", soap_entry("CT_Affinity", "<product>KNT</product><request><CT_Get>"
                                                      "<table>O4SRV.CLACTLCL</table><filter>CLCMD;EQ;%s</filter>"
                                                      "</CT_Get></request>" % console("by meta")), logged("by meta")),
        ("meta executing a changing file", soap_entry("CT_Affinity", "<product>KNT</product><request><execute>"
                                                      "change2.xml</execute></request>"),
         text_is("by execute sub-request")),
        ("meta with a redirect", soap_entry("CT_Affinity", '<product>KNT</product><request><CT_Redirect endpoint='
                                                           '"%s">%s</CT_Redirect></request>' % (hub.url, redirect)),
         replied(SITUATION)),
        # Query-string requests by action, with and without client SQL.
        ("query start with sql", query_entry([("action", "start"), ("table", "O4SRV.TSITDESC"),
                                              ("sql", UPDATE_SQL % "by start sql")]), text_is("by start sql")),
        ("query events with sql", query_entry([("action", "events"), ("table", "O4SRV.TSITDESC"),
                                               ("sql", UPDATE_SQL % "by events sql")]), text_is("by events sql")),
        ("query start of a command table", query_entry([("action", "start"), ("table", "O4SRV.CLACTLCL"),
                                                        ("filter", "CLCMD;EQ;" + console("by query"))]),
         logged("by query")),
        ("query start with a command sql", query_entry([("action", "start"), ("table", "O4SRV.TNODELST"),
                                                        ("sql", "SELECT * FROM O4SRV.CLACTLCL WHERE CLCMD = '%s'"
                                                         % console("by query sql"))]), logged("by query sql")),
        # The query string carries no values, so an insert or update without SQL reaches the data
        # server and fails there for sysadmin too; the gate is what is checked.
        ("query insert", query_entry([("action", "insert"), ("table", "O4SRV.TOBJACCL"), ("column", "OBJNAME")]),
         None),
        ("query insert with sql", query_entry([("action", "insert"), ("table", "O4SRV.TOBJACCL"),
                                               ("sql", "INSERT INTO O4SRV.TOBJACCL (OBJNAME) VALUES ('Q1')")]), None),
        ("query update", query_entry([("action", "update"), ("table", "O4SRV.TSITDESC"), ("column", "TEXT"),
                                      ("filter", "SITNAME;EQ;" + SITUATION)]), None),
        ("query update with sql", query_entry([("action", "update"), ("table", "O4SRV.TSITDESC"),
                                               ("sql", UPDATE_SQL % "by update sql")]), None),
        ("query delete", query_entry([("action", "delete"), ("table", "O4SRV.TOBJACCL"),
                                      ("filter", "OBJNAME;EQ;Demo_CPU_High")]),
         lambda h, _: h.rows("<table>O4SRV.TOBJACCL</table><filter>OBJNAME;EQ;Demo_CPU_High</filter>") == []),
        ("query delete with sql", query_entry([("action", "delete"), ("table", "O4SRV.TOBJACCL"),
                                               ("sql", "DELETE FROM O4SRV.TOBJACCL WHERE OBJNAME = 'Demo_Mem_High'")]),
         lambda h, _: h.rows("<table>O4SRV.TOBJACCL</table><filter>OBJNAME;EQ;Demo_Mem_High</filter>") == []),
        # The hub list page.
        ("hub list add", query_entry([("action", "addhub"), ("qmxname", "HUB_NEW"), ("servicename", "new"),
                                      ("aliasname", "new")], "/soap/kshhubs.htm"),
         lambda h, _: "HUB_NEW" in open(os.path.join(h.html, "kshxhubs.xml")).read()),
        ("hub list remove", query_entry([("action", "delhub"), ("DelHubList", "#2"), ("qmxname", "HUB_NEW")],
                                        "/soap/kshhubs.htm"),
         lambda h, _: "HUB_NEW" not in open(os.path.join(h.html, "kshxhubs.xml")).read()),
    ]


# Requests no user may make: each gets its fault for viewer and sysadmin alike, and nothing changes.
REFUSED_TO_ALL = [
    ("CT_Get action update", soap_entry("CT_Get", "<table>O4SRV.TSITDESC</table><action>update</action>"
                                                  '<column name="TEXT">x</column><filter>SITNAME;EQ;%s</filter>'
                                                  % SITUATION), "Invalid or missing action in query string."),
    ("CT_Action action update", soap_entry("CT_Action", "<table>O4SRV.TSITDESC</table><action>update</action>"),
     "Invalid or missing action in query string."),
    ("CT_Login", soap_entry("CT_Login", ""), "Invalid or missing CT method in string."),
]


def read_entry(entry):
    """The reply text of entry."""
    def run(hub, user):
        entry(hub, user)
        return hub.last_reply
    return run


# Reads `viewer` may make through each entry: (name, entry, what the reply must hold).
READS = [
    ("CT_Get", read_entry(soap_entry("CT_Get", "<table>O4SRV.TSITDESC</table>")), SITUATION),
    ("CT_Get action start", read_entry(soap_entry("CT_Get", "<table>O4SRV.TSITDESC</table><action>start</action>")),
     SITUATION),
    ("CT_Get by object with a filter", read_entry(soap_entry("CT_Get", "<object>Demo_CPU</object><filter>"
                                                                       "CPUID;EQ;0</filter>")), "<ROW>"),
    ("CT_Get events", read_entry(soap_entry("CT_Get", "<table>O4SRV.TSITDESC</table><action>events</action>")),
     '<TABLE name="O4SRV.TSITDESC">'),
    ("CT_Get of the console log", read_entry(soap_entry("CT_Get", "<object>Console_Message_Log</object>")),
     '<TABLE name="O4SRV.TMSGLOG">'),
    ("CT_SQL select", read_entry(soap_entry("CT_SQL", "<table>O4SRV.TSITDESC</table><sql>\n  select SITNAME, "
                                                      "TEXT from O4SRV.TSITDESC</sql>")), SITUATION),
    ("CT_Get sql select", read_entry(soap_entry("CT_Get", "<table>O4SRV.TSITDESC</table><sql>SELECT SITNAME FROM "
                                                          "O4SRV.TSITDESC</sql>")), SITUATION),
    ("CT_Affinity", read_entry(soap_entry("CT_Affinity", "<product>KNT</product>")), "<PRODUCT>KNT</PRODUCT>"),
    ("CT_Affinity with a read", read_entry(soap_entry("CT_Affinity", "<product>KNT</product><request><CT_Get>"
                                                                     "<table>O4SRV.TSITDESC</table></CT_Get>"
                                                                     "</request>")), SITUATION),
    ("CT_Execute of a reading file", read_entry(soap_entry("CT_Execute", "<filename>read.xml</filename>")),
     SITUATION),
    ("query start", read_entry(query_entry([("action", "start"), ("table", "O4SRV.TSITDESC")])), SITUATION),
    ("query events", read_entry(query_entry([("action", "events"), ("table", "O4SRV.TSITDESC")])),
     '<TABLE name="O4SRV.TSITDESC">'),
    ("query start with a select", read_entry(query_entry([("action", "start"), ("table", "O4SRV.TSITDESC"),
                                                          ("sql", "SELECT SITNAME FROM O4SRV.TSITDESC")])),
     SITUATION),
    ("hub list page", read_entry(query_entry([], "/soap/kshhubs.htm")), "kshxhubs.xml"),
]


def case_entry_points_by_effect(hub):
    sink = mail_sink()
    hub.write("read.xml", ENVELOPE % ("<CT_Get>%s<table>O4SRV.TSITDESC</table></CT_Get>" % credentials("viewer")))
    entries = changing_entries(hub, sink)
    # viewer: every change, file write and call-out refused, and nothing changed anywhere.
    before = hub.snapshot()
    for name, entry, _ in entries:
        got = entry(hub, "viewer")
        expect(got == REFUSED, "%s as viewer: %r" % (name, got))
        expect(hub.snapshot() == before, "%s as viewer changed the hub or its files" % name)
    expect(sink.messages == [], "viewer sent mail")
    for name, entry, holds in READS:
        text = entry(hub, "viewer")
        expect(fault(text) is None and holds in text, "%s as viewer: %s" % (name, text[:400]))
    expect(hub.snapshot() == before, "a read changed the hub or its files")
    for name, entry, why in REFUSED_TO_ALL:
        for user in ("viewer", "sysadmin"):
            got = entry(hub, user)
            expect(got == why, "%s as %s: %r" % (name, user, got))
            expect(hub.snapshot() == before, "%s as %s changed the hub or its files" % (name, user))
    # sysadmin: the gate lets each through, and the change is there when it reads back.
    for name, entry, check in entries:
        got = entry(hub, "sysadmin")
        expect(got != REFUSED, "%s as sysadmin refused" % name)
        if check is not None:
            expect(check(hub, hub.last_reply), "%s as sysadmin: no effect (%r)" % (name, got))


def case_reads_leave_the_catalog_as_it_was(hub):
    # Client SQL names a table for its reply; the columns of what it selected, and a filter on a
    # column that table lacks, are the request's own and never join the table for later requests.
    plain = "<table>O4SRV.TSITDESC</table>"
    before = hub.snapshot()
    text = hub.soap("CT_SQL", plain + "<sql>SELECT NODE, NODETYPE FROM O4SRV.TNODELST</sql>", "viewer")
    expect(fault(text) is None and "<NODE>" in text and "<NODETYPE>" in text, text[:400])
    text = hub.soap("CT_Get", plain + "<filter>NOSUCH;EQ;1</filter>", "viewer")
    expect(fault(text) is not None, "a filter on an unknown column: %s" % text[:400])
    for user in ("viewer", "sysadmin"):
        text = hub.soap("CT_Get", plain, user)
        expect(fault(text) is None and SITUATION in text and "<NODE>" not in text, "%s: %s" % (user, text[:400]))
    expect(hub.snapshot() == before, "reads changed what the hub answers")


def persisted(hub, user="sysadmin"):
    """A persisted CT_Get of two rows; its handle."""
    text = hub.soap('CT_Get persist="yes"', "<object>Demo_CPU</object><target>demo1:DM</target>", user)
    match = re.search(r'<TABLE name="KDM.DEMOCPU" handle="(\d+)">', text)
    expect(match and text.count("<ROW>") == 2, "persisted by %s: %s" % (user, text[:400]))
    return match.group(1)


def case_persisted_request_needs_its_log_on(hub):
    handle = persisted(hub)
    fetch = '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>' \
            '<CT_Get handle="%s"><userid>sysadmin</userid>%s<object>Demo_CPU</object></CT_Get>' \
            '</SOAP-ENV:Body></SOAP-ENV:Envelope>'
    for password in ["<password>wrong</password>", "<password></password>", ""]:
        text = hub.post_soap(fetch % (handle, password))[1]
        expect(fault(text) == "QMX logon validation failed." and "<ROW>" not in text,
               "handle with %r: %s" % (password, text[:400]))
    # The owner still continues it with the password.
    text = hub.post_soap(fetch % (handle, "<password>%s</password>" % PASSWORD))[1]
    expect(fault(text) is None and 'handle="%s"' % handle in text and text.count("<ROW>") == 2, text[:400])
    # And the same holds for a CT_Get embedded in a meta request.
    text = hub.soap("CT_Affinity", '<product>KNT</product><request><CT_Get handle="%s"><object>Demo_CPU</object>'
                    '</CT_Get></request>' % handle, "sysadmin")
    expect(fault(text) is None and 'handle="%s"' % handle in text, "meta continues: %s" % text[:400])


def case_persisted_requests_per_user_quota(hub):
    for _ in range(3):
        persisted(hub)
    text = hub.soap('CT_Get persist="yes"', "<object>Demo_CPU</object><target>demo1:DM</target>", "sysadmin")
    expect(fault(text) == "Too many persisted requests: at most 3 per user.", text[:400])
    persisted(hub, "viewer")  # another user has a quota of its own
    text = hub.soap("CT_Get", "<object>Demo_CPU</object><target>demo1:DM</target>", "sysadmin")
    expect(fault(text) is None and text.count("<ROW>") == 2, "plain requests go on: %s" % text[:400])


def case_export_never_replaces_server_files(hub):
    os.symlink("login.htm", os.path.join(hub.html, "alias.xml"))
    attribute = os.path.join(hub.work, "ATTRLIB", "kdm.atr")
    refused = "File name refused: an export cannot replace a file of the server."
    names = ["login.htm", "LOGIN.HTM", "kshhsoap.htm", "kshhubs.htm", "default.htm", "ksh.css",
             "kshxhubs.xml", "KshXHubs.xml", "_kshxhubs.xml", "kshaff.txt", "alias.xml", attribute,
             os.path.join(hub.work, "ATTRLIB", "new.txt")]
    before = hub.snapshot()
    with open(attribute, "rb") as f:
        attributes = f.read()
    for name in names:
        text = hub.soap("CT_Export", "<filename>%s</filename><request><insert><script>x</script></insert>"
                        "</request>" % name, "sysadmin")
        expect(fault(text) == refused, "%s: %s" % (name, text[:400]))
    expect(hub.snapshot() == before, "a server file was replaced")
    with open(attribute, "rb") as f:
        expect(f.read() == attributes, "the attribute file was replaced")
    # Files of its own an export may write and write again.
    for name in ["report.xml", "cpu.html", "report.xml"]:
        text = hub.soap("CT_Export", "<filename>%s</filename><request><insert><r/></insert></request>" % name,
                        "sysadmin")
        expect(fault(text) is None and os.path.exists(os.path.join(hub.html, name)), "%s: %s" % (name, text[:300]))


def fan_out(hub, levels, width, leaf):
    """Files f1.xml .. f<levels>.xml, each a read-only meta request that executes the next level
    width times; the last level runs leaf width times. Returns the name of the first."""
    for level in range(levels, 0, -1):
        child = ("<execute>f%d.xml</execute>" % (level + 1)) if level < levels else leaf
        hub.write("f%d.xml" % level, ENVELOPE % ("<CT_Affinity>%s<product>KNT</product>%s</CT_Affinity>"
                                                % (credentials("viewer"), "<request>%s</request>" % child * width)))
    return "f1.xml"


def trace_lines(hub, text):
    with open(hub.trace) as f:
        return [line for line in f if text in line]


def case_fan_out_ends_in_one_fault(hub):
    # Ten files at each of eight levels: the first refusal ends the whole request.
    started = time.monotonic()
    text = hub.soap("CT_Execute", "<filename>%s</filename>" % fan_out(hub, 8, 10, "<execute>f9.xml</execute>"),
                    "viewer")
    print("eight levels of ten ended in %.3f s" % (time.monotonic() - started))
    expect(fault(text) == "Request nesting deeper than 8 levels refused." and text.count("<faultstring>") == 1,
           text[:600])
    expect(len(trace_lines(hub, "Request nesting deeper than 8 levels refused.")) == 1,
           "refusal traced more than once")
    # Within the depth, the budget bounds the fan-out: three levels of ten would be 1110 requests.
    started = time.monotonic()
    text = hub.soap("CT_Execute", "<filename>%s</filename>" % fan_out(hub, 3, 10, "<CT_Get><table>"
                                                                              "O4SRV.TSITDESC</table></CT_Get>"),
                    "viewer")
    print("three levels of ten ended in %.3f s" % (time.monotonic() - started))
    expect(fault(text) == "Request refused: more than 256 sub-requests.", text[:600])
    expect(len(trace_lines(hub, "Request refused: more than 256 sub-requests.")) == 1,
           "budget refusal traced more than once")
    expect(text.count("<TABLE") <= 256, "ran past the budget: %d tables" % text.count("<TABLE"))
    # A request after it has a budget of its own.
    text = hub.soap("CT_Execute", "<filename>f3.xml</filename>", "viewer")
    expect(fault(text) is None and text.count("<TABLE") == 10, text[:400])


def long_fan_out(hub):
    """A read-only fan-out of a million sub-requests (the budget is raised for it), on its own
    connection; returns the connection with the request sent."""
    name = fan_out(hub, 6, 10, "<CT_Get><table>O4SRV.TSITDESC</table></CT_Get>")
    body = (ENVELOPE % ("<CT_Execute>%s<filename>%s</filename></CT_Execute>" % (credentials("viewer"), name))).encode()
    conn = hub.connection(timeout=60)
    conn.request("POST", "/soap/", body, {"Content-Type": "text/xml"})
    wait_until(lambda: len(trace_lines(hub, "Executing")) > 0, 20, "the fan-out to start")
    return conn


def case_fan_out_stops_when_the_client_goes(hub):
    conn = long_fan_out(hub)
    conn.sock.shutdown(socket.SHUT_RDWR)
    conn.close()
    wait_until(lambda: trace_lines(hub, "Request ended: the client has gone."), 20, "the request to end")
    expect(len(trace_lines(hub, "Request ended: the client has gone.")) == 1, "traced more than once")
    text = hub.soap("CT_Get", "<table>O4SRV.TSITDESC</table>", "viewer")
    expect(fault(text) is None, "the server still answers: %s" % text[:300])


def case_sigterm_during_fan_out_exits_promptly(hub):
    conn = long_fan_out(hub)
    started = time.monotonic()
    rc = hub.stop(5)
    print("stopped in %.2f s" % (time.monotonic() - started))
    expect(rc == 0, "exit status within 5 s: %s" % rc)
    conn.close()


def case_hub_list_page_edits(hub):
    def hub_file():
        with open(os.path.join(hub.html, "kshxhubs.xml")) as f:
            return f.read()

    def edit(pairs):
        """One edit as the page sends it, redirects not followed: (status, Location, body)."""
        pairs = list(pairs) + [("userid", "sysadmin"), ("password", PASSWORD)]
        conn = hub.connection()
        conn.request("GET", "/soap/kshhubs.htm?" + urllib.parse.urlencode(pairs))
        response = conn.getresponse()
        body = response.read().decode("utf-8", "replace")
        conn.close()
        return response.status, response.getheader("Location"), body

    conn = hub.connection()
    conn.request("GET", "/soap/kshxhubs.xml")
    response = conn.getresponse()
    response.read()
    expect(response.getheader("Cache-Control") == "no-cache", "hub file cache: %r" % response.getheaders())
    conn.close()
    _, page = hub.query([], None, "/soap/kshhubs.htm")
    expect('cache: "no-store"' in page and '"qmxname"' in page, "the page asks without the cache, names hubs")
    for name in ["HUB_A", "HUB_B"]:
        status, location, _ = edit([("action", "addhub"), ("qmxname", name), ("servicename", name.lower()),
                                    ("aliasname", name.lower())])
        expect(status == 303 and location == "kshhubs.htm#added=" + name, "add %s: %d %r" % (name, status, location))
    before = hub_file()  # 1 HUB_DEMO (local), 2 HUB_A, 3 HUB_B
    refusals = [([("DelHubList", "#2"), ("qmxname", "HUB_B")], "Entry #2 of the hub list is HUB_A, not HUB_B"),
                ([("DelHubList", "#1"), ("qmxname", "HUB_DEMO")], "The local hub HUB_DEMO cannot be removed."),
                ([("DelHubList", "#1")], "The local hub HUB_DEMO cannot be removed."),
                ([("DelHubList", "#2#3"), ("qmxname", "HUB_A")], "not named"),
                ([("DelHubList", "#7")], "The hub list has no entry #7")]
    for pairs, why in refusals:
        status, _, body = edit([("action", "delhub")] + pairs)
        expect(status == 409 and why in body and 'HREF="kshhubs.htm"' in body, "%r: %d %s" % (pairs, status, body))
        expect(hub_file() == before, "%r changed the hub file" % pairs)
    status, location, _ = edit([("action", "delhub"), ("DelHubList", "#3"), ("qmxname", "HUB_B")])
    expect(status == 303 and location == "kshhubs.htm#removed=HUB_B", "remove: %d %r" % (status, location))
    expect("HUB_B" not in hub_file() and "HUB_A" in hub_file(), hub_file())
    # The page the redirect leads to shows the list; loading it again repeats nothing.
    after = hub_file()
    for _ in range(2):
        status, _ = hub.query([], None, "/soap/" + location.split("#")[0])
        expect(status == 200 and hub_file() == after, "reload changed the hub file")
    # A page of an older kind sends the number alone.
    status, location, _ = edit([("action", "delhub"), ("DelHubList", "#2")])
    expect(status == 303 and location == "kshhubs.htm#removed=HUB_A", "bare number: %d %r" % (status, location))
    expect("HUB_A" not in hub_file() and "<QMX_Name>HUB_DEMO</QMX_Name>" in hub_file() and "<Update>" in hub_file(),
           hub_file())


def case_failed_log_ons_are_slowed_down(hub):
    def get(user, password):
        body = ENVELOPE % ("<CT_Get><userid>%s</userid><password>%s</password><table>O4SRV.TSITDESC</table>"
                           "</CT_Get>" % (user, password))
        started = time.monotonic()
        text = hub.post_soap(body)[1]
        return fault(text), time.monotonic() - started

    delayed = lambda user: len(trace_lines(hub, "Log-on of user %s delayed" % user))
    for attempt in range(7):
        got, seconds = get("sysadmin", "wrong")
        print("failed log-on %d answered in %.3f s" % (attempt + 1, seconds))
        expect(got == "QMX logon validation failed.", "attempt %d: %r" % (attempt + 1, got))
        expect(delayed("sysadmin") == max(0, attempt - 4), "attempt %d: %d delays" % (attempt + 1,
                                                                                       delayed("sysadmin")))
    expect(get("viewer", PASSWORD)[0] is None and delayed("viewer") == 0, "another user is not slowed")
    got, seconds = get("sysadmin", PASSWORD)  # still slowed once, then forgiven
    print("log-on after them answered in %.3f s" % seconds)
    expect(got is None and delayed("sysadmin") == 3, "%r, %d delays" % (got, delayed("sysadmin")))
    expect(get("sysadmin", "wrong")[0] == "QMX logon validation failed." and delayed("sysadmin") == 3,
           "a success forgets the failures")


MAIL_SINK = []


def mail_sink():
    """The one mail server of this run, started at the first call."""
    if not MAIL_SINK:
        MAIL_SINK.append(SmtpSink())
    return MAIL_SINK[0]


LONG = {"KSH_EXECUTE_BUDGET": "1000000", "KSH_TRACE": "error,flow:kshexreq"}
CASE_ENV = {"entry_points_by_effect": lambda: {"KSH_MAIL_SERVERS": "127.0.0.1:%d" % mail_sink().port},
            "fan_out_stops_when_the_client_goes": LONG, "sigterm_during_fan_out_exits_promptly": LONG,
            "persisted_requests_per_user_quota": {"KSH_PERSIST_MAX": "3"},
            "export_never_replaces_server_files": {"KSH_EXPORT_DIRS": tempfile.gettempdir()}}

CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    name = sys.argv[2]
    env = CASE_ENV.get(name)
    hub = Hub(env() if callable(env) else env)
    try:
        CASES[name](hub)
    finally:
        if hub.proc.poll() is None:
            rc = hub.stop(20)
            if rc != 0:
                print("server exit status %s" % rc)
                sys.exit(1)
    print("ok", name)
