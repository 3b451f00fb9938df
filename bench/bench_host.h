#pragma once
// What the stream benchmarks share: the loopback RTSP URL they are pointed at, and the process's
// own CPU time and memory. Header-only, so the floor reader stays free of the library.
#include <arpa/inet.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

struct StreamUrl {
    std::string host;
    uint16_t port = 554;
    std::string path;
};

inline bool IsLoopback(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 &&
           (ntohl(address.s_addr) >> 24) == 127;
}

// "rtsp://127.x.x.x[:port]/path" ("localhost" too); none for anything else: a benchmark never
// reaches outside this machine.
inline std::optional<StreamUrl> ParseLoopbackUrl(const std::string& url) {
    constexpr std::string_view kScheme = "rtsp://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) {
        return std::nullopt;
    }
    StreamUrl parsed;
    const std::string rest = url.substr(kScheme.size());
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    parsed.path = slash == std::string::npos ? "" : rest.substr(slash + 1);
    const size_t colon = authority.rfind(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        char* end = nullptr;
        const unsigned long port = std::strtoul(authority.c_str() + colon + 1, &end, 10);
        if (*end != '\0' || port == 0 || port > 65535) {
            return std::nullopt;
        }
        parsed.port = static_cast<uint16_t>(port);
    }
    if (parsed.host == "localhost") {
        parsed.host = "127.0.0.1";
    }
    if (!IsLoopback(parsed.host)) {
        return std::nullopt;
    }
    return parsed;
}

// The options both stream programs take. usage() reports a bad command line and does not return.
struct StreamOptions {
    StreamUrl url;
    int streams = 1;
    double seconds = 20;
    std::string mode = "interleaved";  // interleaved, udp or http
    double fps = 30;
};

inline StreamOptions ParseStreamOptions(int argc, char** argv, bool takesFps,
                                        void (*usage)(const char* why)) {
    StreamOptions options;
    bool haveUrl = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            usage(("missing value after " + arg).c_str());
        }
        const std::string value = argv[++i];
        if (arg == "--url") {
            if (const auto url = ParseLoopbackUrl(value)) {
                options.url = *url;
                haveUrl = true;
            } else {
                usage("the URL must be rtsp://127.x.x.x[:port]/path");
            }
        } else if (arg == "--streams") {
            options.streams = std::atoi(value.c_str());
        } else if (arg == "--seconds") {
            options.seconds = std::atof(value.c_str());
        } else if (arg == "--fps" && takesFps) {
            options.fps = std::atof(value.c_str());
        } else if (arg == "--mode") {
            if (value != "interleaved" && value != "udp" && value != "http") {
                usage("unknown mode");
            }
            options.mode = value;
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }
    if (!haveUrl) {
        usage("--url is required");
    }
    if (options.streams < 1 || options.streams > 1024 || !(options.seconds > 0) ||
        options.seconds > 3600 || !(options.fps > 0)) {
        usage(takesFps ? "bad --streams, --seconds or --fps" : "bad --streams or --seconds");
    }
    return options;
}

// User and system CPU seconds of this process.
inline double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A field of /proc/self/status in kB (VmHWM, VmRSS); -1 when absent.
inline long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::atol(line.c_str() + length + 1);
        }
    }
    return -1;
}

}  // namespace bench
