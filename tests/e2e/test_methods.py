#!/usr/bin/env python3
"""End-to-end tests of the state-changing CT methods: each case starts `hub-server --demo` in a
fresh work folder on 127.0.0.1 port 0, posts SOAP requests to it and reads every effect back with
CT_Get. Usage: test_methods.py SERVER CASE."""
import os, re, sys, time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import ENVELOPE, PASSWORD, DemoHub, expect

SERVER = sys.argv[1]


class Hub(DemoHub):
    def __init__(self):
        # One expiry unit is one second here, so that an expiry passes within the test.
        super().__init__(SERVER, "hub-methods-", {"KSH_ACK_EXPIRY_UNIT": "1"})

    def call(self, method, inner, user="sysadmin"):
        """Posts one CT method; returns (fault string or None, rows as dicts)."""
        credentials = "<userid>%s</userid><password>%s</password>" % (user, PASSWORD) if user else ""
        body = (ENVELOPE % ("<%s>%s%s</%s>" % (method, credentials, inner, method))).encode()
        _, reply = self.exchange("POST", "/soap/", body, {"Content-Type": "text/xml"}, timeout=20)
        root = ET.fromstring(reply)
        fault = next((e.text or "" for e in root.iter() if e.tag.endswith("faultstring")), None)
        rows = [{child.tag.split("}")[-1]: (child.text or "") for child in row}
                for row in root.iter() if row.tag.split("}")[-1] == "ROW"]
        return fault, rows

    def ok(self, method, inner, user="sysadmin"):
        fault, rows = self.call(method, inner, user)
        expect(fault is None, "%s %s: fault %r" % (method, inner, fault))
        return rows

    def status(self, situation, origin=None):
        """The current status rows of a situation (and origin node)."""
        rows = self.ok("CT_Get", "<table>O4SRV.ISITSTSH</table><filter>SITNAME;EQ;%s</filter>" % escape(situation))
        return [r for r in rows if origin is None or r.get("Origin_Node") == origin]

    def state(self, situation, origin):
        rows = self.status(situation, origin)
        expect(len(rows) == 1, "%s on %s: %r" % (situation, origin, rows))
        return rows[0]

    def stop(self):
        return super().stop(20)


def case_alert_raised_on_demo1(hub):
    hub.ok("CT_Alert", "<name>Demo_Disk_Low</name><source>demo1:DM</source><item>/tmp</item>"
                       "<data>disk is full</data>")
    row = hub.state("Demo_Disk_Low", "demo1:DM")
    expect(row["Status"] == "Y" and row["Atomize"] == "/tmp", row)
    expect(row["Node"] == "HUB_DEMO", "thru-node of demo1:DM: %r" % row)
    expect(row["Results"] == "USR=sysadmin;DATA=disk is full~", row)
    expect(re.fullmatch(r"1\d{15}", row["Local_Timestamp"]), row)
    hub.ok("CT_Alert", "<name>Demo_Plain</name><source>demo2:DM</source><type>pure</type>")
    row = hub.state("Demo_Plain", "demo2:DM")
    expect(row["Type"] == "1" and row["Results"] == "USR=sysadmin;DATA=No data was provided~", row)


def case_alert_from_unknown_node_reports_through_the_hub(hub):
    hub.ok("CT_Alert", "<name>Demo_Far</name><source>nowhere:XX</source>")
    row = hub.state("Demo_Far", "nowhere:XX")
    expect(row["Node"] == "HUB_DEMO", "NODE of an origin the cache does not know: %r" % row)


def case_alert_with_attributes_is_a_predicate(hub):
    hub.ok("CT_Alert", "<name>Demo_CPU_High</name><source>demo2:DM</source><data>"
                       "<Demo_CPU.Busy_Percent>97</Demo_CPU.Busy_Percent></data>")
    row = hub.state("Demo_CPU_High", "demo2:DM")
    expect(row["Results"] == '*PREDICATE=SYSTEM.PARMA("SITNAME", "Demo_CPU_High", 13);DEMOCPU.BUSY=97~',
           row)
    fault, _ = hub.call("CT_Alert", "<name>S</name><source>demo2:DM</source><data><Demo_CPU.Nope>1"
                                    "</Demo_CPU.Nope></data>")
    expect(fault == "Invalid alert attribute.  Attribute name not found.", fault)


