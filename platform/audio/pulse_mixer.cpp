/*
 * Implements the mixer over the sound server's introspection calls. Each public call takes the
 * loop lock, starts one or more operations whose callbacks fill a Reply on the caller's stack and
 * signal the loop, and waits for each with Complete. The output line is the default sink;
 * recording sources are all sources except sink monitors, with the default source flagged as the
 * microphone. Volumes are raw server volume values, from muted to normal.
 */
#include "platform/audio/pulse_mixer.h"

#include "platform/audio/pulse_connection.h"

namespace platform::audio {
namespace {

struct ServerDefaults {
    std::string sink;
    std::string source;
};

// One per operation, read only after Complete returns; loop is what the callbacks signal.
struct Reply {
    pa_threaded_mainloop* loop = nullptr;
    ServerDefaults defaults;
    std::vector<MixerLine> lines;
    std::optional<int64_t> volume;
    bool success = false;
};

// The range is fixed at muted..normal for every line rather than taken from the device; disabled
// and microphone stay false here.
MixerLine LineFrom(LineKind kind, const char* name, const pa_cvolume& volume, uint32_t steps) {
    MixerLine line;
    line.kind = kind;
    line.name = name;
    line.channels = volume.channels;
    line.minimum = static_cast<int32_t>(PA_VOLUME_MUTED);
    line.maximum = static_cast<int32_t>(PA_VOLUME_NORM);
    line.steps = static_cast<int32_t>(steps);
    return line;
}

void OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* reply = static_cast<Reply*>(userdata);
    if (info != nullptr) {
        // Null names become empty, which OutputLine treats as no output; success is set only when
        // info arrived.
        reply->defaults.sink = info->default_sink_name ? info->default_sink_name : "";
        reply->defaults.source = info->default_source_name ? info->default_source_name : "";
        reply->success = true;
    }
    PulseConnection::SignalLoop(reply->loop);
}

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* reply = static_cast<Reply*>(userdata);
    // List callbacks run once per item and once more with eol set; each call signals so Complete
    // rechecks the operation. volume keeps the first channel of the last item seen.
    if (eol == 0 && info != nullptr) {
        reply->lines.push_back(
            LineFrom(LineKind::kOutput, info->name, info->volume, info->n_volume_steps));
        reply->volume = info->volume.values[0];
    }
    PulseConnection::SignalLoop(reply->loop);
}

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* reply = static_cast<Reply*>(userdata);
    // Monitors of sinks are skipped: they are neither listed nor give a volume.
    if (eol == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) {
        reply->lines.push_back(
            LineFrom(LineKind::kSource, info->name, info->volume, info->n_volume_steps));
        reply->volume = info->volume.values[0];
    }
    PulseConnection::SignalLoop(reply->loop);
}

void OnSuccess(pa_context*, int success, void* userdata) {
    auto* reply = static_cast<Reply*>(userdata);
    reply->success = success != 0;
    PulseConnection::SignalLoop(reply->loop);
}

class PulseMixer : public MixerDevice {
public:
    explicit PulseMixer(std::shared_ptr<PulseConnection> connection)
        : m_connection(std::move(connection)) {}

    std::optional<MixerLine> OutputLine() override {
        PulseConnection::Lock lock(*m_connection);
        // Two round trips under one lock: the server's defaults, then the default sink by name.
        auto defaults = Defaults();
        if (!defaults || defaults->sink.empty()) {
            return std::nullopt;
        }
        Reply reply;
        reply.loop = m_connection->Loop();
        if (!m_connection->Complete(pa_context_get_sink_info_by_name(
                m_connection->Context(), defaults->sink.c_str(), OnSinkInfo, &reply)) ||
            reply.lines.empty()) {
            return std::nullopt;
        }
        return reply.lines.front();
    }

