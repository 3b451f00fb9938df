/* Mirrasol: the older interface of the streaming client library, used by the desktop viewer.
 * It connects and plays in one call, always over RTP interleaved in the RTSP connection, and
 * hands every frame behind its 48-byte MEDIA_FRAME_HEADER in buffers it owns. Never link
 * Mirrasol and Tolvane into one program: both export classes of these names.
 *
 * Build a host with `pkg-config --cflags --libs mirrasol` (C++17 or later).
 *
 * Frames: the callback's data points to the MEDIA_FRAME_HEADER (stream_records.h: each field's
 * meaning) and the payload right after it, in the library's buffer, valid only during the call.
 *   medium    FourCC (header.fourcc)    payload                       header.kind
 *   video 2   "H264" 0x34363248         byte stream with start codes  1 key frame (SPS and PPS
 *                                       (00 00 00 01)                 in front), 2 other
 *             "M4S2" 0x3253344D         MPEG-4 Visual                 1 key frame, 2 other
 *             "MJPG" 0x47504A4D         one complete JPEG picture     1
 *   audio 1   "PCMU" 0x554D4350         G.711 mu-law                  1
 *             "PCMA" 0x414D4350         G.711 A-law                   1
 *             "g726" 0x36323767         G.726 code words, the first   1
 *                                       in the least significant bits
 *                                       of the first byte (RFC 3551)
 *             "g711" 0x31313767         G.711 without an encoding     1
 *                                       name, or an unknown codec
 *             "MP4A" 0x4134504D         MPEG-4 audio (payload type    1
 *                                       97; no decoder in the suite)
 * "AAL2-G726-N" (N 16, 24, 32 or 40; the first code word in the most significant bits, as
 * ffmpeg sends it) arrives as "G726-N" does: "g726" with format N, its code words repacked to
 * the packing above. Any other "AAL2-G726" rate gets format 0.
 * The FourCC is four ASCII characters, the first in the lowest byte. Video frames that lost a
 * packet are not delivered; video resumes at the next key frame. Audio frames always are.
 * Each medium takes only RTP of its payload type in the description and of one SSRC at a time:
 * the one the SETUP reply announces (ssrc=) once packets carry it, else the first that arrives;
 * when the camera changes its SSRC (the old one said BYE, fell silent for 500 ms, or the new
 * one's numbering carries on), the stream follows it after two packets in sequence, none of
 * them lost and no frame mixing the two. Other packets are dropped before they reach a frame
 * (with CAM_TRACE set, the trace counts them).
 * Each medium holds at most 32 MiB of packets waiting for their frames to end; beyond that the
 * oldest waiting frames are dropped, as is any frame growing past 0xFFFFF bytes.
 *
 * Errors (GETERROR): 0 none (empty text); 1 "RTSP SOCKET : CONNECT ERROR" (the camera's port
 * refused or did not answer within 5 s, or the name did not resolve; with CAM_TRACE set the
 * trace names host, port and reason), with why after it when CONNECT refused its arguments:
 * "RTSP SOCKET : CONNECT ERROR (port 70000 outside 1-65535)", "(connection text longer than
 * its field)"; 2 no reply or the connection ended: "RTSP SOCKET : OPTIONS RECEIVE ERROR",
 * "... DESCRIBE RECEIVE ERROR", "... DESCRIBE SDP RECEIVE ERROR" (the body), "... SETUP VIDEO
 * RECEIVE ERROR" (either medium's SETUP), "... PLAY RECEIVE ERROR" with its cause when no
 * medium can be received ("(no medium in the description)") and when a playing stream ends on
 * its own ("(closed by the peer)", "(no data for 10000 ms)", or "(no media taken for 10000
 * ms: 917 packets dropped, not the camera's address)" when the connection went on but nothing
 * on it was the stream's): frames then stop, and GETERROR says why; any other code is the
 * status of an RTSP reply other than 200 (401 once the credentials were refused) with its
 * status line as the text. A reply refused whole, and a connection that failed under a request
 * sent again to answer a 401, say why: "RTSP SOCKET : OPTIONS RECEIVE ERROR (reply without a
 * status)", "... (header larger than the response buffer)", "RTSP SOCKET : DESCRIBE RECEIVE
 * ERROR (closed by the peer after a 401)". A CONNECT that plays clears the error (code 0); one
 * that fails replaces it with its own. CLOSE and the other calls leave it.
 * CGI_Cmd's failures are not kept (NULL is all; a port outside 1-65535 is refused before
 * anything is sent; a reply whose header is 20,000 bytes or more, or whose Content-Length
 * values disagree, is refused whole).
 *
 * Error report: unless SETVIEWER was called, a CONNECT that fails after the connection was
 * made (any code but 1) also prints "Error: <text>" on the process's standard error; a failed
 * connect (code 1) prints nothing. GETERROR answers either way.
 *
 * Behaviour, operation by operation:
 *   CSocketRtsp(user, callback)  the session object; callback gets (user, &kind, data, &length,
 *                                extra): kind 0 a frame (data = header + payload, valid during
 *                                the call, on a library thread that may serve other sessions
 *                                too: copy and return), kind 1 the
 *                                talk-back reply (data = int two-way mode, length = u32 local
 *                                SSRC, extra = int status, -1 when short).
 *   ~CSocketRtsp()               zero-linger close, reader and media stopped; nothing after.
 *   CONNECT(host, port, user, password, path)
 *                                port 1 to 65535 (else refused at once, code 1);
 *                                on the calling thread: connect (5 s), OPTIONS, DESCRIBE, SETUP of
 *                                video then audio (a present audio medium must set up), media,
 *                                PLAY; 1 when playing. On failure 0 with the last error, and an
 *                                error report unless SETVIEWER was called. path is what follows
 *                                "rtsp://host:port/": "cam" or "/cam", never a full URL. user and
 *                                password answer the 401s of every request, the keep-alives
 *                                too: a 401 that brings a nonce the camera has not refused (or
 *                                stale=TRUE) is answered once by the same request again, and
 *                                the new nonce serves every request after it; a refused and
 *                                replaced nonce is never sent again; a connect answers two 401s
 *                                in all. So a camera that renews its nonce while playing
 *                                refuses at most one request per renewal. Digest wherever any
 *                                challenge offers it, Basic only where nothing but Basic is
 *                                offered.
 *   SETVIEWER()                  no error report from CONNECT for the life of the object.
 *   CLOSE()                      closes the RTSP connection with a zero linger; the destructor
 *                                does the rest.
 *   GETUSEAUD()                  1 when the description has an "audio" medium.
 *   GETTWAYINFO(&fourcc, &rate, &format)
 *                                the two-way mode (0 without one); only when it is 2 and an audio
 *                                medium exists are the outputs filled: its tag, clock rate and
 *                                the format word of its frame header (16 for G.711 tags, the
 *                                kbit/s number for "g726").
 *   TWOWAY_ONOFF(on)             asks the camera for (on) or releases its back channel.
 *   TWOWAY_SEND(data, length)    one encoded audio frame to the camera; 1 when sent. G.726
 *                                is given in the packing frames arrive in; to a camera that
 *                                announced "AAL2-G726-N" it goes out repacked to AAL2's.
 *   GETERROR(&code, text)        the last error, as above; text in the caller's 256-byte
 *                                buffer, empty when there is none.
 *   CSocketHttp::CGI_Cmd(host, port, user, password, path, wantBody)
 *                                one authenticated GET; the body or the header text, owned by
 *                                the object until its next request; NULL on failure. user and
 *                                password serve this call alone (either empty: none sent). A
 *                                401 is answered with a repeat when it brings something new to
 *                                send (a refused answer goes out again once at most, with a new
 *                                nonce or one called stale), and its challenge kept for
 *                                that camera (address and port) and no other, so its next
 *                                command is authorised at once: Digest (MD5, qop "auth" with a
 *                                count going on) wherever any challenge offers it; Basic only
 *                                to a camera that offered nothing but Basic and never asked
 *                                for Digest. */
