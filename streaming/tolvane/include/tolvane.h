/* Tolvane: the streaming client library as its host sees it. One CSocketRtsp plays one camera
 * stream over RTSP; one CSocketHttp sends camera CGI commands, reads server-push event streams
 * and fetches static map images. Every operation reports with its result and GetError; no
 * exception leaves the library. Never link Tolvane and Mirrasol into one program: both export
 * classes of these names.
 *
 * Build a host with `pkg-config --cflags --libs tolvane` (C++17 or later).
 *
 * Calling order: construct; CONNECT; with an asynchronous CONNECT wait for its result callback,
 * then RESULT(1) and PLAY() (no frame arrives before PLAY); a synchronous CONNECT has played
 * already. Talk-back while playing; CLOSE; destroy. GETUSEAUD and GETTWAYINFO answer once the
 * stream was described. GetError after any failed operation.
 *
 * Frames: each frame's callback gets StreamFrameInfo {FourCC, RTP timestamp, length, kind}
 * (stream_records.h); the frame itself lies at the start (offset 0) of the host's buffer for its
 * medium, valid only during the call: the next frame of that medium overwrites it.
 *
 *   FourCC (word[0])    frame bytes                      kind (word[3])
 *   "H264" 0x34363248   H.264 byte stream, 00 00 00 01   1 key frame (IDR, SPS and PPS in front:
 *                       before every NAL unit            the stream's own once it sends them, so a
 *                                                        new picture size comes with a key frame),
 *                                                        2 other, 4 other whose first NAL unit
 *                                                        has type 2 or 7
 *   "MPG4" 0x3447504D   MPEG-4 Visual elementary stream  1 I-VOP, 2 P-VOP, 4 B-VOP,
 *                                                        0 S-VOP or no VOP header
 *   "MJPG" 0x47504A4D   one complete JPEG picture        1
 *   "g711" 0x31313767   G.711, one byte a sample         clock rate << 16 | 1 mu-law, 0 A-law
 *   "g726" 0x36323767   G.726 code words, the first in   clock rate << 16 | bit rate in kbit/s
 *                       the least significant bits of
 *                       the first byte (RFC 3551's
 *                       packing)
 *   "META" 0x4154454D   the camera's metadata bytes      0
 *
 * "AAL2-G726-N" (N 16, 24, 32 or 40; the first code word in the most significant bits, as
 * ffmpeg sends it) arrives as "G726-N" does: "g726" with bit rate N, its code words repacked
 * to the packing above. Any other "AAL2-G726" rate arrives with bit rate 0.
 * The FourCC is four ASCII characters, the first in the lowest byte. Video frames come in the
 * video buffer, audio in the audio buffer, metadata (only when CON_OBJ.want_metadata is set) in
 * the metadata buffer. Nothing else is delivered; a frame larger than its buffer is dropped.
 * Video frames that lost a packet are not delivered, nor any video frame after them until the
 * next key frame that arrives whole from its first packet: after a loss, video resumes at the
 * next key frame. Audio frames are delivered whatever was lost before them.
 * Each medium of a stream holds at most 32 MiB of packets waiting for their frames to end; beyond
 * that the oldest waiting frames are dropped, as is any frame growing past 0xFFFFF bytes.
 *
 * Which packets a stream takes, as its SETUP reply describes the camera:
 *   - senders: RTP and RTCP from the address the RTSP connection reached or the source= the
 *     reply names, from any port; from any other address only what comes from the
 *     server_port pair the reply names (a camera with several addresses may send from one
 *     the host did not connect to) or carries the ssrc= it announces. In TRANSPORT_MULTICAST
 *     only the named source, or without one any sender to the group.
 *   - RTP only of the medium's payload type in the description.
 *   - one SSRC at a time: the announced one once packets carry it; without ssrc=, a sender on
 *     the named server port wins over one on another port (the camera's address on it over
 *     another address); else the first the camera sends.
 *     The camera may change its SSRC: a new one from the stream's own sender (its address
 *     and port, or the server port) is followed once the old one has said BYE, has been
 *     silent for 500 ms, or when its sequence numbers carry on the old one's, after two
 *     packets in sequence; its packets wait meanwhile (up to 512), none lost, the old one's
 *     complete frames still come, a frame it left unfinished is dropped, and no frame mixes the
 * two. Everything else is dropped before it reaches a frame, in every transport; with CAM_TRACE set
 * the trace names each sender's first dropped packet and why, each SSRC the stream moves to,
 * and at CLOSE how many each sender had dropped. A stream that takes no media for 10 s (a
 * camera that froze, or whose every packet is dropped) is lost, in every transport: GetError
 * then says why, e.g. "(no media taken for 10000 ms: 917 packets dropped, not the camera's
 * address)", or "(... : 250 frames on channel 5, which no medium was set up on)".
 * The session is kept alive as the camera allows: SET_PARAMETER, else GET_PARAMETER, else
 * OPTIONS, as its Public lists them, 5 s before the Session timeout (halfway below 10 s; 60 s
 * when the camera names none), and the next method at once when one is refused (a reply under
 * the CSeq of the request before it is that keep-alive's, as some cameras number it). A refused
 * or unanswered keep-alive is no loss: the stream ends when its media stop or its connection
 * does.
 *
 * Errors (GetError: the code, and the text in the caller's 256-byte buffer):
 *   0      none (empty text)
 *   1      a connection failed: "RTSP SOCKET : CONNECT ERROR" (the camera's RTSP port refused
 *          or did not answer in time, or the name did not resolve), "HTTP SOCKET : CONNECT
 *          ERROR" (the HTTP client); refused at the call, the text ends with why: "RTSP SOCKET
 *          : CONNECT ERROR (port 70000 outside 1-65535)", "(line break in the connection's
 *          text)", "(no free client port group)".
 *          With CAM_TRACE set, the trace names the host, port and reason of every failed
 *          connect ("RTSP connect to 127.0.0.1:554 failed: Connection refused").
 *   2      no reply, or the connection ended: "RTSP SOCKET : <request> RECEIVE ERROR" for
 *          OPTIONS, DESCRIBE, DESCRIBE SDP (the body), SETUP, PLAY, GET_PARAMETER,
 *          SET_PARAMETER. "RTSP SOCKET : PLAY RECEIVE ERROR (cause)" when no medium can be
 *          received ("(no medium in the description)", "(video: UDP port 5000: Address already
 *          in use)"; then no PLAY is sent), and when a playing stream ended on its own: it is
 *          recorded before the lost notice {0,0,0,0} ("(closed by the peer)", "(no data for
 *          10000 ms)" when the connection of an interleaved or tunnelled stream fell silent,
 *          "(no media taken for 10000 ms)" with what was dropped meanwhile, as above; a keep-alive
 *          that could not be sent gives its own request's text). A reply that came and was
 *          refused whole says why: "RTSP SOCKET : OPTIONS RECEIVE ERROR (reply without a
 *          status)", "... (header larger than the response buffer)" (a challenge too large
 *          among them), and so does a connection that failed under a request sent again to
 *          answer a 401: "RTSP SOCKET : DESCRIBE RECEIVE ERROR (closed by the peer after a
 *          401)". At PLAY in
 *          TRANSPORT_TCP, "RTP over TCP : CONNECT ERROR HOST:PORT (reason)" (the media
 *          connection to the camera failed); "RTSP SOCKET : HTTP GET ERROR" (the HTTP
 *          tunnel).
 *          "HTTP SOCKET : PLAY RECEIVE ERROR" when a CGI_Cmd, push start or map request got no
 *          reply, or not all of a map image; with why when the reply came and was refused
 *          whole: "(header larger than the response buffer)" (a header of 20,000 bytes or
 *          more is never taken for a body), "(Content-Length values disagree)" (on two lines
 *          or in one list; the same value repeated is taken), "(reply without a status)"; for
 *          the map also "(map reply without an image length)", "(map image of N bytes, more
 *          than 4194304)".
 *          "HTTP SOCKET : CONTENT-TYPE RECEIVE ERROR (push reply without a Content-Type)" or
 *          "(push reply without a boundary)" when a push start's 200 reply names no stream;
 *          bare when a multipart push's connection failed, "(part length N cannot be
 *          followed)" when a part announced more than 0x7FFFFFFF bytes: both are recorded
 *          before that push's all-zero notice.
 *   other  the status code of an RTSP or HTTP reply other than 200 (401 once the credentials
 *          were refused), with the reply's status line as the text ("RTSP/1.0 404 Not Found")
 *
 * Which calls change the error: a failure replaces it with its own, except an HTTP request that
 * could not be sent, which leaves it as it was. A call that succeeds clears it (code 0): a
 * synchronous CONNECT that plays, RESULT(1), PLAY, CGI_Cmd and MAP_Google returning non-NULL,
 * CGI_Cmd_ServerPushStart returning 1. Every other call leaves it: an asynchronous CONNECT
 * that has started (its failure is recorded before its callback), RESULT(0), CLOSE, GETUSEAUD,
 * GETTWAYINFO, TWOWAY_ONOFF, TWOWAY_SEND, CGI_Cmd_ServerPushStop, and any call given a null
 * CON_OBJ or path, which fails at once. A stream or a multipart push that ends on its own
 * records why, as above.
 */
