#!/usr/bin/python3
"""Simulated cameras' firmware pages over HTTP: the upload page of the older boards
(sv_svrfwlocup.cgi) and of the newer ones (product/fw_update.cgi), the login and the download
state page that the finder polls, and the reboot page.

A connection whose first byte is '$' is the framed upload instead: a request frame, data frames
of up to 1,024 bytes, an update frame, for each file over one connection.

Every camera listens on its own address (127.0.0.x, or a namespace address) and all on one port.
The multipart body is parsed strictly, and each received file is logged by its SHA-256 as one
JSON line in --log, so a test compares what the camera got with what it sent.

Camera fields (JSON, --config): ip, kind (0 any, 1 zif, 2 zf2, 3 dat: the closing delimiter the
board expects), user, password, scenario ("ok", "reset-mid-body", "offline-mid-body",
"status-500", "split-status", "login-refused", "state-failure", "no-verdict", "slow-reply", "framed-refuse",
"framed-write-fails"),
polls (state polls answered "Downloading" before the verdict), reply_ms (pause before answering
an upload).

Prints `READY <port>` once listening; exits on stdin EOF, SIGTERM/SIGINT, or after --lifetime.
"""

import argparse
import hashlib
import json
import select
import socket
import struct
import sys
import threading
import time
import urllib.parse
import peerlib

log = peerlib.log_as("camfw")

BOUNDARY = b"---------------------------7d13a23b368"
MAX_HEAD = 16 * 1024
MAX_BODY = 64 * 1024 * 1024
IO_TIMEOUT = 30.0
MAX_CONNS = 256
OFFLINE_RCVBUF = 64 * 1024

DEFAULTS = {"ip": "127.0.0.11", "kind": 1, "user": "admin", "password": "brelk",
            "scenario": "ok", "polls": 1, "reply_ms": 0}


class Closed(Exception):
    pass


def parse_multipart(body, kind):
    """The file name and bytes of a strict one-part form, or raises ValueError."""
    opening = b"\r\n--" + BOUNDARY + b"\r\n"
    if not body.startswith(opening):
        raise ValueError("bad opening delimiter")
    head_end = body.find(b"\r\n\r\n", len(opening))
    if head_end < 0:
        raise ValueError("part headers not ended")
    headers = body[len(opening):head_end].split(b"\r\n")
    if len(headers) != 2:
        raise ValueError("expected two part headers, got %d" % len(headers))
    disposition, ctype = headers
    prefix = b'Content-Disposition: form-data; name="filenm"; filename="'
    if not disposition.startswith(prefix) or not disposition.endswith(b'"'):
        raise ValueError("bad disposition %r" % disposition[:80])
    name = disposition[len(prefix):-1]
    if not name or b'"' in name:
        raise ValueError("bad file name")
    if ctype != b"Content-Type: application/octet-stream":
        raise ValueError("bad part type %r" % ctype[:80])
    closing = (b"" if kind in (1, 2) else b"\r\n") + b"--" + BOUNDARY + b"--\r\n"
    if not body.endswith(closing):
        raise ValueError("bad closing delimiter")
    data = body[head_end + 4:len(body) - len(closing)]
    if BOUNDARY in data:
        raise ValueError("a second part")
    return name.decode("latin-1"), data


class Camera:
    def __init__(self, fields):
        self.f = dict(DEFAULTS)
        self.f.update(fields)
        self.lock = threading.Lock()
        self.polls = 0
        self.cookie = None


class Server:
    def __init__(self, args, cameras):
        self.args = args
        self.cameras = cameras
        self.stop = threading.Event()
        self.deadline = time.monotonic() + args.lifetime
        self.log_lock = threading.Lock()

    def alive(self):
        return not self.stop.is_set() and time.monotonic() < self.deadline

    def record(self, entry):
        log(json.dumps(entry))
        if not self.args.log:
            return
        with self.log_lock, open(self.args.log, "a") as out:
            out.write(json.dumps(entry) + "\n")


