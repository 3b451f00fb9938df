/* Tolvane: the streaming client library as its host sees it. One CSocketRtsp plays one camera
 * stream over RTSP; one CSocketHttp sends camera CGI commands, reads server-push event streams
 * and fetches static map images. Every operation reports with its result and GetError; no
 * exception leaves the library. Never link Tolvane and Mirrasol into one program: both export
 * classes of these names. */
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
     * dropped, never written past the end) and its callback record (copied; null: none). The
     * buffers must outlive the object. Frames and notices come on a library thread, one at a
     * time per object; in the interleaved and HTTP-tunnelled transports one thread serves many
     * objects, so a callback copies what it needs and returns: a slow one delays the others. */
    CSocketRtsp(unsigned char* audio, unsigned char* video, unsigned char* metadata,
                cb_struct* callback, size_t audioCapacity, size_t videoCapacity,
                size_t metadataCapacity);
    virtual ~CSocketRtsp();
    CSocketRtsp(const CSocketRtsp&) = delete;
    CSocketRtsp& operator=(const CSocketRtsp&) = delete;

    /* Connects, then synchronously describes, sets up and plays (1 when playing), or with an
     * ASYNC_CON_OBJ whose token and callback are set starts the connect thread and returns 1:
     * the result arrives through that record's callback, and the host answers with RESULT. */
    int CONNECT(CON_OBJ* con, unsigned int mode, char* streamPath, void* async);
    int RESULT(int ok);
    int PLAY();
    /* TEARDOWN, stops every library thread of the object; no callback arrives after it. It
     * waits for a callback in progress: never call it from a callback, and never while holding
     * a lock that a callback takes. It may be called from another thread while a synchronous
     * CONNECT (or RESULT or PLAY) runs: that call then fails at once, and CLOSE returns once
     * it has, with no reader left running. */
    void CLOSE();
    int GETUSEAUD();
    unsigned int GETTWAYINFO(unsigned int* fourcc, unsigned int* clockRate,
                             unsigned int* parameter);
    void TWOWAY_ONOFF(int on);
    int TWOWAY_SEND(unsigned char* data, unsigned int length);
    /* The last error: its code, and its text in the caller's 256-byte buffer. */
    void GetError(unsigned long* code, char* text);

private:
    std::unique_ptr<streaming::CRtspSession> m_session;
    unsigned int m_mode;
};

class TOLVANE_API CSocketHttp {
public:
    CSocketHttp();
    /* For server push: the callback record (copied) and the buffer parts are written into. */
    CSocketHttp(cb_struct* pushCallback, char* pushBuffer, size_t pushBufferCapacity);
    virtual ~CSocketHttp();
    CSocketHttp(const CSocketHttp&) = delete;
    CSocketHttp& operator=(const CSocketHttp&) = delete;

    /* The body (wantBody) or the header text, owned by the object until its next request;
     * NULL on failure. */
    char* CGI_Cmd(CON_OBJ* con, char* path, bool wantBody);
    unsigned char* MAP_Google(double latitude, double longitude, int zoom, int width, int height,
                              unsigned int& length);
    int CGI_Cmd_ServerPushStart(CON_OBJ* con, char* path, unsigned int mode);
    void CGI_Cmd_ServerPushStop();
    void GetError(unsigned long* code, char* text);

private:
    std::unique_ptr<streaming::CHttpClient> m_client;
};

extern "C" TOLVANE_API void _Tolvane_SetPortRange(unsigned int low, unsigned int high);

#endif /* TOLVANE_H */
