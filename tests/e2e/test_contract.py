#!/usr/bin/python3
"""End-to-end tests of the service description: `hub-server --demo` on 127.0.0.1 port 0 answers
`?wsdl`, the description is sound XML Schema that real replies conform to, and python zeep calls
the service from it with no hand-written XML. Runs under Debian's python (zeep, lxml).
Usage: test_contract.py SERVER CASE."""
import os, re, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import ENVELOPE, PASSWORD, DemoHub, expect, fault

import zeep
import zeep.exceptions
from lxml import etree
from zeep.plugins import HistoryPlugin

SERVER = sys.argv[1]
WSDL = "http://schemas.xmlsoap.org/wsdl/"
XSD = "http://www.w3.org/2001/XMLSchema"
SOAP_BINDING = "http://schemas.xmlsoap.org/wsdl/soap/"
ROWS = "urn:lumbra-soap:attributes"

# Every element the description marks as required, with the fault the server answers without it.
# Other elements a method needs to reach that check come along.
REQUIRED = {
    ("CT_Alert", "name"): ("<source>demo1:DM</source>", "Invalid or missing object name."),
    ("CT_Alert", "source"): ("<name>S</name>", "Invalid or missing source name for CT_Alert."),
    ("CT_Acknowledge", "name"): ("", "Invalid or missing object name."),
    ("CT_Reset", "name"): ("", "Invalid or missing object name."),
    ("CT_Resurface", "name"): ("", "Invalid or missing object name."),
    ("CT_WTO", "data"): ("", "Must specify data for CT WTO method"),
    ("CT_Activate", "name"): ("<type>situation</type>", "Invalid or missing object name."),
    ("CT_Activate", "type"): ("<name>S</name>", "Invalid or missing object name."),
    ("CT_Deactivate", "name"): ("<type>situation</type>", "Invalid or missing object name."),
    ("CT_Deactivate", "type"): ("<name>S</name>", "Invalid or missing object name."),
    ("CT_Action", "action"): ("<table>O4SRV.TNODELST</table>",
                              "Invalid or missing action in query string."),
    ("CT_Execute", "filename"): ("", "Execute filename tag missing."),
    ("CT_EMail", "server"): ("<sender>a@x</sender><receiver>b@x</receiver>",
                             "Email server name/address missing."),
    ("CT_EMail", "sender"): ("<server>127.0.0.1:1</server><receiver>b@x</receiver>",
                             "Email sender name missing."),
    ("CT_EMail", "receiver"): ("<server>127.0.0.1:1</server><sender>a@x</sender>",
                               "Email receiver name missing."),
    ("CT_Email", "server"): ("<sender>a@x</sender><receiver>b@x</receiver>",
                             "Email server name/address missing."),
    ("CT_Email", "sender"): ("<server>127.0.0.1:1</server><receiver>b@x</receiver>",
                             "Email sender name missing."),
    ("CT_Email", "receiver"): ("<server>127.0.0.1:1</server><sender>a@x</sender>",
                               "Email receiver name missing."),
}


def description(hub, host=None):
    headers = {"Host": host} if host else {}
    status, body = hub.exchange("GET", "/soap/?wsdl", headers=headers)
    expect(status == 200, "?wsdl: HTTP %d" % status)
    return body


def address_of(text):
    return etree.fromstring(text).find(".//{%s}address" % SOAP_BINDING).get("location")


