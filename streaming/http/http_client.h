#pragma once
// The HTTP client behind a camera's CGI interface: one authenticated GET per command, the
// camera's server push (multipart parts or chunked data) handed to the host on a reader thread,
// and the JPEG of a static-map service.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread/worker_thread.h"
#include "streaming/common/authenticator.h"
#include "streaming/common/error.h"
#include "streaming/common/header_block.h"
#include "streaming/common/last_error.h"
#include "streaming/common/records.h"
#include "streaming/net/tcp_socket.h"

namespace streaming {

// Waits of the client; tests shorten them.
struct HttpTimings {
    SocketTimings socket;         // HTTP connect, line reads, window reads (5 s, 0.5 s gaps)
    int headerWaitMs = 5000;      // per byte of a reply header
    int partHeaderWaitMs = 1000;  // multipart reader: each wait between delivered parts
    int exactWaitMs = 5000;       // one wait for a whole delivered push part, or a map image
    int pushStopBoundMs = 5000;   // how long a push stop waits for the reader
};

inline constexpr size_t kHttpBufferBytes = 20000;
// How many cameras' challenges one client keeps.
inline constexpr size_t kKeptChallenges = 16;
// A map image larger than this is refused before anything is allocated.
inline constexpr size_t kMaxMapImageBytes = 4 << 20;
inline constexpr const char* kMapServiceHost = "maps.googleapis.com";
inline constexpr uint32_t kMapServicePort = 80;

class CHttpClient {
public:
    // A client without server push.
    explicit CHttpClient(const HttpTimings& timings = {});
    // A client for server push: multipart parts are written at offset 0 of pushBuffer, which
    // holds pushBufferBytes; a part that does not fit is skipped. The callback record is copied.
    CHttpClient(const cb_struct* pushCallback, char* pushBuffer, size_t pushBufferBytes,
                const HttpTimings& timings = {});
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // GET path on the camera; the body (wantBody) or the header lines after the status line,
    // NUL-terminated in the client's buffer until the next request; NULL on failure.
    char* CGI_Cmd(const CON_OBJ* con, const char* path, bool wantBody);

    // GET path and, on a 200 reply with a content type and a boundary, start the reader: mode 0
    // multipart parts, any other mode chunked data. 1 started, 0 not (also while busy), with
    // why recorded.
    int CGI_Cmd_ServerPushStart(const CON_OBJ* con, const char* path, unsigned int mode);
    // Ends the push; when it returns no push notice arrives any more.
    void CGI_Cmd_ServerPushStop();

    // The JPEG of the static-map service; owned by the client until the next call; NULL on
    // failure.
    unsigned char* MAP_Google(double latitude, double longitude, int zoom, int width, int height,
                              unsigned int& length);

    void GetError(unsigned long* code, char* text) const;

    // Where MAP_Google asks; false (and nothing changed) for a host with a line break.
    bool SetMapService(std::string_view host, uint32_t port);

    bool Busy() const { return m_busy.load(); }
    bool PushReaderRunning() const { return m_pushThread.Started() && !m_pushThread.Finished(); }
    const LastError& Error() const { return m_error; }

private:
    struct Target {
        std::string host;  // what is connected to and named in the Host line
        uint32_t port = 0;
        std::string path;  // escaped for the request line
    };
    struct Credentials {
        std::string user;  // either empty: none are sent
        std::string password;
    };
    // What one camera (address and port) asked for, kept for its next request; the credentials
    // in it are the running call's only.
    struct CameraChallenge {
        std::string host;
        uint32_t port = 0;
        Authenticator auth;
    };
    // Connects, sends the GET and reads the reply header into the receive buffer; with
    // credentials, answers the target's challenge, and repeats on a new connection after a 401
    // whose challenge brings something new to send (Authenticator::AnswersAfresh): a refused
    // Authorization line is answered again once at most. Ok() for a 200 reply,
    // the connection then still open; otherwise the error, recorded, and the connection closed (in
    // order when the reply could be read to its end). A reply that cannot be taken whole (its
    // header past the buffer, no status, Content-Length values that disagree) is refused.
    streaming::Error Request(CTcpSocket& connection, const Target& target,
                             const Credentials* credentials, size_t& headerBytes);
    // The target's entry, made when missing (the least recently used one going past
    // kKeptChallenges).
    Authenticator& ChallengeOf(const Target& target);
    // Records error as the last one (when the host is told of it) and returns it.
    streaming::Error Record(const streaming::Error& error);
    // Reads a reply's body: the first room bytes into `into` (room may be 0), the rest read and
    // dropped, so that the connection can close in order. stored receives the bytes kept.
    // False when the body's end was not reached (it stopped arriving, or it is beyond what is
    // worth reading): the connection is then only fit for a reset.
    bool ReadBody(CTcpSocket& connection, const HeaderBlock& reply, char* into, size_t room,
                  size_t& stored);
    bool ReadChunkedBody(CTcpSocket& connection, char* into, size_t room, size_t& stored);
    // Reads and drops count bytes, taken from budget; false when they do not all arrive or the
    // budget holds less.
    bool SkipBytes(CTcpSocket& connection, uint64_t count, uint64_t& budget);
    // One line of a body into line (the rest of a longer one read past), its bytes taken from
    // budget: its length as stored, 0 when its end does not arrive or the budget runs out.
    int ReadBodyLine(CTcpSocket& connection, char* line, size_t size, uint64_t& budget);
    // Closes in order when the reply ended, with a reset otherwise.
    static void CloseAfterReply(CTcpSocket& connection, bool ended);
    // ended: the reply was read to its end.
    char* Command(const CON_OBJ& con, const char* path, bool wantBody, bool& ended);
    unsigned char* FetchMap(const std::string& path, unsigned int& length, bool& ended);
    int StartPush(const CON_OBJ& con, const char* path, unsigned int mode);
    void MultipartReader(const std::atomic<bool>& stop);
    void ChunkedReader(const std::atomic<bool>& stop);
    void Notify(const StreamFrameInfo& info, const StreamFrameArgs& args,
                const std::atomic<bool>& stop);

    HttpTimings m_timings;
    CTcpSocket m_connection;
    CTcpSocket m_pushConnection;
    std::string m_userAgentLine;
    std::list<CameraChallenge> m_challenges;  // the most recently used first
    std::vector<char> m_buffer;               // replies and bodies, NUL-terminated
    std::vector<char> m_pushReceive;          // the chunked push's windows, NUL-terminated
    LastError m_error;
    std::vector<unsigned char> m_mapImage;
    std::string m_mapHost = kMapServiceHost;
    uint32_t m_mapPort = kMapServicePort;
    std::atomic<bool> m_busy{false};
    unsigned int m_pushMode = 0;
    char* m_pushBuffer = nullptr;
    size_t m_pushBufferBytes = 0;
    cb_struct m_pushCallback{};
    platform::WorkerThread m_pushThread;
};

}  // namespace streaming
