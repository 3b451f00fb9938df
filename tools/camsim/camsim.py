#!/usr/bin/python3
"""Local RTSP camera simulator built on gst-rtsp-server, for client tests.

Prints `READY <port>` on stdout once listening; everything else goes to stderr.
Exits on stdin EOF, SIGTERM/SIGINT, or after --lifetime seconds.
"""

import argparse
import os
import signal
import sys
import warnings

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstPbutils", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstPbutils, GstRtsp, GstRtspServer  # noqa: E402

import media_extras  # noqa: E402
import peerlib  # noqa: E402

VIDEO = {
    # avc caps put codec_data on the payloader input, so the SDP always
    # carries sprop-parameter-sets, even before the first keyframe.
    "h264": "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 "
            "! video/x-h264,stream-format=avc,alignment=au "
            "! rtph264pay pt=96 config-interval=1",
    "mp4v": "avenc_mpeg4 ! rtpmp4vpay pt=96 config-interval=1",
    "jpeg": "jpegenc ! rtpjpegpay pt=26",
}
AUDIO = {
    "pcmu": "mulawenc ! rtppcmupay pt=0",
    "pcma": "alawenc ! rtppcmapay pt=8",
    "g726": "avenc_g726 bitrate=32000 ! rtpg726pay pt=97 force-aal2=false",
}

# More H.264 shapes: one slice per picture, four slices per picture, and parameter sets and
# small slices aggregated into STAP-A packets.
_X264 = ("x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 %s "
         "! video/x-h264,stream-format=avc,alignment=au ! rtph264pay pt=96 config-interval=1 %s")
VIDEO.update({
    # MPEG-4 with its configuration only in the description's "config".
    "mp4v-sdp": "avenc_mpeg4 ! rtpmp4vpay pt=96 config-interval=0",
    "h264-single": _X264 % ("threads=1", ""),
    "h264-slices": _X264 % ("threads=4 sliced-threads=true", ""),
    "h264-stap": _X264 % ("", "aggregate-mode=zero-latency"),
})
# jpeg-qN (N 1..99): jpegenc at quality N, sent with the RTP/JPEG Q value N and no tables.
VIDEO.update({"jpeg-q%d" % q: "jpegenc quality=%d ! rtpjpegpay pt=26 ! camsimjpegq quality=%d"
              % (q, q) for q in range(1, 100)})
# Metadata: numbered XML documents, several RTP packets each ("application", X-GST).
META = {
    "meta": "appsrc name=metasrc is-live=true do-timestamp=true format=time "
            "caps=application/x-camsim-metadata ! rtpgstpay pt=98 mtu=400",
}


# A pre-encoded H.264 or MPEG-4 Matroska file: the server spends no CPU on encoding, so a
# client's measurement is not disturbed by it, and the stream has the encoder's own picture order
# (B-frames included).
FILE_PREFIX = "file:"
# Parser and payloader per video caps name of the file's stream.
FILE_VIDEO = {
    "video/x-h264": "h264parse ! rtph264pay pt=96 config-interval=1",
    "video/mpeg": "mpeg4videoparse ! rtpmp4vpay pt=96 config-interval=1",
}


log = peerlib.log_as("camsim")


def parse_mount(text):
    if "=" not in text:
        raise argparse.ArgumentTypeError("mount must be PATH=codec[+codec]: %r" % text)
    path, codecs = text.split("=", 1)
    if not path.startswith("/") or len(path) < 2:
        raise argparse.ArgumentTypeError("mount path must start with '/': %r" % path)
    if codecs.startswith(FILE_PREFIX):
        location = codecs[len(FILE_PREFIX):]
        if not location or not os.path.isfile(location):
            raise argparse.ArgumentTypeError("no such file: %r" % location)
        return path, [codecs]
    names = [c for c in codecs.split("+") if c]
    video = [c for c in names if c in VIDEO]
    audio = [c for c in names if c in AUDIO]
    meta = [c for c in names if c in META]
    unknown = [c for c in names if c not in VIDEO and c not in AUDIO and c not in META]
    if unknown:
        known = [c for c in VIDEO if not c.startswith("jpeg-q")] + ["jpeg-qN"]
        raise argparse.ArgumentTypeError("unknown codec(s) %s; known: %s" % (
            ",".join(unknown), ",".join(known + list(AUDIO) + list(META))))
    if not names or len(video) > 1 or len(audio) > 1 or len(meta) > 1:
        raise argparse.ArgumentTypeError(
            "need at most one video, one audio and one metadata codec: %r" % text)
    return path, names


