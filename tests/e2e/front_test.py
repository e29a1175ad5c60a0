#!/usr/bin/env python3
"""End-to-end tests of the HTTP front of hub-server: slow and idle clients, deadlines, many
kept-alive connections, the connection limit, strict framing, size limits and the stop with open
connections. Each case starts `hub-server --demo` on 127.0.0.1 port 0. Usage: front_test.py
SERVER CASE."""
import http.client, os, re, resource, shutil, socket, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import PASSWORD, DemoHub, expect, read_lines, read_to_close, start_demo, stop_process

SERVER = sys.argv[1]
PAGE = "/soap/kshhsoap.htm"


def allow_sockets(count):
    """Raises this process's open-file limit to hold count sockets."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 256
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    expect(resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= wanted,
           "the test needs %d open files; the hard limit is %d" % (wanted, hard))


def connect(hub):
    return socket.create_connection(("127.0.0.1", hub.port), timeout=10)


def raw(hub, data):
    """Sends data on a connection of its own; what comes back until the server closes."""
    with connect(hub) as s:
        try:
            s.sendall(data)
        except OSError:
            pass  # the server may refuse and close before all of a large request is sent
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return out + b"<no close>"
            except ConnectionResetError:
                return out + b"<reset>"
            if not chunk:
                return out
            out += chunk


def page_status(conn):
    """One GET of the console page on conn; its status (the body is read)."""
    conn.request("GET", PAGE)
    response = conn.getresponse()
    response.read()
    return response.status


def good_client(hub, count):
    """count requests, each on a new connection; how many got 200."""
    answered = 0
    for _ in range(count):
        conn = hub.connection(timeout=10)
        try:
            answered += page_status(conn) == 200
        except OSError:
            pass
        finally:
            conn.close()
    return answered


def case_slow_and_idle_clients_lock_nobody_out(hub):
    allow_sockets(1100)
    idle = [connect(hub) for _ in range(500)]
    trickling = [connect(hub) for _ in range(500)]
    header = b"GET " + PAGE.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"s" * 200
    stop = threading.Event()

    def trickle():
        position = 0
        while not stop.is_set() and position < len(header):
            for s in trickling:
                s.send(header[position:position + 1])
            position += 1
            stop.wait(0.2)

    trickler = threading.Thread(target=trickle)
    trickler.start()
    try:
        answered = good_client(hub, 200)
    finally:
        stop.set()
        trickler.join()
    expect(answered == 200, "%d of 200 requests answered beside 1000 slow connections" % answered)
    for s in idle + trickling:
        s.close()


def case_header_deadline_answers_408(hub):
    reply = raw(hub, b"GET " + PAGE.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: s")
    expect(reply.startswith(b"HTTP/1.1 408 Request Timeout\r\n"), reply[:200])
    expect(reply.count(b"HTTP/1.") == 1 and not reply.endswith(b"<no close>"), reply)


def case_body_deadline_closes_a_trickling_post(hub):
    with connect(hub) as s:
        s.sendall(b"POST /soap/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                  b"Content-Length: 1000\r\n\r\n<")
        started = time.monotonic()
        out = b""
        # One byte every 0.2 s would take 200 s; the body deadline ends it long before.
        while True:
            try:
                s.send(b"x")
            except OSError:
                break
            s.settimeout(0.2)
            try:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
            except socket.timeout:
                pass
            expect(time.monotonic() - started < 30, "the trickling POST is still open")
    expect(out.startswith(b"HTTP/1.1 408 Request Timeout\r\n"), out[:200])


def case_two_thousand_kept_alive_connections(hub):
    allow_sockets(2000)
    connections = [hub.connection(timeout=20) for _ in range(2000)]
    for round_ in (1, 2):
        statuses = [page_status(c) for c in connections]
        answered = statuses.count(200)
        expect(answered == 2000, "round %d: %d of 2000 answered" % (round_, answered))
    for c in connections:
        c.close()


def case_connection_past_the_limit_alone_refused(hub):
    allow_sockets(300)
    served = [hub.connection(timeout=10) for _ in range(256)]
    for i, c in enumerate(served):
        expect(page_status(c) == 200, "connection %d not served" % i)
    # The 257th connection exists before the established ones ask again, and is refused alone.
    refused = connect(hub)
    statuses = [page_status(c) for c in served]
    expect(statuses.count(200) == 256, "established connections beside a 257th: %s" %
           sorted(set(statuses)))
    refused.sendall(b"GET " + PAGE.encode() + b" HTTP/1.1\r\nHost: h\r\n\r\n")
    reply = read_to_close(refused)
    refused.close()
    expect(reply.startswith(b"HTTP/1.1 503 Service Unavailable\r\n"), reply[:200])
    expect(b"\r\nConnection: close\r\n" in reply, reply[:200])
    for c in served:
        c.close()


FRAMING_CASES = {
    "length with chunked": b"POST /soap/ HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n"
                           b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
    "two different lengths": b"POST /soap/ HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n"
                             b"Content-Length: 6\r\n\r\nhello!",
    "control byte in a value": b"GET /soap/ HTTP/1.1\r\nHost: h\r\nX-A: a\x01b\r\n\r\n",
    "negative length": b"POST /soap/ HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n",
    "length not a number": b"POST /soap/ HTTP/1.1\r\nHost: h\r\nContent-Length: 5x\r\n\r\nhello",
    "control byte in a name": b"GET /soap/ HTTP/1.1\r\nHost: h\r\nX\x01A: ab\r\n\r\n",
    "binary junk": bytes(range(1, 200)) + b"\r\n\r\n",
    "not HTTP": b"GET /soap/ HTTP/9\r\nHost: h\r\n\r\n",
}


def case_framing_faults_get_one_400_and_the_close(hub):
    for what, data in FRAMING_CASES.items():
        reply = raw(hub, data)
        expect(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), "%s: %r" % (what, reply[:200]))
        expect(reply.count(b"HTTP/1.") == 1, "%s: one reply only: %r" % (what, reply))
        expect(b"\r\nConnection: close\r\n" in reply and not reply.endswith(b"<no close>"),
               "%s: closed: %r" % (what, reply))
    expect(good_client(hub, 1) == 1, "still serving")


def case_limits_at_the_documented_values(hub):
    limit = 24 * 1024
    # Request line and header of exactly 24 KiB (the blank line included), then one byte more.
    head = b"GET " + PAGE.encode() + b" HTTP/1.1\r\nHost: h\r\nConnection: close\r\nX-Fill: "
    body = 16 * 2 ** 20 + 1
    cases = [
        ("header at 24 KiB", head + b"f" * (limit - len(head) - 4) + b"\r\n\r\n", b"200 OK"),
        ("header over 24 KiB", head + b"f" * (limit - len(head) - 3) + b"\r\n\r\n",
         b"431 Request Header Fields Too Large"),
        ("request line over 24 KiB", b"GET /soap/" + b"u" * limit + b" HTTP/1.1\r\nHost: h\r\n\r\n",
         b"414 URI Too Long"),
        ("body over 16 MiB", b"POST /soap/ HTTP/1.1\r\nHost: h\r\nContent-Type: text/xml\r\n"
                             b"Content-Length: %d\r\n\r\n" % body + b"b" * body,
         b"413 Payload Too Large"),
    ]
    expect(len(cases[0][1]) == limit, len(cases[0][1]))
    for what, data, status in cases:
        reply = raw(hub, data)
        expect(reply.startswith(b"HTTP/1.1 " + status + b"\r\n"), "%s: %r" % (what, reply[:120]))


def case_sigterm_with_a_thousand_connections_exits_0(hub):
    allow_sockets(1000)
    kept = [hub.connection(timeout=10) for _ in range(500)]
    for c in kept:
        page_status(c)
    waiting = [connect(hub) for _ in range(500)]
    for s in waiting[:250]:
        s.send(b"GET " + PAGE.encode() + b" HTTP/1.1\r\nHost: h\r\n")  # a header still coming
    started = time.monotonic()
    rc = hub.stop(5)
    expect(rc == 0, "exit status %s after %.1f s" % (rc, time.monotonic() - started))
    for c in kept:
        c.close()
    for s in waiting:
        s.close()


def case_idle_kept_alive_connection_closed(hub):
    with connect(hub) as s:
        s.sendall(b"GET " + PAGE.encode() + b" HTTP/1.1\r\nHost: h\r\n\r\n")
        reply = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                reply += b"<no close>"
                break
            if not chunk:
                break
            reply += chunk
    expect(reply.startswith(b"HTTP/1.1 200 OK\r\n") and b"\r\nConnection: close\r\n" not in reply,
           "kept alive: %r" % reply[:200])
    expect(reply.count(b"HTTP/1.") == 1 and not reply.endswith(b"<no close>"),
           "closed after the idle time, without a second reply: %r" % reply[-200:])


def limits_of(pid):
    """The soft open-file limit of process pid."""
    with open("/proc/%d/limits" % pid) as f:
        return int(re.search(r"^Max open files\s+(\d+)", f.read(), re.M).group(1))


def start_with_open_files(work, limits, env):
    """hub-server --demo started under the open-file limits (soft, hard) with env added."""
    environment = dict(os.environ, KSH_DEMO_PASSWORD=PASSWORD, **env)
    return subprocess.Popen(
        [SERVER, "--demo", "--workdir", work, "--listen", "127.0.0.1:0"], env=environment,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, limits))


def case_open_file_limit_said_when_short(_):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    low = min(1024, hard)  # a limit the server cannot raise unless it is privileged
    # Beside the connections the server keeps room for 1024 being refused and 512 of its own.
    # (open-file limits, settings, the connection limit the front serves)
    cases = [((low, low), {}, 10000),
             ((low, low), {"KSH_HTTP_MAX_CONNECTIONS": "300"}, 300),
             ((low, low), {"KSH_HTTP_MAX_CONNECTIONS": "2000000"}, 10000),  # out of range
             ((low, hard), {}, 10000)]
    for limits, env, connections in cases:
        what = "%s %s" % (limits, env)
        work = tempfile.mkdtemp(prefix="hub-front-files-")
        proc = start_with_open_files(work, limits, env)
        try:
            lines = read_lines(proc.stdout, 3, 30)
            expect(len(lines) == 3 and lines[0].startswith("hub-server: serving http://"),
                   "%s: not serving: %r" % (what, lines))
            port = int(re.search(r":(\d+)/soap/", lines[0]).group(1))
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            expect(page_status(conn) == 200, "%s: not answered" % what)
            conn.close()
            limit = limits_of(proc.pid)
        finally:
            rc = stop_process(proc, 20)
            err = proc.stderr.read()
            shutil.rmtree(work, ignore_errors=True)
        expect(rc == 0, "%s: exit status %s" % (what, rc))
        needed = connections + 1024 + 512
        said = [line for line in err.splitlines() if "open-file limit" in line]
        if limit >= needed:
            expect(not said, "%s: the limit %d fits, yet: %r" % (what, limit, said))
        else:
            expect(said == ["hub-server: the open-file limit is %d, below the %d that %d "
                            "connections need (KSH_HTTP_MAX_CONNECTIONS); about %d connections "
                            "fit, more wait to be accepted" %
                            (limit, needed, connections, limit // 2 if limit <= 1536 else limit - 1536)],
                   "%s: %r" % (what, err))


SETTINGS = {
    "header_deadline_answers_408": {"KSH_HTTP_HEADER_SECONDS": "1"},
    "body_deadline_closes_a_trickling_post": {"KSH_HTTP_BODY_SECONDS": "1"},
    "connection_past_the_limit_alone_refused": {"KSH_HTTP_MAX_CONNECTIONS": "256"},
    "idle_kept_alive_connection_closed": {"KSH_HTTP_IDLE_SECONDS": "1"},
}
# Cases that start their own servers.
OWN_SERVERS = {"open_file_limit_said_when_short"}
CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    name = sys.argv[2]
    if name in OWN_SERVERS:
        CASES[name](None)
        print("ok", name)
        sys.exit(0)
    hub = DemoHub(SERVER, "hub-front-", env=SETTINGS.get(name), announcement_lines=3)
    try:
        CASES[name](hub)
    finally:
        if hub.proc.poll() is None:
            rc = hub.stop(20)
            if rc != 0:
                print("server exit status %s" % rc)
                sys.exit(1)
    print("ok", name)
