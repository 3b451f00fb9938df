#pragma once
// The calendar records the control's clock works on, and the local zone read from the POSIX TZ
// rule ($TZ, or the footer of the zone's TZif file) the way the clock wants it: a bias and two
// yearly transition dates.
//
// What a TZ rule cannot give the clock becomes a zone without daylight time (standard offset
// only): day-of-year dates ("Jn", "n") and transition hours outside 0..23 ("/-1", "/24").
// Minutes and seconds of a transition time are kept in wMinute/wSecond but the clock looks
// only at the hour. A rule naming a daylight zone without dates takes the US dates
// (M3.2.0,M11.1.0), as glibc does.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;  // 0 = Sunday
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// Local time = UTC - (Bias [+ DaylightBias]) minutes. A transition date is the wDay-th (1..4,
// 5 = last) wDayOfWeek of wMonth at wHour: the daylight start in standard time, the standard
// start in daylight time. wMonth 0 or DaylightBias 0: no daylight time.
struct TIME_ZONE_INFORMATION {
    int32_t Bias = 0;
    SYSTEMTIME StandardDate;
    int32_t StandardBias = 0;
    SYSTEMTIME DaylightDate;
    int32_t DaylightBias = 0;
};

// The zone of a POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3"; nothing when the text is
// not one.
std::optional<TIME_ZONE_INFORMATION> ParsePosixTzRule(std::string_view rule);

// The TZ rule in the footer of a TZif file (version 2 or later); nothing for a version 1
// file, a truncated one or anything else.
std::optional<std::string> ReadTzifFooter(std::span<const uint8_t> bytes);

// Where the system's zone is read from.
struct ZoneSources {
    std::optional<std::string> tz;  // the value of $TZ, nothing when unset
    std::string zoneinfoDir = "/usr/share/zoneinfo";
    std::string localtime = "/etc/localtime";
};

// As glibc reads it: $TZ unset -> the local time file; empty -> UTC; ":name" -> the zone file;
// otherwise the zone file of that name, else the text as a rule. Anything unreadable -> UTC.
// Only regular files of reasonable size are read.
TIME_ZONE_INFORMATION LoadTimeZone(const ZoneSources& sources);
// From this process's $TZ.
TIME_ZONE_INFORMATION LoadTimeZone();

// Milliseconds since 1970-01-01 UTC; nothing when the wall clock cannot be read.
std::optional<int64_t> WallClockUnixMs();

// The system's local time (the C library's zone) of a Unix time in ms, weekday included.
std::optional<SYSTEMTIME> SystemLocalTime(int64_t unixMs);

}  // namespace platform