def file_video(location):
    """The parser and payloader for the file's video stream; None when it has none we send."""
    info = GstPbutils.Discoverer.new(10 * Gst.SECOND).discover_uri(
        Gst.filename_to_uri(os.path.abspath(location)))
    for stream in info.get_video_streams():
        structure = stream.get_caps().get_structure(0)
        name = structure.get_name()
        if name == "video/mpeg" and structure.get_value("mpegversion") != 4:
            continue
        if name in FILE_VIDEO:
            return FILE_VIDEO[name]
    return None


def file_launch_line(location):
    quoted = '"%s"' % location.replace("\\", "\\\\").replace('"', '\\"')
    video = file_video(location)
    if video is None:
        raise SystemExit("camsim: %s holds no H.264 or MPEG-4 video" % location)
    # Not a live source, yet it plays at its frame rate: the server's sinks sync to the clock.
    return "( filesrc location=%s ! matroskademux ! %s name=pay0 )" % (quoted, video)


def watch_client_rtcp(media, path):
    """Logs every RTCP report received from a client's source, one line each."""
    def on_active(_session, source):
        stats = source.get_property("stats")
        if source.get_property("is-csrc") or (stats is not None and stats.get_value("internal")):
            return
        with open(path, "a") as out:
            out.write("rtcp %08x\n" % source.get_property("ssrc"))

    def on_prepared(prepared):
        for i in range(prepared.n_streams()):
            session = prepared.get_stream(i).get_rtpsession()
            if session is not None:
                session.connect("on-ssrc-active", on_active)

    media.connect("prepared", on_prepared)


def log_play_replies(server, path):
    """Appends the RTP-Info of every PLAY reply to path, one line each, before the reply is sent:
    where each client's stream starts, for a client that counts what it missed."""
    # GStreamer 1.22's introspection data types the signal's context as a session object; the
    # handler gets None for it and GLib warns once. The message itself comes through whole.
    warnings.filterwarnings("ignore", message=r"g_value_get_object: .*G_VALUE_HOLDS_OBJECT")

    def on_send(_client, _context, message):
        result, value = message.get_header(GstRtsp.RTSPHeaderField.RTP_INFO, 0)
        if result == GstRtsp.RTSPResult.OK:
            with open(path, "a") as out:
                out.write(value + "\n")

    server.connect("client-connected",
                   lambda _server, client: client.connect("send-message", on_send))


def fix_ssrc(media, ssrc):
    """Stream i of the media sends under SSRC ssrc + i (payloaders named payN that have one)."""
    element = media.get_element()
    for i in range(16):
        pay = element.get_by_name("pay%d" % i)
        if pay is None:
            break
        if pay.find_property("ssrc") is not None:
            pay.set_property("ssrc", (ssrc + i) & 0xFFFFFFFF)


