#!/usr/bin/env python3
"""End-to-end tests of SOAP and query-string data requests: each case starts `hub-server --demo`
on 127.0.0.1 port 0 and talks HTTP to it. Usage: data_requests_test.py SERVER CASE."""
import concurrent.futures, http.client, os, re, sys, urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import ENVELOPE, PASSWORD, DemoHub, expect, fault, wait_until, well_formed

SERVER = sys.argv[1]


class Hub(DemoHub):
    def __init__(self, env=None):
        super().__init__(SERVER, "data-e2e-", env)

    def soap(self, inner, method="CT_Get", attrs="", user="sysadmin", password=None, conn=None):
        credentials = "" if user is None else "<userid>%s</userid><password>%s</password>" % (
            user, PASSWORD if password is None else password)
        body = ENVELOPE % ("<%s%s>%s%s</%s>" % (method, attrs, credentials, inner, method))
        return self.post_soap(body, conn)

    def query(self, pairs, conn=None):
        status, data = self.exchange("GET", "/soap/?" + urllib.parse.urlencode(pairs), conn=conn)
        return status, data.decode("utf-8", "replace")


def rows(text):
    return text.count("<ROW>")


def values(text, element):
    return re.findall(r"<%s(?: dt=\"number\")?>(.*?)</%s>" % (element, element), text, re.S)


def case_get_by_object_and_attributes(hub):
    status, text = hub.soap("<object>Demo_CPU</object><target>demo1:DM</target>")
    expect(status == 200 and rows(text) == 2 and fault(text) is None, text[:400])
    well_formed(text, "CT_Get")
    expect('<Busy_Percent dt="number">95</Busy_Percent>' in text, text[:600])
    expect("<Origin_Node>demo1:DM</Origin_Node>" in text and "demo2:DM" not in text, text[:600])
    _, text = hub.soap("<object>Demo_CPU</object><target>demo1:DM</target>"
                       "<attribute>Demo_CPU.Name</attribute><attribute>Demo_CPU.Busy_Percent</attribute>")
    expect(rows(text) == 2 and values(text, "Name") == ["cpu0", "cpu1"], text[:600])
    expect("<Origin_Node>" not in text, "unasked attribute written: %s" % text[:600])
    _, text = hub.soap("<table>KDM.DEMOCPU</table><target>demo1:DM</target><column>NAME</column>")
    expect(values(text, "Name") == ["cpu0", "cpu1"], text[:600])


def case_get_filters_each_operator(hub):
    # BUSY values of the demo: demo1 95, 40; demo2 12, 8.
    cases = [("BUSY;EQ;40", ["40"]), ("BUSY;NE;40", ["95", "12", "8"]), ("BUSY;GE;40", ["95", "40"]),
             ("BUSY;LE;40", ["40", "12", "8"]), ("BUSY;LT;40", ["12", "8"]), ("BUSY;GT;40", ["95"])]
    for filter_text, expected in cases:
        _, text = hub.soap("<object>Demo_CPU</object><filter>%s</filter>" % filter_text)
        got = values(text, "Busy_Percent")
        expect(sorted(got) == sorted(expected), "%s: %s %s" % (filter_text, got, fault(text)))
    _, text = hub.soap("<object>Demo_CPU</object><afilter>Name;LIKE;%1</afilter>")
    expect(values(text, "Name") == ["cpu1", "cpu1"], "LIKE: %s" % text[:600])


def case_get_targets_and_history(hub):
    _, text = hub.soap("<object>Demo_CPU</object><target>*DEMO_SYSTEMS</target>")
    expect(rows(text) == 4, "node list: %s" % text[:400])
    _, text = hub.soap("<object>Demo_CPU</object><target>demo1:DM</target><history>Y</history>")
    expect(rows(text) > 2 and text.count("<Write_Time>") == rows(text), "history: %s" % text[:400])
    well_formed(text, "history")
    _, text = hub.soap("<object>Demo_CPU</object><target>demo3:DM</target>")
    expect(fault(text) is None and rows(text) == 0, "system without rows: %s" % text[:400])


