#!/usr/bin/python3
"""The simulated camera's HTTP side, for CGI command, event push and map tests.

Prints `READY <port>` on stdout once listening; everything else goes to stderr.
Exits on stdin EOF, SIGTERM/SIGINT, or after --lifetime seconds.
See README.md for the routes and their query parameters.
"""

import argparse
import base64
import hashlib
import json
import re
import secrets
import sys
import time
import urllib.parse
import peerlib

MAX_HEADER = 64 * 1024
MAX_REQUESTS_PER_CONN = 1000
MAX_ITEMS = 10000
BOUNDARY = "camsimboundary"
EVENT_PATH = "/cgi-bin/control/requestevent.cgi"
CHUNKED_PATH = "/cgi-bin/chunked.cgi"
MAP_PATH = "/maps/api/staticmap"

# A 16x16 blue JPEG.
TINY_JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAgAAAQABAAD//gAQTGF2YzU5LjM3LjEwMAD/2wBDAAgUFBcUFxsbGxsbGyAe"
    "ICEhISAgICAhISEkJCQqKiokJCQhISQkKCgqKi4vLisrKisvLzIyMjw8OTlGRkhWVmf/xABMAAEB"
    "AAAAAAAAAAAAAAAAAAAABwEBAQAAAAAAAAAAAAAAAAAABQcQAQAAAAAAAAAAAAAAAAAAAAARAQAA"
    "AAAAAAAAAAAAAAAAAAD/wAARCAAQABADASIAAhEAAxEA/9oADAMBAAIRAxEAPwCOAL+Lf//Z")

EVENT_TEXTS = [
    "sensor=off\r\nrelay=off\r\nmotion=on\r\n",
    "sensor=on\r\nrelay=off\r\nmotion=off\r\n",
    "sensor=off\r\nrelay=on\r\nmotion=off\r\n",
]


log = peerlib.log_as("camhttp")
Closed = peerlib.Closed


def pattern(index, length):
    """Bytes of push part or chunk number `index` (from 0): ((index * 31 + i) % 251)."""
    return bytes((index * 31 + i) % 251 for i in range(length))


def text_pattern(length):
    """Printable body bytes: 'a' + i % 26."""
    return bytes(97 + i % 26 for i in range(length))


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


class Server(peerlib.PeerState):
    def __init__(self, args, deadline):
        super().__init__(args.log, deadline)
        self.args = args
        self.nonce = secrets.token_hex(16)
        self.challenges = 0  # 401s sent so far
        self.map_body = self.load_map()
        self.part_texts = self.load_part_texts()

    def load_part_texts(self):
        if not self.args.parts_file:
            return None
        with open(self.args.parts_file, encoding="utf-8") as f:
            texts = json.load(f)
        if not isinstance(texts, list) or not all(isinstance(t, str) for t in texts):
            raise SystemExit("--parts-file: a JSON list of strings")
        return [t.encode("utf-8") for t in texts[:MAX_ITEMS]]

    def load_map(self):
        if self.args.map_file:
            with open(self.args.map_file, "rb") as f:
                return f.read()
        if self.args.map_bytes is not None:
            n = max(self.args.map_bytes, 4)
            return b"\xff\xd8" + pattern(0, n - 4) + b"\xff\xd9"
        return TINY_JPEG


