// Interleaved receive through a real loopback TCP connection: a writer thread plays a camera
// sending '$' frames (1400-byte RTP packets on two channels, now and then an RTSP reply between
// them); ReadInterleaved splits the stream into two transmitters whose queues are drained, as
// the RTSP reader and the media poll threads do. Against it, a plain read of the same bytes over
// the same kind of connection: the ceiling the parsing is judged by.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/unique_fd.h"
#include "streaming/net/tcp_socket.h"
#include "streaming/rtp/packet_pool.h"
#include "streaming/rtp/rtp_packet.h"
#include "streaming/transport/rtp_over_rtsp_transmitter.h"

namespace {

using namespace streaming;

constexpr size_t kPacketSize = 1400;
constexpr size_t kHeaderSize = 12;
constexpr int kFramesPerPass = 3000;  // about 4 MiB: one benchmark iteration
constexpr int kAudioEvery = 10;       // every 10th frame goes to the second medium
constexpr int kReplyEvery = 500;      // a keep-alive reply now and then
constexpr uint8_t kVideoChannel = 0;
constexpr uint8_t kAudioChannel = 2;
constexpr size_t kDrainEvery = 32;         // reads between two drains when the reader drains itself
constexpr int kMaxPasses = 1 << 24;        // bound of the writer's loop
constexpr size_t kReadBuffer = 64 * 1024;  // as the socket layer's own receive buffer

struct Pass {
    std::vector<uint8_t> bytes;
    int frames = 0;
    int replies = 0;
};

const Pass& OnePass() {
    static const Pass pass = [] {
        Pass p;
        uint16_t sequence[2] = {0, 0};
        for (int i = 0; i < kFramesPerPass; ++i) {
            if (i > 0 && i % kReplyEvery == 0) {
                const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(i) +
                                          "\r\nSession: 5C2F8A41\r\nContent-Length: 0\r\n\r\n";
                p.bytes.insert(p.bytes.end(), reply.begin(), reply.end());
                ++p.replies;
            }
            const bool audio = i % kAudioEvery == kAudioEvery - 1;
            // Sizes vary a little, as the last packet of each NAL unit is shorter.
            const size_t size = kPacketSize - static_cast<size_t>((i * 7) % 40);
            const uint8_t channel = audio ? kAudioChannel : kVideoChannel;
            const uint8_t head[4] = {'$', channel, static_cast<uint8_t>(size >> 8),
                                     static_cast<uint8_t>(size & 0xFF)};
            p.bytes.insert(p.bytes.end(), head, head + 4);
            const size_t at = p.bytes.size();
            p.bytes.resize(at + size);
            uint16_t& seq = sequence[audio ? 1 : 0];
            rtp::WriteRtpHeader(p.bytes.data() + at, audio ? 0 : 96, i % 12 == 11, seq++,
                                static_cast<uint32_t>(i / 12 * 3000), audio ? 0xA0D10 : 0x51DE0);
            for (size_t k = kHeaderSize; k < size; ++k) {
                p.bytes[at + k] = static_cast<uint8_t>(k * 31 + i);
            }
            ++p.frames;
        }
        return p;
    }();
    return pass;
}

struct NoSink final : InterleavedSink {
    bool SendInterleaved(uint8_t, std::span<const uint8_t>) override { return true; }
};

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Our connection to a camera on 127.0.0.1 that writes the pass over and over until stopped.
class Link {
public:
    Link() {
        platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.Get(), 1) != 0 ||
            ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        CON_OBJ con{};
        std::strcpy(con.host, "127.0.0.1");
        con.port = ntohs(address.sin_port);
        con.timeout = 2;
        if (!m_connection.ConnectRtsp(con).Ok()) {
            return;
        }
        pollfd p{listener.Get(), POLLIN, 0};
        if (::poll(&p, 1, 2000) != 1) {
            return;
        }
        m_camera = platform::UniqueFd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!m_camera.Valid()) {
            return;
        }
        m_writer = std::thread([this] { Write(); });
    }

    ~Link() {
        m_stop = true;
        if (m_camera.Valid()) {
            ::shutdown(m_camera.Get(), SHUT_RDWR);  // wakes a writer blocked on a full socket
        }
        if (m_writer.joinable()) {
            m_writer.join();
        }
    }

    bool Ok() const { return m_writer.joinable(); }
    CTcpSocket& Connection() { return m_connection; }

private:
    void Write() {
        const Pass& pass = OnePass();
        for (int n = 0; n < kMaxPasses && !m_stop; ++n) {
            const uint8_t* data = pass.bytes.data();
            size_t left = pass.bytes.size();
            while (left > 0) {
                ssize_t sent = ::send(m_camera.Get(), data, left, MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR) {
                    continue;
                }
                if (sent <= 0) {
                    return;
                }
                data += sent;
                left -= static_cast<size_t>(sent);
            }
        }
    }

    CTcpSocket m_connection;
    platform::UniqueFd m_camera;
    std::atomic<bool> m_stop{false};
    std::thread m_writer;
};

