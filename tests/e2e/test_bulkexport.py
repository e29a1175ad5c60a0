#!/usr/bin/env python3
"""End-to-end runs of the bulk policy export: a real hub-server --demo on a loopback port and the
real hubcmd, logged on with the demo password. Missing programs, a server that does not announce
itself and one that cannot answer the client SQL or CT_Affinity request all fail the test."""
import argparse
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request
import xml.dom.minidom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import ENVELOPE, start_demo, stop_process

failures = []
RESULT_ERROR = re.compile(r"\d{3}E ")


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


class Server:
    def __init__(self, binary, workdir):
        # The password is the one the server announces, unless KSH_DEMO_PASSWORD names one.
        self.process = start_demo(binary, workdir, stderr=subprocess.STDOUT)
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
        stop_process(self.process, 30)


def soap(url, method, body):
    envelope = ENVELOPE % ("<%s>%s</%s>" % (method, body, method))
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
        """(exit code, result line, stderr). The result line is the last line of the run: an error
        line (...E) on stderr, any other on stdout; each stream is checked to hold only its own."""
        merged = dict(self.env, **(env or {}))
        done = subprocess.run([self.binary] + list(args), input=stdin, capture_output=True,
                              text=True, env=merged, timeout=120)
        out = done.stdout.strip().splitlines()
        err = done.stderr.strip().splitlines()
        error_line = err[-1] if err and RESULT_ERROR.match(err[-1]) else None
        if args and args[0] == "bulkexportpcy" and "--help" not in args:
            check(not any(RESULT_ERROR.match(line) for line in out),
                  "%s: no error line on stdout (%s)" % (list(args), out[-1:]))
            check(not any(re.match(r"\d{3}I ", line) for line in err),
                  "%s: no information line on stderr (%s)" % (list(args), err[-1:]))
            check("KSH_TRACE_FILE" in (env or {}) or not any(" ERROR " in line for line in err),
                  "%s: no trace line on the terminal (%s)" % (list(args), err[-1:]))
        return done.returncode, error_line or (out[-1] if out else ""), done.stderr

    def run_on_terminal(self, *args):
        """Runs with stderr on a pseudo-terminal, as a person sees it; returns (code, its text)."""
        master, slave = pty.openpty()
        process = subprocess.Popen([self.binary] + list(args), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=slave, env=self.env)
        os.close(slave)
        text = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal closes with the last writer
                break
            if not chunk:
                break
            text += chunk
        os.close(master)
        return process.wait(120), text.decode("utf-8", "replace")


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


def check_folder(folder, what):
    """Every file written below folder is a policy file; returns the policy names."""
    files = export_files(folder)
    check(not any(f.endswith(".tmp") for f in files), "%s: no temporary file is left" % what)
    return sorted(filter(None, (check_policy_file(f) for f in files)))


def policy_rows(path):
    """The policy row and the activity rows of an export file, as DOM elements."""
    root = xml.dom.minidom.parse(path).documentElement
    tables = root.getElementsByTagName("TABLE")
    rows = lambda table: [n for n in table.childNodes if n.nodeType == n.ELEMENT_NODE]
    return rows(tables[0])[0], rows(tables[1])


def value(row, name):
    found = row.getElementsByTagName(name)
    return "".join(n.data for n in found[0].childNodes) if found else None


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
        print("FAIL: hub-server or hubcmd is not built in", options.bin)
        return 1
    scratch = tempfile.mkdtemp(prefix="bulkexport_e2e_")
    server = Server(server_bin, os.path.join(scratch, "hub"))
    try:
        if not server.url or not server.password:
            print("FAIL: hub-server --demo did not announce its URL and password:\n" +
                  "".join(server.lines[-20:]))
            return 1
        if not answers_sql(server) or not answers_affinity(server):
            print("FAIL: the server at %s does not answer the client SQL request or CT_Affinity"
                  % server.url)
            return 1
        run_cases(server, Hubcmd(hubcmd_bin, os.path.join(scratch, "home")), scratch)
    finally:
        server.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all bulk export checks passed")
    return 0