#ifndef TOLVANE_H
#define TOLVANE_H

#include <stddef.h>

#include <memory>

#include "stream_records.h"

#define TOLVANE_API __attribute__((visibility("default")))

namespace streaming {
class CRtspSession;
class CHttpClient;
}  // namespace streaming

class TOLVANE_API CSocketRtsp {
public:
    /* The host's frame buffers (each with its capacity in bytes: frames that do not fit are
     * dropped, never written past the end) and its callback record (copied; null: none). Each
     * frame is written at the start of its medium's buffer; the buffers must outlive the
     * object. Frames and notices come on a library thread, one at a time per object; in the
     * interleaved and HTTP-tunnelled transports one thread serves many objects, so a callback
     * copies what it needs and returns: a slow one delays the others. */
    CSocketRtsp(unsigned char* audio, unsigned char* video, unsigned char* metadata,
                cb_struct* callback, size_t audioCapacity, size_t videoCapacity,
                size_t metadataCapacity);
    virtual ~CSocketRtsp();
    CSocketRtsp(const CSocketRtsp&) = delete;
    CSocketRtsp& operator=(const CSocketRtsp&) = delete;

    /* mode: TRANSPORT_UDP, _MULTICAST, _INTERLEAVED, _HTTP_TUNNEL, any other value _TCP
     * (stream_records.h). streamPath is the path after "rtsp://HOST:PORT/" as the camera names
     * it: "cam" (a leading slash, "/cam", is taken as well); never a full "rtsp://" URL, which
     * would be appended to the one the library makes.
     * The CON_OBJ's user and password answer the camera's 401s on every request, from the
     * connect to the TEARDOWN: OPTIONS, DESCRIBE, SETUP, PLAY, the keep-alives in every
     * transport, TEARDOWN, and the HTTP tunnel's GET (whose challenge serves its POST too).
     * A camera that renews its nonce is followed: a 401 that brings something new (a nonce the
     * camera has not refused, stale=TRUE, Digest after Basic) is answered once by the same
     * request again, and the new nonce serves every request after it; a nonce the camera
     * refused and replaced is never sent again. A 401 that brings nothing new is a refusal.
     * So a refusal costs at most one request per renewal (the one that still carried the old
     * nonce), a request goes out at most three times (without credentials, with them, and
     * once more after a renewal), and a connect answers two 401s in all: a camera that locks an
     * account counts each refused line. A keep-alive refused with a renewed nonce is sent again
     * at once, not taken as a method the camera refuses. Digest wherever any challenge offers
     * it, Basic only where nothing but Basic is offered; with either empty no credentials are
     * sent.
     * Synchronous (async NULL, or its token 0, or its callback record empty): connects,
     * describes, sets up and plays; 1 when playing, 0 on failure (GetError).
     * Asynchronous (an ASYNC_CON_OBJ with token and callback set; stream_records.h says which
     * fields the host fills): starts the connect and returns 1 at once; the record's callback
     * then gets {1 connected | 0 failed, 0, 0, 0} with args.word[0] = the token, on the connect
     * thread. On 0, GetError already holds the failure (code 1) inside that callback. The host
     * answers with RESULT(1) and then PLAY() (both may be called inside that callback);
     * RESULT(0) on a failure. A CON_OBJ the call cannot use (a port outside 1-65535, a line
     * break in its text) is refused at once: CONNECT returns 0, nothing is sent and no
     * callback comes. */
    int CONNECT(CON_OBJ* con, unsigned int mode, char* streamPath, void* async);
    /* ok: describes and sets up the media on the connection made (1 when done); not ok: closes
     * that connection and returns 1. */
    int RESULT(int ok);
    /* Starts the media and sends PLAY; frames flow from here. 1 when playing. Over
     * TRANSPORT_UDP and _TCP a video frame that came whole and in order (its packets follow the
     * frame before with none missing, and its end is known: its marker, or the next frame's
     * first packet) is handed on at once. The stream's first frame, and a frame after a gap in
     * the numbering, is held back for late packets to be sorted in: until they come, at most
     * 0.3 s after its first packet arrived (less once 15 complete frames wait), whatever the
     * frame rate; a camera's BYE hands on what is held at once. Only while the packets come
     * from another port or SSRC than the SETUP reply named may the first frames wait up to 1 s.
     * The interleaved and tunnelled transports hold nothing back. */
    int PLAY();
    /* TEARDOWN, stops every library thread of the object; no callback arrives after it. A
     * TEARDOWN that carried credentials is waited for up to 1 s, so that a camera that renewed
     * its nonce is answered and ends the session; without credentials it is not waited for. It
     * waits for a callback in progress: never call it from a callback, and never while holding
     * a lock that a callback takes. It may be called from another thread while a synchronous
     * CONNECT (or RESULT or PLAY) runs: that call then fails at once, and CLOSE returns once
     * it has, with no reader left running. */
    void CLOSE();
    /* 1 when the description has an "audio" medium. */
    int GETUSEAUD();
    /* The camera's two-way mode (0: no talk-back); only when it is 2 and an audio medium exists
     * are the outputs set: that medium's FourCC, clock rate and parameter (as in the audio
     * kind word). */
    unsigned int GETTWAYINFO(unsigned int* fourcc, unsigned int* clockRate,
                             unsigned int* parameter);
    /* Talk-back, in TRANSPORT_INTERLEAVED and TRANSPORT_HTTP_TUNNEL only: asks the camera for
     * (on) or releases its back channel (its reply is the notice {2, mode, SSRC, status}), and
     * sends one encoded audio frame to it (1 when sent). G.726 is given in the packing frames
     * arrive in; to a camera that announced "AAL2-G726-N" it goes out repacked to AAL2's. */
    void TWOWAY_ONOFF(int on);
    int TWOWAY_SEND(unsigned char* data, unsigned int length);
    /* The last error (codes above): its code, and its text in the caller's 256-byte buffer. */
    void GetError(unsigned long* code, char* text);

private:
    std::unique_ptr<streaming::CRtspSession> m_session;
    unsigned int m_mode;
};

