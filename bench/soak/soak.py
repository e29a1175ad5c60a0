#!/usr/bin/env python3
"""Soak run of hub-server: a bounded wrk load (mixed SOAP, static and query-string requests) at each
number of connections, with the server's RSS, open files and threads sampled every 10 s, then a
crash loop: kill -9 during a stream of state changes, restart on the same work folder, check the
store's integrity and that every acknowledged change is there. Prints figures; exits non-zero
when the server died under load, lost an acknowledged change, or its store failed the check.
Usage: soak.py SERVER MINUTES ROUNDS [CONNECTIONS...]"""
import http.client, os, random, re, shutil, sqlite3, subprocess, sys, tempfile, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import (ANNOUNCEMENT, ENVELOPE, PASSWORD, DemoHub, read_lines, start_demo,  # noqa: E402
                     stop_process)

SAMPLE_SECONDS = 10


def proc_figures(pid):
    """(RSS in MiB, open files, threads) of a live process."""
    rss = threads = 0
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1]) / 1024.0
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, len(os.listdir("/proc/%d/fd" % pid)), threads


def slope(samples, index):
    """Least-squares change per minute of samples[i][index] against samples[i][0] (seconds)."""
    if len(samples) < 2:
        return 0.0
    xs = [s[0] / 60.0 for s in samples]
    ys = [s[index] for s in samples]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else 0.0


