#!/usr/bin/python3
"""Self-check for camsim.py, fakertsp.py, rtpcam.py and camhttp.py; prints `N passed, M failed`
last."""

import base64
import hashlib
import json
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

import rtpcam

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"
children = []
results = []
results_lock = threading.Lock()


def check(name, ok, detail=""):
    with results_lock:
        results.append(bool(ok))
        print("%s %s%s" % ("PASS" if ok else "FAIL", name, "" if ok else ": " + str(detail)[:2000]),
              flush=True)
    return ok


def spawn(args, errlog):
    with open(errlog, "wb") as err:
        p = subprocess.Popen([PY] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
    children.append(p)
    return p


def guarded(name, fn, *args):
    """A crash inside one group fails that group only."""
    try:
        fn(*args)
    except Exception as e:
        check(name + " ran without exception", False, repr(e))


def read_ready(p, timeout=10.0):
    """Returns (port, exact first line)."""
    line = b""
    end = time.monotonic() + timeout
    while not line.endswith(b"\n") and time.monotonic() < end:
        r, _, _ = select.select([p.stdout], [], [], 0.1)
        if r:
            c = os.read(p.stdout.fileno(), 1)
            if not c:
                break
            line += c
    m = re.fullmatch(rb"READY (\d+)\n", line)
    return (int(m.group(1)) if m else None), line


def stop_by_stdin(p, timeout=5.0):
    """Closing stdin must end the peer, with nothing after READY on stdout."""
    p.stdin.close()
    try:
        rc = p.wait(timeout)
    except subprocess.TimeoutExpired:
        return False, "still running %.0fs after stdin EOF" % timeout
    rest = p.stdout.read()
    return rc == 0 and rest == b"", "rc=%r extra stdout=%r" % (rc, rest)


def read_reply(sock):
    """One RTSP (or HTTP) reply: (status, {lower-name: value}, body bytes, raw head)."""
    buf = b""
    while b"\r\n\r\n" not in buf:
        data = sock.recv(65536)
        if not data:
            raise EOFError("closed after %r" % buf)
        buf += data
    head, _, rest = buf.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        data = sock.recv(65536)
        if not data:
            raise EOFError("short body")
        rest += data
    return int(lines[0].split()[1]), headers, rest[:length], head.decode("latin-1")


def request(sock, method, uri, cseq, extra=""):
    sock.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (method, uri, cseq, extra)).encode())
    return read_reply(sock)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest(user, password, realm, nonce, method, uri):
    # RFC 2069: no qop, no cnonce.
    resp = md5("%s:%s:%s" % (md5("%s:%s:%s" % (user, realm, password)), nonce,
                             md5("%s:%s" % (method, uri))))
    return ('Authorization: Digest username="%s", realm="%s", nonce="%s", uri="%s", '
            'response="%s"\r\n' % (user, realm, nonce, uri, resp))


def nal_types(sprop):
    return sorted(base64.b64decode(x)[0] & 0x1F for x in sprop.split(","))


def camsim_digest(port):
    base = "rtsp://127.0.0.1:%d/cam" % port
    s = socket.create_connection(("127.0.0.1", port), timeout=8)
    try:
        st, h, _, _ = request(s, "OPTIONS", base, 1)
        check("camsim OPTIONS without credentials is 200", st == 200 and "SETUP" in h.get("public", ""), h)

        st, h, _, head = request(s, "DESCRIBE", base, 2, "Accept: application/sdp\r\n")
        m = re.search(r'^WWW-Authenticate: Digest realm="([^"]+)", nonce="([^"]+)"\r?$', head, re.M)
        if not check("camsim DESCRIBE without credentials is 401 Digest", st == 401 and m, head):
            return
        realm, nonce = m.groups()

        st, _, _, head = request(s, "DESCRIBE", base, 3, digest("u", "wrong", realm, nonce, "DESCRIBE", base))
        check("camsim rejects a wrong password", st == 401, head)

        st, h, body, head = request(s, "DESCRIBE", base, 4, "Accept: application/sdp\r\n"
                                    + digest("u", "p", realm, nonce, "DESCRIBE", base))
        sdp = body.decode("latin-1")
        sprop = re.search(r"^a=fmtp:96 .*sprop-parameter-sets=([A-Za-z0-9+/=,]+)", sdp, re.M)
        ok = (st == 200
              and re.search(r"^m=video 0 RTP/AVP 96\r$.*^a=rtpmap:96 H264/90000\r$.*"
                            r"^m=audio 0 RTP/AVP 0\r$", sdp, re.M | re.S)
              and sprop and nal_types(sprop.group(1)) == [7, 8])
        if not check("camsim digest DESCRIBE gives H264 (SPS+PPS) and PCMU SDP", ok, head + "\n" + sdp):
            return

        ctrl = re.findall(r"^a=control:(\S+)\r$", sdp.split("m=video", 1)[1], re.M)[0]
        track = ctrl if ctrl.startswith("rtsp://") else h["content-base"].rstrip("/") + "/" + ctrl
        st, h, _, head = request(s, "SETUP", track, 5,
                                 "Transport: RTP/AVP/TCP;unicast;interleaved=1-2\r\n"
                                 + digest("u", "p", realm, nonce, "SETUP", track))
        check("camsim SETUP gives Session ...;timeout=7 and the asked channels",
              st == 200 and re.fullmatch(r"[^;\s]+;timeout=7", h.get("session", ""))
              and "interleaved=1-2" in h.get("transport", ""), head)
    finally:
        s.close()


