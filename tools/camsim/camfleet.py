#!/usr/bin/python3
"""A fleet of simulated cameras: the UDP side of the discovery and setup protocol (port 2999).

Many cameras share one UDP socket. They answer find, network setup, reboot (then a delayed boot
hello) and the datagram firmware transfer, and can send an update-ready reply after a find.
Scenario options make them misbehave the ways the finder must survive. The packing code here is
written from the protocol tables on its own, so it is a second reading of the protocol.

Prints `READY <port>` on stdout once bound; everything else goes to stderr.
Exits on stdin EOF, SIGTERM/SIGINT, or after --lifetime seconds.
See README.md for the camera fields and scenario options.
"""

import argparse
import hashlib
import heapq
import json
import os
import select
import socket
import struct
import sys
import threading
import time
import peerlib

MAGIC = 0x82
DIR_REQUEST = 1
DIR_REPLY = 2

CMD_FIND = 0xF1
CMD_SETUP = 0xF2
CMD_UPDATE = 0xF3
CMD_REBOOT = 0xF4
CMD_BOOT = 0xF5

SUB_FIND = 0x01
SUB_SETUP = 0x02
SUB_READY = 0x01
SUB_START = 0x03
SUB_BLOCK = 0x04
SUB_WRITE = 0x05
SUB_REBOOT = 0x07
SUB_HELLO = 0x01

KIND_SETUP = 0xA2
KIND_UPDATE = 0xA3
KIND_REBOOT = 0xA4
KIND_HELLO = 0xA5

ALL_CAMERAS = "00:00:00:00:00:00"
BLOCK = 1024

POLL = 0.1
MAX_DATAGRAM = 2048
MAX_PER_WAKE = 64
MAX_PENDING = 10000
MAX_CAMERAS = 1000

IP_PKTINFO = 8
IP_TRANSPARENT = 19

# --log: one JSON line per firmware file a camera received whole.
EVENT_LOG = None

# Field name -> (size in bytes of its text field, or None for non-text values).
TEXT_FIELDS = {"mac": 20, "firmware": 20, "ip": 16, "mask": 16, "gateway": 16, "user": 20}

DEFAULTS = {
    "mac": None,
    "board": 0,
    "firmware": "v1.0.0",
    "ip": "198.51.100.11",
    "mask": "255.255.255.0",
    "gateway": "198.51.100.1",
    "mode": "static",  # "static", "dynamic" or null (not reported)
    "mode_bytes": None,  # [byte 118, byte 119] written as they are
    "web_port": 80,
    "stream_port": 554,
    "user": "admin",
    "password": "brelk",
    # Scenarios.
    "mac_case": "as-is",  # how the camera writes its MAC: "as-is", "upper", "lower"
    "silent": False,  # answers nothing at all
    "delay_ms": 0,  # every reply this late
    "find_replies": 1,  # 2 = a duplicate
    "duplicate_other_case": False,  # the duplicate carries the MAC in the other letter case
    "find_length": 124,  # pad with zeros or cut the find reply to this length
    # "normal", "silent", "applied-silent", "applied-differently", "vanish"
    "setup": "normal",
    "setup_result": None,  # force this result code (a code other than 1 applies nothing)
    "setup_length": 30,
    "reboot": "normal",  # "normal", "silent", "no-hello"
    "reboot_result": None,
    "boot_hello_ms": 1000,
    "update_ready": None,  # {"result": 1, "port": 4000, "unsupported": false, "length": 32}
    "drop_block": None,  # a block number the transfer pretends it never got
    # With --broadcast-replies a camera's replies come from its own address, as a real camera's
    # do; a dotted address here sends them from that one instead (a host answering for it).
    "reply_from": None,
}

UPDATE_READY_DEFAULTS = {"result": 1, "port": 4000, "unsupported": False, "length": 32}


log = peerlib.log_as("camfleet")


# ---- packing ---------------------------------------------------------------------------------


def text_field(text, size):
    raw = text.encode("latin-1")
    if len(raw) > size or b"\0" in raw:
        raise ValueError("text %r does not fit %d bytes" % (text, size))
    return raw + bytes(size - len(raw))


