"""A throwaway PostgreSQL cluster for the tests and benchmarks: initdb in a temporary folder as an
unprivileged user (the server refuses to run as root), pg_ctl on a free loopback port, removed
afterwards. Trust authentication on 127.0.0.1 only: the cluster lives as long as a test run and
holds nothing but test hubs.

    pg_cluster.py start FOLDER   # writes FOLDER/info: "PORT USER BINDIR DATAROOT"
    pg_cluster.py stop FOLDER    # stops the server and removes FOLDER
    pg_cluster.py createdb FOLDER NAME
Other test code imports it: Cluster.from_folder(folder).create_database(name) gives a URI.
The server's files (data, log, socket) live in a temporary folder of their own (DATAROOT), owned
by the server's account: the folder given may lie below one that account cannot enter (a
checkout in root's home).
"""
import os, pwd, shutil, socket, stat, subprocess, sys, tempfile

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
    def __init__(self, folder, port, user, root):
        self.folder, self.port, self.user, self.root = folder, port, user, root

    @staticmethod
    def from_folder(folder):
        with open(os.path.join(folder, "info")) as f:
            fields = f.read().split()
        return Cluster(folder, int(fields[0]), fields[1], fields[3] if len(fields) > 3 else folder)

    @property
    def data(self):
        """The server's data folder (its postmaster.pid names the server's process)."""
        return os.path.join(self.root, "data")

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
        log = os.path.join(self.root, "server.log")
        argv = [os.path.join(BINDIR, "pg_ctl"), "-D", self.data, "-l", log, "-w", "-t", str(timeout)]
        if action == "start":
            options = ("-p %d -c listen_addresses=127.0.0.1 -k %s -c fsync=off "
                       "-c synchronous_commit=off -c full_page_writes=off -c max_connections=400 "
                       "-c shared_buffers=128MB" % (self.port, self.root))
            argv += ["-o", options]
        return run_as(self.user, argv + [action] + (["-m", "fast"] if action == "stop" else []),
                      self.root)


def start(folder):
    user = server_user()
    os.makedirs(folder, exist_ok=True)
    root = tempfile.mkdtemp(prefix="ksh-pg-cluster-")
    if os.geteuid() == 0:
        shutil.chown(root, user)
    os.chmod(root, 0o700)
    data = os.path.join(root, "data")
    init = run_as(user, [os.path.join(BINDIR, "initdb"), "-D", data, "-U", DB_USER,
                         "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"], root)
    if init.returncode != 0:
        shutil.rmtree(root, ignore_errors=True)
        sys.exit("initdb failed: " + init.stdout)
    for _ in range(5):
        cluster = Cluster(folder, free_port(), user, root)
        if cluster.pg_ctl("start").returncode == 0:
            with open(os.path.join(folder, "info"), "w") as f:
                f.write("%d %s %s %s\n" % (cluster.port, user, BINDIR, root))
            return cluster
    with open(os.path.join(root, "server.log")) as log:
        text = log.read()
    shutil.rmtree(root, ignore_errors=True)
    sys.exit("the test cluster did not start:\n" + text)


def stop(folder):
    if os.path.exists(os.path.join(folder, "info")):
        cluster = Cluster.from_folder(folder)
        cluster.pg_ctl("stop")
        if cluster.root != folder:
            shutil.rmtree(cluster.root, ignore_errors=True)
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