def http_head(port, target):
    """The header block of camhttp's reply to one GET on a new connection."""
    s = socket.create_connection(("127.0.0.1", port), timeout=8)
    try:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target.encode("latin-1"))
        return read_reply(s)[3]
    finally:
        s.close()


def camhttp_check(p):
    port, line = read_ready(p)
    if not check("camhttp prints READY <port>", port, line):
        return
    pad = "X-Pad: " + "p" * 300
    head = http_head(port, "/cgi-bin/echo.cgi?lengths=5,7")
    lines = head.split("\r\n")
    check("camhttp --pad-header starts a 200 header with X-Pad, lengths= gives its lines",
          lines[:2] == ["HTTP/1.1 200 OK", pad]
          and [x for x in lines if x.startswith("Content-Length:")]
          == ["Content-Length: 5", "Content-Length: 7"], head[:400])
    head = http_head(port, "/cgi-bin/chunked.cgi?type=")
    check("camhttp chunked type= sends no Content-Type",
          pad in head and "Transfer-Encoding: chunked" in head
          and "content-type" not in head.lower(), head[-200:])
    head = http_head(port, "/maps/api/staticmap?center=0,0")
    check("camhttp pads the map reply too", head.split("\r\n")[1:2] == [pad], head[:400])


def write_script(script):
    with open(script, "w") as f:
        json.dump({"steps": [
            {"reply": 'RTSP/1.0 401 Unauthorized\r\nCSeq: {cseq}\r\n'
                      'WWW-Authenticate: Basic realm="x"\r\nContent-Length: {len}\r\n\r\n',
             "body": "denied"},
            {"silent": True},
        ]}, f)


def fake_check(p, logf):
    port, line = read_ready(p)
    if not check("fakertsp prints READY <port>", port, line):
        return
    req1 = b"OPTIONS rtsp://127.0.0.1/x RTSP/1.0\r\nCSeq: 41\r\n\r\n"
    req2 = (b"SET_PARAMETER rtsp://127.0.0.1/x RTSP/1.0\r\ncseq: 42\r\n"
            b"content-length: 6\r\n\r\na: b\r\n")
    s = socket.create_connection(("127.0.0.1", port), timeout=3)
    try:
        s.sendall(req1)
        got = b""
        want = (b'RTSP/1.0 401 Unauthorized\r\nCSeq: 41\r\nWWW-Authenticate: Basic realm="x"\r\n'
                b"Content-Length: 6\r\n\r\ndenied")
        while len(got) < len(want):
            data = s.recv(4096)
            if not data:
                break
            got += data
        check("fakertsp step 1 sends the reply with CSeq and length filled in", got == want, got)

        # Split sends exercise reassembly of header and body.
        s.sendall(req2[:30])
        time.sleep(0.05)
        s.sendall(req2[30:-3])
        time.sleep(0.05)
        s.sendall(req2[-3:])
        s.settimeout(0.7)
        try:
            extra = s.recv(4096)
            silent = False
        except socket.timeout:
            extra, silent = b"", True
        check("fakertsp silent step sends nothing and keeps the connection", silent, extra)
    finally:
        s.close()
    want_log = (b"=== REQUEST 1 CONN 1\n" + req1 + b"=== REQUEST 2 CONN 1\n" + req2
                + b"=== CLOSED 1\n")
    got_log = b""
    for _ in range(30):
        with open(logf, "rb") as f:
            got_log = f.read()
        if got_log == want_log:
            break
        time.sleep(0.1)
    check("fakertsp log holds the exact requests and the close", got_log == want_log, got_log)


# Two challenges on one line, a line folded onto the next, and a nonce new in every 401.
CAMHTTP_HEADERS = ['Basic realm="cam", Digest realm="cam", nonce="{nonce}"',
                   'Digest realm="cam",\r\n nonce="{nonce}"',
                   'Digest realm="cam", nonce="n{count}"']