def field_text(raw):
    """Characters up to the first NUL; a full field has none."""
    return raw.split(b"\0", 1)[0].decode("latin-1")


def reply_header(command, sub, total, byte6=0, byte7=0):
    return struct.pack(">BBBBHBB", MAGIC, DIR_REPLY, command, sub, total - 8, byte6, byte7)


def status_reply(command, sub, kind, result, mac, length=30):
    body = bytes([kind, result]) + text_field(mac, 20)
    data = reply_header(command, sub, 30) + body
    return resize(data, length)


def resize(data, length):
    """A reply of another length, its length field saying so."""
    if length == len(data):
        return data
    data = data[:length] if length < len(data) else data + bytes(length - len(data))
    if length >= 6:
        data = data[:4] + struct.pack(">H", max(length - 8, 0)) + data[6:]
    return data


def same_mac(a, b):
    return a.lower() == b.lower()


def digest(user, password):
    return hashlib.md5(("%s:%s" % (user, password)).encode("latin-1")).hexdigest().encode()


def parse_ipv4(text):
    parts = text.split(".")
    if len(parts) != 4 or not all(p.isdigit() and len(p) <= 3 for p in parts):
        return None
    values = [int(p) for p in parts]
    if any(v > 255 for v in values):
        return None
    return (values[0] << 24) | (values[1] << 16) | (values[2] << 8) | values[3]


def ipv4_text(value):
    return "%d.%d.%d.%d" % (value >> 24 & 255, value >> 16 & 255, value >> 8 & 255, value & 255)


def address_ok(ip, mask, gateway):
    """What the simulated camera accepts as a static setting."""
    a, m, g = parse_ipv4(ip), parse_ipv4(mask), parse_ipv4(gateway)
    if a is None or m is None or g is None:
        return False
    if m == 0 or ((~m & 0xFFFFFFFF) + 1) & (~m & 0xFFFFFFFF):
        return False  # not a contiguous mask
    host = a & ~m & 0xFFFFFFFF
    if host == 0 or host == (~m & 0xFFFFFFFF):
        return False
    if a >> 24 in (0, 127) or a >> 28 >= 0xE:
        return False
    return True


# ---- one camera ------------------------------------------------------------------------------


class Camera:
    def __init__(self, fields, index):
        unknown = set(fields) - set(DEFAULTS)
        if unknown:
            raise ValueError("camera %d: unknown fields %s" % (index, sorted(unknown)))
        merged = dict(DEFAULTS)
        merged.update(fields)
        if not merged["mac"]:
            raise ValueError("camera %d: no mac" % index)
        for name, size in TEXT_FIELDS.items():
            text_field(merged[name], size)
        self.__dict__.update(merged)
        if self.update_ready is not None:
            ready = dict(UPDATE_READY_DEFAULTS)
            ready.update(self.update_ready)
            self.update_ready = ready
        self.index = index
        self.rebooting_until = 0.0
        self.transfer = None

    def wire_mac(self, other_case=False):
        mac = {"upper": self.mac.upper(), "lower": self.mac.lower()}.get(self.mac_case, self.mac)
        return mac.swapcase() if other_case else mac

    def wire_mode_bytes(self):
        if self.mode_bytes is not None:
            return bytes(self.mode_bytes)
        return {"static": b"\x00\x01", "dynamic": b"\x00\x02"}.get(self.mode, b"\x01\x00")

    def find_reply(self, other_case=False):
        body = (
            bytes([(self.board & 0x0F) << 4, 0])
            + text_field(self.wire_mac(other_case), 20)
            + bytes(20)
            + text_field(self.firmware, 20)
            + text_field(self.ip, 16)
            + text_field(self.mask, 16)
            + text_field(self.gateway, 16)
            + self.wire_mode_bytes()
            + struct.pack(">HH", self.stream_port, self.web_port)
        )
        data = reply_header(CMD_FIND, SUB_FIND, 8 + len(body)) + body
        assert len(data) == 124
        return resize(data, self.find_length)

    def update_ready_reply(self):
        r = self.update_ready
        flag = 1 if r["unsupported"] else 0
        data = (
            reply_header(CMD_UPDATE, SUB_READY, 32, flag, flag)
            + bytes([KIND_UPDATE, r["result"]])
            + text_field(self.wire_mac(), 20)
            + struct.pack(">H", r["port"])
        )
        return resize(data, r["length"])

    def authorised(self, user, sent_digest):
        return user == self.user and sent_digest == digest(self.user, self.password)

    def available(self, now):
        return not self.silent and now >= self.rebooting_until


