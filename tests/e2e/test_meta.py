#!/usr/bin/env python3
"""End-to-end tests of meta requests: each case starts `hub-server --demo` in a fresh work folder on
127.0.0.1 port 0 (and, where needed, a second one or a local SMTP sink) and posts SOAP to it.
Usage: test_meta.py SERVER CASE."""
import email, os, re, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import PASSWORD, DemoHub, SmtpSink, expect, fault

SERVER = sys.argv[1]
# Without an XML declaration: these envelopes are also nested inside other requests.
ENVELOPE = ('<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
            '<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>')
CREDENTIALS = "<userid>sysadmin</userid><password>%s</password>" % PASSWORD
GET_CPU = "<CT_Get><object>Demo_CPU</object></CT_Get>"
GET_DISK = "<CT_Get><object>Demo_Disk</object></CT_Get>"


class Hub(DemoHub):
    def __init__(self, env=None):
        super().__init__(SERVER, "meta-e2e-", env)

    def write(self, name, text):
        with open(os.path.join(self.html, name), "w") as f:
            f.write(text)

    def post(self, method, inner, credentials=True):
        body = ENVELOPE % ("<%s>%s%s</%s>" % (method, CREDENTIALS if credentials else "", inner, method))
        return self.post_soap(body, timeout=60)[1]


def success(text):
    match = re.search(r"<SOAP-CHK:Success[^>]*>(.*)</SOAP-CHK:Success>", text, re.S)
    expect(match and fault(text) is None, "not a success: %s" % text[:1500])
    return match.group(1)


def case_assembled_document(hub):
    hub.write("pre.txt", "<REPORT>")
    hub.write("suf.txt", "</REPORT>")
    hub.write("note.txt", "attached & kept")
    out = success(hub.post("CT_Export",
        "<filename>doc.xml</filename><prefix>pre.txt</prefix><suffix>suf.txt</suffix>"
        "<request id=\"A\">%s</request><request id=\"B\">%s</request>"
        "<request><attach>note.txt</attach></request><request><attach>absent.txt</attach></request>"
        "<request><insert><item kind=\"a&amp;b\">x &lt; y</item></insert></request>" % (GET_CPU, GET_DISK)))
    expect(out.startswith("<REPORT>") and out.rstrip().endswith("</REPORT>"), out[:200])
    a, b = out.find('<XML ID="A"><TABLE name="KDM.DEMOCPU">'), out.find('<XML ID="B"><TABLE name="KDM.DEMODISK">')
    expect(0 < a < b, "tables in order: %s" % out[:300])
    expect(out.count("</XML>") == 2 and out.count("<ROW>") >= 2, out)
    expect("attached & kept" in out and "<error>Unable to attach file</error>" in out, out)
    expect('<item kind="a&amp;b">x &lt; y</item>' in out, "insert escaped: %s" % out[-300:])


def case_style_sheet_to_html(hub):
    hub.write("rows.xsl", '<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">'
              '<xsl:output method="html"/><xsl:template match="/"><html><body><ul>'
              '<xsl:for-each select="//ROW"><li><xsl:value-of select="Name"/></li></xsl:for-each>'
              '</ul></body></html></xsl:template></xsl:stylesheet>')
    hub.write("pre.txt", "<REPORT>")
    hub.write("suf.txt", "</REPORT>")
    text = hub.post("CT_Export", "<filename>cpu.html</filename><stylesheet>rows.xsl</stylesheet>"
                    "<prefix>pre.txt</prefix><suffix>suf.txt</suffix><request>%s</request>" % GET_CPU)
    out = success(text)
    expect("<transform>FAILED</transform>" not in out, out)
    html = open(os.path.join(hub.html, "cpu.html")).read()
    expect(html.startswith("<html>") and html.count("<li>cpu") == 4, html)
    # Without a root the results are no document: the marker follows and the file keeps the text.
    out = success(hub.post("CT_Export", "<filename>raw.xml</filename><stylesheet>rows.xsl</stylesheet>"
                           "<request>%s</request><request>%s</request>" % (GET_CPU, GET_DISK)))
    expect(out.rstrip().endswith("<transform>FAILED</transform>"), out[-200:])
    raw = open(os.path.join(hub.html, "raw.xml")).read()
    expect("FAILED" not in raw and raw.count("<TABLE") == 2, raw[-200:])


