#include "platform/time/time_zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace platform {
namespace {

// TZif files are a few kilobytes; anything much larger is not one.
constexpr size_t kMaxZoneFileSize = 1 << 20;
constexpr size_t kTzifHeaderSize = 44;

class RuleReader {
public:
    explicit RuleReader(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_pos == m_text.size(); }
    bool Take(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    char Peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }

    // An unquoted name is three or more letters; a quoted one "<...>" letters, digits and signs.
    bool Name() {
        if (Take('<')) {
            const size_t start = m_pos;
            while (m_pos < m_text.size() &&
                   (std::isalnum(Byte()) || Peek() == '+' || Peek() == '-')) {
                ++m_pos;
            }
            return m_pos > start && Take('>');
        }
        const size_t start = m_pos;
        while (m_pos < m_text.size() && std::isalpha(Byte())) {
            ++m_pos;
        }
        return m_pos - start >= 3;
    }

    // [+-]h[h][:mm[:ss]] in seconds, hours up to maxHours.
    std::optional<int32_t> Duration(int maxHours) {
        int sign = 1;
        if (Take('-')) {
            sign = -1;
        } else {
            Take('+');
        }
        auto hours = Number(maxHours >= 100 ? 3 : 2, maxHours);
        if (!hours) {
            return std::nullopt;
        }
        int32_t seconds = *hours * 3600;
        if (Take(':')) {
            auto minutes = Number(2, 59);
            if (!minutes) {
                return std::nullopt;
            }
            seconds += *minutes * 60;
            if (Take(':')) {
                auto secs = Number(2, 59);
                if (!secs) {
                    return std::nullopt;
                }
                seconds += *secs;
            }
        }
        return sign * seconds;
    }

    std::optional<int> Number(int maxDigits, int maxValue) {
        int value = 0;
        int digits = 0;
        while (digits < maxDigits && std::isdigit(Byte())) {
            value = value * 10 + (Peek() - '0');
            ++m_pos;
            ++digits;
        }
        if (digits == 0 || value > maxValue) {
            return std::nullopt;
        }
        return value;
    }

private:
    unsigned char Byte() const { return static_cast<unsigned char>(Peek()); }

    std::string_view m_text;
    size_t m_pos = 0;
};

struct Transition {
    bool expressible = false;  // an "Mm.w.d" date at an hour of 0..23
    SYSTEMTIME date;
};

// "Mm.w.d[/time]", "Jn[/time]" or "n[/time]"; time defaults to 02:00.
std::optional<Transition> ReadTransition(RuleReader& reader) {
    Transition transition;
    if (reader.Take('M')) {
        auto month = reader.Number(2, 12);
        if (!month || *month < 1 || !reader.Take('.')) {
            return std::nullopt;
        }
        auto week = reader.Number(1, 5);
        if (!week || *week < 1 || !reader.Take('.')) {
            return std::nullopt;
        }
        auto weekday = reader.Number(1, 6);
        if (!weekday) {
            return std::nullopt;
        }
        transition.expressible = true;
        transition.date.wMonth = static_cast<uint16_t>(*month);
        transition.date.wDay = static_cast<uint16_t>(*week);
        transition.date.wDayOfWeek = static_cast<uint16_t>(*weekday);
    } else {
        const bool julian = reader.Take('J');
        auto day = reader.Number(3, 365);
        if (!day || (julian && *day < 1)) {
            return std::nullopt;
        }
    }
    int32_t time = 2 * 3600;
    if (reader.Take('/')) {
        // RFC 8536 allows -167..167 hours here.
        auto value = reader.Duration(167);
        if (!value) {
            return std::nullopt;
        }
        time = *value;
    }
    if (time < 0 || time >= 24 * 3600) {
        transition.expressible = false;
    }
    if (transition.expressible) {
        transition.date.wHour = static_cast<uint16_t>(time / 3600);
        transition.date.wMinute = static_cast<uint16_t>(time / 60 % 60);
        transition.date.wSecond = static_cast<uint16_t>(time % 60);
    }
    return transition;
}

uint32_t ReadBigEndian32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | uint32_t{bytes[at + 3]};
}

// The size of the data block after the header at `at`, with time values of timeSize bytes;
// nothing when no header is there.
std::optional<uint64_t> TzifBlockSize(std::span<const uint8_t> bytes, uint64_t at,
                                      uint64_t timeSize) {
    if (at > bytes.size() || bytes.size() - at < kTzifHeaderSize) {
        return std::nullopt;
    }
    if (bytes[at] != 'T' || bytes[at + 1] != 'Z' || bytes[at + 2] != 'i' || bytes[at + 3] != 'f') {
        return std::nullopt;
    }
    const uint64_t isutCount = ReadBigEndian32(bytes, at + 20);
    const uint64_t isstdCount = ReadBigEndian32(bytes, at + 24);
    const uint64_t leapCount = ReadBigEndian32(bytes, at + 28);
    const uint64_t timeCount = ReadBigEndian32(bytes, at + 32);
    const uint64_t typeCount = ReadBigEndian32(bytes, at + 36);
    const uint64_t charCount = ReadBigEndian32(bytes, at + 40);
    return timeCount * (timeSize + 1) + typeCount * 6 + charCount + leapCount * (timeSize + 4) +
           isstdCount + isutCount;
}

