#!/usr/bin/env python3
"""End-to-end tests of hub-server: each case starts `hub-server --demo` in a fresh work folder on
127.0.0.1 port 0 and talks HTTP to it with urllib. Usage: hub_server_test.py SERVER CASE."""
import base64, concurrent.futures, http.client, os, re, shutil, socket, subprocess, sys, tempfile, time
import urllib.error, urllib.parse, urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import PASSWORD, DemoHub, expect, read_lines, read_to_close, stop_process, wait_until

SERVER = sys.argv[1]


class Hub(DemoHub):
    def __init__(self, env=None):
        super().__init__(SERVER, "hub-e2e-", env=env, announcement_lines=3)
        assert re.fullmatch(r"hub-server: serving http://127\.0\.0\.1:(\d+)/soap/", self.lines[0]), \
            "no announcement: %r" % self.lines

    def get(self, path, headers=None):
        request = urllib.request.Request(self.base + path, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=10) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def hub_file(self):
        with open(os.path.join(self.work, "HTML", "kshxhubs.xml")) as f:
            return f.read()

    def stop(self):
        started = time.monotonic()
        rc = super().stop(20)
        return rc, time.monotonic() - started


def case_announces_three_lines(hub):
    expect(re.fullmatch(r"hub-server: hub alias \S+", hub.lines[1]), hub.lines)
    expect(re.fullmatch(r"hub-server: hub name \S+", hub.lines[2]), hub.lines)
    status, _, body = hub.get("/")
    expect(status == 200 and b"soap" in body.lower(), "/ listing: %r" % body[:200])


def case_default_page_and_media_types(hub):
    cases = [("/soap/", "text/html", b"Monitoring Web Services"), ("/soap/Login.HTM", "text/html", b"Log on"),
             ("/soap/ksh.css", "text/css", b"body"), ("/soap/kshxhubs.xml", "text/xml", b"<ENTERPRISE>"),
             ("/soap", "text/html", b"SOAP console"), ("/elsewhere/", "text/html", None)]
    for path, media, text in cases:
        status, headers, body = hub.get(path)
        if text is None:
            expect(status == 404, "%s: %d" % (path, status))
            continue
        expect(status == 200, "%s: status %d" % (path, status))
        expect(headers.get("Content-Type", "").startswith(media), "%s: %s" % (path, headers.get("Content-Type")))
        expect(text in body, "%s: %r" % (path, body[:100]))
        expect(headers.get("Last-Modified", "").endswith("GMT"), "%s: no Last-Modified" % path)


def case_missing_and_refused_paths(hub):
    status, _, body = hub.get("/soap/missing.htm")
    expect(status == 404 and b"missing.htm</EM> not found" in body, "missing: %d %r" % (status, body))
    status, headers, body = hub.get("/soap/miss%3Cing.htm?xsl=a%22b.xsl")
    expect(status == 404 and b'href="a&quot;b.xsl"' in body, "xsl: %r" % body)
    os.symlink("/etc", os.path.join(hub.work, "HTML", "out"))
    os.symlink("/etc/hostname", os.path.join(hub.work, "HTML", "host.txt"))
    for path in ["/soap/.profile", "/soap/%2e%2e/hub.db", "/soap/a%2fb", "/soap/x%00y", "/soap//etc/hostname",
                 "/soap/out/hostname", "/soap/host.txt", "/soap/sub/..%2f..%2fhub.db", "/soap/a..b"]:
        status, _, body = hub.get(path)
        expect(b"Illegal filename specified" in body, "%s not refused: %d %r" % (path, status, body[:120]))


