#!/usr/bin/python3
"""One desk-side session against svcsim for the dissector test: LOGIN, then
frames built by `capxdump --encode --key K` (as the desk sends them), some
split across TCP segments and some several to a segment, the 3-byte link
probe, and LOGOUT once the service's scripted answers have arrived.
  session_client.py CAPXDUMP PORT KEY
"""
import socket
import subprocess
import sys
import time

capxdump, port, key = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def frame(text, keyed=True):
    args = [capxdump, "--encode"] + (["--key", str(key)] if keyed else []) + [text]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return bytes.fromhex("".join(out.split()))


s = socket.create_connection(("127.0.0.1", port), timeout=10)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
buf = b""


def read_until(msg_id):
    """Reads frames until one with this id has arrived (bounded by the socket timeout)."""
    global buf
    while True:
        while len(buf) >= 2 and len(buf) >= 2 + int.from_bytes(buf[:2], "big"):
            n = 2 + int.from_bytes(buf[:2], "big")
            f, buf = buf[:n], buf[n:]
            if n > 2 and f[2] == msg_id:
                return
        chunk = s.recv(4096)
        if not chunk:
            raise SystemExit("service closed the link")
        buf += chunk


def split_send(data, at):
    # Two segments: the receiver must put the frame together again. The
    # test checks in the capture that the frame really was split.
    s.sendall(data[:at])
    time.sleep(0.05)
    s.sendall(data[at:])


s.sendall(frame('LOGIN userId="agent7" passwd="s3cr3t!" version="\\x02\\x08\\x04" stenoFormat=2 msg="hi"', keyed=False))
read_until(10)  # LOGIN_ACK
s.sendall(frame("CA_SVC_STATE inService=1 cause=0"))
read_until(1)   # BROADCAST
s.sendall(frame("ASSIGN_REQ callIdx=77"))
read_until(16)  # VOIP_SETUP
s.sendall(frame("VOIP_SETUP_COMPLETE result=0"))
data = frame('DATA data="Hello, world: \\"caf\\xC3\\xA9\\" 12\\\\n"')
split_send(data, 4)
# Several frames in one segment, the probe among them.
s.sendall(frame("DATA data=\"second line\\n\"") + bytes([0, 1, 0xFE]) + frame("HO_EVENT eventId=2 result=0"))
s.sendall(frame('CHANGE_PASSWD userId="agent7" passwd="n3w-pa55"'))
s.sendall(frame("KEEP_ALIVE_ACK svrTxStampSec=1 svrTxStampUsec=2 cliRxStampSec=3 cliRxStampUsec=4 "
                "cliTxStampSec=5 cliTxStampUsec=6 caState=4"))
periodic = frame("PERIODIC_REPORT timeStamp=1700000000 group[0].groupId=3 group[0].serviceCnt=9 "
                 "group[1].groupId=4 group[1].readySec=120")
split_send(periodic, len(periodic) - 5)
s.sendall(frame("RELEASE_COMPLETE") + frame("CALL_REPORT rxFromSteno=10 discardFromSteno=1 txToSvr=9 "
                                               "rxSvrAck=9 rxVocFrameFromSvr=500 kaFailCnt=0"))
read_until(30)  # MESSAGE, the service's answer to CALL_REPORT
s.sendall(frame('LOGOUT userId="agent7"'))
read_until(12)  # LOGOUT_ACK
s.close()