def camhttp_auth_check(p):
    port, line = read_ready(p)
    if not check("camhttp --auth-header prints READY <port>", port, line):
        return
    s = socket.create_connection(("127.0.0.1", port), timeout=3)
    try:
        get = "GET /cgi-bin/x.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n"
        s.sendall((get % "").encode())
        st, _, _, head = read_reply(s)
        m = re.search(r'nonce="([0-9a-f]+)"', head)
        nonce = m.group(1) if m else "?"
        want = "".join("WWW-Authenticate: %s\r\n" % h.replace("{nonce}", nonce)
                       .replace("{count}", "1") for h in CAMHTTP_HEADERS)
        check("camhttp --auth-header sends each text as given, the nonce filled in",
              st == 401 and m and want + "Content-Type: text/html\r\n" in head, head)
        s.sendall((get % digest("u", "p", "cam", nonce, "GET", "/cgi-bin/x.cgi")).encode())
        st, _, body, head = read_reply(s)
        check("camhttp --auth-header still takes what --auth accepts",
              st == 200 and body == b"path=/cgi-bin/x.cgi\n", head)
        s.sendall((get % "").encode())
        st, _, _, head = read_reply(s)
        check("camhttp --auth-header fills {count} with the number of the 401",
              st == 401 and 'nonce="n2"' in head, head)
    finally:
        s.close()


def probe_check(probe):
    out, err = probe.communicate(timeout=20)
    text = out.decode(errors="replace")
    check("ffprobe sees h264 320x240 and pcm_mulaw",
          probe.returncode == 0 and "codec_name=h264" in text and "width=320" in text
          and "codec_name=pcm_mulaw" in text, text + err.decode(errors="replace"))


def play_log_check(path):
    """ffprobe's PLAY reply was logged with its RTP-Info, both streams' start in it."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError as e:
        lines = [repr(e)]
    entry = r"url=rtsp://127\.0\.0\.1:\d+/cam/stream=%d;seq=\d+;rtptime=\d+"
    check("camsim --play-log holds the PLAY reply's RTP-Info",
          len(lines) == 1 and re.fullmatch(r"%s, ?%s" % (entry % 0, entry % 1), lines[0]), lines)


def mpeg4_timing_check(probe):
    """Every MPEG-4 picture has its own, later presentation time (FFmpeg refuses a stream whose
    pictures share one RTP timestamp as "non monotonically increasing dts")."""
    out, err = probe.communicate(timeout=25)
    times = []
    for line in out.decode(errors="replace").splitlines():
        field = line.split(",")[0].strip()
        if field and field != "N/A":
            times.append(int(field))
    steps = [b - a for a, b in zip(times, times[1:])]
    # 25 pictures a second at 90 kHz: 3,600 apart, give or take the source clock's rounding.
    check("camsim mp4v pictures have increasing RTP timestamps 1/25 s apart",
          probe.returncode == 0 and len(times) >= 10 and all(3500 <= d <= 3700 for d in steps),
          "rc=%r times=%r %s" % (probe.returncode, times[:20], err.decode(errors="replace")))


SWITCH_AT = 1.0
TS_MASK = 0xFFFFFFFF


def make_h264(path, size="320x240"):
    """Two seconds of H.264 with access unit delimiters, a key frame every second, no B-frames."""
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi",
                    "-i", "testsrc=size=%s:rate=25" % size, "-t", "2", "-pix_fmt", "yuv420p",
                    "-c:v", "libx264", "-g", "25", "-bf", "0", "-bsf:v", "h264_metadata=aud=insert",
                    "-f", "h264", path], check=True, timeout=60, stdin=subprocess.DEVNULL)


def made_h264(path, size="320x240"):
    try:
        make_h264(path, size)
        return True
    except (OSError, subprocess.SubprocessError) as e:
        return check("ffmpeg (libx264) makes rtpcam's H.264 file", False, repr(e))


def file_nals(path):
    """The file's NAL units in order, without its delimiters (read apart from rtpcam's reader)."""
    with open(path, "rb") as f:
        units = re.split(b"\x00?\x00\x00\x01", f.read())
    return [n for n in units[1:] if n[0] & 0x1F != 9]


class RtspConn:
    """A client connection whose replies and interleaved frames share one byte stream."""

    def __init__(self, port):
        self.url = "rtsp://127.0.0.1:%d/cam" % port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buf = b""
        self.cseq = 0
        self.frames = []

    def take(self):
        """Moves whole frames to self.frames; returns a whole reply, or None for more bytes."""
        for _ in range(1 << 20):
            if self.buf[:1] == b"$":
                size = 4 + struct.unpack("!H", self.buf[2:4])[0] if len(self.buf) >= 4 else 1 << 20
                if len(self.buf) < size:
                    return None
                self.frames.append((self.buf[1], self.buf[4:size]))
                self.buf = self.buf[size:]
                continue
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                return None
            lines = self.buf[:end].decode("latin-1").split("\r\n")
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0"))
            if len(self.buf) < end + 4 + length:
                return None
            body = self.buf[end + 4:end + 4 + length]
            self.buf = self.buf[end + 4 + length:]
            return int(lines[0].split()[1]), headers, body.decode("latin-1")
        return None

    def more(self, timeout=5.0):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        if not data:
            raise EOFError("closed after %r" % self.buf[:200])
        self.buf += data

    def request(self, method, url, extra=""):
        self.cseq += 1
        self.sock.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n"
                           % (method, url, self.cseq, extra)).encode())
        end = time.monotonic() + 5
        while time.monotonic() < end:
            reply = self.take()
            if reply:
                return reply
            self.more(max(0.01, end - time.monotonic()))
        raise TimeoutError("no reply to " + method)

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.take():
                raise ValueError("a reply nobody asked for")
            self.more(max(0.01, end - time.monotonic()))

    def play(self, transport):
        """DESCRIBE, SETUP, PLAY: (statuses, Content-Base, SDP, SETUP headers, session)."""
        st1, h, sdp = self.request("DESCRIBE", self.url, "Accept: application/sdp\r\n")
        base = h.get("content-base", "")
        st2, setup, _ = self.request("SETUP", base + "track1", "Transport: %s\r\n" % transport)
        session = setup.get("session", "").split(";")[0]
        st3, _, _ = self.request("PLAY", base, "Session: %s\r\n" % session)
        return (st1, st2, st3), base, sdp, setup, session


def rtp(pkt, src=None, at=0.0):
    b0, b1, seq, ts, ssrc = struct.unpack("!BBHII", pkt[:12])
    return {"v": b0 >> 6, "m": b1 >> 7, "pt": b1 & 0x7F, "seq": seq, "ts": ts, "ssrc": ssrc,
            "data": pkt[12:], "src": src, "at": at}


def runs(pkts):
    """The SSRCs in the order they came, once per run."""
    out = []
    for p in pkts:
        if not out or out[-1] != p["ssrc"]:
            out.append(p["ssrc"])
    return out


def steady(pkts):
    """Sequence numbers one apart; a picture's packets share a timestamp, the marker closes it
    and the next picture is 1/25 s (3,600) later."""
    return all((b["seq"] - a["seq"]) & 0xFFFF == 1
               and (b["ts"] - a["ts"]) & TS_MASK == (3600 if a["m"] else 0)
               for a, b in zip(pkts, pkts[1:]))


def nal_units(pkts):
    """The NAL units that single NAL unit and FU-A packets carry."""
    nals, fu = [], b""
    for p in pkts:
        d = p["data"]
        if d[0] & 0x1F != 28:
            nals.append(d)
            continue
        if d[1] & 0x80:
            fu = bytes([(d[0] & 0xE0) | (d[1] & 0x1F)])
        fu += d[2:]
        if d[1] & 0x40:
            nals.append(fu)
    return nals


def from_start(got, nals):
    """got is the file's NAL units from its first, looped."""
    return bool(got) and got == [nals[i % len(nals)] for i in range(len(got))]