    std::optional<std::vector<MixerLine>> RecordingSources() override {
        PulseConnection::Lock lock(*m_connection);
        auto defaults = Defaults();
        if (!defaults) {
            return std::nullopt;
        }
        Reply reply;
        reply.loop = m_connection->Loop();
        if (!m_connection->Complete(
                pa_context_get_source_info_list(m_connection->Context(), OnSourceInfo, &reply))) {
            return std::nullopt;
        }
        // The default source is matched by name; when it is a sink monitor it was filtered out and
        // no line is flagged. A server with no other sources yields an empty list, not nullopt.
        for (auto& line : reply.lines) {
            line.microphone = line.name == defaults->source;
        }
        return reply.lines;
    }

    std::optional<int64_t> GetVolume(const MixerLine& line) override {
        PulseConnection::Lock lock(*m_connection);
        Reply reply;
        reply.loop = m_connection->Loop();
        pa_operation* op =
            line.kind == LineKind::kOutput
                ? pa_context_get_sink_info_by_name(m_connection->Context(), line.name.c_str(),
                                                   OnSinkInfo, &reply)
                : pa_context_get_source_info_by_name(m_connection->Context(), line.name.c_str(),
                                                     OnSourceInfo, &reply);
        if (!m_connection->Complete(op)) {
            return std::nullopt;
        }
        // nullopt also when the callback saw no item, such as for a source that is a sink monitor.
        return reply.volume;
    }

    bool SetVolume(const MixerLine& line, int64_t value) override {
        // Checked before locking; values above the line's maximum, up to PA_VOLUME_MAX, are
        // accepted, and all of line.channels are set to value.
        if (line.channels == 0 || line.channels > PA_CHANNELS_MAX || value < 0 ||
            value > PA_VOLUME_MAX) {
            return false;
        }
        pa_cvolume volume;
        pa_cvolume_set(&volume, line.channels, static_cast<pa_volume_t>(value));
        PulseConnection::Lock lock(*m_connection);
        Reply reply;
        reply.loop = m_connection->Loop();
        pa_operation* op =
            line.kind == LineKind::kOutput
                ? pa_context_set_sink_volume_by_name(m_connection->Context(), line.name.c_str(),
                                                     &volume, OnSuccess, &reply)
                : pa_context_set_source_volume_by_name(m_connection->Context(), line.name.c_str(),
                                                       &volume, OnSuccess, &reply);
        // Needs both a completed operation and the server's own success flag.
        return m_connection->Complete(op) && reply.success;
    }

    bool SetMute(const MixerLine& line, bool mute) override {
        PulseConnection::Lock lock(*m_connection);
        Reply reply;
        reply.loop = m_connection->Loop();
        pa_operation* op =
            line.kind == LineKind::kOutput
                ? pa_context_set_sink_mute_by_name(m_connection->Context(), line.name.c_str(),
                                                   mute ? 1 : 0, OnSuccess, &reply)
                : pa_context_set_source_mute_by_name(m_connection->Context(), line.name.c_str(),
                                                     mute ? 1 : 0, OnSuccess, &reply);
        return m_connection->Complete(op) && reply.success;
    }

private:
    // With the loop locked.
    std::optional<ServerDefaults> Defaults() {
        Reply reply;
        reply.loop = m_connection->Loop();
        // Fails when the callback got no info, since only that sets success.
        if (!m_connection->Complete(
                pa_context_get_server_info(m_connection->Context(), OnServerInfo, &reply)) ||
            !reply.success) {
            return std::nullopt;
        }
        return reply.defaults;
    }

    std::shared_ptr<PulseConnection> m_connection;
};

}  // namespace

// Opens a connection of its own for the mixer; nullptr when the server cannot be reached.
std::shared_ptr<MixerDevice> OpenPulseMixer(const std::string& clientName) {
    auto connection = PulseConnection::Open(clientName);
    if (connection == nullptr) {
        return nullptr;
    }
    return std::make_shared<PulseMixer>(std::move(connection));
}

}  // namespace platform::audio