def case_redirect_allowed_and_refused(hub):
    second = Hub()
    try:
        env_hub = Hub({"KSH_REDIRECT_ALLOW": second.url})
        try:
            inner = ENVELOPE % ("<CT_Get>%s<object>Demo_CPU</object></CT_Get>" % CREDENTIALS)
            out = success(env_hub.post("CT_Redirect", '<request endpoint="%s">%s</request>' % (second.url, inner)))
            expect('<TABLE name="KDM.DEMOCPU">' in out and "SOAP-ENV:Body" not in out, out[:300])
            text = env_hub.post("CT_Redirect", '<request endpoint="%s">%s</request>' % (hub.url, inner))
            expect(fault(text) == "Redirect endpoint not allowed." and hub.url in text, text)
            text = env_hub.post("CT_Redirect", '<request>%s</request><request endpoint="%s">%s</request>'
                                % (inner, second.url, inner))
            expect(fault(text) == "No endpoint attribute specified for CT_Redirect request.", text)
            text = env_hub.post("CT_Redirect", '<request endpoint="%s"><x/></request>' % second.url)
            expect(fault(text) == "Unable to redirect SOAP request - SOAP-ENV:Envelope element missing.", text)
        finally:
            env_hub.stop()
        # Unset: only the server's own address; as a sub-request of another meta request.
        inner = ENVELOPE % ("<CT_Affinity>%s<product>KNT</product></CT_Affinity>" % CREDENTIALS)
        out = success(hub.post("CT_Export", '<filename>r.xml</filename><request id="R"><CT_Redirect endpoint="%s">%s'
                               '</CT_Redirect></request>' % (hub.url, inner)))
        expect('<XML ID="R">' in out and "<PRODUCT>KNT</PRODUCT>" in out, out)
        text = hub.post("CT_Redirect", '<request endpoint="%s">%s</request>' % (second.url, inner))
        expect(fault(text) == "Redirect endpoint not allowed.", text)
    finally:
        second.stop()


def case_execute_file_and_nesting_bound(hub):
    hub.write("cpu.xml", ENVELOPE % ("<CT_Get>%s<object>Demo_CPU</object></CT_Get>" % CREDENTIALS))
    out = success(hub.post("CT_Execute", "<filename>cpu.xml</filename>"))
    expect(out.count("<ROW>") == 4 and 'name="KDM.DEMOCPU"' in out, out[:300])
    hub.write("self.xml", ENVELOPE % ("<CT_Execute><filename>self.xml</filename></CT_Execute>"))
    text = hub.post("CT_Execute", "<filename>self.xml</filename>")
    expect(fault(text) == "Request nesting deeper than 8 levels refused.", text)
    cases = [("", "Execute filename tag missing."), ("<filename></filename>", "Execute filename missing."),
             ("<filename>none.xml</filename>", "Unable to open or read execute file.")]
    for inner, expected in cases:
        text = hub.post("CT_Execute", inner)
        expect(fault(text) == expected, "%s: %s" % (inner, text))


