#pragma once
// One connection to the sound server: a threaded main loop (the connection's only thread) and a
// context, with synchronous waits for the asynchronous calls. The server is libpulse's default
// (PULSE_SERVER when set); a daemon is never spawned. A failed connection leaves no thread.
#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

namespace platform::audio {

class PulseConnection {
public:
    // nullptr when the server cannot be reached.
    static std::shared_ptr<PulseConnection> Open(const std::string& clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* Loop() const { return m_loop; }
    pa_context* Context() const { return m_context; }
    bool ContextGood() const;  // with the loop locked

    // Waits, with the loop locked, until op completes or the connection fails; unrefs op.
    bool Complete(pa_operation* op);

    // The loop lock for the calling scope.
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection) : m_loop(connection.m_loop) {
            pa_threaded_mainloop_lock(m_loop);
        }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    // Callbacks that only wake the waiting caller.
    static void SignalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

private:
    PulseConnection() = default;

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

}  // namespace platform::audio
