#pragma once
// A private PulseAudio daemon for one test (tools/pulse/private-pulse): started in a temporary
// folder, reached through PULSE_SERVER and PULSE_COOKIE set in this process (so the code under
// test, pactl and parec all talk to it and never to a user's sound server), stopped by its pid.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class PrivatePulse {
public:
    static constexpr const char* kSink = "camsuite_sink";
    static constexpr const char* kSinkMonitor = "camsuite_sink.monitor";
    static constexpr const char* kSource = "camsuite_sine";

    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Server() const { return m_server; }
    // The daemon's own messages, for a failing test's output.
    std::string Log() const;
    void Stop();

private:
    pid_t m_pid = -1;
    bool m_ready = false;
    std::string m_dir;
    std::string m_server;
    std::optional<std::string> m_savedServer;
    std::optional<std::string> m_savedCookie;
};

// Runs a command line through /bin/sh, returning its standard output (nullopt when it fails).
std::optional<std::string> CommandOutput(const std::string& command);

// pactl's report of the private sink's or source's volume; "pactl failed" when it fails.
std::string SinkVolume();
std::string SourceVolume();
// Sets that volume as pactl takes it (a raw level or a percentage); false when pactl fails.
bool SetSinkVolume(const std::string& volume);
bool SetSourceVolume(const std::string& volume);

// parec recording a source of the private daemon as raw mono PCM into a file until Stop().
class PulseRecorder {
public:
    PulseRecorder(const std::string& source, unsigned rate, const char* format,
                  const std::string& path);
    ~PulseRecorder();
    PulseRecorder(const PulseRecorder&) = delete;
    PulseRecorder& operator=(const PulseRecorder&) = delete;

    bool Started() const { return m_pid > 0; }
    // Whether what was recorded so far holds these bytes in one piece: a drop, a repeat or a
    // hole of silence inside them breaks it.
    bool Heard(const std::vector<unsigned char>& bytes) const;
    // Stops parec and returns what it recorded.
    std::vector<unsigned char> Stop();

private:
    pid_t m_pid = -1;
    std::string m_path;
};

}  // namespace testing_support
