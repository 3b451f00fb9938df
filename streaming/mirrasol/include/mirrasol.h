/* Mirrasol: the older interface of the streaming client library, used by the desktop viewer.
 * It connects and plays in one call, always over RTP interleaved in the RTSP connection, and
 * hands every frame behind its 48-byte MEDIA_FRAME_HEADER in buffers it owns. Never link
 * Mirrasol and Tolvane into one program: both export classes of these names.
 *
 * Behaviour, operation by operation:
 *   CSocketRtsp(user, callback)  the session object; callback gets (user, &kind, data, &length,
 *                                extra): kind 0 a frame (data = header + payload, valid during
 *                                the call, on the poll thread of its medium), kind 1 the
 *                                talk-back reply (data = int two-way mode, length = u32 local
 *                                SSRC, extra = int status, -1 when short).
 *   ~CSocketRtsp()               zero-linger close, reader and media stopped; nothing after.
 *   CONNECT(host, port, user, password, path)
 *                                on the calling thread: connect (5 s), OPTIONS, DESCRIBE, SETUP of
 *                                video then audio (a present audio medium must set up), media,
 *                                PLAY; 1 when playing. On failure 0 with the last error, and an
 *                                error report unless SETVIEWER was called.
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
 *   TWOWAY_SEND(data, length)    one encoded audio frame to the camera; 1 when sent.
 *   GETERROR(&code, text)        the last error; text in the caller's 256-byte buffer, empty
 *                                when none was recorded.
 *   CSocketHttp::CGI_Cmd(host, port, user, password, path, wantBody)
 *                                one authenticated GET; the body or the header text, owned by
 *                                the object until its next request; NULL on failure. */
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