def case_refusals_are_clear_faults(hub):
    cases = [
        ("<object>Demo_CPU</object><attribute>Demo_CPU.Nope</attribute>", "CT_Get", 'CT_Get attribute &quot;Nope&quot; Not Found.'),
        ("<object>Demo_CPU</object><filter>BUSY;GT;1 OR 1=1</filter>", "CT_Get", "Invalid numeric filter value"),
        ("<object>Demo_CPU</object><filter>BUSY;&gt; 0 OR BUSY;5</filter>", "CT_Get", "Invalid filter operator"),
        ("<object>NoSuchObject</object>", "CT_Get", "Invalid object name"),
        ("<object>NoSuchObject</object><attribute>NoSuchObject.Name</attribute>", "CT_Get",
         'CT_Get object &quot;NoSuchObject&quot; Not Found.'),
        ("<table>KDM.DEMOCPU</table><sql>SELECT NAME FROM KDM.DEMOCPU; DELETE FROM KDM.DEMOCPU</sql>", "CT_SQL",
         "Only one SQL statement is allowed per request."),
        ("<table>KDM.DEMOCPU</table>", "CT_Alert", None),
    ]
    for inner, method, expected in cases:
        status, text = hub.soap(inner, method)
        well_formed(text, inner)
        got = fault(text)
        if expected is None:
            expect(got is not None and got.startswith("Invalid or missing source name") or
                   (got or "").startswith("Unable to start request ("), "%s: %s" % (inner, got))
        else:
            expect(got == expected, "%s: %r" % (inner, got))
    envelope_start = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV='
                      '"http://schemas.xmlsoap.org/soap/envelope/">')
    for body, expected in [(envelope_start + "<SOAP-ENV:Body><CT_Get><object>Demo_CPU</CT_Get>",
                            "XML parse error"),
                           (envelope_start + "<CT_Get><object>Demo_CPU</object></CT_Get>"
                            "</SOAP-ENV:Envelope>", "Invalid SOAP message")]:
        _, text = hub.post_soap(body)
        well_formed(text, body)
        expect(fault(text) == expected and "<faultcode>SOAP-ENV:Client</faultcode>" in text,
               "%s: %s" % (body, text[:400]))
    # A quote inside a value stays inside its literal: no row matches, nothing else runs.
    _, text = hub.soap('<object>Demo_CPU</object><filter>NAME;EQ;cpu0" OR "1"="1</filter>')
    expect(fault(text) is None and rows(text) == 0, "quoted value: %s" % text[:400])
    _, text = hub.soap('<object>Demo_CPU</object><target>x" OR "1"="1</target>')
    expect(rows(text) == 0, "quoted target: %s" % text[:400])
    _, text = hub.soap("<object>Demo_CPU</object>", user="sysadmin", password="wrong")
    expect(fault(text) == "QMX logon validation failed.", "bad password: %s" % text[:400])
    _, text = hub.soap("<object>Demo_CPU</object>", user=None)
    expect(fault(text) == "Missing Userid or Password for QMX validation.", text[:400])
    _, text = hub.soap("<table>KDM.DEMOCPU</table><sql>SELECT NAME FROM KDM.DEMOCPU</sql>", "CT_SQL")
    expect(rows(text) == 4, "one statement runs: %s" % text[:400])


def case_persisted_request_by_handle(hub):
    _, text = hub.soap("<object>Demo_CPU</object><target>demo1:DM</target>", attrs=' persist="yes"')
    match = re.search(r'<TABLE name="KDM.DEMOCPU" handle="(\d+)">', text)
    expect(match and rows(text) == 2, "persisted: %s" % text[:400])
    handle = match.group(1)
    for attempt in range(2):
        _, again = hub.soap("<object>Demo_CPU</object>", attrs=' handle="%s"' % handle)
        expect('handle="%s"' % handle in again and rows(again) == 2, "fetch %d: %s" % (attempt, again[:400]))
    # Another user is answered as for an unknown handle: a new request from the same record.
    _, other = hub.soap("<object>Demo_CPU</object><target>demo2:DM</target>", attrs=' handle="%s"' % handle,
                        user="viewer")
    _, unknown = hub.soap("<object>Demo_CPU</object><target>demo2:DM</target>", attrs=' handle="99999"',
                          user="viewer")
    expect('handle="' not in other and other == unknown, "other user: %s" % other[:400])


