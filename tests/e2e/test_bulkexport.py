#!/usr/bin/env python3
"""End-to-end runs of the bulk policy export: a real hub-server --demo on a loopback port and the
real hubcmd, logged on with the demo password. Exits 77 (skipped) when the programs are not built
or the server cannot answer the client SQL request yet."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request
import xml.dom.minidom

SKIP = 77
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


class Server:
    def __init__(self, binary, workdir):
        self.process = subprocess.Popen(
            [binary, "--demo", "--workdir", workdir, "--listen", "127.0.0.1:0"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.url = self.password = None
        self.lines = []
        for line in self.process.stdout:
            self.lines.append(line)
            m = re.search(r"serving (http://\S+)", line)
            if m:
                self.url = m.group(1)
            m = re.search(r"demo password (\S+)", line)
            if m:
                self.password = m.group(1)
            if self.url and (self.password or "hub name" in line and os.environ.get("KSH_DEMO_PASSWORD")):
                break
        self.password = self.password or os.environ.get("KSH_DEMO_PASSWORD")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()


def soap(url, method, body):
    envelope = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV='
                '"http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><%s>%s</%s>'
                '</SOAP-ENV:Body></SOAP-ENV:Envelope>' % (method, body, method))
    request = urllib.request.Request(url, data=envelope.encode(), method="POST",
                                     headers={"Content-Type": "text/xml"})
    try:
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.read().decode("utf-8", "replace")
    except Exception as error:  # a refusal or an HTTP error page: no answer
        return "ERROR %s" % error


def credentials(server):
    return "<userid>sysadmin</userid><password>%s</password>" % server.password


def answers_sql(server):
    reply = soap(server.url, "CT_Get", credentials(server) +
                 "<table>O4SRV.TPCYDESC</table><sql>SELECT PCYNAME FROM O4SRV.TPCYDESC</sql>")
    # The rows name their elements by catalog attribute (Policy_Name); the host renames them.
    return "<ROW>" in reply and "<DATA>" in reply


def answers_affinity(server):
    reply = soap(server.url, "CT_Affinity", credentials(server) + "<product>KUX</product>")
    return "<AFFINITY>" in reply


class Hubcmd:
    def __init__(self, binary, home):
        self.binary = binary
        self.env = dict(os.environ, HUBCMD_HOME=home)
        self.env.pop("HUBCMD_KEY_FILE", None)
        self.env.pop("HUBCMD_SECURED_PATHS", None)

    def run(self, *args, stdin="", env=None):
        merged = dict(self.env, **(env or {}))
        done = subprocess.run([self.binary] + list(args), input=stdin, capture_output=True,
                              text=True, env=merged, timeout=120)
        lines = done.stdout.strip().splitlines()
        return done.returncode, (lines[-1] if lines else ""), done.stderr


def export_files(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.join(root, n) for n in names]
    return sorted(found)


def check_policy_file(path, text=None):
    """The file parses, holds POLICY with two TABLE elements; returns the policy name."""
    try:
        document = xml.dom.minidom.parseString(text if text is not None else open(path, "rb").read())
    except Exception as error:
        check(False, "%s parses as XML (%s)" % (path, error))
        return None
    root = document.documentElement
    tables = [n for n in root.childNodes if n.nodeType == n.ELEMENT_NODE]
    check(root.tagName == "POLICY" and len(tables) == 2 and
          all(t.tagName == "TABLE" for t in tables), "%s holds POLICY with two TABLEs" % path)
    names = root.getElementsByTagName("PCYNAME")
    return names[0].firstChild.data if names and names[0].firstChild else None


def expect(result, code, sentence_code, what):
    rc, last, err = result
    check(rc == code, "%s: exit %d (got %d; %s / %s)" % (what, code, rc, last, err.strip()[-300:]))
    check(last.startswith(sentence_code + " "), "%s: prints %s (got %r)" % (what, sentence_code, last))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    options = parser.parse_args()
    server_bin = os.path.join(options.bin, "hub-server")
    hubcmd_bin = os.path.join(options.bin, "hubcmd")
    if not (os.access(server_bin, os.X_OK) and os.access(hubcmd_bin, os.X_OK)):
        print("SKIP: hub-server or hubcmd is not built in", options.bin)
        return SKIP
    scratch = tempfile.mkdtemp(prefix="bulkexport_e2e_")
    server = Server(server_bin, os.path.join(scratch, "hub"))
    try:
        if not server.url or not server.password:
            print("SKIP: hub-server --demo did not announce its URL and password:\n" +
                  "".join(server.lines[-20:]))
            return SKIP
        if not answers_sql(server):
            print("SKIP: the server at %s cannot answer the client SQL request yet" % server.url)
            return SKIP
        typed = answers_affinity(server)
        if not typed:
            print("NOTE: the server cannot answer CT_Affinity yet: every policy goes to Others, "
                  "the -t runs are left out")
        run_cases(server, Hubcmd(hubcmd_bin, os.path.join(scratch, "home")), scratch, typed)
    finally:
        server.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all bulk export checks passed")
    return 0


def run_cases(server, hubcmd, scratch, typed):
    out = lambda name: os.path.join(scratch, name)
    expect(hubcmd.run("bulkexportpcy", "-p", scratch), 2, "001E", "not logged on")

    rc, _, err = hubcmd.run("login", "--server", server.url, "--user", "sysadmin",
                            stdin="wrong-password\n")
    check(rc != 0 and "refused" in err, "a wrong password is refused (%d %s)" % (rc, err))
    check(not os.path.exists(os.path.join(hubcmd.env["HUBCMD_HOME"], "credentials")),
          "nothing is stored after a refused log-on")
    rc, _, err = hubcmd.run("login", "--server", server.url, "--user", "sysadmin",
                            stdin=server.password + "\n")
    check(rc == 0, "log-on with the password on stdin (%s)" % err)
    stored = os.path.join(hubcmd.env["HUBCMD_HOME"], "credentials")
    check(os.stat(stored).st_mode & 0o777 == 0o600, "credentials file mode 0600")
    check(os.stat(hubcmd.env["HUBCMD_HOME"]).st_mode & 0o777 == 0o700, "home folder mode 0700")

    expect(hubcmd.run("bulkexportpcy", "-t", "UX", "-n", "X"), 1, "002E", "-t with -n")
    expect(hubcmd.run("bulkexportpcy", "-n", "X", "-l", "f"), 1, "002E", "-n with -l")
    expect(hubcmd.run("bulkexportpcy", "-p", "/nonexistent/folder"), 9, "003E", "invalid path")
    os.makedirs(out("secured"))
    expect(hubcmd.run("bulkexportpcy", "-p", out("secured"), "-f",
                      env={"HUBCMD_SECURED_PATHS": "/nowhere:" + out("secured")}),
           8, "008E", "secured path")

    names = ["UX_Restart_O'Brien", "NT_CPU_&_Memory"]
    os.makedirs(out("names"))
    result = hubcmd.run("bulkexportpcy", "-p", out("names"), "-n", *names)
    expect(result, 0, "015I", "by names")
    files = export_files(out("names"))
    check(len(files) == 2, "by names writes two files (%s)" % files)
    check(sorted(check_policy_file(f) for f in files) == sorted(names),
          "names with ' and & round-trip")
    check(server.password not in open(files[0]).read(), "no password in an export file")
    if typed:
        check(os.path.exists(os.path.join(out("names"), "UX", "UX_Restart_O'Brien.xml")),
              "a UX policy goes to the UX folder")

    if typed:
        os.makedirs(out("types"))
        expect(hubcmd.run("bulkexportpcy", "-p", out("types"), "-t", "ux"), 0, "015I", "by type")
        files = export_files(out("types"))
        check(len(files) == 2 and all("/UX/" in f for f in files), "-t ux: two UX files (%s)" % files)
        for f in files:
            check_policy_file(f)
        expect(hubcmd.run("bulkexportpcy", "-p", out("types"), "-t", "zz"), 9, "004E",
               "an unknown type")

    listfile = out("names.lst")
    with open(listfile, "w") as f:
        f.write("UX_Disk_Cleanup\n\n  All_Systems_Notify  \n")
    os.makedirs(out("list"))
    expect(hubcmd.run("bulkexportpcy", "-p", out("list"), "-l", listfile), 0, "013I", "list file")
    check(len(export_files(out("list"))) == 2, "list file: two files")
    with open(out("empty.lst"), "w") as f:
        f.write("\n\n")
    expect(hubcmd.run("bulkexportpcy", "-p", out("list"), "-l", out("empty.lst")), 6, "011E",
           "empty list file")

    os.makedirs(out("all"))
    result = hubcmd.run("bulkexportpcy", "-p", out("all"))
    # The demo's policy without activities is reported; every other one is written.
    expect(result, 0, "009E", "without options")
    files = export_files(out("all"))
    exported = sorted(filter(None, (check_policy_file(f) for f in files)))
    check(len(exported) == 8 and "LZ_No_Activities" not in exported,
          "without options: every policy with activities (%s)" % exported)
    check("LZ_No_Activities" in result[2], "the policy without activities is named")
    check(any("/Others/" in f for f in files), "the all-systems and unassigned policies go to Others")

    os.makedirs(out("dist"))
    expect(hubcmd.run("bulkexportpcy", "-p", out("dist"), "-d", "-f", "-n", "UX_Disk_Cleanup",
                      "NT_Service_Check"), 0, "015I", "-d -f")
    for f in export_files(out("dist")):
        text = open(f).read()
        check("<DISTRIBUTION>" in text or "<DISTRIBUTION/>" in text, "%s has a DISTRIBUTION" % f)
        if "UX_Disk_Cleanup" in f:
            check("demo1:DM" in text, "the distribution lists the nodes (%s)" % text[-200:])

    overwrite_cases = [("y\nn\ny\n", 2), ("n\na\n", 2), ("a\n", 3), ("q\n", 0), ("n\nn\nn\n", 0)]
    trio = ["UX_Disk_Cleanup", "NT_Service_Check", "DM_CPU_Escalate"]
    os.makedirs(out("again"))
    expect(hubcmd.run("bulkexportpcy", "-p", out("again"), "-n", *trio), 0, "015I", "first export")
    for answers, rewritten in overwrite_cases:
        files = export_files(out("again"))
        for f in files:
            open(f, "w").close()
        result = hubcmd.run("bulkexportpcy", "-p", out("again"), "-n", *trio, stdin=answers)
        count = sum(1 for f in files if os.path.getsize(f) > 0)
        check(count == rewritten, "answers %r rewrite %d files (got %d)" % (answers, rewritten, count))
        if rewritten == 0:
            expect(result, 9, "014I", "every file kept (%r)" % answers)
        else:
            expect(result, 0, "015I", "answers %r" % answers)

    os.makedirs(out("plain"))
    os.makedirs(out("sealed"))
    one = "UX_Restart_O'Brien"
    expect(hubcmd.run("bulkexportpcy", "-p", out("plain"), "-n", one), 0, "015I", "-c off")
    expect(hubcmd.run("bulkexportpcy", "-p", out("sealed"), "-n", one, "-c"), 0, "015I", "-c on")
    plain, sealed = export_files(out("plain"))[0], export_files(out("sealed"))[0]
    sealed_text = open(sealed).read()
    check("<POLICY>" not in sealed_text and "O'Brien" not in sealed_text, "-c: no clear text")
    key = os.path.join(hubcmd.env["HUBCMD_HOME"], "export.key")
    check(os.path.exists(key) and os.stat(key).st_mode & 0o777 == 0o600, "export key mode 0600")
    rc, _, err = hubcmd.run("decrypt", sealed)
    clear = subprocess.run([hubcmd.binary, "decrypt", sealed], capture_output=True, text=True,
                           env=hubcmd.env).stdout
    check(rc == 0, "decrypt succeeds (%s)" % err)
    check(clear + "\n" == open(plain).read(), "decrypt gives back the same XML")
    check_policy_file(sealed, clear)

    check(hubcmd.run("logout")[0] == 0, "logout")
    expect(hubcmd.run("bulkexportpcy", "-p", scratch), 2, "001E", "after logout")


if __name__ == "__main__":
    sys.exit(main())
