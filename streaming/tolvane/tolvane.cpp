// Tolvane's exported classes: thin shells over the RTSP session and the HTTP client that keep
// every exception inside the library.
#include "tolvane.h"

#include <cstring>
#include <memory>

#include "platform/trace/notepad_trace.h"
#include "streaming/http/http_client.h"
#include "streaming/media/fourcc.h"
#include "streaming/rtsp/client_port_table.h"
#include "streaming/rtsp/rtsp_session.h"

namespace {

// Runs body and returns its result. A std::exception is traced with its message, anything else
// with a fixed line, and both return failure, so no exception leaves an exported call.
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        platform::NotepadTrace("Tolvane: %s\r\n", e.what());
    } catch (...) {
        platform::NotepadTrace("Tolvane: unexpected failure\r\n");
    }
    return failure;
}

// Null outputs are skipped; each GetError calls this first, so a host reads code 0 and empty text
// when there is no session or client behind the object.
void ClearError(unsigned long* code, char* text) {
    if (code != nullptr) {
        *code = 0;
    }
    if (text != nullptr) {
        text[0] = '\0';
    }
}

}  // namespace

// m_mode starts as TRANSPORT_TCP until CONNECT records the mode it was given.
CSocketRtsp::CSocketRtsp(unsigned char* audio, unsigned char* video, unsigned char* metadata,
                         cb_struct* callback, size_t audioCapacity, size_t videoCapacity,
                         size_t metadataCapacity)
    : m_mode(TRANSPORT_TCP) {
    streaming::HostTargets host;
    // A null buffer gets capacity 0, so a capacity passed with a null pointer is never used.
    host.audio = {audio, audio ? audioCapacity : 0};
    host.video = {video, video ? videoCapacity : 0};
    host.metadata = {metadata, metadata ? metadataCapacity : 0};
    if (callback != nullptr) {
        // Copied by value, so the host's record only has to live through this constructor.
        host.callback = *callback;
        host.callback.reserved0 = 0;  // never copied or read
    }
    // If building the session throws, m_session stays null; each later call then returns 0 or does
    // nothing, and GetError reads code 0 and empty text.
    m_session = Guarded<std::unique_ptr<streaming::CRtspSession>>(nullptr, [&] {
        return std::make_unique<streaming::CRtspSession>("kelvarostine", streaming::RtspTimings{},
                                                         host);
    });
}

CSocketRtsp::~CSocketRtsp() {
    Guarded(0, [&] {
        m_session.reset();  // closes as CLOSE does, port group included
        return 0;
    });
}

// A null session or con returns 0 without touching the error. The mode is kept even when the
// connect then fails. A null async pointer makes the return value the connect's own outcome.
int CSocketRtsp::CONNECT(CON_OBJ* con, unsigned int mode, char* streamPath, void* async) {
    if (m_session == nullptr || con == nullptr) {
        return 0;
    }
    m_mode = mode;
    return Guarded(0, [&] {
        return m_session->ConnectSequence(*con, mode, streamPath,
                                          static_cast<ASYNC_CON_OBJ*>(async));
    });
}

// 0 without a session or on an exception; otherwise the session's own result.
int CSocketRtsp::RESULT(int ok) {
    return m_session ? Guarded(0, [&] { return m_session->Result(ok); }) : 0;
}

int CSocketRtsp::PLAY() {
    return m_session ? Guarded(0, [&] { return m_session->Play(); }) : 0;
}

void CSocketRtsp::CLOSE() {
    if (m_session != nullptr) {
        Guarded(0, [&] {
            m_session->Close();
            return 0;
        });
    }
}

// 0 until a media session exists, then 1 only if it has an audio medium.
int CSocketRtsp::GETUSEAUD() {
    if (m_session == nullptr || m_session->MediaSession() == nullptr) {
        return 0;
    }
    return m_session->MediaSession()->FindMedium(streaming::CMediaSession::kAudio) ? 1 : 0;
}

