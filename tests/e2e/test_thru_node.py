#!/usr/bin/env python3
"""End-to-end tests of the thru-node of agent requests: the resolver's answer is kept in the hub
cache until node status changes, and a change is followed at once. Each case starts
`hub-server --demo` on 127.0.0.1 port 0 with the request trace in its log file.
Usage: test_thru_node.py SERVER CASE."""
import os, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # hubtest.py stands beside this file
sys.dont_write_bytecode = True  # no cache folder in the source tree
from hubtest import ENVELOPE, PASSWORD, DemoHub, expect, fault

SERVER = sys.argv[1]
CREDENTIALS = "<userid>sysadmin</userid><password>%s</password>" % PASSWORD
AGENT_GET = "<CT_Get>%s<object>Demo_CPU</object><target>demo1:DM</target></CT_Get>" % CREDENTIALS


class Hub(DemoHub):
    def __init__(self):
        self.trace = None
        work_env = {"KSH_TRACE": "error,detail:kshsql"}
        super().__init__(SERVER, "thru-e2e-", work_env)

    def soap(self, inner):
        status, text = self.post_soap(ENVELOPE % inner)
        expect(status == 200 and fault(text) is None, "%s: %s" % (inner[:80], text[:400]))
        return text

    def set_thru_node(self, thru_node):
        self.soap("<CT_SQL>%s<table>O4SRV.INODESTS</table><sql>UPDATE O4SRV.INODESTS SET "
                  "THRUNODE = '%s' WHERE NODE = 'demo1:DM'</sql></CT_SQL>" % (CREDENTIALS, thru_node))

    def trace_lines(self, text):
        with open(os.path.join(self.work, "logs", "hub-server.log"), errors="replace") as f:
            return [line for line in f if text in line]


def case_resolver_asked_once_until_node_status_changes(hub):
    replies = [hub.soap(AGENT_GET) for _ in range(3)]
    expect(replies[0] == replies[1] == replies[2], "the replies differ")
    expect("<Origin_Node>demo1:DM</Origin_Node>" in replies[0], replies[0][:400])
    asked = len(hub.trace_lines("entering KFA"))
    expect(asked == 1, "three agent requests asked the resolver %d times" % asked)
    hub.set_thru_node("HUB_DEMO")  # the same value: still a change of node status
    expect(hub.soap(AGENT_GET) == replies[0], "the reply after the change differs")
    asked = len(hub.trace_lines("entering KFA"))
    expect(asked == 2, "after a node status change the resolver was asked %d times in all" % asked)


def case_switched_agent_is_followed_at_once(hub):
    hub.soap(AGENT_GET)
    hub.set_thru_node("OTHER_TEMS")
    hub.post_soap(ENVELOPE % AGENT_GET)  # routed to a server the demo does not have
    routed = hub.trace_lines("thrunode set to OTHER_TEMS")
    expect(routed, "the request after the switch did not follow it")
    hub.set_thru_node("HUB_DEMO")
    expect("<Origin_Node>demo1:DM</Origin_Node>" in hub.soap(AGENT_GET), "not back on the hub")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    name = sys.argv[2]
    hub = None
    try:
        hub = Hub()
        CASES[name](hub)
    finally:
        if hub is not None and hub.proc.poll() is None:
            rc = hub.stop(20)
            if rc != 0:
                print("server exit status %s" % rc)
                sys.exit(1)
    print("ok", name)