class TOLVANE_API CSocketHttp {
public:
    CSocketHttp();
    /* For server push: the callback record (copied) and the buffer parts are written into.
     * Multipart (mode 0): each part at the start of pushBuffer, info {1, part length, 0, 0};
     * only parts whose header gives a Content-Length above 0 that fits the buffer are
     * delivered: the others are read past, a part without a length up to the next part header
     * that has one. Info all zero when a multipart stream ends on an error (GetError says
     * which). Chunked (other modes): info {mode, length, 0, 0} with args.word[0] pointing to
     * what arrived after a chunk-size line until the data paused (at most 20,000 bytes); a
     * chunked push whose connection ends stops after what had arrived, with no all-zero
     * notice and no error. On the push reader thread. */
    CSocketHttp(cb_struct* pushCallback, char* pushBuffer, size_t pushBufferCapacity);
    virtual ~CSocketHttp();
    CSocketHttp(const CSocketHttp&) = delete;
    CSocketHttp& operator=(const CSocketHttp&) = delete;

    /* One authenticated GET of path (as it stands, e.g. "/cgi-bin/view.cgi?x=1") to the
     * CON_OBJ's host and port: the body (wantBody) or the header text, owned by the object
     * until its next request; NULL on failure (GetError). A body comes cut to 20,000 bytes,
     * and as far as it came when it stops arriving. A port outside 1-65535 is refused
     * before anything is sent: "HTTP SOCKET : CONNECT ERROR (port 70000 outside 1-65535)".
     * The server push start refuses it the same way.
     * Authentication, for commands and the push start alike: the CON_OBJ's user and password
     * serve that call alone; with either empty none are sent. A 401 is answered with a repeat of
     * the request when it brings something to send that the request did not carry (credentials,
     * Digest after Basic, a new nonce, or one called stale; a refused answer goes out again once
     * at most in one call). Its challenge is kept for the camera that sent it (its address and
     * port; up to the 16 cameras used last) and no other, so that camera's next request is
     * authorised at once. Digest wherever any WWW-Authenticate line offers it (several
     * challenges may share a line, a line may be folded): MD5, with qop "auth" a client nonce and
     * a count that goes on from request to request, opaque and algorithm named back. Basic only
     * to a camera that offered nothing but Basic and never asked for Digest before. */
    char* CGI_Cmd(CON_OBJ* con, char* path, bool wantBody);
    unsigned char* MAP_Google(double latitude, double longitude, int zoom, int width, int height,
                              unsigned int& length);
    /* GET path; on a 200 reply whose header names a Content-Type and a boundary (the word
     * after "=" or "--" on any header line: a chunked reply's "charset=" serves) starts the
     * push reader: 1. 0 when it does not start, GetError saying why, also while a push or a
     * command of this object is in progress ("HTTP SOCKET : CONNECT ERROR (a server push or a
     * command is in progress)"); a push that ended on its own still counts until
     * CGI_Cmd_ServerPushStop. */
    int CGI_Cmd_ServerPushStart(CON_OBJ* con, char* path, unsigned int mode);
    void CGI_Cmd_ServerPushStop();
    void GetError(unsigned long* code, char* text);

private:
    std::unique_ptr<streaming::CHttpClient> m_client;
};

/* The local UDP ports TRANSPORT_UDP takes: each connection takes a group of six consecutive
 * ports (RTP and RTCP for video, audio, metadata) from a process-wide table filled from low
 * upwards while a group's first port is below the upper bound (10,000 to 10,500 unless set);
 * the group is given back when the connect fails, at RESULT(0) and at CLOSE. Both numbers are
 * taken as 16-bit; the upper bound becomes low + 500 when high is further above, low + 12 when
 * closer. The table is refilled at once when no group is in use, else when the last one is
 * given back. Other transports take no ports from it. */
extern "C" TOLVANE_API void _Tolvane_SetPortRange(unsigned int low, unsigned int high);

#endif /* TOLVANE_H */