def run_cases(server, hubcmd, scratch):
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

    conflicts = [(["-t", "UX", "-n", "X"], "-t and -n"), (["-n", "X", "-l", "f"], "-n and -l"),
                 (["-T", "UX", "--listfile", "f"], "-t and -l"),
                 (["-t", "UX", "-n", "X", "-l", "f"], "-n and -l")]
    for args, pair in conflicts:
        result = hubcmd.run("bulkexportpcy", "-p", scratch, *args)
        expect(result, 1, "002E", "conflicting %s" % args)
        check(pair in result[1], "conflicting %s names %s (%s)" % (args, pair, result[1]))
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
    check(check_folder(out("names"), "by names") == sorted(names), "names with ' and & round-trip")
    for f in files:
        check(server.password not in open(f).read(), "no password in %s" % f)
    brien = os.path.join(out("names"), "UX", "UX_Restart_O'Brien.xml")
    memory = os.path.join(out("names"), "NT", "NT_CPU_&_Memory.xml")
    check(os.path.exists(brien) and os.path.exists(memory), "each policy in its type folder")
    if os.path.exists(brien) and os.path.exists(memory):
        row, activities = policy_rows(brien)
        check(value(row, "TEXT") == "Restart O'Brien's daemon", "a text with ' round-trips")
        check(value(row, "QIBCLASSID") == "5130", "the policy row carries QIBCLASSID 5130")
        row, activities = policy_rows(memory)
        check(value(row, "TEXT") == "CPU & memory watch", "a text with & round-trips")
        check([value(a, "CMD") for a in activities] == ["*WAIT 60 <seconds>"],
              "a command with markup round-trips")

    partial = out("partial")
    os.makedirs(partial)
    expect(hubcmd.run("bulkexportpcy", "-p", partial, "-n", "UX_Disk_Cleanup", "No_Such_Policy"),
           11, "007E", "a named policy that does not exist")
    check(check_folder(partial, "partial names") == ["UX_Disk_Cleanup"],
          "the existing named policy is still exported")

    os.makedirs(out("types"))
    expect(hubcmd.run("bulkexportpcy", "-p", out("types"), "-t", "ux"), 0, "015I", "by type")
    files = export_files(out("types"))
    check(len(files) == 2 and all("/UX/" in f for f in files), "-t ux: two UX files (%s)" % files)
    check(check_folder(out("types"), "by type") == ["UX_Disk_Cleanup", "UX_Restart_O'Brien"],
          "-t ux exports the UX policies")
    os.makedirs(out("types2"))
    expect(hubcmd.run("bulkexportpcy", "-p", out("types2"), "--TYPES", "nt", "Others", "-f"), 0,
           "015I", "by two types")
    check(check_folder(out("types2"), "by two types") ==
          ["All_Systems_Notify", "NT_CPU_&_Memory", "NT_Service_Check", "Unassigned_Policy"],
          "-t nt Others exports the NT policies and the unassigned ones")
    check(all(("/NT/" in f) != ("/Others/" in f) for f in export_files(out("types2"))),
          "-t nt Others: NT and Others folders")
    expect(hubcmd.run("bulkexportpcy", "-p", out("types"), "-t", "zz"), 9, "004E",
           "an unknown type")
    os.makedirs(out("types3"))
    expect(hubcmd.run("bulkexportpcy", "-p", out("types3"), "-t", "dm", "u"), 11, "010E",
           "a valid and a one-letter type")
    check(check_folder(out("types3"), "a valid and a bad type") == ["DM_CPU_Escalate"],
          "the valid type is still exported")

    listfile = out("names.lst")
    with open(listfile, "w") as f:
        f.write("UX_Disk_Cleanup\n\n  All_Systems_Notify  \n")
    os.makedirs(out("list"))
    result = hubcmd.run("bulkexportpcy", "-p", out("list"), "-l", listfile)
    expect(result, 0, "013I", "list file")
    check(listfile in result[1], "the list file message names the file (%s)" % result[1])
    check(check_folder(out("list"), "list file") == ["All_Systems_Notify", "UX_Disk_Cleanup"],
          "list file: its two policies")
    with open(out("empty.lst"), "w") as f:
        f.write("\n\n")
    expect(hubcmd.run("bulkexportpcy", "-p", out("list"), "-l", out("empty.lst")), 6, "011E",
           "empty list file")

    os.makedirs(out("all"))
    result = hubcmd.run("bulkexportpcy", "-p", out("all"))
    # The demo's policy without activities is reported; every other one is written, and the run
    # that ends on an error line does not exit 0.
    expect(result, 11, "009E", "without options")
    files = export_files(out("all"))
    exported = check_folder(out("all"), "without options")
    check(len(exported) == 8 and "LZ_No_Activities" not in exported,
          "without options: every policy with activities (%s)" % exported)
    check("LZ_No_Activities" in result[2], "the policy without activities is named")
    check(any("/Others/" in f for f in files), "the all-systems and unassigned policies go to Others")

    os.makedirs(out("dist"))
    expect(hubcmd.run("bulkexportpcy", "-p", out("dist"), "-d", "-f", "-n", "UX_Disk_Cleanup",
                      "NT_Service_Check"), 0, "015I", "-d -f")
    check(check_folder(out("dist"), "-d -f") == ["NT_Service_Check", "UX_Disk_Cleanup"],
          "-d -f: the two named policies")
    for f in export_files(out("dist")):
        row, activities = policy_rows(f)
        last = [n for n in row.childNodes if n.nodeType == n.ELEMENT_NODE][-1]
        check(last.tagName == "DISTRIBUTION", "%s: DISTRIBUTION is the row's last child" % f)
        wanted = "demo1:DM,demo2:DM" if "UX_Disk_Cleanup" in f else ""
        check(value(row, "DISTRIBUTION") == wanted,
              "%s: distribution %r (got %r)" % (f, wanted, value(row, "DISTRIBUTION")))
        if "NT_Service_Check" in f:
            check([value(a, "CMD") for a in activities] == ['echo "]]>" & sc query'],
                  "a command holding ]]> round-trips")

    # (answers on stdin, files rewritten, questions asked)
    overwrite_cases = [("y\nn\ny\n", 2, 3), ("n\na\n", 2, 2), ("a\n", 3, 1), ("q\n", 0, 1),
                       ("n\nn\nn\n", 0, 3), ("Y\nN\nQ\n", 1, 3)]
    trio = ["UX_Disk_Cleanup", "NT_Service_Check", "DM_CPU_Escalate"]
    os.makedirs(out("again"))
    expect(hubcmd.run("bulkexportpcy", "-p", out("again"), "-n", *trio), 0, "015I", "first export")
    for answers, rewritten, asked in overwrite_cases:
        files = export_files(out("again"))
        for f in files:
            open(f, "w").close()
        result = hubcmd.run("bulkexportpcy", "-p", out("again"), "-n", *trio, stdin=answers)
        count = sum(1 for f in files if os.path.getsize(f) > 0)
        check(count == rewritten, "answers %r rewrite %d files (got %d)" % (answers, rewritten, count))
        questions = result[2].count("already exists. Overwrite it?")
        check(questions == asked, "answers %r: %d questions (got %d)" % (answers, asked, questions))
        for f in files:
            if os.path.getsize(f) > 0:
                check_policy_file(f)
        if rewritten == 0:
            expect(result, 9, "014I", "every file kept (%r)" % answers)
        else:
            expect(result, 0, "015I", "answers %r" % answers)
    for f in export_files(out("again")):
        open(f, "w").close()
    result = hubcmd.run("bulkexportpcy", "-p", out("again"), "-n", *trio, "--force")
    expect(result, 0, "015I", "-f over existing files")
    check("Overwrite it?" not in result[2], "-f asks nothing")
    check(len(check_folder(out("again"), "-f")) == 3, "-f rewrites every existing file")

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
    check(check_folder(out("plain"), "-c off") == [one], "-c off writes the policy")

    run_command_line_cases(server, hubcmd, out)

    check(hubcmd.run("logout")[0] == 0, "logout")
    expect(hubcmd.run("bulkexportpcy", "-p", scratch), 2, "001E", "after logout")
    rc, last, _ = hubcmd.run("logout")
    check(rc == 0 and last == "hubcmd: not logged on; nothing to log off",
          "logout when not logged on says so (%d %r)" % (rc, last))


