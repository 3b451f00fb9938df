#!/usr/bin/python3
"""Scripted RTSP camera sending a real H.264 file over RTP, whose SSRC changes on cue and which
can leave a stale sender running, for clients' packet filters.

Prints `READY <port>` on stdout once listening; everything else goes to stderr.
Exits on stdin EOF, SIGTERM/SIGINT, or after --lifetime seconds.
See README.md for the options and the event log.
"""

import argparse
import base64
import hashlib
import random
import re
import socket
import struct
import sys
import threading
import time
import select
import peerlib

MTU_PAYLOAD = 1400
PT = 96
MODES = ("continue", "restart", "restart-bye", "payload-type", "drop")
PUBLIC = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER, SET_PARAMETER"

log = peerlib.log_as("rtpcam")
Closed = peerlib.Closed


def load_h264(path):
    """Access units of an Annex B file as lists of NAL units, cut at (and without) its AUDs."""
    with open(path, "rb") as f:
        data = f.read()
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", data)]
    units, sps, pps = [], None, None
    for i, s in enumerate(starts):
        # The zero ahead of a four-byte start code belongs to no NAL unit.
        nal = data[s:starts[i + 1] - 3 if i + 1 < len(starts) else len(data)].rstrip(b"\x00")
        kind = nal[0] & 0x1F if nal else 0
        if kind == 9:
            units.append([])
        elif nal and units:
            units[-1].append(nal)
        sps = sps or (nal if kind == 7 else None)
        pps = pps or (nal if kind == 8 else None)
    units = [u for u in units if u]
    if not units or not sps or not pps:
        raise SystemExit("rtpcam: %s needs access unit delimiters, an SPS and a PPS" % path)
    return units, sps, pps


def packets(au):
    """RTP payloads of one access unit: single NAL unit packets, FU-A above the payload size."""
    for nal in au:
        if len(nal) <= MTU_PAYLOAD:
            yield nal
            continue
        body = nal[1:]
        step = MTU_PAYLOAD - 2
        for at in range(0, len(body), step):
            head = (0x80 if at == 0 else 0) | (0x40 if at + step >= len(body) else 0)
            yield bytes([(nal[0] & 0xE0) | 28, head | (nal[0] & 0x1F)]) + body[at:at + step]