def is_dotted(text):
    parts = text.split(".")
    return len(parts) == 4 and all(p.isdigit() and len(p) <= 3 and int(p) <= 255 for p in parts)


# ---- the fleet -------------------------------------------------------------------------------


class Fleet:
    def __init__(self, cameras, sock, broadcast_replies, own_sources=False):
        self.cameras = cameras
        self.sock = sock
        self.broadcast_replies = broadcast_replies
        self.pending = []  # (due, seq, data, address, source)
        self.seq = 0
        # On a namespace's link each camera answers from its own address, as a real one does. The
        # kernel takes a source address that is not the namespace's own only from a transparent
        # socket; without that, replies come from the namespace's address.
        self.any_source = False
        if own_sources:
            try:
                sock.setsockopt(socket.SOL_IP, IP_TRANSPARENT, 1)
                self.any_source = True
            except OSError as e:
                log("replies come from the namespace's address: %s" % e)

    def send_later(self, camera, data, address, extra_ms=0):
        if len(self.pending) >= MAX_PENDING:
            log("too many pending replies; dropped one")
            return
        due = time.monotonic() + (camera.delay_ms + extra_ms) / 1000.0
        self.seq += 1
        source = camera.reply_from or camera.ip
        heapq.heappush(self.pending, (due, self.seq, data, address, source))

    def flush(self):
        now = time.monotonic()
        for _ in range(MAX_PENDING):
            if not self.pending or self.pending[0][0] > now:
                break
            _, _, data, address, source = heapq.heappop(self.pending)
            if self.broadcast_replies:
                address = ("255.255.255.255", address[1])
            try:
                if self.any_source and is_dotted(source):
                    pktinfo = struct.pack("=I4s4s", 0, socket.inet_aton(source), bytes(4))
                    self.sock.sendmsg([data], [(socket.SOL_IP, IP_PKTINFO, pktinfo)], 0, address)
                else:
                    self.sock.sendto(data, address)
            except OSError as e:
                log("send to %s:%d failed: %s" % (address[0], address[1], e))

    def next_due(self):
        return self.pending[0][0] if self.pending else None

    def targets(self, mac, now):
        return [c for c in self.cameras
                if c.available(now) and (mac == ALL_CAMERAS or same_mac(mac, c.mac))]

    def handle(self, data, address):
        if len(data) < 8:
            return
        magic, direction, command, sub, length, byte6, byte7 = struct.unpack(">BBBBHBB", data[:8])
        if magic != MAGIC or direction != DIR_REQUEST:
            return  # cameras answer requests only
        if length != len(data) - 8 or byte6 or byte7:
            log("dropped %02X/%02X: header says %d bytes behind it, bytes 6-7 %d %d, got %d"
                % (command, sub, length, byte6, byte7, len(data) - 8))
            return
        handlers = {
            (CMD_FIND, SUB_FIND): (28, self.on_find),
            (CMD_SETUP, SUB_SETUP): (134, self.on_setup),
            (CMD_REBOOT, SUB_REBOOT): (80, self.on_reboot),
            (CMD_UPDATE, SUB_START): (84, self.on_update_start),
            (CMD_UPDATE, SUB_BLOCK): (None, self.on_update_block),
            (CMD_UPDATE, SUB_WRITE): (80, self.on_update_write),
        }
        entry = handlers.get((command, sub))
        if entry is None:
            log("dropped unknown request %02X/%02X" % (command, sub))
            return
        want, handler = entry
        if want is not None and len(data) != want:
            log("dropped %02X/%02X of %d bytes (want %d)" % (command, sub, len(data), want))
            return
        handler(data, address, time.monotonic())

    def on_find(self, data, address, now):
        mac_filter = field_text(data[8:28])
        answered = []
        for c in self.targets(mac_filter, now):
            for n in range(max(c.find_replies, 0)):
                self.send_later(c, c.find_reply(other_case=n > 0 and c.duplicate_other_case),
                                address)
            if c.update_ready is not None:
                self.send_later(c, c.update_ready_reply(), address, extra_ms=1)
            answered.append(c.mac)
        log("FIND %s from %s:%d -> %s" % (mac_filter, address[0], address[1],
                                          ",".join(answered) or "none"))

    @staticmethod
    def auth_fields(data):
        return field_text(data[8:28]), field_text(data[28:48]), bytes(data[48:80])

    def on_setup(self, data, address, now):
        mac, user, sent = self.auth_fields(data)
        setting, flags = data[80], data[81]
        ip, mask, gateway = (field_text(data[o:o + 16]) for o in (82, 98, 114))
        stream_port, web_port = struct.unpack(">HH", data[130:134])
        for c in self.targets(mac, now):
            if c.setup == "silent":
                log("SETUP %s: silent" % c.mac)
                continue
            if c.setup == "vanish":
                c.silent = True  # unplugged: no answer to this or anything after it
                log("SETUP %s: vanished" % c.mac)
                continue
            result = self.check_setup(c, user, sent, setting, flags, ip, mask, gateway,
                                      web_port, stream_port)
            if c.setup_result is not None:
                result = c.setup_result
            if result == 1:
                self.apply_setup(c, setting, flags, ip, mask, gateway, web_port, stream_port)
            log("SETUP %s: result %d, now %s/%s/%s %s web %d stream %d" % (
                c.mac, result, c.ip, c.mask, c.gateway, c.mode, c.web_port, c.stream_port))
            if c.setup == "applied-silent" and result == 1:
                continue
            self.send_later(c, status_reply(CMD_SETUP, SUB_SETUP, KIND_SETUP, result,
                                            c.wire_mac(), c.setup_length), address)

    @staticmethod
    def check_setup(c, user, sent, setting, flags, ip, mask, gateway, web_port, stream_port):
        if not c.authorised(user, sent):
            return 3
        if setting not in (0, 1, 2) or flags & ~0x03:
            return 2
        if setting == 1 and not address_ok(ip, mask, gateway):
            return 4
        new_web = web_port if flags & 1 else c.web_port
        new_stream = stream_port if flags & 2 else c.stream_port
        if flags & 1 and (web_port == 0 or new_web == new_stream):
            return 5
        if flags & 2 and (stream_port == 0 or new_web == new_stream):
            return 6
        return 1

    @staticmethod
    def apply_setup(c, setting, flags, ip, mask, gateway, web_port, stream_port):
        if setting == 1:
            c.ip, c.mask, c.gateway, c.mode = ip, mask, gateway, "static"
        elif setting == 2:
            c.mode = "dynamic"  # the simulated DHCP server hands out the same address
        if flags & 1:
            c.web_port = web_port
        if flags & 2:
            c.stream_port = stream_port
        if c.setup != "applied-differently":
            return
        # Applies something other than what was asked: the first changed item is off by one.
        if setting == 1:
            value = parse_ipv4(c.ip)
            c.ip = ipv4_text((value & ~0xFF) | ((value & 0xFF) % 254 + 1))
        elif setting == 2:
            c.mode = "static"
        elif flags & 1:
            c.web_port = c.web_port % 65535 + 1
        elif flags & 2:
            c.stream_port = c.stream_port % 65535 + 1

    def on_reboot(self, data, address, now):
        mac, user, sent = self.auth_fields(data)
        for c in self.targets(mac, now):
            if c.reboot == "silent":
                log("REBOOT %s: silent" % c.mac)
                continue
            result = 1 if c.authorised(user, sent) else 4
            if c.reboot_result is not None:
                result = c.reboot_result
            self.send_later(c, status_reply(CMD_REBOOT, SUB_REBOOT, KIND_REBOOT, result,
                                            c.wire_mac()), address)
            log("REBOOT %s: result %d" % (c.mac, result))
            if result != 1:
                continue
            c.transfer = None
            if c.reboot == "no-hello":
                c.rebooting_until = float("inf")
                continue
            # Quiet while restarting; the hello comes when it is up again.
            c.rebooting_until = now + (c.delay_ms + c.boot_hello_ms) / 1000.0
            self.send_later(c, status_reply(CMD_BOOT, SUB_HELLO, KIND_HELLO, 1, c.wire_mac()),
                            address, extra_ms=c.boot_hello_ms)

    def update_reply(self, c, sub, result, address):
        self.send_later(c, status_reply(CMD_UPDATE, sub, KIND_UPDATE, result, c.wire_mac()),
                        address)
        log("UPDATE %s %02X: result %d" % (c.mac, sub, result))

    def on_update_start(self, data, address, now):
        mac, user, sent = self.auth_fields(data)
        (length,) = struct.unpack(">I", data[80:84])
        for c in self.targets(mac, now):
            if not c.authorised(user, sent):
                self.update_reply(c, SUB_START, 4, address)
                continue
            ok = 0 < length <= 65535 * BLOCK
            c.transfer = {"length": length, "blocks": {}, "bad": False} if ok else None
            self.update_reply(c, SUB_START, 1 if ok else 2, address)

    def on_update_block(self, data, address, now):
        if len(data) < 86:
            log("dropped a block request of %d bytes" % len(data))
            return
        mac, user, sent = self.auth_fields(data)
        count, number, n = struct.unpack(">HHH", data[80:86])
        if n != len(data) - 86 or n > BLOCK:
            log("dropped a block request: n %d, %d data bytes" % (n, len(data) - 86))
            return
        for c in self.targets(mac, now):
            if not c.authorised(user, sent):
                self.update_reply(c, SUB_BLOCK, 4, address)
                continue
            t = c.transfer
            if t is None:
                self.update_reply(c, SUB_BLOCK, 2, address)
                continue
            want_count = (t["length"] - 1) // BLOCK + 1
            want_n = BLOCK if number < want_count else t["length"] - BLOCK * (want_count - 1)
            if count != want_count or not 1 <= number <= count or n != want_n:
                t["bad"] = True
            elif number != c.drop_block:
                t["blocks"][number] = bytes(data[86:])
            if number != count:
                continue  # the camera answers after the last block only
            if t["bad"]:
                self.update_reply(c, SUB_BLOCK, 2, address)
            elif len(t["blocks"]) != want_count:
                self.update_reply(c, SUB_BLOCK, 5, address)
            else:
                image = b"".join(t["blocks"][i] for i in range(1, want_count + 1))
                t["sha256"] = hashlib.sha256(image).hexdigest()
                log("UPDATE %s: file of %d bytes, sha256 %s" % (c.mac, len(image), t["sha256"]))
                if EVENT_LOG:
                    with open(EVENT_LOG, "a") as out:
                        out.write(json.dumps({"mac": c.mac, "event": "file", "bytes": len(image),
                                              "sha256": t["sha256"],
                                              "md5": hashlib.md5(image).hexdigest()}) + "\n")
                self.update_reply(c, SUB_BLOCK, 1, address)

    def on_update_write(self, data, address, now):
        mac, user, sent = self.auth_fields(data)
        for c in self.targets(mac, now):
            if not c.authorised(user, sent):
                self.update_reply(c, SUB_WRITE, 4, address)
            elif c.transfer is None or "sha256" not in c.transfer:
                self.update_reply(c, SUB_WRITE, 3, address)
            else:
                c.transfer = None
                self.update_reply(c, SUB_WRITE, 1, address)