def case_acknowledge_reset_resurface(hub):
    hub.ok("CT_Acknowledge", "<name>Demo_CPU_High</name><source>demo1:DM</source><data>on it</data>")
    row = hub.state("Demo_CPU_High", "demo1:DM")
    expect(row["Status"] == "A" and row["Results"] == "USR=sysadmin;TXT=on it;~", row)
    hub.ok("CT_Resurface", "<name>Demo_CPU_High</name><source>demo1:DM</source>")
    expect(hub.state("Demo_CPU_High", "demo1:DM")["Status"] == "Y", "resurfaced")
    hub.ok("CT_Reset", "<name>Demo_CPU_High</name><source>demo1:DM</source>")
    expect(hub.state("Demo_CPU_High", "demo1:DM")["Status"] == "N", "reset")
    # Nothing raised is left to acknowledge: the sub-request finds no row and nothing changes.
    hub.ok("CT_Acknowledge", "<name>Demo_CPU_High</name><source>demo1:DM</source>")
    expect(hub.state("Demo_CPU_High", "demo1:DM")["Status"] == "N", "acknowledged a reset event")
    # Without a source every raised event of the situation is changed.
    hub.ok("CT_Reset", "<name>Demo_Disk_Low</name>")
    expect(hub.state("Demo_Disk_Low", "demo2:DM")["Status"] == "N", "reset by name")


def case_acknowledge_expiry_raises_again(hub):
    hub.ok("CT_Acknowledge", "<name>Demo_Disk_Low</name><source>demo2:DM</source><expire>2</expire>")
    row = hub.state("Demo_Disk_Low", "demo2:DM")
    expect(row["Status"] == "A" and row["Global_Timestamp"] == "2", row)
    expect(re.fullmatch(r"USR=sysadmin;IUS=sysadmin;GTM=(\d{16});LTM=\1;ATM=\1;EXP=2~", row["Results"]), row)
    deadline = time.monotonic() + 30
    while hub.state("Demo_Disk_Low", "demo2:DM")["Status"] == "A" and time.monotonic() < deadline:
        time.sleep(0.5)
    row = hub.state("Demo_Disk_Low", "demo2:DM")
    expect(row["Status"] == "Y", "raised again after the expiry: %r" % row)
    history = hub.ok("CT_Get", "<table>O4SRV.TSITSTSH</table><filter>SITNAME;EQ;Demo_Disk_Low</filter>")
    expect([r["Status"] for r in history] == ["Y", "A", "Y"], history)


def case_deactivate_and_activate_on_a_node(hub):
    hub.ok("CT_Deactivate", "<name>Demo_CPU_High</name><source>demo2:DM</source><type>situation</type>")
    expect(hub.state("Demo_CPU_High", "demo2:DM")["Status"] == "P", "stopped")
    hub.ok("CT_Activate", "<name>Demo_CPU_High</name><source>demo2:DM</source><type>situation</type>")
    expect(hub.state("Demo_CPU_High", "demo2:DM")["Status"] == "S", "started")
    rows = hub.ok("CT_Get", "<table>O4SRV.TOBJACCL</table><filter>OBJNAME;EQ;Demo_CPU_High</filter>")
    rows = [r for r in rows if r.get("Operation") in ("R", "T")]
    expect([(r["Operation"], r["Node_List"], r["Object_Class"]) for r in rows] == [("T", "demo2:DM", "5140"),
                                                                          ("R", "demo2:DM", "5140")], rows)


def case_console_message_logged(hub):
    rows = hub.ok("CT_WTO", "<data>disk check done</data><severity>Warning</severity><category>ops</category>")
    expect(rows and rows[0]["Command"] == "message:severity=Warning;Category=ops;message=disk check done", rows)
    hub.ok("CT_WTO", "<data>plain</data>")
    log = hub.ok("CT_Get", "<object>Console_Message_Log</object>")
    got = [(r["User"], r["Severity"], r["Category"], r["Message"]) for r in log]
    expect(got == [("sysadmin", "Warning", "ops", "disk check done"), ("sysadmin", "", "", "plain")], got)