def load_run(server, minutes, connections):
    """One wrk run against a fresh demo hub; prints the series and the figures. True when the
    server stayed up."""
    hub = DemoHub(server, "ksh-soak-", {"KSH_HTTP_MAX_CONNECTIONS": str(connections + 64)})
    samples = []
    try:
        env = dict(os.environ, SOAK_PASSWORD=PASSWORD)
        threads = str(min(8, max(2, connections // 32)))
        wrk = subprocess.Popen(["wrk", "-t", threads, "-c", str(connections), "-d", "%ds" % int(minutes * 60),
                                "--timeout", "10s", "--latency", "-s", os.path.join(HERE, "soak.lua"), hub.base],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        start = time.time()
        print("== %d connections, %g min: t(s) rss(MiB) fds threads" % (connections, minutes))
        while wrk.poll() is None:
            if hub.proc.poll() is not None:
                break
            elapsed = time.time() - start
            rss, fds, nthreads = proc_figures(hub.proc.pid)
            samples.append((elapsed, rss, fds, nthreads))
            print("  %6.0f %8.1f %5d %5d" % (elapsed, rss, fds, nthreads), flush=True)
            deadline = start + len(samples) * SAMPLE_SECONDS
            while wrk.poll() is None and time.time() < deadline:
                time.sleep(0.2)
        out = wrk.communicate()[0]
        alive = hub.proc.poll() is None
        after = proc_figures(hub.proc.pid) if alive else None
        figures = {}
        for name, pattern in [("requests", r"(\d+) requests in"), ("rate", r"Requests/sec:\s+([\d.]+)"),
                              ("p50", r"50%\s+(\S+)"), ("p90", r"90%\s+(\S+)"), ("p99", r"99%\s+(\S+)"),
                              ("non2xx", r"Non-2xx or 3xx responses: (\d+)")]:
            match = re.search(pattern, out)
            figures[name] = match.group(1) if match else "0"
        errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
        socket_errors = "connect %s read %s write %s timeout %s" % errors.groups() if errors else "none"
        steady = samples[1:] if len(samples) > 2 else samples  # the first is taken before any load
        print("  requests %s (%s/s), non-2xx %s, socket errors %s" % (
            figures["requests"], figures["rate"], figures["non2xx"], socket_errors))
        print("  latency p50 %s p90 %s p99 %s" % (figures["p50"], figures["p90"], figures["p99"]))
        print("  slope under load: rss %+.2f MiB/min, fds %+.2f /min, threads %+.2f /min"
              % (slope(steady, 1), slope(steady, 2), slope(steady, 3)))
        if after:
            print("  after the load: rss %.1f MiB, fds %d, threads %d" % after)
        print("  server %s" % ("up" if alive else "DIED (status %s)" % hub.proc.poll()))
        return alive
    finally:
        stop_process(hub.proc, 30)
        shutil.rmtree(hub.work, ignore_errors=True)


def alert_body(item):
    return ENVELOPE % ("<CT_Alert><userid>sysadmin</userid><password>%s</password><name>Soak_Crash</name>"
                       "<source>demo1:DM</source><item>%s</item><data>round change</data></CT_Alert>"
                       % (PASSWORD, item))


def stream_changes(port, prefix, acknowledged, stop):
    """Sends CT_Alert changes one after another until stop is set or the server goes; records the
    item of every change the server acknowledged."""
    n = 0
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    while not stop.is_set():
        item = "%s-%d" % (prefix, n)
        n += 1
        try:
            conn.request("POST", "/soap/", alert_body(item).encode(), {"Content-Type": "text/xml"})
            response = conn.getresponse()
            text = response.read().decode("utf-8", "replace")
        except Exception:
            return  # the server was killed: what it acknowledged before is what counts
        if response.status == 200 and "<faultstring>" not in text:
            acknowledged.append(item)


def store_check(database, items):
    """(integrity text, items missing from the situation status history) of a stopped hub."""
    db = sqlite3.connect(database)
    try:
        integrity = db.execute("PRAGMA integrity_check").fetchone()[0]
        present = {row[0].rstrip() for row in db.execute(
            'SELECT ATOMIZE FROM "O4SRV.TSITSTSH" WHERE SITNAME = ?', ("Soak_Crash",))}
    finally:
        db.close()
    return integrity, [i for i in items if i not in present]


def start_on(server, work):
    """hub-server --demo on work, port 0; (process, port), port None when it did not announce."""
    proc = start_demo(server, work, dict(os.environ, KSH_DEMO_PASSWORD=PASSWORD))
    lines = read_lines(proc.stdout, 1, 30)
    match = ANNOUNCEMENT.search(lines[0] if lines else "")
    return proc, int(match.group(1)) if match else None


def crash_loop(server, rounds):
    """kill -9 rounds on one work folder. True when nothing acknowledged was lost."""
    work = tempfile.mkdtemp(prefix="ksh-crash-")
    print("== crash loop: %d rounds of kill -9 during CT_Alert streams" % rounds)
    acknowledged_all, bad = [], 0
    try:
        for r in range(rounds):
            # The same work folder every round: the hub's store must survive each kill.
            proc, port = start_on(server, work)
            if port is None:
                print("  round %d: the server did not start on the killed folder" % (r + 1))
                stop_process(proc, 30)
                bad += 1
                break
            acknowledged, stop = [], threading.Event()
            streams = [threading.Thread(target=stream_changes, args=(port, "r%d.s%d" % (r, s), acknowledged, stop))
                       for s in range(4)]
            for t in streams:
                t.start()
            time.sleep(random.uniform(0.5, 2.0))
            proc.kill()  # SIGKILL: no shutdown of any kind
            proc.wait()
            stop.set()
            for t in streams:
                t.join(15)
            integrity, lost = store_check(os.path.join(work, "hub.db"), acknowledged)
            acknowledged_all += acknowledged
            if integrity != "ok" or lost:
                bad += 1
            print("  round %2d: acknowledged %4d, lost %d, integrity %s"
                  % (r + 1, len(acknowledged), len(lost), integrity), flush=True)
        # A last start on the folder: it still serves after every kill.
        proc, port = start_on(server, work)
        serving = port is not None
        stop_process(proc, 30)
        integrity, lost = store_check(os.path.join(work, "hub.db"), acknowledged_all)
        print("  total: acknowledged %d, lost %d, integrity %s, serves after the last kill: %s"
              % (len(acknowledged_all), len(lost), integrity, "yes" if serving else "NO"))
        return bad == 0 and not lost and integrity == "ok" and serving
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    server, minutes, rounds = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    connections = [int(c) for c in sys.argv[4:]] or [64, 256]
    ok = True
    for c in connections:
        ok = load_run(server, minutes, c) and ok
    if rounds > 0:
        ok = crash_loop(server, rounds) and ok
    print("soak: %s" % ("ok" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
