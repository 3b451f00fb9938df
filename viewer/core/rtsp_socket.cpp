/*
 * Wraps the library's CSocketRtsp in the IRtspSocket interface. Each override forwards its
 * arguments to one library call and returns that call's result unchanged. MakeMirrasolSocket hands
 * the wrapper out as a unique_ptr, so callers reach the library only through the interface.
 */
#include "viewer/core/rtsp_socket.h"

#include <string>

#include "mirrasol.h"

namespace viewer {
namespace {

class MirrasolSocket final : public IRtspSocket {
public:
    // The user pointer and callback go unchanged to CSocketRtsp's constructor.
    MirrasolSocket(void* user, MediaCallback callback) : m_socket(user, callback) {}

    void SetViewer() override { m_socket.SETVIEWER(); }
    int Connect(const char* host, unsigned port, const char* user, const char* password,
                const char* stream) override {
        // The library takes writable strings; it does not write them, but copies keep that so.
        std::string h = host, u = user, p = password, s = stream;
        // The copies outlive the call, so each data() pointer stays valid for as long as CONNECT
        // runs.
        return m_socket.CONNECT(h.data(), port, u.data(), p.data(), s.data());
    }
    void Close() override { m_socket.CLOSE(); }
    int UseAudio() override { return m_socket.GETUSEAUD(); }
    unsigned TwoWayInfo(unsigned* fourcc, unsigned* rate, unsigned* bits) override {
        return m_socket.GETTWAYINFO(fourcc, rate, bits);
    }
    void TwoWayOnOff(int on) override { m_socket.TWOWAY_ONOFF(on); }
    int TwoWaySend(uint8_t* data, unsigned length) override {
        return m_socket.TWOWAY_SEND(data, length);
    }
    void GetError(unsigned long* code, char* text) override { m_socket.GETERROR(code, text); }

private:
    CSocketRtsp m_socket;
};

}  // namespace

std::unique_ptr<IRtspSocket> MakeMirrasolSocket(void* user, MediaCallback callback) {
    return std::make_unique<MirrasolSocket>(user, callback);
}

}  // namespace viewer