class Schemas:
    """The description's schemas written to files, and one schema that imports them all."""

    def __init__(self, text):
        self.folder = tempfile.mkdtemp(prefix="hub-contract-")
        root = etree.fromstring(text)
        imports = []
        for i, schema in enumerate(root.iter("{%s}schema" % XSD)):
            copy = etree.fromstring(etree.tostring(schema))  # carries the namespaces in scope
            path = os.path.join(self.folder, "part%d.xsd" % i)
            etree.ElementTree(copy).write(path)
            ns = schema.get("targetNamespace")
            imports.append('<xsd:import namespace="%s" schemaLocation="%s"/>' % (ns, path) if ns
                           else '<xsd:include schemaLocation="%s"/>' % path)
        whole = os.path.join(self.folder, "whole.xsd")
        with open(whole, "w") as out:
            out.write('<xsd:schema xmlns:xsd="%s">%s</xsd:schema>' % (XSD, "".join(
                sorted(imports, key=lambda line: "include" not in line))))
        self.whole = whole
        self.schema = etree.XMLSchema(etree.parse(whole))

    def check(self, element, what):
        """Validates element as a document of its own against the description, with lxml and
        with xmllint (two readings of XML Schema by the same library, one per tool)."""
        text = etree.tostring(element)
        document = etree.ElementTree(etree.fromstring(text))
        expect(self.schema.validate(document), "%s: %s\n%s" % (
            what, self.schema.error_log, text[:600]))
        lint = subprocess.run(["xmllint", "--noout", "--schema", self.whole, "-"], input=text,
                              capture_output=True)
        expect(lint.returncode == 0, "%s: xmllint %s" % (what, lint.stderr.decode()[:600]))

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def body_child(reply_text):
    body = etree.fromstring(reply_text.encode()).find(
        "{http://schemas.xmlsoap.org/soap/envelope/}Body")
    return body[0]


def rows_of(result):
    """zeep's answer of a CT_Get as a list of {column: text} per row."""
    return [{e.tag.split("}")[1]: e.text or "" for e in row._value_1}
            for table in result for row in (table.DATA.ROW if table.DATA is not None else [])]


def raw_rows(reply_text):
    return [{e.tag.split("}")[1]: e.text or "" for e in row}
            for row in etree.fromstring(reply_text.encode()).iter("{%s}ROW" % ROWS)]


def client(hub, plugins=None):
    return zeep.Client(hub.url + "?wsdl", plugins=plugins or [])


def case_description_served_with_the_request_address(hub):
    status, body = hub.exchange("GET", "/soap/?wsdl")
    conn = hub.connection()
    conn.request("GET", "/soap/?wsdl")
    response = conn.getresponse()
    expect(response.status == 200 and response.getheader("Content-Type").startswith("text/xml"),
           "?wsdl: %d %s" % (response.status, response.getheader("Content-Type")))
    expect("no-cache" in (response.getheader("Cache-Control") or ""), "cached description")
    text = response.read()
    conn.close()
    expect(address_of(text) == hub.url, "address %r, not %r" % (address_of(text), hub.url))
    for host, address in [("localhost:%d" % hub.port, "http://localhost:%d/soap/" % hub.port),
                          ("hub.example.test:8443", "http://hub.example.test:8443/soap/"),
                          ('x"><y', "http://localhost:%d/soap/" % hub.port)]:
        got = address_of(description(hub, host))
        expect(got == address, "Host %r: %r, not %r" % (host, got, address))
    _, upper = hub.exchange("GET", "/SOAP/?WSDL")
    expect(address_of(upper) == "http://127.0.0.1:%d/SOAP/" % hub.port, address_of(upper))
    status, head = hub.exchange("HEAD", "/soap/?wsdl")
    expect(status == 200 and head == b"", "HEAD: %d %r" % (status, head[:40]))
    # Only the bare word asks for it; the console page still answers everything else.
    for query in ["?wsdl=1", "?xwsdl", ""]:
        status, page = hub.exchange("GET", "/soap/" + query)
        expect(status == 200 and b"<html" in page.lower()[:200], "%s: %r" % (query, page[:80]))
    # The file among the pages is the same description, naming the default listen address.
    status, file_text = hub.exchange("GET", "/soap/kshsoap.wsdl")
    expect(status == 200, "kshsoap.wsdl: HTTP %d" % status)
    expect(address_of(file_text) == "http://127.0.0.1:8765/soap/", address_of(file_text))
    expect(file_text.replace(b"http://127.0.0.1:8765/soap/", hub.url.encode()) == text,
           "kshsoap.wsdl differs from ?wsdl beyond the address")