def rtcp_report(ssrc, rtp_ts, count, octets, bye=False):
    """SR + SDES CNAME (+ BYE): a compound packet always leads with a report."""
    ntp = time.time() + 2208988800
    sr = struct.pack("!BBHIIIIII", 0x80, 200, 6, ssrc, int(ntp) & 0xFFFFFFFF,
                     int((ntp % 1) * (1 << 32)) & 0xFFFFFFFF, rtp_ts & 0xFFFFFFFF, count, octets)
    cname = b"rtpcam@camsim"
    chunk = struct.pack("!I", ssrc) + bytes([1, len(cname)]) + cname + b"\x00"
    chunk += b"\x00" * (-len(chunk) % 4)
    out = sr + struct.pack("!BBH", 0x81, 202, len(chunk) // 4) + chunk
    if bye:
        out += struct.pack("!BBHI", 0x81, 203, 1, ssrc)
    return out


def fresh(bits, old=None):
    """A random value unlike old, so that a new stream never passes for the old one."""
    for _ in range(100):
        v = random.getrandbits(bits)
        if v != old:
            return v
    raise RuntimeError("no fresh value")


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def digest_fields(value):
    """The name=value pairs of a Digest Authorization value (quotes taken off)."""
    return {m.group(1).lower(): m.group(3) if m.group(3) is not None else m.group(4)
            for m in re.finditer(r'(\w+)\s*=\s*("([^"]*)"|([^\s,]*))', value)}


class Camera(peerlib.PeerState):
    def __init__(self, args):
        super().__init__(args.log, time.monotonic() + args.lifetime)
        self.args = args
        self.media = load_h264(args.h264)
        self.stale_media = load_h264(args.stale_h264) if args.stale_h264 else self.media
        self.then_media = load_h264(args.then_h264[0]) if args.then_h264 else None
        # Digest: every nonce handed out, with when; a renewed one is forgotten.
        self.nonces = {}
        self.renew_at = list(args.renew_at or [])
        self.tunnels = {}  # x-sessioncookie -> [event, POST socket, its bytes read so far]
        self.auth_lock = threading.Lock()  # the nonces and the tunnels

    def challenge(self, nonce, stale=False):
        return 'WWW-Authenticate: Digest realm="%s", nonce="%s"%s%s\r\n' % (
            self.args.realm, nonce, ', qop="auth"' if self.args.qop else "",
            ", stale=TRUE" if stale else "")

    def new_nonce(self):
        nonce = "%032x" % random.getrandbits(128)
        self.nonces[nonce] = time.monotonic()
        return nonce

    def check_auth(self, method, headers):
        """None when the request may go on; else the WWW-Authenticate line of its 401. Each
        refused Authorization line is logged (a camera that locks accounts counts them), and
        each renewal of a nonce whose answer was right."""
        if self.args.auth != "digest":
            return None
        with self.auth_lock:
            value = headers.get("authorization", "")
            if not value:
                self.event("auth %s challenge" % method)
                return self.challenge(self.new_nonce())
            f = digest_fields(value[len("Digest"):]) if value.startswith("Digest ") else {}
            nonce = f.get("nonce", "")
            ha1 = md5("%s:%s:%s" % (self.args.user, self.args.realm, self.args.password))
            ha2 = md5("%s:%s" % (method, f.get("uri", "")))
            if "qop" in f:
                right = md5(":".join([ha1, nonce, f.get("nc", ""), f.get("cnonce", ""), f["qop"],
                                      ha2]))
            else:
                right = md5("%s:%s:%s" % (ha1, nonce, ha2))
            if f.get("username") != self.args.user or f.get("response") != right:
                self.event("auth %s refused wrong" % method)
                return self.challenge(nonce if nonce in self.nonces else self.new_nonce())
            if nonce not in self.nonces:
                self.event("auth %s refused unknown-nonce" % method)
                return self.challenge(self.new_nonce(), stale=not self.args.no_stale)
            life = self.args.nonce_life
            expired = life is not None and time.monotonic() - self.nonces[nonce] >= life
            forced = method in self.renew_at
            if not expired and not forced:
                return None
            if forced:
                self.renew_at.remove(method)
            del self.nonces[nonce]
            self.event("auth %s refused %s" % (method, "expired" if expired else "renewed"))
            self.event("renew %s" % method)
            return self.challenge(self.new_nonce(), stale=not self.args.no_stale)

    def event(self, line):
        log(line)
        self.write_log(line.encode() + b"\n")

    def log_closed(self, conn_no):
        """The event log has one line per stream event and none per connection."""


class Stream(threading.Thread):
    """One sender in real time: the camera's own (with its switches) or a stale one."""

    def __init__(self, cam, units, ssrc, seq, ts, send_rtp, send_rtcp=None, switches=(),
                 delay=0.0, tag="ssrc", drop=None):
        super().__init__(daemon=True)
        self.drop = drop
        self.cam, self.units, self.tag = cam, units, tag
        self.ssrc, self.seq, self.base = ssrc, seq, ts
        self.send_rtp, self.send_rtcp = send_rtp, send_rtcp
        self.switches = sorted(switches, key=lambda s: s[1])
        self.new_ssrcs = list(cam.args.new_ssrc or [])
        self.delay = delay
        self.halt = threading.Event()
        self.sent = {}
        self.pt = PT
        self.count = self.octets = 0
        # --frames: the camera's own stream ends after that many access units.
        self.limit = cam.args.frames if tag == "ssrc" else 0

    def running(self):
        return self.cam.alive() and not self.halt.is_set()

    def wait_until(self, t):
        for _ in range(1 << 30):
            left = t - time.monotonic()
            if left <= 0 or not self.running():
                return self.running()
            time.sleep(min(left, peerlib.POLL))
        return False

    def begin(self, ssrc, seq, base):
        self.ssrc, self.seq, self.base, self.n, self.i = ssrc, seq, base, 0, 0
        self.count = self.octets = 0
        self.sent.setdefault(ssrc, 0)
        self.cam.event("%s %08x first-seq %d first-ts %d" % (self.tag, ssrc, seq, base))

    def rtp_ts(self, frames):
        return (self.base + round(frames * 90000 / self.cam.args.fps)) & 0xFFFFFFFF

    def switch(self, mode, at):
        old = self.ssrc
        if mode == "drop":
            self.cam.event("drop %08x at %.3f" % (old, at))
            if self.drop:
                self.drop()
            return False
        if mode == "payload-type":
            self.pt = 97
            self.cam.event("switch %s %08x -> %08x at %.3f" % (mode, old, old, at))
            return True
        ssrc = self.new_ssrcs.pop(0) if self.new_ssrcs else fresh(32, old)
        if mode == "restart-bye" and self.send_rtcp:
            self.send_rtcp(rtcp_report(old, self.rtp_ts(self.n), self.count, self.octets, True))
            self.cam.event("bye %08x" % old)
        self.cam.event("switch %s %08x -> %08x at %.3f" % (mode, old, ssrc, at))
        if mode == "continue":
            i = self.i
            self.begin(ssrc, self.seq, self.rtp_ts(self.n))
            # Only the SSRC is new: the pictures go on where they were.
            self.i = i
            return True
        if not self.wait_until(time.monotonic() + self.cam.args.pause_ms / 1000.0):
            return False
        self.begin(ssrc, fresh(16, self.seq), fresh(32, self.rtp_ts(self.n)))
        return True

    def take_then_media(self, elapsed):
        """--then-h264: the camera's own stream goes on with the second file, as a camera whose
        picture size is changed in the middle of a session."""
        then = self.cam.args.then_h264
        if self.tag != "ssrc" or not then or self.units is self.cam.then_media[0] \
                or elapsed < then[1]:
            return
        self.units, self.i = self.cam.then_media[0], 0
        self.cam.event("media %s at %.3f" % (then[0], elapsed))

    def run(self):
        try:
            self.stream()
        except OSError as e:
            log("%s %08x: %s" % (self.tag, self.ssrc, e))

    def stream(self):
        fps = self.cam.args.fps
        if not self.wait_until(time.monotonic() + self.delay):
            return
        start = due = next_sr = time.monotonic()
        self.begin(self.ssrc, self.seq, self.base)
        for _ in range(1 << 30):
            if not self.wait_until(due):
                return
            while self.switches and time.monotonic() - start >= self.switches[0][1]:
                if not self.switch(self.switches.pop(0)[0], time.monotonic() - start):
                    return
                due = max(due, time.monotonic())
            self.take_then_media(time.monotonic() - start)
            au = self.units[self.i]
            ts = self.rtp_ts(self.n)
            payloads = list(packets(au))
            for k, p in enumerate(payloads):
                mark = 0x80 if k == len(payloads) - 1 else 0
                self.send_rtp(struct.pack("!BBHII", 0x80, mark | self.pt, self.seq, ts,
                                          self.ssrc) + p)
                self.seq = (self.seq + 1) & 0xFFFF
                self.count += 1
                self.octets += len(p)
            self.sent[self.ssrc] += 1
            self.i = (self.i + 1) % len(self.units)
            self.n += 1
            due += 1.0 / fps
            if self.limit and sum(self.sent.values()) >= self.limit:
                self.end_of_stream()
                return
            now = time.monotonic()
            if self.send_rtcp and now >= next_sr:
                self.send_rtcp(rtcp_report(self.ssrc, self.rtp_ts(self.n - 1), self.count,
                                           self.octets))
                next_sr = now + 1.0

    def end_of_stream(self):
        """--frames ran out: silence from here on (with a BYE under --bye-at-end); the
        connection stays open."""
        if self.cam.args.bye_at_end and self.send_rtcp:
            self.send_rtcp(rtcp_report(self.ssrc, self.rtp_ts(self.n - 1), self.count,
                                       self.octets, True))
            self.cam.event("bye %08x" % self.ssrc)
        self.cam.event("end %08x %d" % (self.ssrc, sum(self.sent.values())))

    def finish(self):
        self.halt.set()
        if self.is_alive():
            self.join(2.0)
        for ssrc, frames in self.sent.items():
            self.cam.event("sent %08x %d" % (ssrc, frames))
        self.sent = {}


def udp_pair(host):
    """Two sockets on host at an even port p and p + 1."""
    for _ in range(100):
        rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rtp.bind((host, 0))
        p = rtp.getsockname()[1]
        rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            if p % 2 == 0:
                rtcp.bind((host, p + 1))
                return rtp, rtcp
        except OSError:
            pass
        rtp.close()
        rtcp.close()
    raise OSError("no free even port pair on " + host)


class Conn(peerlib.Connection):
    def __init__(self, cam, sock, number):
        super().__init__(cam, sock, number)
        self.cam = cam
        self.args = cam.args
        self.wlock = threading.Lock()
        self.client = sock.getpeername()[0]
        # A client that stops reading must not hold the sender and the replies for ever.
        sock.settimeout(10)
        self.session = "%016x" % random.getrandbits(64)
        self.setup = None
        self.sockets = []
        self.streams = []
        self.keeper = None
        self.last_status = None
        # The HTTP tunnel: requests come Base64-encoded on the POST connection, replies and
        # frames go on this (GET) one; a POST handed over is not this thread's to close.
        self.tunnel_in = None
        self.b64 = b""
        self.handed_over = False

    def recv_more(self):
        if self.tunnel_in is None:
            return super().recv_more()
        for _ in range(1 << 30):
            if not self.cam.alive():
                raise Closed("shutdown")
            # What the POST's reading brought beyond its header comes first.
            if len(self.b64) < 4:
                r, _, _ = select.select([self.tunnel_in], [], [], peerlib.POLL)
                if not r:
                    continue
                data = self.tunnel_in.recv(65536)
                if not data:
                    raise Closed("tunnel POST closed")
                self.b64 += data.replace(b"\r", b"").replace(b"\n", b"")
            whole = len(self.b64) // 4 * 4
            # Each request is encoded on its own: a quantum at a time, padding and all.
            decoded = b"".join(base64.b64decode(self.b64[i:i + 4]) for i in range(0, whole, 4))
            self.b64 = self.b64[whole:]
            if decoded:
                self.buf += decoded
                return
        raise Closed("bound")

    def read_head(self):
        for _ in range(1 << 30):
            end = self.buf.find(b"\r\n\r\n")
            if end >= 0:
                head, self.buf = self.buf[:end + 4], self.buf[end + 4:]
                return head.decode("latin-1")
            if len(self.buf) > peerlib.MAX_HEADER:
                raise Closed("header too long")
            self.recv_more()
        raise Closed("bound")

    def open_tunnel(self):
        """An HTTP GET or POST of the tunnel, checked as any request is. GET: the replies'
        connection, which then serves the POST's requests. POST: handed to its GET."""
        lines = self.read_head().split("\r\n")
        method = lines[0].split()[0]
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        cookie = headers.get("x-sessioncookie", "")
        denied = self.cam.check_auth(method, headers)
        if denied:
            self.write(("HTTP/1.0 401 Unauthorized\r\n%sConnection: close\r\n\r\n" %
                        denied).encode("latin-1"))
            raise Closed("tunnel %s refused" % method)
        with self.cam.auth_lock:
            slot = self.cam.tunnels.setdefault(cookie, [threading.Event(), None, b""])
        if method == "POST":
            slot[1], slot[2] = self.sock, self.buf
            self.handed_over = True
            slot[0].set()
            return False
        self.write(b"HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
                   b"Cache-Control: no-cache\r\nPragma: no-cache\r\n\r\n")
        for _ in range(100):
            if slot[0].wait(0.1) or not self.cam.alive():
                break
        if slot[1] is None:
            raise Closed("no tunnel POST")
        self.tunnel_in, self.b64 = slot[1], b""
        self.sockets.append(slot[1])
        self.buf = b""
        leftover, slot[2] = slot[2], b""
        if leftover:
            self.b64 = leftover
        return True

    def write(self, data):
        with self.wlock:
            self.sock.sendall(data)

    def read_request(self):
        """(method, url, headers, body); the client's interleaved frames are skipped."""
        head, body = self.read_rtsp_request()
        lines = head.decode("latin-1").split("\r\n")[:-2]
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        words = lines[0].split()
        if len(words) != 3:
            raise Closed("bad request line %r" % lines[0])
        return words[0], words[1], headers, body

    def reply(self, headers, status="200 OK", extra="", body=b""):
        self.last_status = status
        head = "RTSP/1.0 %s\r\nCSeq: %s\r\n%s" % (status, headers.get("cseq", "0"), extra)
        if body:
            head += "Content-Length: %d\r\n" % len(body)
        self.write((head + "\r\n").encode("latin-1") + body)

    def describe(self, url, headers):
        sprop = description_sprop(self.cam.media, self.args)
        sdp = ("v=0\r\no=- %d 1 IN IP4 %s\r\ns=rtpcam\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
               "m=video 0 RTP/AVP %d\r\na=rtpmap:%d H264/90000\r\n"
               "a=fmtp:%d packetization-mode=1;sprop-parameter-sets=%s\r\n"
               "a=control:track1\r\n" % (random.getrandbits(31), self.args.address,
                                         PT, PT, PT, sprop))
        base = url if url.endswith("/") else url + "/"
        self.reply(headers, extra="Content-Base: %s\r\nContent-Type: application/sdp\r\n" % base,
                   body=sdp.encode())

    def do_setup(self, url, headers):
        ssrc = self.args.ssrc if self.args.ssrc is not None else fresh(32)
        seq = self.args.seq if self.args.seq is not None else random.getrandbits(16)
        ts = self.args.ts if self.args.ts is not None else random.getrandbits(32)
        tag = "" if self.args.no_ssrc else (";ssrc=0x%x" if self.args.ssrc_0x else ";ssrc=%08X") % ssrc
        for offer in headers.get("transport", "").split(","):
            tcp = re.search(r"interleaved=(\d+)(?:-(\d+))?", offer)
            udp = re.search(r"client_port=(\d+)(?:-(\d+))?", offer)
            if offer.startswith("RTP/AVP/TCP") and tcp:
                x = int(tcp.group(1))
                y = int(tcp.group(2) or x + 1)
                self.setup = {"tcp": True, "ch": (x, y), "url": url, "ssrc": ssrc, "seq": seq,
                              "ts": ts}
                transport = ("RTP/AVP/TCP;unicast%s" % tag if self.args.no_interleaved else
                             "RTP/AVP/TCP;unicast;interleaved=%d-%d%s" % (x, y, tag))
                break
            if "multicast" not in offer and udp:
                a = int(udp.group(1))
                b = int(udp.group(2) or a + 1)
                rtp, rtcp = udp_pair(self.args.source_address)
                self.sockets += [rtp, rtcp]
                p = rtp.getsockname()[1]
                if self.args.rtp_from_other_port:
                    # The ports named stay bound, unused; the media leave from another pair.
                    rtp, rtcp = udp_pair(self.args.source_address)
                    self.sockets += [rtp, rtcp]
                self.setup = {"tcp": False, "ports": (a, b), "socks": (rtp, rtcp), "url": url,
                              "ssrc": ssrc, "seq": seq, "ts": ts}
                transport = "RTP/AVP;unicast;client_port=%d-%d%s%s" % (
                    a, b, "" if self.args.no_server_port else ";server_port=%d-%d" % (p, p + 1),
                    tag)
                if self.args.stale_sender and not any(s.tag != "ssrc" for s in self.streams):
                    self.start_stale(a)
                break
        else:
            self.reply(headers, "461 Unsupported Transport")
            return
        self.reply(headers, extra="Transport: %s\r\n%s" % (transport, self.session_header()))

    def start_stale(self, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((self.args.source_address, 0))
        self.sockets.append(sock)
        to = (self.client, port)
        stale = Stream(self.cam, self.cam.stale_media[0], fresh(32, self.setup["ssrc"]),
                       random.getrandbits(16),
                       self.args.stale_ts if self.args.stale_ts is not None
                       else random.getrandbits(32),
                       lambda pkt: sock.sendto(pkt, to), tag="stale-ssrc")
        self.streams.append(stale)
        stale.start()

    def play(self, headers):
        st = self.setup
        if st.get("stream"):
            self.reply(headers, extra="Session: %s\r\n" % self.session)
            return
        if st["tcp"]:
            x, y = st["ch"]

            def framer(ch):
                return lambda pkt: self.write(struct.pack("!cBH", b"$", ch, len(pkt)) + pkt)
            send_rtp, send_rtcp, where = framer(x), framer(y), x
        else:
            (a, b), (rtp, rtcp) = st["ports"], st["socks"]
            send_rtp = lambda pkt: rtp.sendto(pkt, (self.client, a))
            send_rtcp = lambda pkt: rtcp.sendto(pkt, (self.client, b))
            where = a
        self.cam.event("play %s:%d" % (self.client, where))
        stream = Stream(self.cam, self.cam.media[0], st["ssrc"], st["seq"], st["ts"], send_rtp,
                        send_rtcp, self.args.switch or (), self.args.play_delay_ms / 1000.0,
                        drop=self.drop)
        st["stream"] = stream
        self.streams.append(stream)
        self.reply(headers, extra="Session: %s\r\nRange: npt=0.000-\r\nRTP-Info: url=%s;seq=%d;"
                   "rtptime=%d\r\n" % (self.session, st["url"], st["seq"], st["ts"]))
        stream.start()

    def session_header(self):
        timeout = self.args.session_timeout
        return "Session: %s%s\r\n" % (self.session,
                                       "" if timeout is None else ";timeout=%d" % timeout)

    def note_refresh(self, method, headers):
        """A request naming the session answered 200 keeps it; the keep-alives are logged."""
        named = headers.get("session", "").split(";")[0].strip() == self.session
        ok = (self.last_status or "").startswith("200")
        if named and method in ("OPTIONS", "GET_PARAMETER", "SET_PARAMETER"):
            self.cam.event("keep-alive %s %s" % (method, (self.last_status or "").split()[0]))
        if self.keeper and ok and (named or method == "SETUP"):
            self.keeper.refresh()
        if self.args.drop_sessions and method == "SETUP" and ok and not self.keeper:
            timeout = self.args.session_timeout
            seconds = self.args.drop_after or (60 if timeout is None else timeout)
            self.keeper = SessionKeeper(self, seconds)
            self.keeper.start()

    def drop_session(self, idle):
        self.cam.event("drop %s after %.1f" % (self.session, idle))
        st, self.setup = self.setup, None
        if st and st.get("stream"):
            st["stream"].finish()
        self.session = "%016x" % random.getrandbits(64)  # the old one is forgotten
        if st and st.get("tcp"):
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def drop(self):
        """Ends the connection as a camera that drops its client does: no TEARDOWN, no reply."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def stop_sockets(self):
        for s in self.sockets:
            s.close()
        self.sockets = []

    def serve(self, method, url, headers):
        sid = headers.get("session", "").split(";")[0].strip()
        denied = self.cam.check_auth(method, headers)
        if denied:
            self.reply(headers, "401 Unauthorized", extra=denied)
        elif method in self.args.off_by_one:
            # Answered under the CSeq of the request before, as some cameras do.
            code = self.args.off_by_one[method]
            cseq = headers.get("cseq", "0")
            self.reply({"cseq": str(int(cseq) - 1) if cseq.isdigit() else cseq},
                       "%d %s" % (code, STATUS_TEXT.get(code, "Refused")))
        elif method in self.args.refuse:
            code = self.args.refuse[method]
            self.reply(headers, "%d %s" % (code, STATUS_TEXT.get(code, "Refused")))
        elif method == "OPTIONS":
            self.reply(headers, extra="Public: %s\r\n" % self.args.public)
        elif method == "DESCRIBE":
            self.describe(url, headers)
        elif method == "SETUP":
            if self.setup and self.setup.get("stream"):
                self.reply(headers, "455 Method Not Valid in This State")
            else:
                self.do_setup(url, headers)
        elif method not in [m.strip() for m in self.args.public.split(",")]:
            self.reply(headers, "501 Not Implemented")
        elif (method in ("PLAY", "TEARDOWN") and (not self.setup or sid != self.session)) or (
                method in ("GET_PARAMETER", "SET_PARAMETER") and "session" in headers
                and sid != self.session):
            self.reply(headers, "454 Session Not Found")
        elif method == "PLAY":
            self.play(headers)
        elif method == "TEARDOWN":
            stream = self.setup.get("stream")
            self.setup = None
            # Stopped before the reply, so the reply follows the last interleaved frame.
            if stream:
                stream.finish()
            self.reply(headers, extra="Session: %s\r\n" % self.session)
        else:
            self.reply(headers, extra="Session: %s\r\n" % self.session)

    def run(self):
        try:
            for _ in range(1 << 30):
                if b"\r\n" in self.buf or self.tunnel_in is not None:
                    break
                self.recv_more()
            first = self.buf.split(b"\r\n", 1)[0].split()
            if len(first) == 3 and first[0] in (b"GET", b"POST") and first[2].startswith(b"HTTP/"):
                if not self.open_tunnel():
                    return
            for _ in range(1 << 30):
                method, url, headers, _ = self.read_request()
                self.serve(method, url, headers)
                self.note_refresh(method, headers)
                if method == "TEARDOWN":
                    self.cam.event("teardown %s" % (self.last_status or "").split()[0])
        except (Closed, OSError) as e:
            log("conn %d: %s" % (self.k, e))
        finally:
            if self.handed_over:
                return
            if self.keeper:
                self.keeper.done.set()
            for s in self.streams:
                s.finish()
            self.stop_sockets()
            self.close()


def refuse_arg(text):
    method, _, status = text.partition("=")
    if not method or not status.isdigit():
        raise argparse.ArgumentTypeError("METHOD=STATUS, e.g. SET_PARAMETER=501")
    return method.upper(), int(status)


def timeout_arg(text):
    if text == "none":
        return None
    if not text.isdigit() or int(text) <= 0:
        raise argparse.ArgumentTypeError("a positive number of seconds, or none")
    return int(text)


STATUS_TEXT = {400: "Bad Request", 403: "Forbidden", 405: "Method Not Allowed",
               454: "Session Not Found", 500: "Internal Server Error", 501: "Not Implemented"}


class SessionKeeper(threading.Thread):
    """Drops a connection's session once no request naming it has had a 200 for the session's
    timeout (RTCP does not count): the stream stops, the session is forgotten and, over TCP, the
    connection closed."""

    def __init__(self, conn, seconds):
        super().__init__(daemon=True)
        self.conn, self.seconds = conn, seconds
        self.refreshed = time.monotonic()
        self.done = threading.Event()

    def refresh(self):
        self.refreshed = time.monotonic()

    def run(self):
        while not self.done.wait(0.05) and self.conn.cam.alive():
            idle = time.monotonic() - self.refreshed
            if idle >= self.seconds:
                self.conn.drop_session(idle)
                return


def description_sprop(media, args):
    """The SDP's sprop-parameter-sets: the file's own first SPS and PPS, another file's
    (--sprop-h264), or text given as it is (--sprop)."""
    if args.sprop is not None:
        return args.sprop
    _, sps, pps = load_h264(args.sprop_h264) if args.sprop_h264 else media
    return b",".join(base64.b64encode(x) for x in (sps, pps)).decode()


def then_arg(text):
    path, _, at = text.rpartition("@")
    try:
        return path, float(at)
    except ValueError:
        raise argparse.ArgumentTypeError("FILE@SECONDS")


def switch_arg(text):
    mode, _, at = text.partition("@")
    if mode not in MODES or not at:
        raise argparse.ArgumentTypeError("MODE@SECONDS, MODE one of " + ", ".join(MODES))
    return mode, float(at)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int, default=0, help="0 lets the kernel choose")
    ap.add_argument("--address", default="127.0.0.1",
                    help="the address to listen on: loopback, or the peer's inside a test namespace")
    ap.add_argument("--source-address", help="where RTP and RTCP leave from (default --address)")
    ap.add_argument("--h264", required=True, help="Annex B H.264 with access unit delimiters")
    ap.add_argument("--fps", type=float, default=25.0)
    num = lambda s: int(s, 0)
    ap.add_argument("--ssrc", type=num)
    ap.add_argument("--seq", type=num)
    ap.add_argument("--ts", type=num)
    ap.add_argument("--no-ssrc", action="store_true", help="no ssrc= in the SETUP reply")
    ap.add_argument("--play-delay-ms", type=int, default=0)
    ap.add_argument("--switch", type=switch_arg, action="append",
                    help="MODE@SECONDS after media start: " + ", ".join(MODES))
    ap.add_argument("--new-ssrc", type=num, action="append",
                    help="the SSRC after a switch (one per switch, in order)")
    ap.add_argument("--pause-ms", type=int, default=0, help="silence before a restarted stream")
    ap.add_argument("--stale-sender", action="store_true")
    ap.add_argument("--stale-h264", help="the stale sender's file (default --h264)")
    ap.add_argument("--stale-ts", type=num, help="the stale sender's first timestamp")
    ap.add_argument("--session-timeout", type=timeout_arg, default=60,
                    help="the Session header's timeout in seconds, or none to leave it out")
    ap.add_argument("--drop-sessions", action="store_true",
                    help="drop a session when no request naming it had a 200 for its timeout")
    ap.add_argument("--drop-after", type=float,
                    help="with --drop-sessions: seconds instead of the timeout (60 without one)")
    ap.add_argument("--public", default=PUBLIC, help="the OPTIONS reply's Public list; methods "
                    "left out are answered 501")
    ap.add_argument("--refuse", type=refuse_arg, action="append", default=[],
                    help="METHOD=STATUS: answer the method with that status")
    ap.add_argument("--no-server-port", action="store_true", help="no server_port= in UDP SETUP")
    ap.add_argument("--ssrc-0x", action="store_true", help="ssrc= written as 0x hex")
    ap.add_argument("--no-interleaved", action="store_true",
                    help="no interleaved= in TCP SETUP replies (frames on the channels asked)")
    ap.add_argument("--rtp-from-other-port", action="store_true",
                    help="UDP media from other ports of the source address than server_port")
    ap.add_argument("--sprop", help="the SDP's sprop-parameter-sets text, as it is")
    ap.add_argument("--sprop-h264", help="the SDP's sprop-parameter-sets from this file's sets")
    ap.add_argument("--then-h264", type=then_arg,
                    help="FILE@SECONDS after media start: send FILE from then on")
    ap.add_argument("--frames", type=int, default=0,
                    help="the camera's stream falls silent after this many access units")
    ap.add_argument("--bye-at-end", action="store_true", help="a BYE after the --frames-th")
    ap.add_argument("--auth", choices=("none", "digest"), default="none",
                    help="digest: every request (the tunnel's GET and POST too) needs Digest")
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="pass")
    ap.add_argument("--realm", default="rtpcam")
    ap.add_argument("--qop", action="store_true", help='challenges offer qop="auth"')
    ap.add_argument("--nonce-life", type=float,
                    help="seconds a nonce is taken; a right answer under an older one is "
                         "refused with a new nonce")
    ap.add_argument("--no-stale", action="store_true", help="renewals leave out stale=TRUE")
    ap.add_argument("--renew-at", action="append",
                    help="METHOD: its first right answer is refused with a new nonce (may be "
                         "repeated)")
    ap.add_argument("--off-by-one", type=refuse_arg, action="append", default=[],
                    help="METHOD=STATUS: answer the method with that status under the CSeq of "
                         "the request before")
    ap.add_argument("--log", help="append one line per event here")
    ap.add_argument("--lifetime", type=float, default=60.0)
    args = ap.parse_args()
    args.source_address = args.source_address or args.address
    args.refuse = dict(args.refuse)
    args.off_by_one = dict(args.off_by_one)
    args.renew_at = [m.upper() for m in args.renew_at or []]
    if args.fps <= 0:
        ap.error("--fps must be positive")

    cam = Camera(args)
    peerlib.stop_with_the_test(cam.stop, log)
    return peerlib.serve_tcp(args.port, 64, cam.alive, cam.stop,
                             lambda sock, k: Conn(cam, sock, k).run(), log,
                             ", %d access units" % len(cam.media[0]), args.address)


if __name__ == "__main__":
    sys.exit(main())
