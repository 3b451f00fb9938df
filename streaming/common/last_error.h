#pragma once
// The last error of a session or client: a code and a text, written by library threads while
// the host reads it.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace streaming {

inline constexpr size_t kErrorTextCapacity = 256;  // the host's GetError buffer

class LastError {
public:
    // Replaces the previous error; also traced with "\r\n" when trace is set.
    void Set(unsigned long code, std::string_view text, bool trace = true);
    void Clear();
    unsigned long Code() const;
    std::string Text() const;
    // Copies into a host buffer of kErrorTextCapacity bytes, cut to fit.
    void CopyOut(unsigned long* code, char* text) const;

private:
    mutable std::mutex m_mutex;
    unsigned long m_code = 0;
    std::string m_text;
};

}  // namespace streaming