def rtcp_packets(data):
    """(packet type, first SSRC) of each packet of an RTCP compound."""
    out = []
    while len(data) >= 8:
        out.append((data[1], struct.unpack("!I", data[4:8])[0]))
        data = data[(struct.unpack("!H", data[2:4])[0] + 1) * 4:]
    return out


def read_text(path):
    with open(path) as f:
        return f.read()


class Capture:
    """What one client saw of rtpcam over TCP: the file's NAL units, the connection (its url
    and every frame), DESCRIBE/SETUP/PLAY's results, the RTP packets on the asked channel and
    the TEARDOWN status (None when not sent)."""

    def __init__(self, port, nals, conn, played, pkts, teardown):
        self.port, self.nals, self.conn, self.played = port, nals, conn, played
        self.pkts, self.teardown = pkts, teardown


def tcp_capture(p, name, h264, channel, seconds, teardown=False):
    """Plays rtpcam over TCP on channels channel-(channel + 1) for seconds; None when the peer
    never got ready."""
    port, line = read_ready(p)
    if not check("rtpcam%s prints READY <port>" % name, port, line):
        return None
    nals = file_nals(h264)
    c = RtspConn(port)
    status = None
    try:
        played = c.play("RTP/AVP/TCP;unicast;interleaved=%d-%d" % (channel, channel + 1))
        c.pump(seconds)
        if teardown:
            status, _, _ = c.request("TEARDOWN", played[1], "Session: %s\r\n" % played[4])
    finally:
        c.sock.close()
    pkts = [rtp(d) for ch, d in c.frames if ch == channel]
    return Capture(port, nals, c, played, pkts, status)