void ReportPass(benchmark::State& state, double consumerCpu = -1, double wallSeconds = 0) {
    const Pass& pass = OnePass();
    const auto passes = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(pass.bytes.size()));
    state.counters["frames"] =
        benchmark::Counter(passes * pass.frames, benchmark::Counter::kIsRate);
    if (consumerCpu >= 0 && wallSeconds > 0) {
        // Cores kept busy by the draining threads, beside the reader's CPU column.
        state.counters["consumer_cores"] = consumerCpu / wallSeconds;
    }
}

// The reference: whole recv() calls into one buffer, bytes dropped.
void PlainRecv(benchmark::State& state) {
    Link link;
    if (!link.Ok()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const size_t passBytes = OnePass().bytes.size();
    std::vector<uint8_t> buffer(kReadBuffer);
    const int fd = link.Connection().Fd();
    size_t carry = 0;  // bytes of the next pass already read
    for (auto _ : state) {
        size_t got = carry;
        while (got < passBytes) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                state.SkipWithError("connection lost");
                return;
            }
            got += static_cast<size_t>(n);
        }
        carry = got - passBytes;
        benchmark::DoNotOptimize(buffer.data());
    }
    ReportPass(state);
}
BENCHMARK(PlainRecv)->UseRealTime();

// As above with a poll() before every recv(), the socket layer's own pattern.
void PlainPollRecv(benchmark::State& state) {
    Link link;
    if (!link.Ok()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    const size_t passBytes = OnePass().bytes.size();
    std::vector<uint8_t> buffer(kReadBuffer);
    const int fd = link.Connection().Fd();
    size_t carry = 0;
    for (auto _ : state) {
        size_t got = carry;
        while (got < passBytes) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) {
                state.SkipWithError("connection silent");
                return;
            }
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                state.SkipWithError("connection lost");
                return;
            }
            got += static_cast<size_t>(n);
        }
        carry = got - passBytes;
        benchmark::DoNotOptimize(buffer.data());
    }
    ReportPass(state);
}
BENCHMARK(PlainPollRecv)->UseRealTime();

struct Media {
    NoSink sink;
    std::shared_ptr<rtp::PacketPool> pool = rtp::PacketPool::Create();
    RTPOverRTSPTransmitter video{sink, kVideoChannel, kVideoChannel + 1};
    RTPOverRTSPTransmitter audio{sink, kAudioChannel, kAudioChannel + 1};
    RTPOverRTSPTransmitter* all[2] = {&video, &audio};
    Media() {
        video.SetPool(pool);
        audio.SetPool(pool);
    }
};

// The reader drains both queues itself every few frames: parsing cost alone, on one thread.
void InterleavedDrainInline(benchmark::State& state) {
    Link link;
    if (!link.Ok()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    Media media;
    const Pass& pass = OnePass();
    const int reads = pass.frames + pass.replies;
    std::vector<rtp::RawPacket> taken;
    taken.reserve(2 * kDrainEvery);
    size_t sinceDrain = 0;
    for (auto _ : state) {
        for (int i = 0; i < reads; ++i) {
            if (ReadInterleaved(link.Connection(), media.all) != 1) {
                state.SkipWithError("ReadInterleaved failed");
                return;
            }
            if (++sinceDrain == kDrainEvery) {
                sinceDrain = 0;
                media.video.Poll(taken);
                media.audio.Poll(taken);
                benchmark::DoNotOptimize(taken.data());
                taken.clear();  // buffers go back to the pool here
            }
        }
    }
    ReportPass(state);
}
BENCHMARK(InterleavedDrainInline)->UseRealTime();

// One draining thread per medium, waiting on its transmitter as a media poll thread does.
void InterleavedConsumerThreads(benchmark::State& state) {
    Link link;
    if (!link.Ok()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    Media media;
    std::atomic<bool> stop{false};
    double consumerCpu[2] = {0, 0};
    auto drain = [&](RTPOverRTSPTransmitter& transmitter, double& cpu) {
        std::vector<rtp::RawPacket> taken;
        taken.reserve(256);
        const double start = ThreadCpuSeconds();
        // Bounded: each wait ends within 100 ms, and stop is set once the benchmark ends.
        while (!stop.load(std::memory_order_relaxed)) {
            if (transmitter.WaitForIncomingData(100) == rtp::WaitOutcome::kAborted) {
                continue;
            }
            transmitter.Poll(taken);
            taken.clear();
        }
        cpu = ThreadCpuSeconds() - start;
    };
    std::thread videoThread(drain, std::ref(media.video), std::ref(consumerCpu[0]));
    std::thread audioThread(drain, std::ref(media.audio), std::ref(consumerCpu[1]));

    const Pass& pass = OnePass();
    const int reads = pass.frames + pass.replies;
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < reads && !failed; ++i) {
            failed = ReadInterleaved(link.Connection(), media.all) != 1;
        }
        if (failed) {
            state.SkipWithError("ReadInterleaved failed");
            break;
        }
    }
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    media.video.AbortWait();
    media.audio.AbortWait();
    videoThread.join();
    audioThread.join();
    if (!failed) {
        ReportPass(state, consumerCpu[0] + consumerCpu[1], wallSeconds);
    }
}
BENCHMARK(InterleavedConsumerThreads)->UseRealTime();

}  // namespace
