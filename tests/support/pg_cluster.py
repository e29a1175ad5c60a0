"""A throwaway PostgreSQL cluster for the tests and benchmarks: initdb in a temporary folder as an
unprivileged user (the server refuses to run as root), pg_ctl on a free loopback port, removed
afterwards. Trust authentication on 127.0.0.1 only: the cluster lives as long as a test run and
holds nothing but test hubs.

    pg_cluster.py start FOLDER   # writes FOLDER/info: "PORT USER BINDIR"
    pg_cluster.py stop FOLDER    # stops the server and removes FOLDER
    pg_cluster.py createdb FOLDER NAME
Other test code imports it: Cluster.from_folder(folder).create_database(name) gives a URI.
"""
import os, pwd, shutil, socket, stat, subprocess, sys

BINDIR = "/usr/lib/postgresql/15/bin"
DB_USER = "ksh"
OS_USER = "ksh-pgtest"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_as(user, argv, folder):
    """Runs argv as user when this process is root (CI), as itself otherwise. initdb and the server
    write to /dev/null; where it is no device an unprivileged user may write (some sandboxes), they
    get a private one: a file of the cluster's folder bound over it in a mount namespace of their
    own, which leaves the machine's as it is."""
    if os.geteuid() == 0:
        argv = ["runuser", "-u", user, "--"] + argv
        if not stat.S_ISCHR(os.stat("/dev/null").st_mode):
            sink = os.path.join(folder, "devnull")
            open(sink, "a").close()
            os.chmod(sink, 0o666)
            argv = ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /dev/null && exec "$@"',
                    sink] + argv
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          stdin=subprocess.DEVNULL)


def server_user():
    """The unprivileged account the server runs as: our own when not root, else a made one."""
    if os.geteuid() != 0:
        return pwd.getpwuid(os.geteuid()).pw_name
    try:
        pwd.getpwnam(OS_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                        OS_USER], check=True)
    return OS_USER


class Cluster:
    def __init__(self, folder, port, user):
        self.folder, self.port, self.user = folder, port, user

    @staticmethod
    def from_folder(folder):
        with open(os.path.join(folder, "info")) as f:
            port, user = f.read().split()[:2]
        return Cluster(folder, int(port), user)

    def uri(self, database):
        return "postgresql://%s@127.0.0.1:%d/%s" % (DB_USER, self.port, database)

    def psql(self, database, sql):
        """Runs sql through psql; returns (exit status, output)."""
        done = subprocess.run([os.path.join(BINDIR, "psql"), "-X", "-q", "-v", "ON_ERROR_STOP=1",
                               "-At", "-d", self.uri(database), "-c", sql],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return done.returncode, done.stdout

    def create_database(self, name):
        status, output = self.psql("postgres", 'CREATE DATABASE "%s"' % name)
        if status != 0:
            raise RuntimeError("createdb %s: %s" % (name, output))
        return self.uri(name)

    def drop_database(self, name):
        self.psql("postgres", 'DROP DATABASE IF EXISTS "%s" WITH (FORCE)' % name)

    def pg_ctl(self, action, timeout=60):
        data = os.path.join(self.folder, "data")
        log = os.path.join(self.folder, "server.log")
        argv = [os.path.join(BINDIR, "pg_ctl"), "-D", data, "-l", log, "-w", "-t", str(timeout)]
        if action == "start":
            options = ("-p %d -c listen_addresses=127.0.0.1 -k %s -c fsync=off "
                       "-c synchronous_commit=off -c full_page_writes=off -c max_connections=400 "
                       "-c shared_buffers=128MB" % (self.port, self.folder))
            argv += ["-o", options]
        return run_as(self.user, argv + [action] + (["-m", "fast"] if action == "stop" else []),
                      self.folder)


def start(folder):
    user = server_user()
    os.makedirs(folder, exist_ok=True)
    if os.geteuid() == 0:
        shutil.chown(folder, user)
    os.chmod(folder, 0o700)
    data = os.path.join(folder, "data")
    init = run_as(user, [os.path.join(BINDIR, "initdb"), "-D", data, "-U", DB_USER,
                         "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"], folder)
    if init.returncode != 0:
        sys.exit("initdb failed: " + init.stdout)
    for _ in range(5):
        cluster = Cluster(folder, free_port(), user)
        if cluster.pg_ctl("start").returncode == 0:
            with open(os.path.join(folder, "info"), "w") as f:
                f.write("%d %s %s\n" % (cluster.port, user, BINDIR))
            return cluster
    with open(os.path.join(folder, "server.log")) as log:
        sys.exit("the test cluster did not start:\n" + log.read())


def stop(folder):
    if os.path.exists(os.path.join(folder, "info")):
        Cluster.from_folder(folder).pg_ctl("stop")
    shutil.rmtree(folder, ignore_errors=True)


def main():
    action, folder = sys.argv[1], os.path.abspath(sys.argv[2])
    if action == "start":
        stop(folder)  # a cluster a killed run left behind
        cluster = start(folder)
        print("test cluster on 127.0.0.1:%d" % cluster.port)
    elif action == "stop":
        stop(folder)
    elif action == "createdb":
        print(Cluster.from_folder(folder).create_database(sys.argv[3]))
    else:
        sys.exit("usage: pg_cluster.py start|stop|createdb FOLDER [NAME]")


if __name__ == "__main__":
    main()