std::optional<std::vector<uint8_t>> ReadZoneFile(const std::string& path) {
    // Non-blocking so a FIFO named by $TZ cannot hold the caller; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> result;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uint64_t>(info.st_size) <= kMaxZoneFileSize) {
        std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (got == bytes.size()) {
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

std::optional<TIME_ZONE_INFORMATION> ZoneFromFile(const std::string& path) {
    auto bytes = ReadZoneFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    auto rule = ReadTzifFooter(*bytes);
    if (!rule) {
        return std::nullopt;
    }
    return ParsePosixTzRule(*rule);
}

}  // namespace

std::optional<TIME_ZONE_INFORMATION> ParsePosixTzRule(std::string_view rule) {
    RuleReader reader(rule);
    if (!reader.Name()) {
        return std::nullopt;
    }
    auto standardOffset = reader.Duration(24);
    if (!standardOffset) {
        return std::nullopt;
    }
    TIME_ZONE_INFORMATION zone;
    zone.Bias = *standardOffset / 60;
    if (reader.AtEnd()) {
        return zone;
    }
    if (!reader.Name()) {
        return std::nullopt;
    }
    int32_t daylightOffset = *standardOffset - 3600;
    if (!reader.AtEnd() && reader.Peek() != ',') {
        auto offset = reader.Duration(24);
        if (!offset) {
            return std::nullopt;
        }
        daylightOffset = *offset;
    }
    Transition start{true, {0, 3, 0, 2, 2, 0, 0, 0}};
    Transition end{true, {0, 11, 0, 1, 2, 0, 0, 0}};
    if (reader.Take(',')) {
        auto first = ReadTransition(reader);
        if (!first || !reader.Take(',')) {
            return std::nullopt;
        }
        auto second = ReadTransition(reader);
        if (!second) {
            return std::nullopt;
        }
        start = *first;
        end = *second;
    }
    if (!reader.AtEnd()) {
        return std::nullopt;
    }
    const int32_t daylightBias = daylightOffset / 60 - zone.Bias;
    if (start.expressible && end.expressible && daylightBias != 0) {
        zone.DaylightBias = daylightBias;
        zone.DaylightDate = start.date;
        zone.StandardDate = end.date;
    }
    return zone;
}

std::optional<std::string> ReadTzifFooter(std::span<const uint8_t> bytes) {
    auto firstBlock = TzifBlockSize(bytes, 0, 4);
    if (!firstBlock || bytes[4] < '2') {
        return std::nullopt;
    }
    const uint64_t secondHeader = kTzifHeaderSize + *firstBlock;
    auto secondBlock = TzifBlockSize(bytes, secondHeader, 8);
    if (!secondBlock) {
        return std::nullopt;
    }
    const uint64_t footer = secondHeader + kTzifHeaderSize + *secondBlock;
    if (footer >= bytes.size() || bytes[footer] != '\n') {
        return std::nullopt;
    }
    for (uint64_t at = footer + 1; at < bytes.size(); ++at) {
        if (bytes[at] == '\n') {
            return std::string(bytes.begin() + static_cast<ptrdiff_t>(footer + 1),
                               bytes.begin() + static_cast<ptrdiff_t>(at));
        }
    }
    return std::nullopt;
}

TIME_ZONE_INFORMATION LoadTimeZone(const ZoneSources& sources) {
    if (!sources.tz) {
        return ZoneFromFile(sources.localtime).value_or(TIME_ZONE_INFORMATION{});
    }
    std::string_view tz = *sources.tz;
    const bool fileOnly = !tz.empty() && tz.front() == ':';
    if (fileOnly) {
        tz.remove_prefix(1);
    }
    if (tz.empty()) {
        return {};
    }
    const std::string path =
        tz.front() == '/' ? std::string(tz) : sources.zoneinfoDir + "/" + std::string(tz);
    if (auto zone = ZoneFromFile(path)) {
        return *zone;
    }
    if (fileOnly) {
        return {};
    }
    return ParsePosixTzRule(tz).value_or(TIME_ZONE_INFORMATION{});
}

TIME_ZONE_INFORMATION LoadTimeZone() {
    ZoneSources sources;
    if (const char* tz = std::getenv("TZ")) {
        sources.tz = tz;
    }
    return LoadTimeZone(sources);
}

std::optional<int64_t> WallClockUnixMs() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return std::nullopt;
    }
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

std::optional<SYSTEMTIME> SystemLocalTime(int64_t unixMs) {
    int64_t seconds = unixMs / 1000;
    int64_t millis = unixMs % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const time_t when = static_cast<time_t>(seconds);
    tm local{};
    if (::localtime_r(&when, &local) == nullptr || local.tm_year + 1900 < 0 ||
        local.tm_year + 1900 > 65535) {
        return std::nullopt;
    }
    SYSTEMTIME time;
    time.wYear = static_cast<uint16_t>(local.tm_year + 1900);
    time.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
    time.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
    time.wDay = static_cast<uint16_t>(local.tm_mday);
    time.wHour = static_cast<uint16_t>(local.tm_hour);
    time.wMinute = static_cast<uint16_t>(local.tm_min);
    time.wSecond = static_cast<uint16_t>(local.tm_sec);
    time.wMilliseconds = static_cast<uint16_t>(millis);
    return time;
}

}  // namespace platform