class Conn:
    def __init__(self, server, camera, sock):
        self.server = server
        self.cam = camera
        self.sock = sock
        self.buf = b""
        sock.settimeout(IO_TIMEOUT)

    def recv_some(self):
        data = self.sock.recv(65536)
        if not data:
            raise Closed("peer closed")
        self.buf += data

    def read_head(self):
        for _ in range(MAX_HEAD):
            end = self.buf.find(b"\r\n\r\n")
            if end >= 0:
                head, self.buf = self.buf[:end].decode("latin-1"), self.buf[end + 4:]
                return head
            if len(self.buf) > MAX_HEAD:
                raise ValueError("head too long")
            self.recv_some()
        raise ValueError("head not ended")

    def read_body(self, length, cut_at=None):
        limit = length if cut_at is None else cut_at
        while len(self.buf) < limit:
            self.recv_some()
        body, self.buf = self.buf[:length], self.buf[length:]
        return body

    def send(self, data):
        self.sock.sendall(data)

    def reply(self, status, body=b"", extra=""):
        self.send(("HTTP/1.1 %s\r\nContent-Type: text/html\r\nContent-Length: %d\r\n%s"
                   "Connection: close\r\n\r\n" % (status, len(body), extra)).encode() + body)

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    def run(self):
        try:
            self.recv_some()
            if self.buf[:1] == b"$":
                self.serve_framed()
                return
            head = self.read_head()
            lines = head.split("\r\n")
            method, target, _version = lines[0].split(" ", 2)
            fields = {}
            for line in lines[1:]:
                key, _, value = line.partition(":")
                fields[key.strip().lower()] = value.strip()
            length = int(fields.get("content-length", "0"))
            if length < 0 or length > MAX_BODY:
                raise ValueError("bad length")
            path, _, query = target.partition("?")
            self.serve(method, path, urllib.parse.parse_qs(query), fields, length)
        except (Closed, OSError, ValueError) as e:
            log("%s: %s" % (self.cam.f["ip"], e))
        finally:
            try:
                self.sock.close()
            except OSError:
                pass

    def read_exact(self, n):
        while len(self.buf) < n:
            self.recv_some()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def serve_framed(self):
        """The framed upload: '$', type, 16-bit length, payload; types 1 and 2 answered with
        4 bytes whose byte 1 is 0xA1 on success."""
        f = self.cam.f
        scenario = f["scenario"]
        data = None
        for _ in range(1 << 20):
            head = self.read_exact(4)
            if head[0:1] != b"$":
                raise ValueError("bad frame marker %r" % head[0:1])
            kind, length = head[1], struct.unpack(">H", head[2:4])[0]
            payload = self.read_exact(length)
            if kind == 1:
                if length:
                    raise ValueError("request frame with a payload")
                data = bytearray()
                self.send(b"$\x00\x00\x00" if scenario == "framed-refuse" else b"$\xa1\x00\x00")
            elif kind == 0:
                if data is None or not 1 <= length <= 1024:
                    raise ValueError("data frame of %d bytes out of turn" % length)
                data += payload
                if scenario in ("reset-mid-body", "offline-mid-body") and len(data) >= 65536:
                    self.server.record({"ip": f["ip"], "event": scenario})
                    if scenario == "offline-mid-body":
                        while self.server.alive():
                            time.sleep(0.05)
                    self.reset()
                    return
            elif kind == 2:
                if data is None or length:
                    raise ValueError("update frame out of turn")
                self.server.record({"ip": f["ip"], "event": "file", "bytes": len(data),
                                    "sha256": hashlib.sha256(data).hexdigest(),
                                    "md5": hashlib.md5(data).hexdigest()})
                data = None
                self.send(b"$\x00\x00\x00" if scenario == "framed-write-fails"
                          else b"$\xa1\x00\x00")
            else:
                raise ValueError("unknown frame type %d" % kind)

    def serve(self, method, path, query, fields, length):
        f = self.cam.f
        scenario = f["scenario"]
        if path in ("/cgi-bin/sv_svrfwlocup.cgi", "/cgi-bin/product/fw_update.cgi"):
            newer = path.endswith("fw_update.cgi")
            if newer and (query.get("id", [""])[0] != f["user"] or
                          query.get("passwd", [""])[0] != f["password"]):
                self.read_body(length)
                self.reply("401 Unauthorized")
                return
            if not fields.get("content-type", "").endswith("boundary=" + BOUNDARY.decode()):
                raise ValueError("bad content type")
            if scenario in ("reset-mid-body", "offline-mid-body"):
                self.read_body(length, cut_at=length // 2)
                self.server.record({"ip": f["ip"], "event": scenario})
                if scenario == "offline-mid-body":
                    # Off the network: reads nothing more and answers nothing.
                    while self.server.alive():
                        time.sleep(0.05)
                self.reset()
                return
            body = self.read_body(length)
            try:
                name, data = parse_multipart(body, f["kind"])
            except ValueError as e:
                self.server.record({"ip": f["ip"], "event": "malformed", "why": str(e)})
                self.reply("400 Bad Request")
                return
            self.server.record({"ip": f["ip"], "event": "file", "name": name,
                                "bytes": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                                "md5": hashlib.md5(data).hexdigest()})
            with self.cam.lock:
                self.cam.polls = 0
            time.sleep(f["reply_ms"] / 1000.0)
            if not newer:
                self.reply("200 OK", b"<html>uploaded</html>\r\n")
                return
            status = b"status = 500 Internal Error\r\n" if scenario == "status-500" \
                else b"status = 200 OK\r\n"
            page = b"<html>\r\n" + status + b"</html>\r\n"
            head = ("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                    "Connection: close\r\n\r\n" % len(page)).encode()
            if scenario == "split-status":
                whole = head + page
                cut = whole.find(b"status") + 4
                self.send(whole[:cut])
                time.sleep(0.2)
                self.send(whole[cut:])
            else:
                self.send(head + page)
            return
        if path == "/cgi-bin/admin_intro.cgi" and method == "POST":
            form = urllib.parse.parse_qs(self.read_body(length).decode("latin-1"))
            if scenario == "login-refused" or form.get("userid", [""])[0] != f["user"] or \
                    form.get("passwd", [""])[0] != f["password"]:
                self.reply("401 Unauthorized")
                return
            with self.cam.lock:
                self.cam.cookie = "fw%d" % int(time.monotonic() * 1000)
                cookie = self.cam.cookie
            self.reply("200 OK", b"welcome\r\n", "Set-Cookie: session=%s; Path=/\r\n" % cookie)
            return
        if path == "/cgi-bin/cts_server_fwup.cgi":
            with self.cam.lock:
                if self.cam.cookie is None or \
                        ("session=" + self.cam.cookie) not in fields.get("cookie", ""):
                    self.reply("403 Forbidden")
                    return
                self.cam.polls += 1
                polls = self.cam.polls
            if scenario == "no-verdict" or polls <= f["polls"]:
                self.reply("200 OK", b"Downloading...\r\n")
            elif scenario == "state-failure":
                self.reply("200 OK", b"Checking\r\nDownload Failure\r\n")
            else:
                self.reply("200 OK", b"Checking\r\nDownload OK\r\n")
            return
        if path == "/cgi-bin/sv_svrreboot.cgi" and method == "POST":
            form = self.read_body(length)
            self.server.record({"ip": f["ip"], "event": "reboot", "form": form.decode("latin-1")})
            self.reply("200 OK", b"rebooting\r\n")
            return
        self.reply("404 Not Found")


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--config", required=True, help='JSON: {"cameras": [{field: value}, ...]}')
    ap.add_argument("--port", type=int, default=0, help="0 lets the kernel choose")
    ap.add_argument("--lifetime", type=float, default=60.0)
    ap.add_argument("--log", help="append one JSON line per event here")
    args = ap.parse_args()
    with open(args.config) as f:
        cameras = [Camera(c) for c in json.load(f)["cameras"]]
    if not cameras:
        log("no cameras")
        return 2
    server = Server(args, cameras)
    peerlib.stop_with_the_test(server.stop, log)

    listeners = []
    port = args.port
    for cam in cameras:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if cam.f["scenario"] == "offline-mid-body":
            # A camera's own small window: once it is gone, the sender stalls within a few
            # kilobytes instead of filling the large buffers loopback would grow.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, OFFLINE_RCVBUF)
        s.bind((cam.f["ip"], port))
        port = s.getsockname()[1]
        s.listen(16)
        listeners.append((s, cam))
    peerlib.announce(port)

    conns = 0
    by_socket = dict(listeners)
    while server.alive() and conns < MAX_CONNS:
        ready, _, _ = select.select(list(by_socket), [], [], 0.1)
        for s in ready:
            sock, _ = s.accept()
            conns += 1
            threading.Thread(target=Conn(server, by_socket[s], sock).run, daemon=True).start()
    for s, _ in listeners:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