def traced(hub, text):
    with open(os.path.join(hub.work, "trace.log"), errors="replace") as f:
        return text in f.read()


def case_persisted_request_expires(hub):
    _, text = hub.soap("<object>Demo_CPU</object><target>demo1:DM</target>", attrs=' persist="yes"')
    handle = re.search(r'handle="(\d+)"', text).group(1)
    # The expiry and the scout's round are 1 second each here: the request is gone once the scout
    # has said so in the trace.
    wait_until(lambda: traced(hub, "Deleting Expired Persist Request"), 30,
               "the scout deleting the request")
    _, again = hub.soap("<object>Demo_CPU</object><target>demo1:DM</target>", attrs=' handle="%s"' % handle)
    expect('handle="%s"' % handle not in again and rows(again) == 2, "after expiry: %s" % again[:400])


def case_query_string_forms(hub):
    login = [("userid", "sysadmin"), ("password", PASSWORD)]
    status, text = hub.query([("action", "start"), ("table", "KDM.DEMOCPU"), ("targets", "demo1:DM")] + login)
    expect(status == 200 and rows(text) == 2, "start: %d %s" % (status, text[:400]))
    well_formed(text, "start")
    expect("<password>********</password>" in text and PASSWORD not in text, "echo: %s" % text[:400])
    status, _ = hub.query([("action", "start"), ("table", "KDM.DEMOCPU")])
    expect(status == 401, "no user on a validating hub: %d" % status)
    node = [("filter", "NODE;EQ;e2e:XX"), ("filter", "NODETYPE;EQ;M"), ("filter", "NODELIST;EQ;*E2E")]
    status, text = hub.query([("action", "insert"), ("table", "O4SRV.TNODELST")] + node +
                             [("userid", "viewer"), ("password", PASSWORD)])
    expect(status == 401, "insert by a query-only user: %d" % status)
    status, text = hub.query([("action", "insert"), ("table", "O4SRV.TNODELST")] + node + login)
    expect(status == 200 and "<RC>0</RC>" in text and "<NODE>e2e:XX</NODE>" in text, "insert: %s" % text[:600])
    well_formed(text, "insert")
    listed = [("action", "start"), ("table", "O4SRV.TNODELST"), ("filter", "NODELIST;EQ;*E2E")] + login
    _, text = hub.query(listed)
    expect(rows(text) == 1, "inserted row: %s" % text[:600])
    status, text = hub.query([("action", "update"), ("table", "O4SRV.TNODELST"),
                              ("filter", "NODELIST;EQ;*E2E")] + login)
    expect("Unable to start request." in text, "update without values: %s" % text[:400])
    status, text = hub.query([("action", "delete"), ("table", "O4SRV.TNODELST"),
                              ("filter", "NODELIST;EQ;*E2E")] + login)
    expect(status == 200, "delete: %d %s" % (status, text[:400]))
    _, text = hub.query(listed)
    expect(rows(text) == 0, "deleted row: %s" % text[:600])
    _, text = hub.query([("action", "start"), ("table", "KDM.DEMOCPU;DROP")] + login)
    expect("Unable to start request." in text, "bad table: %s" % text[:400])
    _, text = hub.query([("action", "start"), ("table", "KDM.DEMOCPU"), ("column", "NAME FROM X")] + login)
    expect("Unable to start request." in text, "bad column: %s" % text[:400])


def case_events_forms(hub):
    login = [("userid", "sysadmin"), ("password", PASSWORD)]
    status, text = hub.query([("action", "events"), ("table", "O4SRV.ISITSTSH")] + login)
    expect(status == 200 and "<Situation name='Demo_CPU_High'" in text and "<MO name='Demo_CPU_Service'" in text,
           "query events: %s" % text[:800])
    well_formed(text, "events")
    _, text = hub.soap("<table>O4SRV.ISITSTSH</table><action>events</action>", method="CT_Get")
    expect("<Situation name='Demo_CPU_High'" in text and "state='Critical'" in text, "SOAP events: %s" % text[:800])
    well_formed(text, "SOAP events")