def rtpcam_continue(p, logf, h264):
    cap = tcp_capture(p, "", h264, 0, SWITCH_AT + 0.8, teardown=True)
    if not cap:
        return
    c, nals, pkts, teardown = cap.conn, cap.nals, cap.pkts, cap.teardown
    sts, base, sdp, setup, _ = cap.played
    transport = setup.get("transport", "")
    m = re.search(r"^RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=([0-9A-F]{8})$", transport)
    sprop = ",".join(base64.b64encode(n).decode() for n in nals[:2])
    check("rtpcam SDP carries the file's SPS and PPS; SETUP names the SSRC the stream starts with",
          sts == (200, 200, 200) and base == c.url + "/" and pkts
          and "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=%s\r\n" % sprop in sdp
          and m and int(m.group(1), 16) == pkts[0]["ssrc"], (sts, base, sdp, transport))

    ssrcs = runs(pkts)
    switch = [i for i, p in enumerate(pkts) if p["ssrc"] != pkts[0]["ssrc"]][:1]
    # The switch comes on a picture's boundary, about SWITCH_AT seconds (25 pictures) in.
    frames_before = sum(p["m"] for p in pkts[:switch[0]]) if switch else 0
    check("rtpcam continue: one new SSRC; sequence, timestamps and the file's pictures run on",
          len(ssrcs) == 2 and steady(pkts) and all(p["pt"] == 96 and p["v"] == 2 for p in pkts)
          and from_start(nal_units(pkts), nals) and 23 <= frames_before <= 27,
          (ssrcs, frames_before, [(p["seq"], p["ts"], p["m"]) for p in pkts[:5]]))

    reports, last, consistent = set(), None, True
    for ch, d in c.frames:
        if ch == 0:
            last = rtp(d)["ssrc"]
        else:
            kinds = rtcp_packets(d)
            consistent &= kinds[:1] == [(200, last)] and (202, last) in kinds
            reports.add(last)
    check("rtpcam sends SR+SDES on the RTCP channel for the SSRC being sent, for each in turn",
          consistent and reports == set(ssrcs), (consistent, reports, ssrcs))

    events = read_text(logf)
    sent = dict(re.findall(r"^sent ([0-9a-f]{8}) (\d+)$", events, re.M))
    seen = {"%08x" % s: str(sum(p["m"] for p in pkts if p["ssrc"] == s)) for s in ssrcs}
    check("rtpcam logs the switch, and at TEARDOWN the pictures sent per SSRC, all received",
          teardown == 200 and len(ssrcs) == 2 and sent == seen
          and "\nswitch continue %08x -> %08x at " % tuple(ssrcs) in events, events + repr(seen))


def rtpcam_restart(p, logf, h264):
    cap = tcp_capture(p, " (restart)", h264, 2, SWITCH_AT + 0.8)
    if not cap:
        return
    nals, pkts = cap.nals, cap.pkts
    ssrcs = runs(pkts)
    k = next((i for i, p in enumerate(pkts) if p["ssrc"] != pkts[0]["ssrc"]), 0)
    old, new = pkts[:k], pkts[k:]
    ok = (len(ssrcs) == 2 and k and steady(old) and steady(new)
          and (new[0]["seq"] - old[-1]["seq"]) & 0xFFFF != 1
          and (new[0]["ts"] - old[-1]["ts"]) & TS_MASK != 3600
          and new[0]["data"][0] & 0x1F == 7 and from_start(nal_units(old), nals)
          and from_start(nal_units(new), nals))
    first = "ssrc %08x first-seq %d first-ts %d\n" % (new[0]["ssrc"], new[0]["seq"], new[0]["ts"]) \
        if new else "?"
    check("rtpcam restart: a new SSRC, sequence and timestamps jump, the file starts over at its SPS",
          ok and first in read_text(logf),
          (ssrcs, [(p["ssrc"], p["seq"], p["ts"], p["data"][:1]) for p in pkts[k - 1:k + 2]]))


SPROP_TEXT = "EjRWeA==,q83v"  # Base64 of bytes that are no parameter sets


def rtpcam_then(p, logf, h264):
    cap = tcp_capture(p, " (then-h264)", h264, 0, SWITCH_AT + 0.8)
    if not cap:
        return
    small = file_nals(small_h264(h264))
    pkts, sdp = cap.pkts, cap.played[2]
    k = next((i for i, q in enumerate(pkts) if q["data"][0] & 0x1F == 7
              and nal_units([q]) == small[:1]), 0)
    check("rtpcam --sprop puts its text in the SDP; --then-h264 goes on with the other file from "
          "its first picture, sequence and timestamps running on",
          "sprop-parameter-sets=%s\r\n" % SPROP_TEXT in sdp and k and pkts[k - 1]["m"]
          and steady(pkts) and from_start(nal_units(pkts[:k]), cap.nals)
          and from_start(nal_units(pkts[k:]), small)
          and "\nmedia %s at " % small_h264(h264) in read_text(logf),
          (sdp, k, [(q["seq"], q["data"][:1]) for q in pkts[k - 1:k + 2]]))


def small_h264(h264):
    return h264.replace(".h264", "-160x120.h264")


def rtpcam_payload_type(p, _logf, h264):
    cap = tcp_capture(p, " (payload-type)", h264, 0, SWITCH_AT + 0.5)
    if not cap:
        return
    nals, pkts = cap.nals, cap.pkts
    k = next((i for i, p in enumerate(pkts) if p["pt"] != 96), 0)
    check("rtpcam payload-type: from a picture's start on every packet has PT 97, all else runs on",
          k and pkts[k - 1]["m"] and len(pkts) - k > 5 and all(p["pt"] == 97 for p in pkts[k:])
          and len(runs(pkts)) == 1 and steady(pkts) and from_start(nal_units(pkts), nals),
          [(p["pt"], p["seq"]) for p in pkts[k - 1:k + 2]])

    c = RtspConn(cap.port)
    try:
        replies = [c.request("OPTIONS", c.url, "Content-Length: %s\r\n" % n)[0]
                   for n in ("abc", "-1", "0")]
    except (OSError, EOFError, TimeoutError) as e:
        replies = repr(e)
    finally:
        c.sock.close()
    check("rtpcam takes a Content-Length that is not a number as none and answers on",
          replies == [200, 200, 200], replies)