def launch_line(codecs, width, height, fps):
    if len(codecs) == 1 and codecs[0].startswith(FILE_PREFIX):
        return file_launch_line(codecs[0][len(FILE_PREFIX):])
    parts = []
    for codec in codecs:
        pay = "pay%d" % len(parts)
        if codec in VIDEO:
            parts.append(
                "videotestsrc is-live=true "
                "! video/x-raw,width=%d,height=%d,framerate=%d/1 "
                # Without I420, rtpjpegpay rejects what jpegenc makes ("Invalid component").
                "! videoconvert ! video/x-raw,format=I420 "
                "! %s name=%s" % (width, height, fps, VIDEO[codec], pay))
        elif codec in META:
            parts.append("%s name=%s" % (META[codec], pay))
        else:
            parts.append(
                "audiotestsrc is-live=true samplesperbuffer=160 ! audioconvert ! audioresample "
                "! audio/x-raw,rate=8000,channels=1 ! %s name=%s" % (AUDIO[codec], pay))
    return "( " + "  ".join(parts) + " )"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int, default=0, help="0 lets the kernel choose")
    ap.add_argument("--mount", type=parse_mount, action="append", required=True,
                    metavar="PATH=CODEC[+CODEC] | PATH=file:FILE.mkv")
    ap.add_argument("--auth", choices=("none", "basic", "digest"), default="none")
    ap.add_argument("--user", default="user")
    ap.add_argument("--password", default="pass")
    ap.add_argument("--session-timeout", type=int, default=0,
                    help="seconds; 0 keeps the server default (60)")
    ap.add_argument("--lifetime", type=float, default=60.0)
    ap.add_argument("--unshared", action="store_true",
                    help="each client gets a pipeline of its own (GStreamer 1.22 can abort when "
                         "interleaved clients join and leave a shared one in quick succession)")
    ap.add_argument("--rtcp-log", default="",
                    help="append a line to this file for every RTCP report a client sends")
    ap.add_argument("--play-log", default="",
                    help="append the RTP-Info of every PLAY reply to this file, one line each")
    ap.add_argument("--address", default="127.0.0.1",
                    help="address to listen on; anything but loopback only inside a namespace")
    ap.add_argument("--multicast", default="",
                    help="first group address of a pool (e.g. 224.3.0.1): offer multicast; "
                         "run only inside a network namespace")
    ap.add_argument("--ssrc", type=lambda text: int(text, 0), default=None,
                    help="SSRC of the first stream (the next ones count on from it); "
                         "default: random")
    ap.add_argument("--width", type=int, default=320)
    ap.add_argument("--height", type=int, default=240)
    ap.add_argument("--fps", type=int, default=25)
    args = ap.parse_args()

    Gst.init(None)
    media_extras.register()
    loop = GLib.MainLoop()

    def quit_(why):
        log("exiting: " + why)
        loop.quit()
        return GLib.SOURCE_REMOVE

    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(str(args.port))

    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if args.auth == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        else:
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
            auth.add_digest(args.user, args.password, token)
        server.set_auth(auth)

    mounts = server.get_mount_points()
    for path, codecs in args.mount:
        factory = GstRtspServer.RTSPMediaFactory()
        line = launch_line(codecs, args.width, args.height, args.fps)
        log("mount %s: %s" % (path, line))
        factory.set_launch(line)
        factory.set_shared(not args.unshared)
        if codecs[0].startswith(FILE_PREFIX):
            # A file is seekable, so every PLAY with a Range would seek the shared media under
            # the clients already playing it, and such seeks racing other requests wedge the
            # server. A published clock makes it unseekable: it plays on as a camera does.
            factory.set_publish_clock_mode(GstRtspServer.RTSPPublishClockMode.CLOCK_AND_OFFSET)
        if any(c.startswith("mp4v") for c in codecs):
            factory.connect("media-configure", lambda _factory, media:
                            media_extras.restamp_encoder(media, "avenc_mpeg4"))
        if "meta" in codecs:
            factory.connect("media-configure",
                            lambda _factory, media: media_extras.MetadataFeeder(media))
        if args.rtcp_log:
            factory.connect("media-configure",
                            lambda _factory, media: watch_client_rtcp(media, args.rtcp_log))
        if args.ssrc is not None:
            factory.connect("media-configure",
                            lambda _factory, media: fix_ssrc(media, args.ssrc))
        if args.multicast:
            pool = GstRtspServer.RTSPAddressPool()
            base = args.multicast.rsplit(".", 1)
            last = "%s.%d" % (base[0], int(base[1]) + 9)
            pool.add_range(args.multicast, last, 5000, 5099, 1)
            factory.set_address_pool(pool)
            factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP_MCAST | GstRtsp.RTSPLowerTrans.UDP |
                                  GstRtsp.RTSPLowerTrans.TCP)
        if args.auth != "none":
            perms = GstRtspServer.RTSPPermissions()
            perms.add_permission_for_role("user", "media.factory.access", True)
            perms.add_permission_for_role("user", "media.factory.construct", True)
            factory.set_permissions(perms)
        mounts.add_factory(path, factory)

    if args.session_timeout > 0:
        def on_new_session(_client, session):
            session.set_timeout(args.session_timeout)
            # GStreamer adds 5 s of grace by default; cameras expire on time.
            session.set_property("extra-timeout", 0)

        def on_client(_server, client):
            client.connect("new-session", on_new_session)

        server.connect("client-connected", on_client)

    if args.play_log:
        log_play_replies(server, args.play_log)

    # gst-rtsp-server never expires sessions unless the pool is swept;
    # cameras do, and keep-alive tests depend on it.
    pool = server.get_session_pool()

    def sweep():
        n = pool.cleanup()
        if n:
            log("expired %d session(s)" % n)
        return GLib.SOURCE_CONTINUE

    GLib.timeout_add(500, sweep)

    if server.attach(None) == 0:
        log("cannot listen on 127.0.0.1:%d" % args.port)
        return 1
    port = server.get_bound_port()

    # stdin EOF means the parent test is gone.
    peerlib.on_stdin_eof(lambda: GLib.idle_add(quit_, "stdin EOF"))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, quit_, "SIGTERM")
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, quit_, "SIGINT")
    GLib.timeout_add(int(args.lifetime * 1000), quit_, "lifetime over")

    peerlib.announce(port)
    log("listening on 127.0.0.1:%d auth=%s" % (port, args.auth))
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