def run_command_line_cases(server, hubcmd, out):
    """Warnings for arguments the command ignores, the help text, the progress line, the trace
    kept off the terminal, and the server URL forms of login."""
    os.makedirs(out("warned"))
    # (arguments, warning lines, result) with the behaviour each argument had before: ignored, or
    # the no-option path taken.
    every = ["All_Systems_Notify"]
    warning_cases = [
        (["-x", "-n"] + every, ["-x is not an option of bulkexportpcy; ignored"], "015I"),
        (["--type=UX", "-n"] + every, ["--type=UX is not an option of bulkexportpcy; ignored"],
         "015I"),
        (["-t", "-f"], ["-t has no product types; ignored, every policy is exported"], "009E"),
        (["-n"] + every + ["-p"], ["-p has no value; ignored"], "015I"),
    ]
    for args, warnings, code in warning_cases:
        result = hubcmd.run("bulkexportpcy", "-p", out("warned"), "-f", *args)
        lines = [l for l in result[2].splitlines() if "warning" in l]
        check(lines == ["hubcmd: warning: " + w for w in warnings],
              "%s: warnings %s (got %s)" % (args, warnings, lines))
        check(result[1].startswith(code + " "), "%s: still %s (got %r)" % (args, code, result[1]))
    check("every policy" not in hubcmd.run("bulkexportpcy", "-p", out("warned"), "-f", "-n",
                                           *every)[2], "a sound command line gets no warning")

    rc, text = hubcmd.run("bulkexportpcy", "--help")[0], subprocess.run(
        [hubcmd.binary, "bulkexportpcy", "--help"], capture_output=True, text=True,
        env=hubcmd.env).stdout
    check(rc == 0 and "--listfile" in text and "--distribution" in text, "help lists the options")
    check("default: the current folder" in text, "help says the base path defaults to the "
          "current folder (%r)" % text[:300])
    check(not os.path.exists(os.path.join(os.getcwd(), "UX")), "help exports nothing")

    # The progress line counts the files written and shows the total only where it is known.
    os.makedirs(out("progress"))
    trio = ["UX_Disk_Cleanup", "NT_Service_Check", "DM_CPU_Escalate"]
    rc, text = hubcmd.run_on_terminal("bulkexportpcy", "-p", out("progress"), "-n", *trio)
    counts = re.findall(r"hubcmd: (\d+) of (\d+) policies written", text)
    check(rc == 0 and counts == [("1", "3"), ("2", "3"), ("3", "3")],
          "progress by names shows the real total (%r)" % text[-400:])
    rc, text = hubcmd.run_on_terminal("bulkexportpcy", "-p", out("progress"), "-t", "ux", "nt",
                                      "-f")
    check(rc == 0 and re.search(r"hubcmd: 4 policies written", text) and " of " not in text,
          "progress by types counts without a guessed total (%r)" % text[-400:])
    check(" ERROR " not in text, "no trace line on the terminal (%r)" % text[-400:])
    log = os.path.join(hubcmd.env["HUBCMD_HOME"], "hubcmd.log")
    check(os.path.exists(log) and "LZ_No_Activities" in open(log).read(),
          "the trace goes to $HUBCMD_HOME/hubcmd.log")
    result = hubcmd.run("bulkexportpcy", "-p", out("progress"), "-t", "zz",
                        env={"KSH_TRACE_FILE": "-"})
    check(" ERROR " in result[2], "KSH_TRACE_FILE=- keeps the trace on stderr (%r)" % result[2])
    # A run that succeeds traces no error, whichever way it chose its policies.
    for how in (["-n"] + trio, ["-t", "ux", "nt"]):
        result = hubcmd.run("bulkexportpcy", "-p", out("progress"), "-f", *how,
                            env={"KSH_TRACE_FILE": "-"})
        check(result[0] == 0 and " ERROR " not in result[2],
              "a successful export %s traces no error (%r)" % (how, result[2][-400:]))

    base = server.url[:-len("soap/")]
    url_cases = [(server.url[len("http://"):], "needs its scheme"),
                 (base, "its path names no service"),
                 (base + "elsewhere/", "is not a hub's SOAP service (it answered HTTP 404")]
    for url, reason in url_cases:
        rc, _, err = hubcmd.run("login", "--server", url, "--user", "sysadmin", "--password",
                                server.password)
        check(rc != 0 and reason in err and "://HOST:PORT/" in err,
              "login --server %s says which form is expected (%d %r)" % (url, rc, err))


if __name__ == "__main__":
    sys.exit(main())