// Returns the media session's two-way mode. The outputs are written only for mode 2 with an audio
// medium, and each null output pointer is skipped. Without a matching tag, fourcc and parameter
// read 0, while the clock rate still comes from the audio medium's SDP.
unsigned int CSocketRtsp::GETTWAYINFO(unsigned int* fourcc, unsigned int* clockRate,
                                      unsigned int* parameter) {
    if (m_session == nullptr || m_session->MediaSession() == nullptr) {
        return 0;
    }
    const streaming::CMediaSession& media = *m_session->MediaSession();
    const unsigned int mode = media.TwoWayMode();
    const streaming::CMediaSubSession* audio = media.FindMedium(streaming::CMediaSession::kAudio);
    if (mode == 2 && audio != nullptr) {
        auto tag = streaming::ChooseTolvaneTag(audio->Sdp().codecName, audio->Sdp().payloadType,
                                               audio->Sdp().mediumName);
        if (fourcc != nullptr) {
            *fourcc = tag ? tag->fourcc : 0;
        }
        if (clockRate != nullptr) {
            *clockRate = audio->Sdp().clockRate;
        }
        if (parameter != nullptr) {
            *parameter = tag ? tag->parameter : 0;
        }
    }
    return mode;
}

void CSocketRtsp::TWOWAY_ONOFF(int on) {
    if (m_session != nullptr) {
        Guarded(0, [&] {
            m_session->TwowayOnOff(on != 0);
            return 0;
        });
    }
}

// Null data with a nonzero length returns 0 before reaching the session; null data with length 0
// is passed on.
int CSocketRtsp::TWOWAY_SEND(unsigned char* data, unsigned int length) {
    if (m_session == nullptr || (data == nullptr && length != 0)) {
        return 0;
    }
    return Guarded(0, [&] { return m_session->TwowaySend({data, length}); });
}

// The outputs are cleared first, then the session's error is copied over them.
void CSocketRtsp::GetError(unsigned long* code, char* text) {
    ClearError(code, text);
    if (m_session != nullptr) {
        m_session->Error().CopyOut(code, text);
    }
}

CSocketHttp::CSocketHttp() {
    m_client = Guarded<std::unique_ptr<streaming::CHttpClient>>(
        nullptr, [] { return std::make_unique<streaming::CHttpClient>(); });
}

// A null push buffer gets capacity 0, so the capacity given with it is not used.
CSocketHttp::CSocketHttp(cb_struct* pushCallback, char* pushBuffer, size_t pushBufferCapacity) {
    m_client = Guarded<std::unique_ptr<streaming::CHttpClient>>(nullptr, [&] {
        return std::make_unique<streaming::CHttpClient>(pushCallback, pushBuffer,
                                                        pushBuffer ? pushBufferCapacity : 0);
    });
}

CSocketHttp::~CSocketHttp() {
    Guarded(0, [&] {
        m_client.reset();  // stops a push reader first
        return 0;
    });
}

// nullptr when there is no client or the call throws.
char* CSocketHttp::CGI_Cmd(CON_OBJ* con, char* path, bool wantBody) {
    return m_client
               ? Guarded<char*>(nullptr, [&] { return m_client->CGI_Cmd(con, path, wantBody); })
               : nullptr;
}

unsigned char* CSocketHttp::MAP_Google(double latitude, double longitude, int zoom, int width,
                                       int height, unsigned int& length) {
    // length is zeroed first, so it reads 0 whenever there is no client.
    length = 0;
    return m_client
               ? Guarded<unsigned char*>(nullptr,
                                         [&] {
                                             return m_client->MAP_Google(latitude, longitude, zoom,
                                                                         width, height, length);
                                         })
               : nullptr;
}

// 0 when there is no client or the call throws.
int CSocketHttp::CGI_Cmd_ServerPushStart(CON_OBJ* con, char* path, unsigned int mode) {
    return m_client ? Guarded(0, [&] { return m_client->CGI_Cmd_ServerPushStart(con, path, mode); })
                    : 0;
}

void CSocketHttp::CGI_Cmd_ServerPushStop() {
    if (m_client != nullptr) {
        Guarded(0, [&] {
            m_client->CGI_Cmd_ServerPushStop();
            return 0;
        });
    }
}

// As for CSocketRtsp: cleared, then overwritten by the client's own error.
void CSocketHttp::GetError(unsigned long* code, char* text) {
    ClearError(code, text);
    if (m_client != nullptr) {
        m_client->GetError(code, text);
    }
}

// C linkage keeps this callable under its plain name; both bounds go unchanged to the table
// returned by ClientPortTable::Instance().
extern "C" void _Tolvane_SetPortRange(unsigned int low, unsigned int high) {
    streaming::ClientPortTable::Instance().SetPortRange(low, high);
}