def rtpcam_udp(p, logf, _h264):
    port, line = read_ready(p)
    if not check("rtpcam (UDP) prints READY <port>", port, line):
        return
    rtp_sock, rtcp_sock = rtpcam.udp_pair("127.0.0.1")
    a = rtp_sock.getsockname()[1]
    got = []
    c = RtspConn(port)
    try:
        sts, _, _, setup, _ = c.play("RTP/AVP;unicast;client_port=%d-%d" % (a, a + 1))
        end = time.monotonic() + SWITCH_AT + 1.0
        while time.monotonic() < end:
            r, _, _ = select.select([rtp_sock, rtcp_sock], [], [], 0.05)
            for s in r:
                data, src = s.recvfrom(65536)
                got.append((time.monotonic(), s is rtcp_sock, src, data))
    finally:
        c.sock.close()
        rtp_sock.close()
        rtcp_sock.close()
    transport = setup.get("transport", "")
    m = re.search(r"^RTP/AVP;unicast;client_port=%d-%d;server_port=(\d+)-(\d+);ssrc=([0-9A-F]{8})$"
                  % (a, a + 1), transport)
    if not check("rtpcam UDP SETUP names server ports p-(p+1) and the SSRC",
                 sts == (200, 200, 200) and m and int(m.group(2)) == int(m.group(1)) + 1, transport):
        return
    sp = int(m.group(1))
    cam = [rtp(d, src, t) for t, is_rtcp, src, d in got if not is_rtcp and src == ("127.0.0.1", sp)]
    stale = [rtp(d, src, t) for t, is_rtcp, src, d in got if not is_rtcp and src[1] != sp]
    reports = [(src, rtcp_packets(d), t) for t, is_rtcp, src, d in got if is_rtcp]
    ssrcs = runs(cam)
    events = read_text(logf)
    check("rtpcam UDP: RTP from p under the SETUP's SSRC; the stale sender from another port under "
          "its own SSRC and numbering",
          len(ssrcs) == 2 and ssrcs[0] == int(m.group(3), 16) and stale
          and len({s["src"] for s in stale}) == 1 and stale[0]["src"][1] not in (sp, sp + 1)
          and len(runs(stale)) == 1 and stale[0]["ssrc"] not in ssrcs and steady(stale)
          and "stale-ssrc %08x first-seq " % stale[0]["ssrc"] in events,
          (ssrcs, [(s["src"], s["ssrc"]) for s in stale[:1]], events))

    byes = [t for src, kinds, t in reports if (203, ssrcs[0]) in kinds]
    old_last = max((q["at"] for q in cam if q["ssrc"] == ssrcs[0]), default=0)
    new_first = min((q["at"] for q in cam if q["ssrc"] != ssrcs[0]), default=0)
    check("rtpcam restart-bye: a BYE for the old SSRC from p+1, then 300 ms of silence, then the "
          "new SSRC",
          all(src == ("127.0.0.1", sp + 1) for src, _, _ in reports) and len(byes) == 1
          and new_first - byes[0] >= 0.25 and new_first - old_last >= 0.25
          and "\nbye %08x\n" % ssrcs[0] in events,
          (reports, old_last, new_first, events))


NO_PARAMETER_METHODS = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN"


def rtpcam_session(p, logf, _h264):
    """--session-timeout none --drop-sessions --drop-after 0.8 --public NO_PARAMETER_METHODS"""
    port, line = read_ready(p)
    if not check("rtpcam (session) prints READY <port>", port, line):
        return
    c = RtspConn(port)
    try:
        st0, opts, _ = c.request("OPTIONS", c.url)
        sts, base, _, setup, session = c.play("RTP/AVP/TCP;unicast;interleaved=0-1")
        check("rtpcam --public and --session-timeout none: the Public given, a Session alone",
              st0 == 200 and opts.get("public") == NO_PARAMETER_METHODS and sts == (200,) * 3
              and setup.get("session") == session, (st0, opts, sts, setup))
        named = "Session: %s\r\n" % session
        get = c.request("GET_PARAMETER", base, named)[0]
        # OPTIONS naming the session keeps it past --drop-after; GET_PARAMETER, refused, does not.
        for _ in range(4):
            c.pump(0.3)
            refreshed = c.request("OPTIONS", base, named)[0]
        before = len(c.frames)
        c.pump(0.3)
        playing = len(c.frames) > before
        closed = False
        try:
            c.pump(3.0)
        except EOFError:
            closed = True
    finally:
        c.sock.close()
    events = read_text(logf)
    check("rtpcam --drop-sessions: refreshed by a 200 naming the session, then dropped and the "
          "connection closed; keep-alives logged",
          get == 501 and refreshed == 200 and playing and closed
          and re.search(r"^drop %s after [0-9.]+$" % session, events, re.M)
          and "keep-alive GET_PARAMETER 501\n" in events
          and "keep-alive OPTIONS 200\n" in events, (get, refreshed, playing, closed, events))


