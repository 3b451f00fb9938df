#pragma once
// The last error of a session or client, written by library threads while the host reads it: the
// core's Error value, read by the host as the code and text of its dialect.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "streaming/common/error.h"
#include "streaming/common/host_error.h"

namespace streaming {

inline constexpr size_t kErrorTextCapacity = 256;  // the host's GetError buffer

class LastError {
public:
    // traceHostText: each recorded error's host text goes to the trace as its own line ("\r\n"
    // ended), as the RTSP sessions have always written it.
    explicit LastError(HostDialect dialect = HostDialect::kTolvane, bool traceHostText = true);

    // Replaces the previous error when a host is told of this one (ForHost); the trace gets the
    // whole value either way.
    void Record(const Error& error);
    void Clear();
    // The value behind Code() and Text(); Ok() when none was recorded.
    Error Last() const;
    unsigned long Code() const;
    std::string Text() const;
    // Copies into a host buffer of kErrorTextCapacity bytes, cut to fit.
    void CopyOut(unsigned long* code, char* text) const;

private:
    HostError Mapped() const;

    const HostDialect m_dialect;
    const bool m_traceHostText;
    mutable std::mutex m_mutex;
    Error m_error;
};

}  // namespace streaming
