"""Media that GStreamer 1.22 has no ready-made element for, used by camsim.py.

- `camsimjpegq`: follows rtpjpegpay and sends each frame with the RTP/JPEG Q value (RFC 2435)
  its tables were made with, instead of the in-band tables rtpjpegpay always sends (Q 255).
  A frame whose tables are not the standard ones scaled by that Q is dropped with a log line, so
  a client never gets a Q that does not describe the picture.
- `MetadataFeeder`: pushes numbered XML metadata documents into an appsrc named "metasrc".
"""

import collections

import peerlib

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, GObject, Gst  # noqa: E402

Gst.init(None)  # the element class below needs its pad templates at import

# ITU-T T.81 Annex K tables, natural order, and the zig-zag sequence.
_LUMINANCE = [
    16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
    14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
    18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
]
_CHROMINANCE = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                24, 26, 56, 99, 99, 99, 99, 99, 47, 66] + [99] * 38
_ZIGZAG = [
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
]


def standard_tables(q):
    """The 128 table bytes (zig-zag order) that RTP/JPEG Q values 1..99 stand for."""
    factor = min(max(q, 1), 99)
    scale = 5000 // factor if q < 50 else 200 - 2 * factor
    out = bytearray()
    for table in (_LUMINANCE, _CHROMINANCE):
        for i in range(64):
            out.append(min(max((table[_ZIGZAG[i]] * scale + 50) // 100, 1), 255))
    return bytes(out)


_log = peerlib.log_as("camsim")


class JpegQ(Gst.Element):
    GST_PLUGIN_NAME = "camsimjpegq"
    __gstmetadata__ = ("RTP/JPEG Q value", "Codec/Payloader/Network/RTP",
                       "Replaces the in-band tables of RTP/JPEG by their Q value", "camsim")
    __gsttemplates__ = (
        Gst.PadTemplate.new("sink", Gst.PadDirection.SINK, Gst.PadPresence.ALWAYS,
                            Gst.Caps.from_string("application/x-rtp")),
        Gst.PadTemplate.new("src", Gst.PadDirection.SRC, Gst.PadPresence.ALWAYS,
                            Gst.Caps.from_string("application/x-rtp")),
    )
    __gproperties__ = {
        "quality": (int, "quality", "the jpegenc quality the tables were made with",
                    1, 99, 50, GObject.ParamFlags.READWRITE),
        # The RTSP server asks its payloader for these: they come from rtpjpegpay before us.
        "pt": (GObject.TYPE_UINT, "pt", "payload type", 0, 127, 26,
               GObject.ParamFlags.READWRITE),
        "seqnum": (GObject.TYPE_UINT, "seqnum", "last sequence number", 0, 65535, 0,
                   GObject.ParamFlags.READABLE),
        "timestamp": (GObject.TYPE_UINT, "timestamp", "last timestamp", 0, 0xFFFFFFFF, 0,
                      GObject.ParamFlags.READABLE),
        "seqnum-offset": (int, "seqnum-offset", "sequence offset", -1, 65535, -1,
                          GObject.ParamFlags.READWRITE),
        "timestamp-offset": (GObject.TYPE_UINT, "timestamp-offset", "timestamp offset", 0,
                             0xFFFFFFFF, 0xFFFFFFFF, GObject.ParamFlags.READWRITE),
        "ssrc": (GObject.TYPE_UINT, "ssrc", "SSRC", 0, 0xFFFFFFFF, 0xFFFFFFFF,
                 GObject.ParamFlags.READWRITE),
        "mtu": (GObject.TYPE_UINT, "mtu", "packet size", 28, 0xFFFFFFFF, 1400,
                GObject.ParamFlags.READWRITE),
    }

    def __init__(self):
        Gst.Element.__init__(self)
        self.quality = 50
        self.tables = standard_tables(50)
        self.dropping = False
        self.sinkpad = Gst.Pad.new_from_template(self.get_pad_template("sink"), "sink")
        self.srcpad = Gst.Pad.new_from_template(self.get_pad_template("src"), "src")
        self.sinkpad.set_chain_function_full(self._chain)
        self.sinkpad.set_query_function_full(self._query)
        self.srcpad.set_query_function_full(self._query)
        # Events pass through: caps, segments and EOS downstream; latency and seeks upstream.
        self.sinkpad.set_event_function_full(lambda _pad, _parent, e: self.srcpad.push_event(e))
        self.srcpad.set_event_function_full(lambda _pad, _parent, e: self.sinkpad.push_event(e))
        self.add_pad(self.sinkpad)
        self.add_pad(self.srcpad)

    def _payloader(self):
        peer = self.sinkpad.get_peer()
        return peer.get_parent_element() if peer is not None else None

    def do_get_property(self, prop):
        if prop.name == "quality":
            return self.quality
        payloader = self._payloader()
        return payloader.get_property(prop.name) if payloader else prop.default_value

    def do_set_property(self, prop, value):
        if prop.name == "quality":
            self.quality = value
            self.tables = standard_tables(value)
            return
        payloader = self._payloader()
        if payloader:
            payloader.set_property(prop.name, value)

    def _query(self, pad, parent, query):
        # The packets keep their caps: caps questions go to the other side.
        if query.type in (Gst.QueryType.CAPS, Gst.QueryType.ACCEPT_CAPS):
            other = self.srcpad if pad == self.sinkpad else self.sinkpad
            return other.peer_query(query)
        return Gst.Pad.query_default(pad, parent, query)

    def _chain(self, _pad, _parent, buf):
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.ERROR
        data = bytes(info.data)
        buf.unmap(info)
        out = self._rewrite(data)
        if out is None:
            return Gst.FlowReturn.OK
        new = Gst.Buffer.new_wrapped(out)
        new.pts, new.dts, new.duration = buf.pts, buf.dts, buf.duration
        return self.srcpad.push(new)

    def _rewrite(self, packet):
        if len(packet) < 12:
            return packet
        start = 12 + 4 * (packet[0] & 0x0F)
        if packet[0] & 0x10 and len(packet) >= start + 4:
            start += 4 + 4 * (packet[start + 2] << 8 | packet[start + 3])
        if len(packet) < start + 8:
            return packet
        main = bytearray(packet[start:start + 8])
        rest = start + 8
        if main[4] >= 64:
            rest += 4
        first = main[1:4] == b"\0\0\0"
        if first:
            self.dropping = False
            if main[5] >= 128 and len(packet) >= rest + 4:
                length = packet[rest + 2] << 8 | packet[rest + 3]
                tables = packet[rest + 4:rest + 4 + length]
                if tables != self.tables:
                    _log("camsimjpegq: tables are not those of quality %d: frame dropped"
                         % self.quality)
                    self.dropping = True
                rest += 4 + length
        if self.dropping:
            return None
        main[5] = self.quality
        restart = packet[start + 8:start + 12] if main[4] >= 64 else b""
        return packet[:start] + bytes(main) + restart + packet[rest:]


GObject.type_register(JpegQ)


def restamp_encoder(media, factory_name):
    """Gives the output of an encoder the timestamps of its input, picture for picture.

    GStreamer 1.22's avenc_mpeg4 over FFmpeg 5.1 stamps every output buffer with FFmpeg's "no
    timestamp" value, which the server's sinks wait for forever. The encoder makes no B-VOPs,
    so pictures leave in the order they came. Its output segment starts 1000 hours later than
    its input's (room for negative decoding times), so an input time is carried over as the
    same running time; taken as it is, every picture falls before the segment and the
    payloader gives them all one RTP timestamp.
    """
    encoder = None
    for element in media.get_element().iterate_recurse():
        factory = element.get_factory()
        if factory is not None and factory.get_name() == factory_name:
            encoder = element
    if encoder is None:
        return
    sink = encoder.get_static_pad("sink")
    src = encoder.get_static_pad("src")
    pending = collections.deque(maxlen=64)

    def segment_of(pad):
        event = pad.get_sticky_event(Gst.EventType.SEGMENT, 0)
        return event.parse_segment() if event is not None else None

    def on_input(_pad, info):
        segment = segment_of(sink)
        pts = info.get_buffer().pts
        if segment is not None and pts != Gst.CLOCK_TIME_NONE:
            pending.append(segment.to_running_time(Gst.Format.TIME, pts))
        return Gst.PadProbeReturn.OK

    def on_output(_pad, info):
        buf = info.get_buffer()
        segment = segment_of(src)
        if pending and segment is not None:
            running = pending.popleft()
            if running != Gst.CLOCK_TIME_NONE:
                buf.pts = segment.position_from_running_time(Gst.Format.TIME, running)
                buf.dts = buf.pts
        return Gst.PadProbeReturn.OK

    def on_flush(_pad, info):
        if info.get_event().type == Gst.EventType.FLUSH_STOP:
            pending.clear()
        return Gst.PadProbeReturn.OK

    sink.add_probe(Gst.PadProbeType.BUFFER, on_input)
    sink.add_probe(Gst.PadProbeType.EVENT_FLUSH, on_flush)
    src.add_probe(Gst.PadProbeType.BUFFER, on_output)


def register():
    Gst.Element.register(None, "camsimjpegq", Gst.Rank.NONE, JpegQ)


class NoSeek(Gst.Element):
    """Passes a live stream on and tells upstream queries it cannot seek.

    The server's seek on PLAY would restart the source's timestamps, and libavcodec's MPEG-4
    encoder refuses every picture after a timestamp goes back ("Invalid pts"). A camera cannot
    seek either.
    """
    __gstmetadata__ = ("No seeking", "Generic", "Passes data; refuses seeks", "camsim")
    __gsttemplates__ = (
        Gst.PadTemplate.new("sink", Gst.PadDirection.SINK, Gst.PadPresence.ALWAYS,
                            Gst.Caps.new_any()),
        Gst.PadTemplate.new("src", Gst.PadDirection.SRC, Gst.PadPresence.ALWAYS,
                            Gst.Caps.new_any()),
    )

    def __init__(self):
        Gst.Element.__init__(self)
        self.sinkpad = Gst.Pad.new_from_template(self.get_pad_template("sink"), "sink")
        self.srcpad = Gst.Pad.new_from_template(self.get_pad_template("src"), "src")
        self.sinkpad.set_chain_function_full(lambda _pad, _parent, buf: self.srcpad.push(buf))
        self.sinkpad.set_event_function_full(lambda _pad, _parent, e: self.srcpad.push_event(e))
        self.srcpad.set_event_function_full(self._upstream_event)
        self.sinkpad.set_query_function_full(self._query)
        self.srcpad.set_query_function_full(self._query)
        self.add_pad(self.sinkpad)
        self.add_pad(self.srcpad)

    def _upstream_event(self, _pad, _parent, event):
        if event.type == Gst.EventType.SEEK:
            return False
        return self.sinkpad.push_event(event)

    def _query(self, pad, parent, query):
        if query.type == Gst.QueryType.SEEKING and pad == self.srcpad:
            query.set_seeking(Gst.Format.TIME, False, 0, -1)
            return True
        if query.type in (Gst.QueryType.CAPS, Gst.QueryType.ACCEPT_CAPS,
                          Gst.QueryType.ALLOCATION, Gst.QueryType.LATENCY):
            other = self.srcpad if pad == self.sinkpad else self.sinkpad
            return other.peer_query(query)
        return Gst.Pad.query_default(pad, parent, query)


class MetadataFeeder:
    """Pushes a metadata document every interval_ms into the appsrc "metasrc" of a media."""

    def __init__(self, media, interval_ms=200):
        self.count = 0
        self.src = media.get_element().get_by_name("metasrc")
        if self.src is not None:
            GLib.timeout_add(interval_ms, self._push)

    def _push(self):
        self.count += 1
        text = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<tt:MetadataStream xmlns:tt="http://www.onvif.org/ver10/schema">'
                '<tt:Event><tt:Sequence>%d</tt:Sequence>%s</tt:Event>'
                '</tt:MetadataStream>\n' % (self.count, "<tt:Pad/>" * 60))
        result = self.src.emit("push-buffer", Gst.Buffer.new_wrapped(text.encode()))
        # The media was stopped: its appsrc flushes.
        return GLib.SOURCE_CONTINUE if result == Gst.FlowReturn.OK else GLib.SOURCE_REMOVE