def rtpcam_quirks(p, logf, h264):
    """--no-interleaved --no-server-port --ssrc 0x6f7c --ssrc-0x --refuse SET_PARAMETER=501"""
    cap = tcp_capture(p, " (quirks)", h264, 4, 0.5)
    if not cap:
        return
    c = RtspConn(cap.port)
    try:
        st, udp, _ = c.request("SETUP", cap.played[1] + "track1",
                               "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n")
        refused = c.request("SET_PARAMETER", cap.played[1], "Session: %s\r\n" % cap.played[4])[0]
    finally:
        c.sock.close()
    check("rtpcam --no-interleaved, --ssrc-0x: frames on the channels asked, the reply names none",
          cap.played[3].get("transport") == "RTP/AVP/TCP;unicast;ssrc=0x6f7c"
          and cap.pkts and cap.pkts[0]["ssrc"] == 0x6F7C, (cap.played[3], len(cap.pkts)))
    check("rtpcam --no-server-port leaves out server_port=; --refuse answers with its status",
          st == 200 and udp.get("transport") == "RTP/AVP;unicast;client_port=40000-40001;"
          "ssrc=0x6f7c" and refused == 501, (st, udp, refused))


def rtpcam_digest(p, logf, _h264):
    """--auth digest --user u --password p --realm cam --renew-at OPTIONS
    --off-by-one SET_PARAMETER=400"""
    port, line = read_ready(p)
    if not check("rtpcam (digest) prints READY <port>", port, line):
        return
    url = "rtsp://127.0.0.1:%d/cam" % port
    nonce = lambda head: re.search(r'nonce="([^"]*)"', head).group(1)
    s = socket.create_connection(("127.0.0.1", port), timeout=8)
    try:
        st0, _, _, head0 = request(s, "OPTIONS", url, 1)
        n1 = nonce(head0)
        st1, _, _, head1 = request(s, "OPTIONS", url, 2,
                                   digest("u", "p", "cam", n1, "OPTIONS", url))
        n2 = nonce(head1)
        st2 = request(s, "OPTIONS", url, 3, digest("u", "p", "cam", n1, "OPTIONS", url))[0]
        st3 = request(s, "OPTIONS", url, 4, digest("u", "p", "cam", n2, "OPTIONS", url))[0]
        st4, _, _, head4 = request(s, "DESCRIBE", url, 5,
                                   digest("u", "bad", "cam", n2, "DESCRIBE", url))
        st5, h5, _, _ = request(s, "SET_PARAMETER", url, 6,
                                digest("u", "p", "cam", n2, "SET_PARAMETER", url))
    finally:
        s.close()
    events = read_text(logf)
    check("rtpcam --auth digest --renew-at: a challenge, the forced renewal refusing a right answer "
          "with a new nonce called stale, the old nonce refused from then on, the new one taken, "
          "a wrong answer refused under the same nonce; each refusal logged",
          st0 == 401 and st1 == 401 and "stale=TRUE" in head1 and n2 != n1 and st2 == 401
          and st3 == 200 and st4 == 401 and nonce(head4) == n2 and "stale" not in head4
          and events.count("auth OPTIONS challenge\n") == 1
          and "auth OPTIONS refused renewed\nrenew OPTIONS\n" in events
          and "auth OPTIONS refused unknown-nonce\n" in events
          and "auth DESCRIBE refused wrong\n" in events,
          (st0, st1, st2, st3, st4, head1, head4, events))
    check("rtpcam --off-by-one: the status under the CSeq of the request before",
          st5 == 400 and h5.get("cseq") == "5", (st5, h5))