def case_bare_service_path_redirects(hub):
    # The console's relative links resolve against its folder, so the bare service path sends the
    # browser there; a POST keeps reaching the service.
    cases = [("GET", "/soap", "/soap/"), ("HEAD", "/soap", "/soap/"), ("GET", "/SOAP", "/SOAP/"),
             ("GET", "/soap?action=x&a=%3C", "/soap/?action=x&a=%3C")]
    for method, path, location in cases:
        connection = hub.connection(10)
        connection.request(method, path)
        reply = connection.getresponse()
        reply.read()
        connection.close()
        expect(reply.status == 301 and reply.getheader("Location") == location,
               "%s %s: %d %s" % (method, path, reply.status, reply.getheader("Location")))
    status, body = hub.exchange("POST", "/soap", b"<x/>", {"Content-Type": "text/xml"})
    expect(b"SOAP-ENV:Fault" in body, "POST to the bare path: %d %r" % (status, body[:200]))
    status, body = hub.exchange("GET", "/soapx")
    expect(status == 404, "/soapx: %d" % status)


def case_head_keeps_the_connection(hub):
    connection = hub.connection(10)
    for method, path in [("HEAD", "/soap/"), ("HEAD", "/soap/ksh.css"), ("GET", "/soap/ksh.css"),
                         ("HEAD", "/soap/missing.htm")]:
        connection.request(method, path)
        reply = connection.getresponse()
        body = reply.read()
        expect(reply.status in (200, 404), "%s %s: %d" % (method, path, reply.status))
        expect(not reply.will_close and (reply.getheader("Connection") or "").lower() != "close",
               "%s %s closes the connection" % (method, path))
        expect(method == "GET" or body == b"", "%s %s sent a body" % (method, path))
        if method == "HEAD" and reply.status == 200:
            expect(int(reply.getheader("Content-Length", "0")) > 0, "%s %s: no length" % (method, path))
    before = connection.sock
    connection.request("GET", "/soap/ksh.css")
    connection.getresponse().read()
    expect(connection.sock is before, "a new connection was opened")
    connection.close()