def case_description_is_schema_that_replies_follow(hub):
    text = description(hub)
    root = etree.fromstring(text)
    operations = [op.get("name") for op in root.find("{%s}portType" % WSDL)]
    expect(len(operations) == 18 and "CT_Get" in operations and "CT_EMail" in operations,
           operations)
    xmllint = subprocess.run(["xmllint", "--noout", "-"], input=text, capture_output=True)
    expect(xmllint.returncode == 0, xmllint.stderr.decode())
    schemas = Schemas(text)
    try:
        user = "<userid>sysadmin</userid><password>%s</password>" % PASSWORD
        requests = {
            "current rows": "<CT_Get>%s<object>Demo_CPU</object></CT_Get>" % user,
            "history": "<CT_Get>%s<object>Demo_CPU</object><target>demo1:DM</target>"
                       "<history>Y</history></CT_Get>" % user,
            "persisted": '<CT_Get persist="yes">%s<object>Demo_Disk</object></CT_Get>' % user,
            "events": "<CT_Get>%s<table>O4SRV.ISITSTSH</table><action>events</action>"
                      "</CT_Get>" % user,
            "alert": "<CT_Alert>%s<name>Demo_CPU_High</name><source>demo1:DM</source>"
                     "<data><Demo_CPU.Busy_Percent>97</Demo_CPU.Busy_Percent></data></CT_Alert>" % user,
            "affinity": "<CT_Affinity>%s<product>DM</product></CT_Affinity>" % user,
        }
        for what, request in requests.items():
            schemas.check(etree.fromstring(request), "request " + what)
            _, reply = hub.post_soap(ENVELOPE % request)
            expect(fault(reply) is None, "%s: fault %r" % (what, fault(reply)))
            schemas.check(body_child(reply), "reply " + what)
        _, reply = hub.post_soap(ENVELOPE % requests["history"])
        expect(len(raw_rows(reply)) > 10 and "Write_Time" in raw_rows(reply)[0], reply[:300])
        # What the description refuses, the server refuses as well.
        bad = etree.fromstring("<CT_Get>%s<filter>NODE=x</filter></CT_Get>" % user)
        expect(not schemas.schema.validate(etree.ElementTree(bad)), "a filter without ;")
    finally:
        schemas.remove()


def case_zeep_reads_rows(hub):
    service = client(hub).service
    result = service.CT_Get(userid="sysadmin", password=PASSWORD, object="Demo_CPU")
    rows = rows_of(result)
    _, reply = hub.post_soap(ENVELOPE % ("<CT_Get><userid>sysadmin</userid><password>%s</password>"
                                         "<object>Demo_CPU</object></CT_Get>" % PASSWORD))
    expect(rows and rows == raw_rows(reply), "zeep %r\nraw %r" % (rows, raw_rows(reply)))
    expect(result[0].OBJECT == "Demo_CPU" and result[0].name == "KDM.DEMOCPU", result[0])
    expect({r["Origin_Node"] for r in rows} == {"demo1:DM", "demo2:DM"}, rows)
    history = rows_of(service.CT_Get(userid="sysadmin", password=PASSWORD, object="Demo_CPU",
                                     target="demo2:DM", history="Y",
                                     column=["BUSY", "ORIGINNODE"], filter=["CPUID;EQ;1"]))
    expect(len(history) > 10, history[:3])
    expect(all(set(r) == {"Busy_Percent", "Origin_Node"} for r in history), history[0])
    expect({r["Origin_Node"] for r in history} == {"demo2:DM"}, history[:3])
    kept = service.CT_Get(userid="sysadmin", password=PASSWORD, object="Demo_Disk", persist="yes")
    expect(kept[0].handle and kept[0].handle > 0, "persisted request without handle: %r" % kept)
    again = service.CT_Get(userid="sysadmin", password=PASSWORD, object="Demo_Disk",
                           handle=str(kept[0].handle))
    expect(rows_of(again) == rows_of(kept), "fetch by handle: %r" % rows_of(again))