def case_affinity_lookups(hub):
    cases = [("<product>KUX</product>", ["%IBM.KUX"]), ("<id>%IBM.KLZ</id>", ["%IBM.KLZ"]),
             ('<id match="subset">%IBM.K</id>', ["%IBM.KUX", "%IBM.KNT", "%IBM.KLZ", "%IBM.KDM"]),
             ("<text>Demo application</text>", ["%IBM.KDM"]), ("<resid>knt.affinity</resid>", ["%IBM.KNT"]),
             ('<id match="SUBSET">%NONE</id>', [])]
    for inner, expected in cases:
        out = success(hub.post("CT_Affinity", inner))
        found = re.findall(r"<STATIC>(.*?)</STATIC>", out)
        expect(found == expected, "%s: %s" % (inner, out))
        expect(("<DATA>" in out) == bool(expected), "%s: %s" % (inner, out))
    text = hub.post("CT_Affinity", "")
    expect(fault(text) == "Specify id, product, resid or text", text)
    text = hub.post("CT_Affinity", "<text>Nothing</text>")
    expect(fault(text) == "Unable to start request (5)", text)


def case_email_to_local_sink(hub):
    sink = SmtpSink()
    hub.stop()
    server = "127.0.0.1:%d" % sink.port
    hub2 = Hub({"KSH_MAIL_SERVERS": server})
    try:
        mail = ("<server>%s</server><sender>ksh@example.com</sender><receiver>ops@example.com</receiver>"
                "<subject>CPU report</subject><attachmenttitle>cpu.xml</attachmenttitle>"
                "<message>Rows &amp; more</message>" % server)
        out = success(hub2.post("CT_Email", mail + "<request>%s</request><request>%s</request>" % (GET_CPU, GET_DISK)))
        expect(out.count("<MESSAGE>Rows &amp; more</MESSAGE>") == 2, out[:300])
        expect(len(sink.messages) == 1, sink.messages)
        message = email.message_from_bytes(sink.messages[0]["data"])
        expect(message["Subject"] == "CPU report", message["Subject"])
        parts = [p for p in message.walk() if not p.is_multipart()]
        expect(parts[0].get_payload(decode=True) == b"Rows & more", parts[0].get_payload())
        expect(parts[1].get_filename() == "cpu.xml", parts[1].get_filename())
        attachment = parts[1].get_payload(decode=True).decode()
        expect(attachment.count("<TABLE") == 2 and attachment.count("<MESSAGE>") == 2, attachment[:300])
        refusals = [("<server>smtp.example.com:25</server><sender>a@b</sender><receiver>c@d</receiver>",
                     "Email server not allowed."),
                    ("<sender>a@b</sender>", "Email server name/address missing."),
                    ("<server>%s</server><receiver>c@d</receiver>" % server, "Email sender name missing."),
                    ("<server>%s</server><sender>a@b</sender>" % server, "Email receiver name missing.")]
        for inner, expected in refusals:
            text = hub2.post("CT_Email", inner)
            expect(fault(text) == expected, "%s: %s" % (inner, text))
        expect(len(sink.messages) == 1, "a refused mail was sent")
    finally:
        hub2.stop()
        sink.server.close()
    hub3 = Hub()
    try:
        text = hub3.post("CT_Email", "<server>%s</server><sender>a@b</sender><receiver>c@d</receiver>" % server)
        expect(fault(text) == "Email server not allowed.", "unset KSH_MAIL_SERVERS: %s" % text)
    finally:
        hub3.stop()


def case_export_file_and_date_names(hub):
    out = success(hub.post("CT_Export", "<filename>report_$yymmdd$.xml</filename><request>%s</request>" % GET_CPU))
    stamp = time.strftime("%y%m%d")
    path = os.path.join(hub.html, "report_%s.xml" % stamp)
    expect(os.path.exists(path), os.listdir(hub.html))
    expect(open(path).read() == out, "file differs from the reply")
    success(hub.post("CT_Export", "<filename>ab</filename><request>%s</request>" % GET_CPU))
    expect(os.path.exists(os.path.join(hub.html, "ab")), os.listdir(hub.html))
    before = set(os.listdir(hub.html))
    success(hub.post("CT_Export", "<filename>a</filename><request>%s</request>" % GET_CPU))
    expect(set(os.listdir(hub.html)) == before, "a one-character name wrote a file")
    text = hub.post("CT_Export", "<filename>bad_$yym$.xml</filename>")
    expect(fault(text) == "Invalid export filename date/time stamp variable.", text)
    exports = tempfile.mkdtemp(prefix="meta-exports-")
    hub.stop()
    hub2 = Hub({"KSH_EXPORT_DIRS": "/nonexistent:" + exports})
    try:
        success(hub2.post("CT_Export", "<filename>%s/abs.xml</filename><request>%s</request>" % (exports, GET_CPU)))
        expect("<ROW>" in open(os.path.join(exports, "abs.xml")).read(), "absolute export")
    finally:
        hub2.stop()


