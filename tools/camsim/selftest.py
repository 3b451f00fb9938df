#!/usr/bin/python3
"""Self-check for camsim.py and fakertsp.py; prints `N passed, M failed` last."""

import base64
import hashlib
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"
children = []
results = []


def check(name, ok, detail=""):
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
    """One RTSP reply: (status, {lower-name: value}, body bytes, raw head)."""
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


def main():
    tmp = tempfile.mkdtemp(prefix="camsim-selftest-")
    camsim = os.path.join(HERE, "camsim.py")
    script = os.path.join(tmp, "script.json")
    logf = os.path.join(tmp, "requests.log")
    playlog = os.path.join(tmp, "play.log")
    write_script(script)
    try:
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
        if probe:
            guarded("ffprobe check", probe_check, probe)
            guarded("play log check", play_log_check, playlog)
        if timing:
            guarded("mp4v timing check", mpeg4_timing_check, timing)
        for name, p in (("camsim", auth), ("fakertsp", fake)):
            check("%s exits 0 on stdin EOF, nothing else on stdout" % name, *stop_by_stdin(p))
    except Exception as e:
        check("selftest ran without exception", False, repr(e))
    finally:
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
