"""What every test peer here shares: it logs to stderr, ends when its test does, and serves TCP
on loopback, reading each connection in short polls so it notices the end."""

import os
import re
import select
import signal
import socket
import sys
import threading
import time

POLL = 0.1
MAX_HEADER = 64 * 1024
MAX_BODY = 1024 * 1024


def log_as(name):
    """A log function writing "name: message" lines to stderr (stdout carries only READY)."""
    def log(msg):
        print(name + ": " + msg, file=sys.stderr, flush=True)
    return log


def on_stdin_eof(callback):
    """Calls callback on a thread of its own once stdin reaches EOF (the test closed it or
    died); a thread, since stdin may be a file or /dev/null that no poll loop can watch."""
    def watch_stdin():
        try:
            for _ in range(1 << 30):
                if not os.read(0, 4096):
                    break
        except OSError:
            pass
        callback()

    threading.Thread(target=watch_stdin, daemon=True).start()


def stop_with_the_test(stop, log):
    """Sets stop on SIGTERM/SIGINT or when stdin reaches EOF (the test closed it or died)."""
    def on_signal(signum, _frame):
        log("exiting: signal %d" % signum)
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    def on_eof():
        log("exiting: stdin EOF")
        stop.set()

    on_stdin_eof(on_eof)


def announce(port):
    sys.stdout.write("READY %d\n" % port)
    sys.stdout.flush()


def serve_tcp(port, max_conns, alive, stop, serve, log, what="", address="127.0.0.1"):
    """Listens on address:port (loopback unless a test's own namespace gives another), prints
    READY, and runs serve(sock, k) on a thread for each of at most max_conns connections while
    alive(); returns when stopped or out of time."""
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind((address, port))
    lsock.listen(16)
    port = lsock.getsockname()[1]
    announce(port)
    log("listening on %s:%d%s" % (address, port, what))

    threads = []
    accepted = 0
    for _ in range(1 << 30):
        if not alive():
            break
        if accepted >= max_conns:
            if lsock is not None:
                lsock.close()
                lsock = None
            time.sleep(POLL)
            continue
        r, _, _ = select.select([lsock], [], [], POLL)
        if not r:
            continue
        sock, addr = lsock.accept()
        accepted += 1
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        log("conn %d from %s:%d" % (accepted, addr[0], addr[1]))
        t = threading.Thread(target=serve, args=(sock, accepted), daemon=True)
        t.start()
        threads.append(t)
    if not stop.is_set():
        log("exiting: lifetime over")
    stop.set()
    if lsock is not None:
        lsock.close()
    for t in threads:
        t.join(2.0)
    return 0


class Closed(Exception):
    """Peer went away, a bound was hit, or we are shutting down."""


class PeerState:
    """What the connections of one TCP peer share: the stop flag, the lifetime and the request
    log, whose requests are numbered across connections."""

    def __init__(self, log_path, deadline):
        self.stop = threading.Event()
        self.deadline = deadline
        self.lock = threading.Lock()
        self.request_no = 0
        self.log_file = open(log_path, "ab") if log_path else None

    def alive(self):
        return not self.stop.is_set() and time.monotonic() < self.deadline

    def write_log(self, data):
        if self.log_file:
            with self.lock:
                self.log_file.write(data)
                self.log_file.flush()

    def log_request(self, conn_no, request):
        with self.lock:
            self.request_no += 1
            n = self.request_no
        self.write_log(b"=== REQUEST %d CONN %d\n" % (n, conn_no) + request)

    def log_closed(self, conn_no):
        self.write_log(b"=== CLOSED %d\n" % conn_no)


class Connection:
    """One accepted connection of a PeerState's peer: the bytes received and not yet taken."""

    def __init__(self, peer, sock, number):
        self.peer = peer
        self.sock = sock
        self.k = number
        self.buf = b""

    def recv_more(self):
        """Appends what arrives next to buf; Closed when the client left or the peer ends."""
        for _ in range(1 << 30):
            if not self.peer.alive():
                raise Closed("shutdown")
            r, _, _ = select.select([self.sock], [], [], POLL)
            if r:
                data = self.sock.recv(65536)
                if not data:
                    raise Closed("peer closed")
                self.buf += data
                return
        raise Closed("bound")

    def read_rtsp_request(self, on_frame=None):
        """One RTSP request as (head, body): the head up to and with its blank line, and the
        Content-Length bytes after it; a length that is not plain digits counts as none. The
        client's interleaved frames are not requests: each goes to on_frame(channel, payload)
        if given, and is dropped."""
        for _ in range(1 << 30):
            if self.buf[:1] == b"$":
                if len(self.buf) < 4:
                    self.recv_more()
                    continue
                size = 4 + int.from_bytes(self.buf[2:4], "big")
                if len(self.buf) < size:
                    self.recv_more()
                    continue
                if on_frame:
                    on_frame(self.buf[1], self.buf[4:size])
                self.buf = self.buf[size:]
                continue
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                if len(self.buf) > MAX_HEADER:
                    raise Closed("header too long")
                self.recv_more()
                continue
            end += 4
            if end > MAX_HEADER:
                raise Closed("header too long")
            m = re.search(rb"^content-length[ \t]*:[ \t]*(\d+)[ \t]*\r?$", self.buf[:end],
                          re.I | re.M)
            length = int(m.group(1)) if m else 0
            if length > MAX_BODY:
                raise Closed("body too long")
            for _ in range(1 << 30):
                if len(self.buf) >= end + length:
                    break
                self.recv_more()
            head, body = self.buf[:end], self.buf[end:end + length]
            self.buf = self.buf[end + length:]
            return head, body
        raise Closed("bound")

    def sleep(self, ms):
        end = time.monotonic() + ms / 1000.0
        for _ in range(1 << 30):
            left = end - time.monotonic()
            if left <= 0:
                return
            if not self.peer.alive():
                raise Closed("shutdown")
            time.sleep(min(left, POLL))

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.peer.log_closed(self.k)