# ---- set-up ----------------------------------------------------------------------------------


def generated(count):
    return [{
        "mac": "00:1A:2B:00:00:%02X" % (i + 1),
        "board": i % 5,
        "firmware": "v1.0.%d" % i,
        "ip": "198.51.100.%d" % (11 + i % 240),
        "web_port": 80,
        "stream_port": 554,
    } for i in range(count)]


def parse_set(item):
    key, sep, value = item.partition("=")
    if not sep or key not in DEFAULTS:
        raise ValueError("--set wants KEY=VALUE with a camera field, got %r" % item)
    try:
        return key, json.loads(value)
    except ValueError:
        return key, value


def load_cameras(args):
    entries = []
    if args.config:
        with open(args.config, "r", encoding="utf-8") as f:
            config = json.load(f)
        if set(config) - {"cameras"}:
            raise ValueError("config: only 'cameras' is allowed at the top")
        entries.extend(config.get("cameras", []))
    entries.extend(generated(args.count))
    overrides = dict(parse_set(item) for item in args.set)
    if len(entries) > MAX_CAMERAS:
        raise ValueError("at most %d cameras" % MAX_CAMERAS)
    cameras = []
    for i, fields in enumerate(entries):
        fields = dict(fields)
        fields.update(overrides)
        cameras.append(Camera(fields, i))
    return cameras


