#!/usr/bin/python3
"""A second, independent RTSP server for client tests: VLC's RTP/RTSP stream output playing a
file that FFmpeg makes, on 127.0.0.1.

Prints `READY <port>` on stdout once VLC describes its stream; everything else goes to stderr.
Exits (stopping VLC by its pid) on stdin EOF, SIGTERM/SIGINT, or after --lifetime seconds.
"""

import argparse
import ctypes
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import peerlib

# FFmpeg's encoder for each codec name, and the file's audio.
VIDEO = {
    "h264": ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"],
    "mp4v": ["-c:v", "mpeg4", "-q:v", "5"],
    # RTP/JPEG carries no Huffman tables: the scan must use the standard ones.
    "jpeg": ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "5", "-huffman", "default"],
}
AUDIO = {
    "pcmu": ["-c:a", "pcm_mulaw"],
    "pcma": ["-c:a", "pcm_alaw"],
}
VLC = "/usr/bin/vlc"


log = peerlib.log_as("vlcrtsp")


def parse_codecs(text):
    names = [c for c in text.split("+") if c]
    video = [c for c in names if c in VIDEO]
    audio = [c for c in names if c in AUDIO]
    if len(video) != 1 or len(audio) > 1 or len(names) != len(video) + len(audio):
        raise argparse.ArgumentTypeError(
            "need one video (%s) and at most one audio (%s): %r"
            % (",".join(VIDEO), ",".join(AUDIO), text))
    return video[0], (audio[0] if audio else None)


def make_source(folder, video, audio, args):
    path = os.path.join(folder, "source.mkv")
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
           "testsrc2=size=%dx%d:rate=%d" % (args.width, args.height, args.fps)]
    if audio:
        cmd += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"]
    cmd += ["-t", str(args.seconds), "-g", str(args.fps)] + VIDEO[video]
    if audio:
        cmd += ["-ac", "1"] + AUDIO[audio]
    subprocess.run(cmd + [path], check=True, stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
    os.chmod(path, 0o644)
    return path


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serves(port, path, media):
    """VLC listens before its streams are set up, and answers 500 until then: ready is a
    DESCRIBE that lists every medium."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(("DESCRIBE rtsp://127.0.0.1:%d%s RTSP/1.0\r\nCSeq: 1\r\n"
                       "Accept: application/sdp\r\n\r\n" % (port, path)).encode())
            reply = b""
            end = time.monotonic() + 2
            while time.monotonic() < end:
                data = s.recv(65536)
                if not data:
                    break
                reply += data
                head, _, body = reply.partition(b"\r\n\r\n")
                if _ and body.count(b"\nm=") >= media:
                    break
            return reply.startswith(b"RTSP/1.0 200") and reply.count(b"\nm=") >= media
    except OSError:
        return False


PR_SET_PDEATHSIG = 1


def die_with_parent():
    """VLC ends with this launcher, however the launcher ends (a test may kill it outright):
    an orphaned VLC would go on serving, and hold whatever it inherited."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def drop_root(home):
    """VLC refuses to run as root: its process runs as nobody."""
    if os.getuid() != 0:
        return die_with_parent
    nobody = pwd.getpwnam("nobody")
    os.chown(home, nobody.pw_uid, nobody.pw_gid)

    def demote():
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)
        die_with_parent()  # after the user change, which clears it
    return demote


def start_vlc(source, port, path, home, demote):
    url = "rtsp://127.0.0.1:%d%s" % (port, path)
    cmd = [VLC, "-I", "dummy", "--ignore-config", "--no-interact", "--no-video-title-show",
           "--input-repeat=65535", source, "--sout", "#rtp{sdp=%s}" % url]
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    log("starting: " + " ".join(cmd))
    # VLC's own output goes to a file, never to the test's pipes: a pipe a stray VLC held open
    # would keep the test runner waiting for its end.
    with open(os.path.join(home, "vlc.log"), "wb") as out:
        return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=env,
                                preexec_fn=demote, start_new_session=True)


def stop(vlc):
    """Quickly: the test gives this launcher a second before it kills it."""
    if vlc.poll() is not None:
        return
    vlc.terminate()
    try:
        vlc.wait(0.5)
    except subprocess.TimeoutExpired:
        vlc.kill()
        vlc.wait()


def show_vlc_log(home):
    try:
        with open(os.path.join(home, "vlc.log"), "rb") as f:
            tail = f.read()[-2000:]
        log("VLC said: " + tail.decode("utf-8", "replace"))
    except OSError:
        pass


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int, default=0, help="0 picks a free port")
    ap.add_argument("--path", default="/cam")
    ap.add_argument("--codecs", type=parse_codecs, default=("h264", "pcmu"),
                    metavar="VIDEO[+AUDIO]")
    ap.add_argument("--lifetime", type=float, default=60.0)
    ap.add_argument("--seconds", type=int, default=10, help="length of the looped source")
    ap.add_argument("--width", type=int, default=320)
    ap.add_argument("--height", type=int, default=240)
    ap.add_argument("--fps", type=int, default=25)
    args = ap.parse_args()

    # From the start, so that a stop during start-up still ends VLC and removes the folder.
    stopping = threading.Event()
    peerlib.stop_with_the_test(stopping, log)

    folder = tempfile.mkdtemp(prefix="vlcrtsp-")
    os.chmod(folder, 0o755)
    vlc = None
    try:
        source = make_source(folder, args.codecs[0], args.codecs[1], args)
        home = os.path.join(folder, "home")
        os.mkdir(home)
        demote = drop_root(home)
        # VLC cannot report the port it bound: pick one, and pick again should another
        # process take it first.
        port = 0
        for _ in range(5):
            port = args.port or free_port()
            vlc = start_vlc(source, port, args.path, home, demote)
            end = time.monotonic() + 15
            media = 2 if args.codecs[1] else 1
            while (vlc.poll() is None and time.monotonic() < end and not stopping.is_set()
                   and not serves(port, args.path, media)):
                time.sleep(0.05)
            if stopping.is_set():
                return 0
            if vlc.poll() is None and serves(port, args.path, media):
                break
            stop(vlc)
            vlc = None
            if args.port:
                break
        if vlc is None:
            log("VLC did not listen")
            show_vlc_log(home)
            return 1

        done = stopping
        peerlib.announce(port)
        log("listening on 127.0.0.1:%d%s" % (port, args.path))
        end = time.monotonic() + args.lifetime
        while not done.is_set() and time.monotonic() < end and vlc.poll() is None:
            done.wait(0.2)
        if vlc.poll() is not None:
            log("VLC exited with %r" % vlc.returncode)
            show_vlc_log(home)
        return 0
    finally:
        if vlc is not None:
            stop(vlc)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
