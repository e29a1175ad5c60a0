"""A certificate authority of the test's own, made with the openssl command: a root, an
intermediate below it, and server certificates issued by the intermediate for the names a test
asks for. A server certificate file holds the whole chain (server, then intermediate), so a client
that trusts only the root can verify it. Keys are written with mode 0600. Everything lives in the
folder given; nothing is kept between runs."""
import os, secrets, subprocess


def _openssl(*args):
    done = subprocess.run(["openssl"] + list(args), capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], done.stderr.strip()))


def _private(path):
    os.chmod(path, 0o600)
    return path


class TestCA:
    def __init__(self, folder, name="Hub Test CA"):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.cert = os.path.join(folder, "ca.pem")
        self.key = os.path.join(folder, "ca.key")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", self.key, "-out", self.cert, "-days", "2", "-subj", "/CN=" + name,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        _private(self.key)
        self.intermediate, self.intermediate_key = self._sign(
            "intermediate", "/CN=%s Intermediate" % name, self.cert, self.key,
            "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n")

    def _sign(self, stem, subject, issuer_cert, issuer_key, extensions):
        key = os.path.join(self.folder, stem + ".key")
        request = os.path.join(self.folder, stem + ".csr")
        cert = os.path.join(self.folder, stem + ".pem")
        ext = os.path.join(self.folder, stem + ".ext")
        with open(ext, "w") as f:
            f.write(extensions)
        _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", key, "-out", request, "-subj", subject)
        _private(key)
        _openssl("x509", "-req", "-in", request, "-CA", issuer_cert, "-CAkey", issuer_key,
                 "-set_serial", "0x" + secrets.token_hex(8), "-days", "2", "-out", cert,
                 "-extfile", ext)
        return cert, key

    def issue(self, stem, hosts=("127.0.0.1", "localhost")):
        """A server certificate for hosts (IP addresses or DNS names): (chain file, key file)."""
        names = ",".join(("IP:" if h.replace(".", "").isdigit() or ":" in h else "DNS:") + h
                         for h in hosts)
        cert, key = self._sign(stem, "/CN=" + hosts[0], self.intermediate, self.intermediate_key,
                               "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=serverAuth\nsubjectAltName=" + names + "\n")
        chain = os.path.join(self.folder, stem + "-chain.pem")
        with open(chain, "w") as out:
            for part in (cert, self.intermediate):
                out.write(open(part).read())
        return chain, key