def case_threshold_override_in_each_form(hub):
    base = ("<target>demo1:DM</target><name>Demo_CPU_High</name>"
            "<thresholdname>Demo_CPU.Busy_Percent</thresholdname><thresholdvalue>80</thresholdvalue>")
    key = "<keyname>Demo_CPU.CPU_ID</keyname><keyvalue>0</keyvalue>"
    default = "<thresholddefault>95</thresholddefault>"
    situation = '<situation name="Demo_CPU_High">'
    threshold = '<threshold column="BUSY">80</threshold>'
    keyed = '<key column="CPUID" value="0">' + threshold + "</key>"
    defaulted = '<default><threshold column="BUSY">95</threshold></default>'
    escaped = (situation + '<key column="CPUID" value="&quot;0&quot; &amp; &lt;1&gt;">'
               '<threshold column="BUSY">&lt;80 &amp;5 &gt; "x"</threshold></key></situation>')
    forms = [
        (base, situation + threshold + "</situation>"),
        (base + default, situation + threshold + defaulted + "</situation>"),
        (base + key, situation + keyed + "</situation>"),
        (base + key + default, situation + keyed + defaulted + "</situation>"),
        ("<target>demo1:DM</target><overrides>x" + situation + threshold + "</situation></overrides>",
         situation + threshold + "</situation>"),
        # Escaped markup in the client's values is stored as the client sent it.
        ("<target>demo1:DM</target><overrides>x" + escaped + "</overrides>", escaped),
    ]
    for inner, _ in forms:
        hub.ok("CT_Thresholds", inner)
    stored = hub.ok("CT_Get", "<object>Threshold_Overrides</object>")
    expect(len(stored) == len(forms), stored)
    for (inner, body), row in zip(forms, stored):
        expect(row["Overrides"] == '<?xml version="1.0"?><overrides>' + body + "</overrides>",
               "%s: %r" % (inner, row))
        expect(row["Situation"] == "Demo_CPU_High" and row["User"] == "sysadmin", row)
        ET.fromstring(row["Overrides"].split("?>", 1)[1])  # stored as well-formed XML


def case_each_check_with_its_fault(hub):
    thresholds = ("<target>t</target><name>S</name><thresholdname>Demo_CPU.Busy_Percent</thresholdname>"
                  "<thresholdvalue>1</thresholdvalue>")
    cases = [
        ("CT_Alert", "<name>S</name>", "Invalid or missing source name for CT_Alert."),
        ("CT_Alert", "<source>demo1:DM</source>", "Invalid or missing object name."),
        ("CT_Reset", "<name>S</name><results>r</results>", "Missing timestamp for results in CT status method."),
        ("CT_Reset", "<name>S</name><results>r</results><timestamp>1</timestamp><data>d</data>",
         "Results and data cannot both be specified in CT status method."),
        ("CT_Acknowledge", "<name>S</name><expire>0</expire>", "Invalid CT_Alert expire value."),
        ("CT_Acknowledge", "<name>S</name><expire>-5</expire>", "Invalid CT_Alert expire value."),
        ("CT_Acknowledge", "<name>S</name><expire>abc</expire>", "Invalid CT_Alert expire value."),
        ("CT_Resurface", "<source>demo1:DM</source>", "Invalid or missing object name."),
        ("CT_Activate", "<type>situation</type>", "Invalid or missing object name."),
        ("CT_Deactivate", "<name>S</name>", "Invalid or missing object name."),
        ("CT_WTO", "<severity>Warning</severity>", "Must specify data for CT WTO method"),
        ("CT_Thresholds", "<overrides>x<a/></overrides>", "Must specify a target with CT Thresholds method"),
        ("CT_Thresholds", "<target>t</target>", "Must specify a situation name with CT Thresholds method"),
        ("CT_Thresholds", "<target>t</target><name>S</name>",
         "Must specify Threshold Name/Value with CT Thresholds method."),
        ("CT_Thresholds", thresholds + "<keyvalue>1</keyvalue>",
         "Must specify a key name with key value for CT Thresholds method"),
        ("CT_Thresholds", thresholds + "<keyname>Demo_CPU.CPU_ID</keyname>",
         "Must specify a key value with key name for CT Thresholds method"),
        ("CT_Thresholds", "<target>t</target><name>S</name><thresholdname>Nope.X</thresholdname>"
                          "<thresholdvalue>1</thresholdvalue>",
         "Missing or Invalid Object for key, threshold Name for CT_Thresholds method."),
        ("CT_Thresholds", "<target>t</target><name>S</name><thresholdname>Demo_CPU.Nope</thresholdname>"
                          "<thresholdvalue>1</thresholdvalue>", "Invalid thresholdname for CT_Thresholds method."),
        ("CT_Thresholds", thresholds + "<keyname>Demo_CPU.Nope</keyname><keyvalue>1</keyvalue>",
         "Invalid keyname for CT_Thresholds method."),
    ]
    for method, inner, text in cases:
        fault, _ = hub.call(method, inner)
        expect(fault == text, "%s %s: %r" % (method, inner, fault))
    fault, _ = hub.call("CT_Alert", "<name>S</name><source>demo1:DM</source>", user=None)
    expect(fault == "Missing Userid or Password for QMX validation.", fault)
    expect(len(hub.status("S")) == 0, "nothing refused was written")