def main():
    tmp = tempfile.mkdtemp(prefix="camsim-selftest-")
    camsim = os.path.join(HERE, "camsim.py")
    script = os.path.join(tmp, "script.json")
    logf = os.path.join(tmp, "requests.log")
    playlog = os.path.join(tmp, "play.log")
    write_script(script)
    rtpcam_checks = []
    try:
        h264 = os.path.join(tmp, "cam.h264")
        rtpcam_cmd = [os.path.join(HERE, "rtpcam.py"), "--h264", h264, "--lifetime", "30"]
        variants = (
            ("continue", ["--switch", "continue@%g" % SWITCH_AT], rtpcam_continue),
            ("restart", ["--switch", "restart@%g" % SWITCH_AT], rtpcam_restart),
            ("payload-type", ["--switch", "payload-type@%g" % SWITCH_AT], rtpcam_payload_type),
            ("udp", ["--switch", "restart-bye@%g" % SWITCH_AT, "--pause-ms", "300",
                     "--stale-sender"], rtpcam_udp),
            ("session", ["--session-timeout", "none", "--drop-sessions", "--drop-after", "0.8",
                         "--public", NO_PARAMETER_METHODS], rtpcam_session),
            ("quirks", ["--no-interleaved", "--no-server-port", "--ssrc", "0x6f7c", "--ssrc-0x",
                        "--refuse", "SET_PARAMETER=501"], rtpcam_quirks),
            ("digest", ["--auth", "digest", "--user", "u", "--password", "p", "--realm", "cam",
                        "--renew-at", "OPTIONS", "--off-by-one", "SET_PARAMETER=400"],
             rtpcam_digest),
            ("then-h264", ["--sprop", SPROP_TEXT,
                           "--then-h264", "%s@%g" % (small_h264(h264), SWITCH_AT)], rtpcam_then))
        # The rtpcam checks take their time in real time, so they run beside the others.
        made = made_h264(h264) and made_h264(small_h264(h264), "160x120")
        for name, extra, fn in variants if made else ():
            logp = os.path.join(tmp, "rtpcam-%s.log" % name)
            rp = spawn(rtpcam_cmd + extra + ["--log", logp],
                       os.path.join(tmp, "rtpcam-%s.err" % name))
            t = threading.Thread(target=guarded,
                                 args=("rtpcam %s checks" % name, fn, rp, logp, h264))
            t.start()
            rtpcam_checks.append((rp, t))
        # All peers start at once so their start-up costs overlap.
        auth = spawn([camsim, "--port", "0", "--mount", "/cam=h264+pcmu", "--auth", "digest",
                      "--user", "u", "--password", "p", "--session-timeout", "7",
                      "--lifetime", "30"], os.path.join(tmp, "camsim-digest.err"))
        open_ = spawn([camsim, "--port", "0", "--mount", "/cam=h264+pcmu", "--lifetime", "30",
                       "--play-log", playlog], os.path.join(tmp, "camsim-open.err"))
        fake = spawn([os.path.join(HERE, "fakertsp.py"), "--port", "0", "--script", script,
                      "--log", logf, "--lifetime", "30"], os.path.join(tmp, "fakertsp.err"))
        mp4v = spawn([camsim, "--port", "0", "--mount", "/cam=mp4v", "--lifetime", "30"],
                     os.path.join(tmp, "camsim-mp4v.err"))
        http = spawn([os.path.join(HERE, "camhttp.py"), "--port", "0", "--pad-header", "300",
                      "--lifetime", "30"], os.path.join(tmp, "camhttp.err"))
        http_auth = spawn([os.path.join(HERE, "camhttp.py"), "--auth", "digest", "--realm", "cam",
                           "--user", "u", "--password", "p", "--lifetime", "30"]
                          + [a for h in CAMHTTP_HEADERS for a in ("--auth-header", h)],
                          os.path.join(tmp, "camhttp-auth.err"))
        mport, _ = read_ready(mp4v)
        timing = None
        if check("camsim (mp4v) prints READY <port>", mport):
            # -analyzeduration 0: with one timestamp for every picture the probe never ends.
            timing = subprocess.Popen(
                ["timeout", "20", "ffprobe", "-v", "error", "-probesize", "32",
                 "-analyzeduration", "0", "-rtsp_transport", "tcp",
                 "-read_intervals", "%+#16", "-select_streams", "v", "-show_entries",
                 "packet=pts", "-of", "csv=p=0", "rtsp://127.0.0.1:%d/cam" % mport],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            children.append(timing)
        oport, _ = read_ready(open_)
        probe = None
        if check("camsim (no auth) prints READY <port>", oport):
            probe = subprocess.Popen(
                ["timeout", "15", "ffprobe", "-v", "error", "-rtsp_transport", "tcp",
                 "-show_streams", "rtsp://127.0.0.1:%d/cam" % oport],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            children.append(probe)
        port, line = read_ready(auth)
        if check("camsim (digest) prints READY <port>", port, line):
            guarded("camsim digest checks", camsim_digest, port)
        guarded("fakertsp checks", fake_check, fake, logf)
        guarded("camhttp checks", camhttp_check, http)
        guarded("camhttp --auth-header checks", camhttp_auth_check, http_auth)
        if probe:
            guarded("ffprobe check", probe_check, probe)
            guarded("play log check", play_log_check, playlog)
        if timing:
            guarded("mp4v timing check", mpeg4_timing_check, timing)
        for _, t in rtpcam_checks:
            t.join(30)
        peers = ([("camsim", auth), ("fakertsp", fake), ("camhttp", http),
                  ("camhttp --auth-header", http_auth)]
                 + [("rtpcam", p) for p, _ in rtpcam_checks[:1]])
        for name, p in peers:
            check("%s exits 0 on stdin EOF, nothing else on stdout" % name, *stop_by_stdin(p))
    except Exception as e:
        check("selftest ran without exception", False, repr(e))
    finally:
        for _, t in rtpcam_checks:
            t.join(30)
        for p in children:
            if p.poll() is None:
                p.kill()
            p.wait()
    passed = sum(results)
    if passed == len(results):
        shutil.rmtree(tmp, ignore_errors=True)
    else:
        print("peer logs: " + tmp)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    return 0 if passed == len(results) and results else 1


if __name__ == "__main__":
    sys.exit(main())
