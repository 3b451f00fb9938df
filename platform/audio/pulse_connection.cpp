/*
 * Opens the sound-server connection: makes the threaded loop and the context, starts the loop
 * thread, connects, and waits under the loop lock until the state callback reports the context
 * ready or failed. Every early return drops the shared_ptr, whose destructor frees whatever was
 * made so far.
 */
#include "platform/audio/pulse_connection.h"

namespace platform::audio {
namespace {

void OnContextState(pa_context*, void* userdata) {
    PulseConnection::SignalLoop(static_cast<pa_threaded_mainloop*>(userdata));
}

}  // namespace

std::shared_ptr<PulseConnection> PulseConnection::Open(const std::string& clientName) {
    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<PulseConnection> connection(new PulseConnection);
    connection->m_loop = pa_threaded_mainloop_new();
    if (connection->m_loop == nullptr) {
        return nullptr;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection->m_loop);
    connection->m_context = pa_context_new(api, clientName.c_str());
    if (connection->m_context == nullptr) {
        return nullptr;
    }
    pa_context_set_state_callback(connection->m_context, OnContextState, connection->m_loop);
    if (pa_threaded_mainloop_start(connection->m_loop) < 0) {
        return nullptr;
    }
    // The lock is taken before connecting so no state signal is lost before the wait; it is
    // declared after connection, so on a failing return it is released before the connection's
    // destructor stops the loop.
    Lock lock(*connection);
    if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return nullptr;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(connection->m_context);
        if (state == PA_CONTEXT_READY) {
            return connection;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return nullptr;
        }
        pa_threaded_mainloop_wait(connection->m_loop);
    }
}

// The loop lock is released before the loop thread is joined: stopping it with the lock held
// would wait on itself.
PulseConnection::~PulseConnection() {
    if (m_context != nullptr) {
        if (m_loop != nullptr) {
            pa_threaded_mainloop_lock(m_loop);
        }
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        if (m_loop != nullptr) {
            pa_threaded_mainloop_unlock(m_loop);
        }
    }
    if (m_loop != nullptr) {
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
}

bool PulseConnection::ContextGood() const {
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
}

bool PulseConnection::Complete(pa_operation* op) {
    if (op == nullptr) {
        return false;
    }
    // The caller holds the loop lock; a failed context ends the wait, and then only an operation
    // already done counts as success.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && ContextGood()) {
        pa_threaded_mainloop_wait(m_loop);
    }
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

}  // namespace platform::audio
