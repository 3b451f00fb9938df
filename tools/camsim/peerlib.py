"""What every test peer here shares: it ends when its test does, and serves TCP on loopback."""

import os
import select
import signal
import socket
import sys
import threading
import time

POLL = 0.1


def stop_with_the_test(stop, log):
    """Sets stop on SIGTERM/SIGINT or when stdin reaches EOF (the test closed it or died)."""
    def on_signal(signum, _frame):
        log("exiting: signal %d" % signum)
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    def watch_stdin():
        try:
            for _ in range(1 << 30):
                if not os.read(0, 4096):
                    break
        except OSError:
            pass
        log("exiting: stdin EOF")
        stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()


def announce(port):
    sys.stdout.write("READY %d\n" % port)
    sys.stdout.flush()


def serve_tcp(port, max_conns, alive, stop, serve, log, what=""):
    """Listens on 127.0.0.1:port, prints READY, and runs serve(sock, k) on a thread for each of
    at most max_conns connections while alive(); returns when stopped or out of time."""
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", port))
    lsock.listen(16)
    port = lsock.getsockname()[1]
    announce(port)
    log("listening on 127.0.0.1:%d%s" % (port, what))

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
