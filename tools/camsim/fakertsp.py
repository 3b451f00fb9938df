#!/usr/bin/python3
"""Scripted fake RTSP server over TCP, for client behaviour no real server shows.

Prints `READY <port>` on stdout once listening; everything else goes to stderr.
Exits on stdin EOF, SIGTERM/SIGINT, or after --lifetime seconds.
See README.md for the script format.
"""

import argparse
import json
import re
import sys
import time
import peerlib

MAX_REQUESTS_PER_CONN = 100000

STEP_KEYS = {"reply", "body", "hex", "silent", "close", "partial", "delay_ms", "dribble_ms", "raw"}


log = peerlib.log_as("fakertsp")
Closed = peerlib.Closed


class Fake(peerlib.PeerState):
    def __init__(self, steps, log_path, deadline, log_frames=False, grant_talkback=False):
        super().__init__(log_path, deadline)
        self.steps = steps
        self.log_frames = log_frames
        self.grant_talkback = grant_talkback
        self.next_step = 0

    def claim_step(self, raw):
        """Take the next step if its kind matches; the index is global so a
        script spans reconnects."""
        with self.lock:
            if self.next_step >= len(self.steps):
                return None
            step = self.steps[self.next_step]
            if bool(step.get("raw")) != raw:
                return None
            self.next_step += 1
            return step


class Conn(peerlib.Connection):
    def __init__(self, fake, sock, number):
        super().__init__(fake, sock, number)
        self.fake = fake
        self.cseq = "0"
        self.muted = False

    def read_request(self):
        """One RTSP request (header + Content-Length body); client-sent
        interleaved frames are dropped since they are not requests."""
        head, body = self.read_rtsp_request(on_frame=self.on_frame)
        m = re.search(r"^cseq[ \t]*:[ \t]*(\S*)", head.decode("latin-1"), re.I | re.M)
        self.cseq = m.group(1) if m else ""
        self.fake.log_request(self.k, head + body)
        return head + body

    def on_frame(self, channel, payload):
        if self.fake.log_frames:
            self.fake.write_log(b"=== FRAME %d CONN %d\n" % (channel, self.k) + payload + b"\n")
        if self.fake.grant_talkback:
            self.grant(channel, payload)

    def grant(self, channel, payload):
        """A client asking for the back channel (RTCP APP "ICVA", sub-word
        00a00001) is granted it: a receiver report and the APP reply whose
        status is the asker's SSRC, on the channel it asked on."""
        at = payload.find(b"ICVA")
        if at < 8 or payload[at + 4:at + 8] != b"\x00\xa0\x00\x01":
            return
        ssrc = payload[at - 4:at]
        rtcp = (bytes.fromhex("80c90001") + b"\x00\x00\x00\x09" + bytes.fromhex("8fcc0004") +
                b"\x00\x00\x00\x09" + b"ICVA" + bytes.fromhex("00a00004") + ssrc)
        self.sock.sendall(b"$" + bytes([channel]) + len(rtcp).to_bytes(2, "big") + rtcp)

    def send(self, data, dribble_ms):
        if not dribble_ms:
            self.sock.sendall(data)
            return
        for i in range(len(data)):
            self.sock.sendall(data[i:i + 1])
            if i + 1 < len(data):
                self.sleep(dribble_ms)

    def apply(self, step):
        body = step.get("body", "").encode("utf-8") + bytes.fromhex(step.get("hex", ""))
        reply = step.get("reply", "")
        reply = reply.replace("{cseq}", self.cseq).replace("{len}", str(len(body)))
        if "{cseq-1}" in reply and self.cseq.isdigit():
            reply = reply.replace("{cseq-1}", str(int(self.cseq) - 1))
        data = reply.encode("utf-8") + body
        if step.get("delay_ms"):
            self.sleep(step["delay_ms"])
        if step.get("silent"):
            # A mute connection stays open but no longer consumes steps,
            # so retries on it cannot shift the script for new connections.
            self.muted = True
            data = b""
        if "partial" in step:
            self.send(data[:int(step["partial"])], step.get("dribble_ms"))
            raise Closed("partial")
        if data:
            self.send(data, step.get("dribble_ms"))
        if step.get("close"):
            raise Closed("close step")

    def run(self):
        try:
            for _ in range(MAX_REQUESTS_PER_CONN):
                if not self.muted:
                    step = self.fake.claim_step(raw=True)
                    if step is not None:
                        self.apply(step)
                        continue
                self.read_request()
                if self.muted:
                    continue
                step = self.fake.claim_step(raw=False)
                if step is None:
                    # A raw step is next or the script is over: both leave
                    # this request unanswered; only the latter mutes.
                    with self.fake.lock:
                        over = self.fake.next_step >= len(self.fake.steps)
                    self.muted = over
                    continue
                self.apply(step)
        except Closed as e:
            log("conn %d: %s" % (self.k, e))
        except OSError as e:
            log("conn %d: %s" % (self.k, e))
        finally:
            self.close()


def load_steps(path):
    with open(path, "rb") as f:
        script = json.load(f)
    steps = script.get("steps") if isinstance(script, dict) else None
    if not isinstance(steps, list) or not all(isinstance(s, dict) for s in steps):
        raise SystemExit("fakertsp: script must be {\"steps\": [object, ...]}")
    for i, s in enumerate(steps):
        extra = set(s) - STEP_KEYS
        if extra:
            raise SystemExit("fakertsp: step %d has unknown field(s) %s" % (i, sorted(extra)))
    return steps


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int, default=0, help="0 lets the kernel choose")
    ap.add_argument("--address", default="127.0.0.1",
                    help="the address to listen on: loopback, or the peer's inside a test namespace")
    ap.add_argument("--script", required=True, help="JSON file {\"steps\": [...]}")
    ap.add_argument("--log", help="append received requests here")
    ap.add_argument("--lifetime", type=float, default=60.0)
    ap.add_argument("--max-conns", type=int, default=16)
    ap.add_argument("--log-frames", action="store_true",
                    help="also log the client's interleaved frames (=== FRAME <channel> CONN <k>)")
    ap.add_argument("--grant-talkback", action="store_true",
                    help="grant the back channel to a client that asks for it on an RTCP channel")
    args = ap.parse_args()

    steps = load_steps(args.script)
    fake = Fake(steps, args.log, time.monotonic() + args.lifetime, args.log_frames,
                args.grant_talkback)

    peerlib.stop_with_the_test(fake.stop, log)

    return peerlib.serve_tcp(args.port, args.max_conns, fake.alive, fake.stop,
                             lambda sock, k: Conn(fake, sock, k).run(), log,
                             ", %d step(s)" % len(steps), args.address)


if __name__ == "__main__":
    sys.exit(main())