def run_briefly(settings):
    """A demo server of its own run with settings, sent a few requests and stopped by SIGTERM;
    returns (work folder, exit status, stdout lines, the rest of stdout, stderr)."""
    work = tempfile.mkdtemp(prefix="hub-e2e-terminal-")
    env = dict(os.environ, KSH_DEMO_PASSWORD=PASSWORD)
    env.pop("KSH_TRACE_FILE", None)
    env.update(settings)
    proc = subprocess.Popen([SERVER, "--demo", "--workdir", work, "--listen", "127.0.0.1:0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
    lines = read_lines(proc.stdout, 3, 30)
    port = re.search(r":(\d+)/soap/", lines[0] if lines else "")
    expect(port, "%s: no announcement %r" % (settings, lines))
    for path in ["/soap/", "/soap/missing.htm", "/soap/?action=Start"]:
        try:
            urllib.request.urlopen("http://127.0.0.1:%s%s" % (port.group(1), path), timeout=10)
        except urllib.error.HTTPError:
            pass
    rc = stop_process(proc, 20)
    rest, err = proc.communicate()
    return work, rc, lines, rest, err


def case_terminal_shows_only_what_is_meant_for_the_user(hub):
    # A normal run prints its announcement and nothing else; its trace goes to
    # logs/hub-server.log in the working folder, capped with one older file kept.
    hub.stop()
    cases = [  # settings, where the flow lines go (None: nowhere)
        ({}, None),
        ({"KSH_TRACE": "flow"}, "log"),
        ({"KSH_TRACE": "flow", "KSH_TRACE_FILE": "-"}, "stderr"),
        ({"KSH_TRACE": "all", "KSH_TRACE_MAX_BYTES": "4096"}, "log"),
        ({"KSH_TRACE": "OFF"}, None),
    ]
    for settings, flow in cases:
        work, rc, lines, rest, err = run_briefly(settings)
        expect(rc == 0, "%s: exit %s" % (settings, rc))
        expect(rest == "" and len(lines) == 3, "%s: more on stdout: %r" % (settings, rest))
        log = os.path.join(work, "logs", "hub-server.log")
        text = open(log).read() if os.path.exists(log) else ""
        expect((" FLOW " in err) == (flow == "stderr"), "%s: stderr %r" % (settings, err[:300]))
        expect(flow == "stderr" or err == "", "%s: the terminal shows %r" % (settings, err[:300]))
        expect((" FLOW " in text) == (flow == "log"), "%s: log %r" % (settings, text[:300]))
        expect(" ERROR " not in text + err, "%s: a normal run traces errors" % settings)
        if "KSH_TRACE_MAX_BYTES" in settings:
            expect(os.path.exists(log + ".1"), "%s: no rotated file" % settings)
            for path in [log, log + ".1"]:
                # A file ends at the first line that reaches the cap.
                expect(os.path.getsize(path) < 2 * 4096,
                       "%s: %s is %d bytes" % (settings, path, os.path.getsize(path)))
        shutil.rmtree(work, ignore_errors=True)


def case_links_inside_are_files_links_out_refused(hub):
    html = os.path.join(hub.work, "HTML")
    css = open(os.path.join(html, "ksh.css"), "rb").read()
    links = [  # link name, target, served
        ("abs.css", os.path.join(html, "ksh.css"), True),
        ("rel.css", "ksh.css", True),
        ("pages", html, True),  # a folder link back to the directory itself
        ("up", hub.work, False),
        ("db.css", os.path.join(hub.work, "hub.db"), False),
        ("reldb.css", "../hub.db", False),
        ("etc.css", "/etc/hostname", False),
    ]
    for name, target, _ in links:
        os.symlink(target, os.path.join(html, name))
    for path, served in [("/soap/abs.css", True), ("/soap/rel.css", True),
                         ("/soap/pages/ksh.css", True), ("/soap/pages/abs.css", True),
                         ("/soap/up/hub.db", False), ("/soap/db.css", False),
                         ("/soap/reldb.css", False), ("/soap/etc.css", False)]:
        status, headers, body = hub.get(path)
        if served:
            expect(status == 200 and body == css and headers.get("Content-Type", "").startswith(
                "text/css"), "%s: %d %r" % (path, status, body[:80]))
        else:
            expect(b"Illegal filename specified" in body, "%s not refused: %d %r" % (path, status, body[:80]))


def serve_once(work, settings, paths):
    """Runs a demo server in work with settings, GETs paths and stops it; returns their replies
    as (status, body) pairs."""
    env = dict(os.environ, KSH_DEMO_PASSWORD=PASSWORD)
    env.update(settings)
    proc = subprocess.Popen([SERVER, "--demo", "--workdir", work, "--listen", "127.0.0.1:0"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    lines = read_lines(proc.stdout, 1, 30)
    port = re.search(r":(\d+)/soap/", lines[0] if lines else "")
    replies = []
    try:
        expect(port, "%s: no announcement %r" % (settings, lines))
        for path in paths:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%s%s" % (port.group(1), path),
                                            timeout=10) as r:
                    replies.append((r.status, r.read()))
            except urllib.error.HTTPError as e:
                replies.append((e.code, e.read()))
    finally:
        expect(stop_process(proc, 20) == 0, "%s: no clean stop" % settings)
    return replies


def raw_get(port, method, path):
    """The reply to one request, as the bytes the server sent, with its Date line taken out."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("%s %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % (method, path)).encode())
        reply = read_to_close(s)
    return re.sub(rb"\r\nDate: [^\r]*", b"", reply, count=1)


def case_changed_files_are_served_new(hub):
    # A file asked for again is answered from a copy kept in memory once the file has not changed
    # for a while (the trace says so); every kind of change made after that is served at once.
    hub.stop()
    trace_folder = tempfile.mkdtemp(prefix="hub-e2e-changes-")
    trace = os.path.join(trace_folder, "file.log")
    kept = Hub({"KSH_TRACE": "flow:kshfile", "KSH_TRACE_FILE": trace})
    try:
        html = kept.html
        os.mkdir(os.path.join(html, "folder"))
        pages = {"inplace.htm": b"a" * 4096, "renamed.htm": b"c" * 100, "shorter.htm": b"e" * 1000,
                 "gone.htm": b"g" * 10, "linked.htm": b"l" * 10, "folder/page.htm": b"p" * 10}
        for name, content in pages.items():
            with open(os.path.join(html, name), "wb") as f:
                f.write(content)
        time.sleep(2.5)  # the files settle
        with open(os.path.join(html, "fresh.htm"), "wb") as f:
            f.write(b"1" * 10)
        first = raw_get(kept.port, "GET", "/soap/inplace.htm")
        for name in list(pages) + ["fresh.htm"]:
            for _ in range(2):
                status, _, body = kept.get("/soap/" + name)
                expect(status == 200 and body == pages.get(name, b"1" * 10), "%s: %d %r" % (name, status, body[:40]))
        again = raw_get(kept.port, "GET", "/soap/inplace.htm")
        expect(again == first, "the kept copy's reply differs: %r / %r" % (again[:300], first[:300]))
        head = raw_get(kept.port, "HEAD", "/soap/inplace.htm")
        expect(head == first[:len(head)] and head.endswith(b"\r\n\r\n") and b"Content-Length: 4096" in head,
               "HEAD from the kept copy: %r" % head)
        wait_until(lambda: all(("kept copy of file: %s" % name) in open(trace).read() for name in pages),
                   10, "every settled file served from its kept copy")
        expect("kept copy of file: fresh.htm" not in open(trace).read(), "a fresh file was kept")

        with open(os.path.join(html, "inplace.htm"), "r+b") as f:
            f.write(b"b" * 4096)  # same size, same second as its read
        with open(os.path.join(html, "new.htm"), "wb") as f:
            f.write(b"d" * 100)
        os.replace(os.path.join(html, "new.htm"), os.path.join(html, "renamed.htm"))
        with open(os.path.join(html, "shorter.htm"), "wb") as f:
            f.write(b"f" * 10)
        os.remove(os.path.join(html, "gone.htm"))
        os.remove(os.path.join(html, "linked.htm"))
        os.symlink("/etc/hostname", os.path.join(html, "linked.htm"))
        os.rename(os.path.join(html, "folder"), os.path.join(html, "folder-old"))
        os.mkdir(os.path.join(html, "folder"))
        with open(os.path.join(html, "folder", "page.htm"), "wb") as f:
            f.write(b"q" * 10)
        with open(os.path.join(html, "fresh.htm"), "r+b") as f:
            f.write(b"2" * 10)
        for name, status_wanted, content in [("inplace.htm", 200, b"b" * 4096), ("renamed.htm", 200, b"d" * 100),
                                             ("shorter.htm", 200, b"f" * 10), ("gone.htm", 404, None),
                                             ("linked.htm", None, None), ("folder/page.htm", 200, b"q" * 10),
                                             ("fresh.htm", 200, b"2" * 10)]:
            status, _, body = kept.get("/soap/" + name)
            expect(status_wanted is None or status == status_wanted,
                   "%s after its change: %d %r" % (name, status, body[:80]))
            if content is not None:
                expect(body == content, "%s after its change: %r" % (name, body[:40]))
            elif status_wanted is None:
                expect(b"Illegal filename specified" in body, "%s not refused: %r" % (name, body[:80]))
    finally:
        expect(kept.stop()[0] == 0, "the server did not stop cleanly")
        shutil.rmtree(kept.work, ignore_errors=True)
        shutil.rmtree(trace_folder, ignore_errors=True)


def case_demo_lays_out_into_the_file_directory(hub):
    hub.stop()
    work = tempfile.mkdtemp(prefix="hub-e2e-directory-")
    try:
        for directory in ["pages", os.path.join(work, "deep", "er", "pages")]:
            replies = serve_once(work, {"KSH_DIRECTORY": directory},
                                 ["/soap/ksh.css", "/soap/kshxhubs.xml", "/soap/"])
            expect([status for status, _ in replies] == [200, 200, 200],
                   "%s: %s" % (directory, [status for status, _ in replies]))
            folder = os.path.join(work, directory)
            expect(replies[0][1] == open(os.path.join(folder, "ksh.css"), "rb").read(),
                   "%s: the page is served from the file directory" % directory)
            expect(os.path.exists(os.path.join(folder, "kshxhubs.xml")), "%s: no hub file" % directory)
        expect(not os.path.exists(os.path.join(work, "HTML")), "pages laid out in HTML as well")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def case_demo_refreshes_pages_and_keeps_administrator_files(hub):
    hub.stop()
    html = hub.html
    share = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(SERVER))), "share", "ksh")
    built = open(os.path.join(share, "web", "ksh.css"), "rb").read()
    long_ago = time.time() - 400 * 86400
    stale = os.path.join(html, "ksh.css")  # a copy of an earlier build
    with open(stale, "w") as f:
        f.write("/* an earlier build */")
    os.utime(stale, (long_ago, long_ago))
    edited = os.path.join(html, "login.htm")  # changed in place after the build
    with open(edited, "a") as f:
        f.write("<!-- local note -->")
    hubs = os.path.join(html, "kshxhubs.xml")  # the administrator's, however old
    text = open(hubs).read().replace("</ENTERPRISE>", "<!-- kept -->\n</ENTERPRISE>")
    with open(hubs, "w") as f:
        f.write(text)
    os.utime(hubs, (long_ago, long_ago))
    database = os.stat(os.path.join(hub.work, "hub.db"))
    replies = serve_once(hub.work, {}, ["/soap/ksh.css", "/soap/login.htm"])
    expect(replies[0] == (200, built), "the stale page is refreshed: %r" % (replies[0][1][:80],))
    expect(replies[1][0] == 200 and replies[1][1].endswith(b"<!-- local note -->"),
           "the page edited in place is kept")
    expect(open(hubs).read() == text, "the hub file is kept")
    expect(os.stat(os.path.join(hub.work, "hub.db")).st_ino == database.st_ino, "the database is kept")


def case_log_on_page(hub):
    status, _, body = hub.get("/soap/default.htm?action=login&userid=sysadmin&password=" + PASSWORD)
    expect(status == 200 and b"Monitoring Web Services" in body, "accepted: %d" % status)
    expect(PASSWORD.encode() not in body, "password echoed")
    status, _, body = hub.get("/soap/default.htm?action=login&userid=sysadmin&password=wrong")
    expect(status == 401 and b"Invalid user ID or password." in body, "refused: %d %r" % (status, body))
    status, _, body = hub.get("/soap/default.htm?action=login&userid=sysadmin")
    expect(status == 400, "missing password: %d" % status)


def add_query(name, alias, user="sysadmin", password=None):
    pairs = [("action", "addhub"), ("qmxname", name), ("servicename", alias.lower()), ("aliasname", alias)]
    if user is not None:
        pairs += [("userid", user), ("password", PASSWORD if password is None else password)]
    return "/soap/kshhubs.htm?" + urllib.parse.urlencode(pairs)


def case_hub_list_needs_authority(hub):
    before = hub.hub_file()
    for user, password in [(None, None), ("sysadmin", "wrong"), ("viewer", None)]:
        status, _, _ = hub.get(add_query("HUB_X", "x1", user, password))
        expect(status == 401, "add by %s: %d" % (user, status))
    status, _, _ = hub.get("/soap/kshhubs.htm?action=delhub&DelHubList=%231&userid=viewer&password=" + PASSWORD)
    expect(status == 401, "delete by viewer: %d" % status)
    status, _, _ = hub.get(add_query("HUB<X>", "x2"))
    expect(status == 400, "bad name: %d" % status)
    expect(hub.hub_file() == before, "hub file changed without authority")


def case_hub_list_add_and_remove(hub):
    status, _, body = hub.get(add_query("HUB_ONE", "one"))
    expect(status == 200 and b"Hub list" in body, "add one: %d %r" % (status, body[:100]))
    basic = {"Authorization": "Basic " + base64.b64encode(("sysadmin:" + PASSWORD).encode()).decode()}
    status, _, _ = hub.get(add_query("HUB_TWO", "two", user=None), headers=basic)
    expect(status == 200, "add two with basic authorization: %d" % status)
    text = hub.hub_file()
    expect("<QMX_Name>HUB_ONE</QMX_Name>\n<Service_Name>one</Service_Name>\n<Alias>one</Alias>" in text, text)
    expect(text.index("HUB_TWO") < text.index("</ENTERPRISE>"), text)
    status, _, body = hub.get("/one/")
    expect(status == 200, "the added hub serves its service: %d" % status)
    status, _, _ = hub.get("/soap/kshhubs.htm?action=delhub&DelHubList=%232&userid=sysadmin&password=" + PASSWORD)
    expect(status == 200, "delete: %d" % status)
    text = hub.hub_file()
    expect("HUB_ONE" not in text and "HUB_TWO" in text and "HUB_DEMO" in text, text)
    expect(os.path.exists(os.path.join(hub.work, "HTML", "_kshxhubs.xml~")), "no backup kept")


def case_concurrent_hub_adds_keep_every_entry(hub):
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        codes = list(pool.map(lambda i: hub.get(add_query("HUB_C%d" % i, "c%d" % i))[0], range(16)))
    expect(codes == [200] * 16, codes)
    text = hub.hub_file()
    missing = [i for i in range(16) if "<QMX_Name>HUB_C%d</QMX_Name>" % i not in text]
    expect(not missing, "entries lost: %s" % missing)


def case_query_string_routing(hub):
    status, _, body = hub.get("/soap/?action=start&table=DEMOCPU")
    expect(status == 401, "action=start without a user on a validating hub: %d %r" % (status, body))
    status, _, body = hub.get("/soap/?action=Start")
    expect(status == 400 and b"Invalid or missing action" in body, "action=Start: %d" % status)
    for query in ["Action=start", "table=x&action=start"]:
        status, _, body = hub.get("/soap/?" + query)
        expect(status == 200 and b"SOAP console" in body, "%s served as a file: %d" % (query, status))
    connection = http.client.HTTPConnection("127.0.0.1", hub.port, timeout=10)
    connection.request("post", "/soap/", body=b"<x/>")
    reply = connection.getresponse()
    body = reply.read()
    expect(b"Fault" not in body, "lower-case post taken as SOAP: %r" % body[:200])
    request = urllib.request.Request(hub.base + "/soap/", data=b"<x/>", headers={"Content-Type": "text/xml"})
    try:
        body = urllib.request.urlopen(request, timeout=10).read()
    except urllib.error.HTTPError as e:
        body = e.read()
    expect(b"SOAP-ENV:Fault" in body, "POST is a SOAP request: %r" % body[:200])


def case_oversized_body_refused(hub):
    connection = http.client.HTTPConnection("127.0.0.1", hub.port, timeout=20)
    connection.request("POST", "/soap/", body=b"x" * (17 * 1024 * 1024), headers={"Content-Type": "text/xml"})
    status = connection.getresponse().status
    expect(status == 413, "oversized body: %d" % status)


def case_many_clients_get_files_intact(hub):
    names = ["default.htm", "login.htm", "kshhsoap.htm", "kshhubs.htm", "ksh.css"]
    expected = {n: open(os.path.join(hub.work, "HTML", n), "rb").read() for n in names}

    def fetch(i):
        name = names[i % len(names)]
        status, _, body = hub.get("/soap/" + name)
        return name, status == 200 and body == expected[name]

    with concurrent.futures.ThreadPoolExecutor(64) as pool:
        results = list(pool.map(fetch, range(640)))
    bad = [name for name, ok in results if not ok]
    expect(not bad, "%d damaged replies, e.g. %s" % (len(bad), bad[:3]))


def case_sigterm_stops_with_zero(hub):
    hub.get("/soap/")
    rc, seconds = hub.stop()
    expect(rc == 0, "exit status %s" % rc)
    expect(seconds < 10, "stop took %.1f s" % seconds)


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    name = sys.argv[2]
    hub = Hub()
    try:
        CASES[name](hub)
    finally:
        if hub.proc.poll() is None:
            rc, _ = hub.stop()
            if name != "sigterm_stops_with_zero" and rc != 0:
                print("server exit status %s" % rc)
                sys.exit(1)
    print("ok", name)
