// Mirrasol's exported classes: thin shells over its session and the shared HTTP client that
// keep every exception inside the library.
#include "mirrasol.h"

#include <cstring>
#include <memory>

#include "streaming/http/http_client.h"
#include "streaming/mirrasol/mirrasol_session.h"

namespace {

template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) {
    try {
        return body();
    } catch (...) {
    }
    return failure;
}

bool CopyField(char* field, size_t size, const char* text) {
    const char* value = text != nullptr ? text : "";
    const size_t length = std::strlen(value);
    if (length >= size) {
        return false;
    }
    std::memcpy(field, value, length + 1);
    return true;
}

}  // namespace

CSocketRtsp::CSocketRtsp(void* user, MediaCallback callback) {
    m_session = Guarded<std::unique_ptr<streaming::CMirrasolSession>>(
        nullptr, [&] { return std::make_unique<streaming::CMirrasolSession>(user, callback); });
}

CSocketRtsp::~CSocketRtsp() {
    Guarded(0, [&] {
        m_session.reset();
        return 0;
    });
}

int CSocketRtsp::CONNECT(char* host, unsigned int port, char* user, char* password,
                         char* streamPath) {
    return m_session
               ? Guarded(0,
                         [&] { return m_session->Connect(host, port, user, password, streamPath); })
               : 0;
}

void CSocketRtsp::SETVIEWER() {
    if (m_session) {
        m_session->SetViewer();
    }
}

void CSocketRtsp::CLOSE() {
    if (m_session) {
        Guarded(0, [&] {
            m_session->Close();
            return 0;
        });
    }
}

int CSocketRtsp::GETUSEAUD() {
    return m_session ? m_session->UseAudio() : 0;
}

unsigned int CSocketRtsp::GETTWAYINFO(unsigned int* fourcc, unsigned int* clockRate,
                                      unsigned int* format) {
    return m_session ? m_session->TwoWayInfo(fourcc, clockRate, format) : 0;
}

void CSocketRtsp::TWOWAY_ONOFF(int on) {
    if (m_session) {
        Guarded(0, [&] {
            m_session->TwowayOnOff(on != 0);
            return 0;
        });
    }
}

int CSocketRtsp::TWOWAY_SEND(unsigned char* data, unsigned int length) {
    if (m_session == nullptr || (data == nullptr && length != 0)) {
        return 0;
    }
    return Guarded(0, [&] { return m_session->TwowaySend({data, length}); });
}

void CSocketRtsp::GETERROR(unsigned long* code, char* text) {
    if (m_session) {
        m_session->GetError(code, text);
        return;
    }
    if (code != nullptr) {
        *code = 0;
    }
    if (text != nullptr) {
        text[0] = '\0';
    }
}

CSocketHttp::CSocketHttp() {
    m_client = Guarded<std::unique_ptr<streaming::CHttpClient>>(
        nullptr, [] { return std::make_unique<streaming::CHttpClient>(); });
}

CSocketHttp::~CSocketHttp() {
    Guarded(0, [&] {
        m_client.reset();
        return 0;
    });
}

char* CSocketHttp::CGI_Cmd(char* host, unsigned int port, char* user, char* password, char* path,
                           bool wantBody) {
    if (m_client == nullptr) {
        return nullptr;
    }
    CON_OBJ con{};
    con.port = port;
    con.timeout = 5;
    // A name cut to fit would reach another host or fail as another user: refused whole.
    if (host == nullptr || !CopyField(con.host, sizeof con.host, host) ||
        !CopyField(con.user, sizeof con.user, user) ||
        !CopyField(con.password, sizeof con.password, password)) {
        return nullptr;
    }
    return Guarded<char*>(nullptr, [&] { return m_client->CGI_Cmd(&con, path, wantBody); });
}