def case_export_to_warehouse_read_back(hub):
    success(hub.post("CT_Export", "<warehouse/><filename>ignored.xml</filename>"
                     "<request>%s</request><request><insert><snapshot>first &amp; only</snapshot></insert></request>"
                     % GET_DISK))
    expect(not os.path.exists(os.path.join(hub.html, "ignored.xml")), "warehouse also wrote the file")
    record = open(os.path.join(hub.work, "kshsnap"), "rb").read()
    expect(len(record) == 32032 and record[:8] == b"sysadmin" and record[8:16] == b"\0" * 8, record[:40])
    expect(re.fullmatch(rb"\d{16}", record[16:32]), record[16:32])
    expect(open(os.path.join(hub.work, "kshsnap.hdr")).read() ==
           "SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tSNAPSHOT.XMLDATA(char,32,32000)", "metafile")
    out = success(hub.post("CT_Get", "<object>Snapshot</object>"))
    expect(out.count("<User_ID>sysadmin</User_ID>") == 1 and "<Origin_Node>" in out, out)
    expect("&lt;snapshot&gt;first &amp;amp; only&lt;/snapshot&gt;" in out or "<![CDATA[" in out, out)


def case_file_name_refusals(hub):
    outside = tempfile.mkdtemp(prefix="meta-outside-")
    with open(os.path.join(outside, "secret.txt"), "w") as f:
        f.write("secret")
    os.symlink(os.path.join(outside, "secret.txt"), os.path.join(hub.html, "link.txt"))
    refused = "File name refused: it leaves the allowed folders."
    cases = [("CT_Export", "<prefix>../hub.db</prefix><filename>x.xml</filename>", refused),
             ("CT_Export", "<filename>x.xml</filename><request><attach>/etc/passwd</attach></request>", refused),
             ("CT_Export", "<filename>x.xml</filename><request><attach>link.txt</attach></request>", refused),
             ("CT_Execute", "<filename>../../etc/passwd</filename>", refused),
             ("CT_Export", "<filename>x.xml</filename><stylesheet>../x.xsl</stylesheet>", refused),
             ("CT_Export", "<filename>%s/out.xml</filename>" % outside, refused),
             ("CT_Export", "<filename>../out.xml</filename>", refused),
             ("CT_Export", "<filename>%s.xml</filename>" % ("n" * 260),
              "File name refused: the path is longer than 260 characters.")]
    for method, inner, expected in cases:
        text = hub.post(method, inner)
        expect(fault(text) == expected, "%s %s: %s" % (method, inner[:80], text))
        expect("secret" not in text, text)
    expect(not os.path.exists(os.path.join(outside, "out.xml")), "wrote outside")


def case_meta_needs_credentials(hub):
    text = hub.post("CT_Export", "<filename>x.xml</filename>", credentials=False)
    expect(fault(text) == "Missing Userid or Password for QMX validation.", text)
    text = hub.post("CT_Export", "<userid>sysadmin</userid><password>wrong</password><filename>x.xml</filename>",
                    credentials=False)
    expect(fault(text) == "Invalid user ID or password.", text)
    expect(not os.path.exists(os.path.join(hub.html, "x.xml")), "refused export wrote its file")
    text = hub.post("CT_Export", "")
    expect(fault(text) == "Unable to start request (6)", text)


def main():
    case = sys.argv[2]
    hub = Hub()
    try:
        globals()["case_" + case](hub)
    finally:
        hub.stop()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
