#pragma once
// `CTimeZoneClock`: wall time as milliseconds since 00:00 on 1 January of year 0 (proleptic
// Gregorian, year 0 a leap year), its conversion to local time under a zone's daylight-saving
// rules, and the date texts frames, recordings, snapshots and traces are stamped with.
//
// The value 0 stands for "no time": it converts to nothing. The calendar is consistent from
// 0000-01-01 00:00:00.001 to the end of year 65535 (the largest year a SYSTEMTIME holds);
// values beyond it convert to nothing.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/time/time_zone.h"

namespace media {

using platform::SYSTEMTIME;
using platform::TIME_ZONE_INFORMATION;

struct LocalTimeEx {
    SYSTEMTIME time;
    uint32_t daylight = 0;  // 1 while daylight-saving time applies
};
static_assert(sizeof(LocalTimeEx) == 20);

class CTimeZoneClock {
public:
    static constexpr uint64_t kMsPerDay = 86'400'000;
    // 1970-01-01 00:00 UTC as a time value.
    static constexpr uint64_t kUnixEpochMs = 719'528 * kMsPerDay;

    // The current UTC time value; 0 when the wall clock cannot be read.
    using NowSource = std::function<uint64_t()>;
    // The system's wall clock.
    static NowSource SystemNow();

    explicit CTimeZoneClock(const TIME_ZONE_INFORMATION& zone, NowSource now = SystemNow());
    CTimeZoneClock(const CTimeZoneClock&) = delete;
    CTimeZoneClock& operator=(const CTimeZoneClock&) = delete;

    // The one clock of the process, on the system's zone as it was at first use.
    static CTimeZoneClock& Global();

    // Calendar arithmetic.
    static int IsLeapYear(int year);
    // 0 for fields that name no date and time (month 13, 30 February, hour 24, ...).
    static uint64_t SystemTimeToMs(const SYSTEMTIME& time);
    // 1 with every field set, weekday included; 0 with all fields zero for 0 or a value past
    // year 65535.
    static int MsToSystemTime(uint64_t value, SYSTEMTIME& time);

    // Zone rules. IsDaylightTime takes a date and hour in standard local time.
    static int IsDaylightTime(const SYSTEMTIME& standardLocal, const TIME_ZONE_INFORMATION& zone);
    static int IsStandardTransitionDay(const SYSTEMTIME& date, const TIME_ZONE_INFORMATION& zone);
    // 1 with the local time and its daylight flag; 0 with both zeroed when the value or its
    // local time is no date.
    static int UtcToLocal(uint64_t utc, const TIME_ZONE_INFORMATION& zone, SYSTEMTIME& local,
                          uint32_t& daylight);
    static LocalTimeEx UtcToLocalTime(uint64_t utc, const TIME_ZONE_INFORMATION& zone);

    // "yyyy-mm-dd hh:mm:ss", then ":mmm" with withMs and " DST" with withDst in daylight time;
    // empty when the conversion fails.
    static std::wstring FormatTime(uint64_t utc, const TIME_ZONE_INFORMATION& zone, bool withMs,
                                   bool withDst);
    static void CopyZone(TIME_ZONE_INFORMATION& to, const TIME_ZONE_INFORMATION& from);

    // The same on this clock's zone.
    int UtcToLocal(uint64_t utc, SYSTEMTIME& local, uint32_t& daylight) const;
    LocalTimeEx UtcToLocalTime(uint64_t utc) const;
    std::wstring FormatTime(uint64_t utc, bool withMs, bool withDst) const;

    uint64_t NowMs() const;
    // Now in local time: by the zone's rules (with its daylight flag) or, without byZone, as
    // the system's C library gives it (daylight flag 0). Zeroed when now cannot be read.
    LocalTimeEx GetNow(bool byZone) const;
    // The text of now; " DST" only by the zone's rules.
    std::wstring FormatNow(bool withMs, bool byZone) const;

    TIME_ZONE_INFORMATION GetZone() const;
    void SetZone(const TIME_ZONE_INFORMATION& zone);

private:
    const NowSource m_now;
    mutable std::mutex m_mutex;
    TIME_ZONE_INFORMATION m_zone;  // guarded by m_mutex
};

}  // namespace media