def case_injection_through_each_value(hub):
    nasty = ['x" OR "1"="1', "y' OR '1'='1", 'z";DELETE FROM O4SRV.ISITSTSH--']
    for i, value in enumerate(nasty):
        v = escape(value)
        # Status methods: literal sub-request (client filter) and marker form, each value.
        hub.ok("CT_Alert", "<name>%s</name><source>%s</source><item>%s</item>" % (v, v, v))
        row = hub.state(value, value)
        expect(row["Atomize"] == value and row["Status"] == "Y", row)
        hub.ok("CT_Acknowledge", "<name>%s</name><source>%s</source><item>%s</item><filter>X;EQ;1</filter>"
               % (v, v, v))
        expect(hub.state(value, value)["Status"] == "A", "literal form acknowledged %r" % value)
        hub.ok("CT_Resurface", "<name>%s</name><source>%s</source><item>%s</item>" % (v, v, v))
        expect(hub.state(value, value)["Status"] == "Y", "marker form resurfaced %r" % value)
        hub.ok("CT_Reset", "<name>%s</name><item>%s</item>" % (v, v))
        expect(hub.state(value, value)["Status"] == "N", "marker form reset %r" % value)
        # Command rows keep the value as given.
        hub.ok("CT_Deactivate", "<name>%s</name><source>demo1:DM</source><type>situation</type>" % v)
        expect(hub.state(value, "demo1:DM")["Status"] == "P", "stopped %r" % value)
        hub.ok("CT_WTO", "<data>%s</data><category>%s</category>" % (v, v))
        logged = hub.ok("CT_Get", "<object>Console_Message_Log</object>")[-1]
        expect(logged["Message"] == value and logged["Category"] == value, logged)
    # The demo's own events are untouched by any of it.
    expect(hub.state("Demo_CPU_High", "demo1:DM")["Status"] == "Y", "demo event kept")
    expect(len(hub.ok("CT_Get", "<table>O4SRV.TNODELST</table>")) >= 9, "node lists kept")
    # Threshold values are character data of the stored XML, never markup.
    markup = '"/><situation name="evil'
    hub.ok("CT_Thresholds", "<target>demo1:DM</target><name>%s</name><thresholdname>Demo_CPU.Busy_Percent"
                            "</thresholdname><thresholdvalue>%s</thresholdvalue>" % (escape(markup), escape("</threshold>")))
    stored = hub.ok("CT_Get", "<object>Threshold_Overrides</object>")[-1]["Overrides"]
    document = ET.fromstring(stored.split("?>", 1)[1])
    situations = document.findall("situation")
    expect(len(situations) == 1 and situations[0].get("name") == markup, stored)
    expect(situations[0].find("threshold").text == "</threshold>", stored)
    # Escaped markup in the overrides stays character data: stored as sent, never markup.
    hub.ok("CT_Thresholds", "<target>demo1:DM</target><overrides>&lt;/overrides&gt;&lt;x&gt;</overrides>")
    stored = hub.ok("CT_Get", "<object>Threshold_Overrides</object>")[-1]["Overrides"]
    document = ET.fromstring(stored.split("?>", 1)[1])
    expect([(e.tag, e.text) for e in document] == [("overrides", "</overrides><x>")], stored)


def case_query_only_user_refused(hub):
    cases = [("CT_Alert", "<name>S</name><source>demo1:DM</source>"),
             ("CT_Acknowledge", "<name>Demo_CPU_High</name>"), ("CT_Reset", "<name>Demo_CPU_High</name>"),
             ("CT_Resurface", "<name>Demo_CPU_High</name>"),
             ("CT_Activate", "<name>Demo_CPU_High</name><type>situation</type>"),
             ("CT_Deactivate", "<name>Demo_CPU_High</name><type>situation</type>"),
             ("CT_WTO", "<data>hello</data>"),
             ("CT_Thresholds", "<target>demo1:DM</target><overrides>x<a/></overrides>")]
    for method, inner in cases:
        fault, _ = hub.call(method, inner, user="viewer")
        expect(fault == "Hub User Access List Validation Failed.", "%s: %r" % (method, fault))
    expect(hub.state("Demo_CPU_High", "demo1:DM")["Status"] == "Y", "nothing changed")
    expect(hub.ok("CT_Get", "<object>Console_Message_Log</object>", user="viewer") == [], "no message logged")
    expect(len(hub.ok("CT_Get", "<table>O4SRV.ISITSTSH</table>", user="viewer")) >= 2, "viewer may read")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    name = sys.argv[2]
    hub = Hub()
    try:
        CASES[name](hub)
    finally:
        if hub.proc.poll() is None:
            rc = hub.stop()
            if rc != 0:
                print("server exit status %s" % rc)
                sys.exit(1)
    print("ok", name)