#ifndef MIRRASOL_H
#define MIRRASOL_H

#include <memory>

#include "stream_records.h"

#define MIRRASOL_API __attribute__((visibility("default")))

namespace streaming {
class CMirrasolSession;
class CHttpClient;
}  // namespace streaming

class MIRRASOL_API CSocketRtsp {
public:
    CSocketRtsp(void* user, MediaCallback callback);
    virtual ~CSocketRtsp();
    CSocketRtsp(const CSocketRtsp&) = delete;
    CSocketRtsp& operator=(const CSocketRtsp&) = delete;

    int CONNECT(char* host, unsigned int port, char* user, char* password, char* streamPath);
    void SETVIEWER();
    void CLOSE();
    int GETUSEAUD();
    unsigned int GETTWAYINFO(unsigned int* fourcc, unsigned int* clockRate, unsigned int* format);
    void TWOWAY_ONOFF(int on);
    int TWOWAY_SEND(unsigned char* data, unsigned int length);
    void GETERROR(unsigned long* code, char* text);

private:
    std::unique_ptr<streaming::CMirrasolSession> m_session;
};

class MIRRASOL_API CSocketHttp {
public:
    CSocketHttp();
    virtual ~CSocketHttp();
    CSocketHttp(const CSocketHttp&) = delete;
    CSocketHttp& operator=(const CSocketHttp&) = delete;

    char* CGI_Cmd(char* host, unsigned int port, char* user, char* password, char* path,
                  bool wantBody);

private:
    std::unique_ptr<streaming::CHttpClient> m_client;
};

#endif /* MIRRASOL_H */