def other_interfaces(allowed):
    try:
        names = os.listdir("/sys/class/net")
    except OSError:
        return ["(unreadable /sys/class/net)"]
    return [n for n in names if n not in ("lo", allowed)]


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bind", default="127.0.0.1", help="address to bind (default 127.0.0.1)")
    ap.add_argument("--port", type=int, default=0, help="0 lets the kernel choose")
    ap.add_argument("--lifetime", type=float, default=60.0)
    ap.add_argument("--log", help="append one JSON line per firmware file received whole")
    ap.add_argument("--config", help="JSON file: {\"cameras\": [{field: value, ...}, ...]}")
    ap.add_argument("--count", type=int, default=0, help="generate this many more cameras")
    ap.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                    help="set a camera field on every camera (value as JSON, else text)")
    ap.add_argument("--broadcast-replies", action="store_true",
                    help="reply to 255.255.255.255 at the request's source port")
    ap.add_argument("--broadcast-interface",
                    help="with --broadcast-replies: the one interface besides lo there may be")
    args = ap.parse_args()

    global EVENT_LOG
    EVENT_LOG = args.log
    try:
        cameras = load_cameras(args)
    except (OSError, ValueError) as e:
        log("bad camera set-up: %s" % e)
        return 2
    if not cameras:
        log("no cameras: give --config or --count")
        return 2

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if args.broadcast_replies:
        # Broadcasts must never leave a network namespace made for them.
        others = other_interfaces(args.broadcast_interface)
        if not args.broadcast_interface or others:
            log("refusing --broadcast-replies: name the namespace's one interface with "
                "--broadcast-interface; other interfaces present: %s" % (others or "none"))
            return 2
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE,
                        args.broadcast_interface.encode())
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.bind, args.port))
    port = sock.getsockname()[1]

    stop = threading.Event()

    peerlib.stop_with_the_test(stop, log)

    fleet = Fleet(cameras, sock, args.broadcast_replies,
                  own_sources=args.broadcast_replies or args.bind == "0.0.0.0")
    peerlib.announce(port)
    log("%d cameras on %s:%d" % (len(cameras), args.bind, port))

    deadline = time.monotonic() + args.lifetime
    for _ in range(1 << 30):
        now = time.monotonic()
        if stop.is_set() or now >= deadline:
            break
        wait = POLL
        due = fleet.next_due()
        if due is not None:
            wait = max(0.0, min(wait, due - now))
        readable, _, _ = select.select([sock], [], [], wait)
        if readable:
            for _ in range(MAX_PER_WAKE):
                try:
                    data, address = sock.recvfrom(MAX_DATAGRAM, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    break
                except OSError as e:
                    log("receive failed: %s" % e)
                    break
                fleet.handle(data, address)
        fleet.flush()
    if not stop.is_set():
        log("exiting: lifetime over")
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
