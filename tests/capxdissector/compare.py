#!/usr/bin/python3
"""Compares what the generated dissector shows for a captured session with
what capxdump decodes from the same bytes.
  compare.py PDML FOLLOW_RAW CAPXDUMP KEY PORT
PDML: tshark -T pdml of the capture with the dissector; FOLLOW_RAW: tshark
-z follow,tcp,raw of the same connection. Exit status 0 when every frame of
both directions agrees, field by field, in order."""
import subprocess
import sys
import xml.etree.ElementTree as ET

pdml, follow, capxdump, key, port = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
failures = []


def fail(msg):
    failures.append(msg)


# What the dissector shows, per direction, in capture order.
shown = {"client": [], "server": []}
reassembled = 0
keys = set()
probes = 0
passwords = []
# tshark can put control bytes of a damaged string into the XML; they are
# not the point here, so they are replaced before parsing.
raw = open(pdml, "rb").read()
raw = bytes(b if b >= 0x20 or b in (9, 10, 13) else 0x3F for b in raw)
for packet in ET.fromstring(raw).iter("packet"):
    src = None
    for f in packet.iter("field"):
        if f.get("name") == "tcp.srcport":
            src = int(f.get("show"))
        if f.get("name") == "tcp.reassembled.length":
            reassembled += 1
    for proto in packet.iter("proto"):
        if proto.get("name") != "capx":
            continue
        for f in proto.iter("field"):
            name = f.get("name")
            if name == "capx.text":
                shown["server" if src == port else "client"].append(f.get("show"))
            elif name == "capx.key":
                keys.add(int(f.get("show")))
            elif name == "capx.probe":
                probes += 1
            elif name in ("capx.login.passwd", "capx.change_passwd.passwd"):
                passwords.append(f.get("show"))

# What capxdump decodes from each direction's bytes.
streams = {"client": bytearray(), "server": bytearray()}
started = False
for line in open(follow):
    if line.startswith("Node 1:"):
        started = True
        continue
    if not started or line.startswith("="):
        continue
    side = "server" if line.startswith("\t") else "client"
    streams[side] += bytes.fromhex(line.strip())
decoded = {}
for side, data in streams.items():
    out = subprocess.run([capxdump, "--raw", "--text", "--key", key], input=bytes(data), capture_output=True, check=False)
    if out.returncode != 0:
        fail("capxdump failed on the %s stream: %s" % (side, out.stderr.decode(errors="replace")))
    # The coder's own log line about an id without a layout (the probe) is
    # not a frame of its own.
    decoded[side] = [l for l in out.stdout.decode("latin-1").splitlines() if not l.startswith("CAPX] Wrong MsgID")]

for side in ("client", "server"):
    a, b = shown[side], decoded[side]
    if len(a) != len(b):
        fail("%s: the dissector shows %d frames, capxdump decodes %d" % (side, len(a), len(b)))
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            fail("%s frame %d:\n  dissector: %s\n  capxdump:  %s" % (side, i + 1, x, y))
    print("%s: %d frames agree" % (side, sum(1 for x, y in zip(a, b) if x == y)))

# The session really exercised what it should: the key from the LOGIN_ACK,
# frames put together from several segments, the probe, the caption text.
if keys != {int(key)}:
    fail("link key removed: %s, expected {%s}" % (sorted(keys), key))
if reassembled < 2:
    fail("only %d frames were reassembled from several segments" % reassembled)
if probes != 1:
    fail("%d link probes shown, expected 1" % probes)
want = [
    ("client", 'DATA data="Hello, world: \\"caf\\xC3\\xA9\\" 12\\\\n"'),
    ("client", "UNKNOWN(254)"),
    ("client", "PERIODIC_REPORT timeStamp=1700000000 groupNum=2 group[0].groupId=3 group[0].serviceCnt=9"),
    ("server", 'MESSAGE broadcastLevel=1 caId=3 msg="Shift ends at 5\\npm \\xC3\\xA4"'),
    ("server", "LOGOUT_ACK result=0"),
]
for side, prefix in want:
    if not any(t.startswith(prefix) for t in shown[side]):
        fail("%s: no frame shown as %s..." % (side, prefix))
# Credentials: the tree hides them exactly when capxdump's trace does.
trace = subprocess.run([capxdump, "--raw"], input=bytes(streams["client"][:streams["client"][1] + 2]),
                       capture_output=True).stdout.decode("latin-1")
hidden = "s3cr3t!" not in trace
if len(passwords) != 2:
    fail("%d password fields shown, expected 2" % len(passwords))
for p in passwords:
    if hidden and (not p or p != "*" * len(p)):
        fail("capxdump's trace hides the password, the dissector shows %r" % p)
    if not hidden and p not in ("s3cr3t!", "n3w-pa55"):
        fail("capxdump's trace shows the password, the dissector shows %r" % p)
print("passwords %s in both" % ("hidden" if hidden else "shown"))
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