def case_concurrent_mixed_requests(hub):
    clients, per_client = 32, 100
    kinds = [
        ("get", lambda c: hub.soap("<object>Demo_CPU</object><target>demo1:DM</target>", conn=c),
         lambda s, t: s == 200 and rows(t) == 2 and fault(t) is None),
        ("list", lambda c: hub.soap("<object>Demo_CPU</object><target>*DEMO_SYSTEMS</target>", conn=c),
         lambda s, t: rows(t) == 4),
        ("filter", lambda c: hub.soap("<object>Demo_CPU</object><filter>BUSY;GT;10</filter>", conn=c),
         lambda s, t: sorted(values(t, "Busy_Percent")) == ["12", "40", "95"]),
        ("refused", lambda c: hub.soap("<object>Demo_CPU</object><attribute>Demo_CPU.Nope</attribute>", conn=c),
         lambda s, t: fault(t) == 'CT_Get attribute &quot;Nope&quot; Not Found.'),
        ("query", lambda c: hub.query([("action", "start"), ("table", "KDM.DEMODISK"), ("targets", "demo2:DM"),
                                       ("userid", "viewer"), ("password", PASSWORD)], conn=c),
         lambda s, t: s == 200 and rows(t) == 2),
    ]

    def client(index):
        conn = hub.connection()
        failures = []
        for n in range(per_client):
            name, run, check = kinds[(index + n) % len(kinds)]
            try:
                status, text = run(conn)
            except (http.client.HTTPException, OSError):
                conn.close()
                conn = hub.connection()
                status, text = run(conn)
            if not check(status, text):
                failures.append("%s: %d %s" % (name, status, text[:300]))
        conn.close()
        return failures

    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        failures = [f for result in pool.map(client, range(clients)) for f in result]
    expect(not failures, "%d of %d replies wrong, first: %s" % (len(failures), clients * per_client,
                                                               failures[:2]))


def case_communication_failure_reconnects(hub):
    # A hub table: no thru-node lookup runs first, so the broken call is the request's own log-on.
    get = "<table>O4SRV.TNODELST</table>"
    _, before = hub.soap(get)
    expect(rows(before) > 0, "before: %s" % before[:400])
    hub.break_data_server()
    _, text = hub.soap(get)
    expect(rows(text) == rows(before) and fault(text) is None, "after one failure: %s" % text[:400])
    with open(os.path.join(hub.work, "trace.log")) as f:
        trace = f.read()
    expect(trace.count("Attempting re-connect to hub HUB_DEMO for status 160") == 1, trace[-2000:])
    # A failure that outlasts the one reconnect ends the request with the log-on fault.
    lasting = Hub({"KSH_DEMO_FAILURE": "160:2"})
    try:
        _, text = lasting.soap(get)
        expect(rows(text) == rows(before), "lasting, before: %s" % text[:400])
        lasting.break_data_server()
        _, text = lasting.soap(get)
        well_formed(text, "lasting failure")
        expect(fault(text) == "Unable to connect to QMX." and rows(text) == 0, text[:400])
        _, text = lasting.soap(get)
        expect(rows(text) == rows(before), "once the failure is over: %s" % text[:400])
    finally:
        lasting.stop()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
ENVIRONMENTS = {"persisted_request_expires": {"KSH_REQUEST_EXPIRY": "1", "KSH_REQUEST_SCOUT_SECONDS": "1",
                                              "KSH_TRACE": "flow:kshreq", "KSH_TRACE_FILE": "trace.log"},
                "communication_failure_reconnects": {"KSH_TRACE": "flow:kshdsr",
                                                     "KSH_TRACE_FILE": "trace.log"}}

if __name__ == "__main__":
    case = sys.argv[2]
    hub = Hub(ENVIRONMENTS.get(case))
    try:
        CASES[case](hub)
    finally:
        rc = hub.stop()
    expect(rc == 0, "hub-server exit %r" % rc)
    print("1 passed, 0 failed")