def case_zeep_raises_an_alert(hub):
    history = HistoryPlugin()
    service = client(hub, [history]).service
    answer = service.CT_Alert(userid="sysadmin", password=PASSWORD, name="Demo_Disk_Low",
                              source="demo1:DM", item="/tmp", type="pure", data="disk is full")
    expect(rows_of(answer) == [{"RC": "0"}], rows_of(answer))
    sent = etree.tostring(history.last_sent["envelope"]).decode()
    expect("<CT_Alert><userid>sysadmin</userid>" in sent, "zeep sent %s" % sent)
    status = rows_of(service.CT_Get(userid="sysadmin", password=PASSWORD, table="O4SRV.ISITSTSH",
                                    filter=["SITNAME;EQ;Demo_Disk_Low"]))
    raised = [r for r in status if r["Origin_Node"] == "demo1:DM"]
    expect(len(raised) == 1, status)
    expect(raised[0]["Status"] == "Y" and raised[0]["Atomize"] == "/tmp" and
           raised[0]["Type"] == "1" and raised[0]["Results"] == "USR=sysadmin;DATA=disk is full~",
           raised[0])
    service.CT_Reset(userid="sysadmin", password=PASSWORD, name="Demo_Disk_Low", source="demo1:DM",
                     item="/tmp")
    status = rows_of(service.CT_Get(userid="sysadmin", password=PASSWORD, table="O4SRV.ISITSTSH",
                                    filter=["SITNAME;EQ;Demo_Disk_Low"]))
    expect([r["Status"] for r in status if r["Origin_Node"] == "demo1:DM"] == ["N"], status)


def case_zeep_faults_carry_the_fault_string(hub):
    service = client(hub).service
    cases = [
        (dict(userid="sysadmin", password="wrong"), "QMX logon validation failed.", "sysadmin"),
        (dict(), "Missing Userid or Password for QMX validation.", None),
        (dict(userid="sysadmin", password=PASSWORD, filter=["BUSY;XX;1"]),
         "Invalid filter operator", "XX"),
    ]
    for arguments, text, detail in cases:
        try:
            service.CT_Get(object="Demo_CPU", **arguments)
        except zeep.exceptions.Fault as f:
            expect(f.message == text, "%r: %r" % (arguments, f.message))
            expect(f.code == "SOAP-ENV:Client", "%r: code %r" % (arguments, f.code))
            got = f.detail.text if f.detail is not None else None
            expect(got == detail, "%r: detail %r" % (arguments, got))
        else:
            raise AssertionError("%r: no fault" % arguments)
    # The contract's required elements are enforced before anything is sent.
    try:
        service.CT_Alert(userid="sysadmin", password=PASSWORD, name="S")
    except zeep.exceptions.ValidationError as e:
        expect("source" in str(e), str(e))
    else:
        raise AssertionError("CT_Alert without source was sent")


def case_required_elements_match_the_server_checks(hub):
    root = etree.fromstring(description(hub))
    marked = set()
    for element in root.find("{%s}types" % WSDL)[0].findall("{%s}element" % XSD):
        for child in element.iter("{%s}element" % XSD):
            if child.get("minOccurs") == "1":
                marked.add((element.get("name"), child.get("name")))
    expect(marked == set(REQUIRED), "marked %s\nchecked %s" % (sorted(marked - set(REQUIRED)),
                                                              sorted(set(REQUIRED) - marked)))
    user = "<userid>sysadmin</userid><password>%s</password>" % PASSWORD
    for (method, element), (others, text) in sorted(REQUIRED.items()):
        _, reply = hub.post_soap(ENVELOPE % ("<%s>%s%s</%s>" % (method, user, others, method)))
        expect(fault(reply) == text, "%s without %s: %r" % (method, element, fault(reply)))


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    hub = DemoHub(SERVER, "hub-contract-")
    try:
        CASES[sys.argv[2]](hub)
    finally:
        expect(hub.stop() == 0, "hub-server did not stop cleanly")
    print("ok")