class Conn(peerlib.Connection):
    def __init__(self, server, sock, number):
        super().__init__(server, sock, number)
        self.server = server
        self.args = server.args

    def read_request(self):
        for _ in range(1 << 30):
            end = self.buf.find(b"\r\n\r\n")
            if end >= 0:
                end += 4
                req = self.buf[:end]
                self.buf = self.buf[end:]
                self.server.log_request(self.k, req)
                return req.decode("latin-1")
            if len(self.buf) > MAX_HEADER:
                raise Closed("header too long")
            self.recv_more()
        raise Closed("bound")

    def hold(self):
        """Stay open and silent until the client goes away."""
        for _ in range(1 << 30):
            self.recv_more()
            self.buf = b""
        raise Closed("bound")

    def send(self, data):
        self.sock.sendall(data)

    def pad(self):
        """The header line --pad-header asks for in every 200 reply, or nothing."""
        if not self.args.pad_header:
            return ""
        return "X-Pad: %s\r\n" % ("p" * self.args.pad_header)

    def reply(self, status, headers, body=b"", length=True, lengths=None):
        head = "HTTP/1.1 %s\r\n" % status
        if status.startswith("200 "):
            head += self.pad()
        for name, value in headers:
            head += "%s: %s\r\n" % (name, value)
        if lengths is not None:
            for value in lengths:
                head += "Content-Length: %s\r\n" % value
        elif length:
            head += "Content-Length: %d\r\n" % len(body)
        self.send(head.encode("latin-1") + b"\r\n" + body)

    # --- authentication -------------------------------------------------

    def authorized(self, head, target):
        mode = self.args.auth
        if mode == "none":
            return True
        m = re.search(r"^Authorization:[ \t]*(.*?)\r?$", head, re.I | re.M)
        value = m.group(1) if m else ""
        if mode == "basic":
            token = base64.b64encode(("%s:%s" % (self.args.user, self.args.password))
                                     .encode("latin-1")).decode("ascii")
            return value == "Basic " + token
        if not value.startswith("Digest "):
            return False
        fields = dict(re.findall(r'(\w+)="([^"]*)"', value))
        if "qop" in value.lower():
            return False
        if (fields.get("username") != self.args.user or fields.get("realm") != self.args.realm
                or fields.get("nonce") != self.server.nonce or fields.get("uri") != target):
            return False
        ha1 = md5("%s:%s:%s" % (self.args.user, self.args.realm, self.args.password))
        ha2 = md5("GET:%s" % target)
        return fields.get("response") == md5("%s:%s:%s" % (ha1, self.server.nonce, ha2))

    def challenge(self):
        with self.server.lock:
            self.server.challenges += 1
            count = str(self.server.challenges)
        if self.args.auth_header:
            values = [text.replace("{nonce}", self.server.nonce).replace("{count}", count)
                      for text in self.args.auth_header]
        elif self.args.auth == "basic":
            values = ['Basic realm="%s"' % self.args.realm]
        else:
            values = ['Digest realm="%s", nonce="%s"' % (self.args.realm, self.server.nonce)]
        body = b"<html><body>401 Unauthorized</body></html>\n"
        self.reply("401 Unauthorized", [("WWW-Authenticate", v) for v in values]
                   + [("Content-Type", "text/html")], body)

    # --- routes -----------------------------------------------------------

    def serve(self, head):
        line = head.split("\r\n", 1)[0]
        parts = line.split(" ")
        if len(parts) != 3 or parts[0] != "GET":
            self.reply("400 Bad Request", [("Content-Type", "text/plain")], b"bad request\n")
            raise Closed("bad request")
        target = parts[1]
        url = urllib.parse.urlsplit(target)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path == MAP_PATH:
            return self.serve_map()
        if url.path.startswith("/cgi-bin/") and not self.authorized(head, target):
            return self.challenge()
        if url.path == EVENT_PATH:
            return self.serve_push(query)
        if url.path == CHUNKED_PATH:
            return self.serve_chunked(query)
        return self.serve_text(target, query)

    def serve_text(self, target, query):
        status = query.get("status", "200")
        if status != "200":
            self.reply("%s Camsim Status" % status, [("Content-Type", "text/plain")],
                       b"status " + status.encode("latin-1") + b"\n")
            return
        if "bytes" in query:
            body = text_pattern(min(int(query["bytes"]), 1 << 20))
        else:
            body = ("path=%s\n" % target).encode("latin-1")
        with_length = query.get("length", "1") != "0"
        lengths = query["lengths"].split(",")[:MAX_ITEMS] if "lengths" in query else None
        self.reply("200 OK", [("Content-Type", "text/plain")], body, length=with_length,
                   lengths=lengths)
        if not with_length:
            # Without a length the client sees the end only when data stops.
            self.hold()

    def numbers(self, text, fallback):
        if text is None:
            text = fallback
        if text == "":
            return []
        return [int(x) for x in text.split(",")][:MAX_ITEMS]

    def finish(self, query):
        end = query.get("end", self.args.end)
        if end == "close":
            raise Closed("end of reply")
        self.hold()

    def serve_push(self, query):
        gap = int(query.get("gap_ms", self.args.gap_ms))
        parts = query.get("parts", self.args.parts)
        texts = self.server.part_texts if "parts" not in query else None
        self.send(("HTTP/1.1 200 OK\r\n%sContent-Type: multipart/x-mixed-replace; boundary=%s\r\n"
                   "\r\n" % (self.pad(), BOUNDARY)).encode("latin-1"))
        if texts is not None:
            bodies = texts
        elif parts == "events":
            bodies = [EVENT_TEXTS[i % len(EVENT_TEXTS)].encode("latin-1") for i in range(MAX_ITEMS)]
        else:
            bodies = [pattern(i, n) for i, n in enumerate(self.numbers(parts, ""))]
        stall = query.get("stall", "0") == "1"
        for i, body in enumerate(bodies):
            if i:
                self.sleep(gap)
            head = ("--%s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                    % (BOUNDARY, len(body))).encode("latin-1")
            if stall and i == len(bodies) - 1:
                # Half the announced part, then silence: the client blocks inside a part.
                self.send(head + body[:len(body) // 2])
                self.hold()
            self.send(head + body + b"\r\n")
        self.finish(query)

    def serve_chunked(self, query):
        gap = int(query.get("gap_ms", self.args.gap_ms))
        sizes = self.numbers(query.get("chunks"), "5,6")
        kind = query.get("type", "text/plain; charset=us-ascii")
        self.send(("HTTP/1.1 200 OK\r\n%s%sTransfer-Encoding: chunked\r\n\r\n"
                   % (self.pad(), "Content-Type: %s\r\n" % kind if kind else ""))
                  .encode("latin-1"))
        for i, n in enumerate(sizes):
            if i:
                self.sleep(gap)
            self.send(b"%x\r\n" % n + text_pattern(n) + b"\r\n")
        if query.get("last", "1") == "1":
            self.sleep(gap)
            self.send(b"0\r\n\r\n")
        self.finish(query)

    def serve_map(self):
        body = self.server.map_body
        claim = self.args.map_claim if self.args.map_claim is not None else len(body)
        self.send(("HTTP/1.1 200 OK\r\n%sContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n"
                   % (self.pad(), claim)).encode("latin-1") + body)

    def run(self):
        try:
            for _ in range(MAX_REQUESTS_PER_CONN):
                head = self.read_request()
                if self.args.silent:
                    self.hold()
                self.serve(head)
        except Closed as e:
            log("conn %d: %s" % (self.k, e))
        except (OSError, ValueError) as e:
            log("conn %d: %s" % (self.k, e))
        finally:
            self.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int, default=0, help="0 lets the kernel choose")
    ap.add_argument("--lifetime", type=float, default=60.0)
    ap.add_argument("--max-conns", type=int, default=64)
    ap.add_argument("--log", help="append received requests here")
    ap.add_argument("--auth", choices=["none", "basic", "digest"], default="none")
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="pass")
    ap.add_argument("--realm", default="camsim")
    ap.add_argument("--auth-header", action="append", metavar="TEXT",
                    help="a 401 carries WWW-Authenticate: TEXT (once per option) instead of the "
                         "usual challenge; {nonce} becomes the run's nonce, {count} the "
                         "number of this 401 in the run (1, 2, ...)")
    ap.add_argument("--silent", action="store_true", help="read requests, never answer")
    ap.add_argument("--parts", default="events",
                    help="push parts: 'events', or comma-separated lengths")
    ap.add_argument("--parts-file",
                    help="push parts from a JSON list of strings, each one part (over --parts)")
    ap.add_argument("--gap-ms", type=int, default=100, help="pause between parts or chunks")
    ap.add_argument("--end", choices=["close", "hold"], default="hold",
                    help="after the last part or chunk")
    ap.add_argument("--map-file", help="bytes served as the map image")
    ap.add_argument("--map-bytes", type=int, help="serve a made-up image of this many bytes")
    ap.add_argument("--map-claim", type=int, help="Content-Length announced for the map")
    ap.add_argument("--pad-header", type=int, default=0, metavar="N",
                    help="every 200 reply starts its header with an X-Pad line of N bytes")
    args = ap.parse_args()

    server = Server(args, time.monotonic() + args.lifetime)

    peerlib.stop_with_the_test(server.stop, log)

    return peerlib.serve_tcp(args.port, args.max_conns, server.alive, server.stop,
                             lambda sock, k: Conn(server, sock, k).run(), log)


if __name__ == "__main__":
    sys.exit(main())
