#!/usr/bin/env python3
"""End-to-end tests of requests that once broke the server or leaked a secret: each case starts
`hub-server --demo` in a fresh work folder on 127.0.0.1 port 0 and talks HTTP to it.
Usage: test_network_faults.py SERVER CASE."""
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import ENVELOPE, PASSWORD, DemoHub, expect, fault, well_formed

SERVER = sys.argv[1]
GET_NODES = ("<CT_Get><userid>sysadmin</userid><password>%s</password>"
             "<object>Demo_CPU</object></CT_Get>" % PASSWORD)


def still_serves(hub, what):
    """The hub still answers a logged-on request after what."""
    expect(hub.proc.poll() is None, "server ended after %s (status %s)" % (what, hub.proc.poll()))
    status, text = hub.post_soap(ENVELOPE % GET_NODES)
    expect(status == 200 and fault(text) is None and "<ROW>" in text,
           "no rows after %s: %s %s" % (what, status, text[:300]))


def case_oversized_names_keep_the_server_up(hub):
    name = "A" * 16300
    many = "".join(' a%d="v"' % i for i in range(3000))
    documents = [("a 16 KB name", "<%s x=\"y\"/>" % name),
                 ("a 16 KB name with 3000 attributes", "<%s%s/>" % (name, many)),
                 ("a 40 KB attribute value", "<a x=\"%s\"%s/>" % ("v" * 40000, many))]
    for what, document in documents:
        status, text = hub.post_soap(document)
        well_formed(text, what)
        expect(fault(text) is not None, "%s: no fault: %s" % (what, text[:300]))
        still_serves(hub, what)


def case_malformed_escapes_are_literal(hub):
    for query in ("action=x&a=%!!", "action=x&a=%zz", "action=x&a=%", "action=%!!&a=%4"):
        status, body = hub.exchange("GET", "/soap/?" + query)
        expect(status == 400 and b"Invalid or missing action" in body, "%s: %s %r" % (query, status, body[:200]))
        still_serves(hub, query)


def main():
    case = sys.argv[2]
    hub = DemoHub(SERVER, "netfault-e2e-")
    try:
        globals()["case_" + case](hub)
    finally:
        hub.stop()
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
