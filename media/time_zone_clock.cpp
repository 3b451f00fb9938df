/*
 * Converts between SYSTEMTIME and a 64-bit count of milliseconds from the start of year 0 in the
 * proleptic Gregorian calendar, where 0 is reserved as the failure result. Daylight time is
 * decided from a TIME_ZONE_INFORMATION's start and end rules (month, n-th weekday, hour) by
 * computing that year's transition days. UTC is converted to local time by shifting with the
 * standard bias and, if daylight applies, the daylight bias. The static functions take the zone as
 * an argument. Instance members take a copy of the zone held under a mutex, and read "now" from a
 * NowSource that can be injected or come from the system wall clock.
 */
#include "media/time_zone_clock.h"

#include <cwchar>
#include <limits>

namespace media {
namespace {

// Largest year a 16-bit wYear can hold; MsToSystemTime refuses values from the next year on.
constexpr int kMaxYear = 65535;
// Wide characters for formatted text; the longest output, e.g. "12345-06-07 09:08:09:010 DST",
// needs 28 plus the terminator.
constexpr int kTextCapacity = 64;

// Rounds toward negative infinity where C truncates toward zero: FloorDiv(-1, 4) = 0 - 1 = -1,
// while -1 / 4 gives 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// month must be 1..12. SystemTimeToMs checks this before calling, and rule months pass ValidRule
// first.
int MonthLength(int year, int month) {
    static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && CTimeZoneClock::IsLeapYear(year) ? 29 : kLengths[month - 1];
}

// Days from 0000-01-01 to the date. Floor division keeps year 0 a 366-day year: with C's
// truncation 0000-12-31 and 0001-01-01 would be the same day.
int64_t DayNumber(int64_t year, int month, int day) {
    // Days before each month in a common year; leapDay adds the 29th of February for months after
    // February. Example: year 1, month 1, day 1 gives 365 + 0 - 0 + 0 + 0 + 0 + 1 = 366.
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int leapDay = month > 2 && CTimeZoneClock::IsLeapYear(static_cast<int>(year)) ? 1 : 0;
    return 365 * year + FloorDiv(year - 1, 4) - FloorDiv(year - 1, 100) + FloorDiv(year - 1, 400) +
           kDaysBefore[month - 1] + leapDay + day;
}

// Day 0 (the first day of year 0) was a Saturday, so the +6 makes 0 mean Sunday, as in wDayOfWeek
// and tm_wday. days is never negative here.
int Weekday(int64_t days) {
    return static_cast<int>((days + 6) % 7);
}

// The day of the month of a transition: the wDay-th (5: last) wDayOfWeek of its month.
int TransitionDay(int year, const SYSTEMTIME& rule) {
    const int firstWeekday = Weekday(DayNumber(year, rule.wMonth, 1));
    // The first wanted weekday on or after day 1, plus whole weeks. Rule wDay 5 can overshoot a
    // month with only four such weekdays, and the loop then steps back to the last one.
    int day = 1 + (rule.wDayOfWeek - firstWeekday + 7) % 7 + 7 * (rule.wDay - 1);
    while (day > MonthLength(year, rule.wMonth)) {
        day -= 7;
    }
    return day;
}

// Rule months 1..12, occurrence 1..5 and weekday 0..6; anything else means the zone has no usable
// daylight rule.
bool ValidRule(const SYSTEMTIME& rule) {
    return rule.wMonth >= 1 && rule.wMonth <= 12 && rule.wDay >= 1 && rule.wDay <= 5 &&
           rule.wDayOfWeek <= 6;
}

// A zone has daylight time only with a non-zero DaylightBias and both rules valid; otherwise every
// conversion uses the standard bias alone.
bool HasDaylightTime(const TIME_ZONE_INFORMATION& zone) {
    return zone.DaylightBias != 0 && ValidRule(zone.DaylightDate) && ValidRule(zone.StandardDate);
}

// In the daylight month: from the start day's hour on; in the standard month: until the end
// day's hour.
bool DaylightInStartMonth(const SYSTEMTIME& time, const TIME_ZONE_INFORMATION& zone) {
    // The start hour is compared with the standard clock passed in, because the jump forward
    // happens while standard time is shown.
    const int day = TransitionDay(time.wYear, zone.DaylightDate);
    return time.wDay > day || (time.wDay == day && time.wHour >= zone.DaylightDate.wHour);
}

bool DaylightInEndMonth(const SYSTEMTIME& time, const TIME_ZONE_INFORMATION& zone) {
    const int day = TransitionDay(time.wYear, zone.StandardDate);
    return time.wDay < day || (time.wDay == day && time.wHour < zone.StandardDate.wHour);
}

// value + minutes, or 0 when that leaves the time values.
uint64_t AddMinutes(uint64_t value, int64_t minutes) {
    // The result 0 doubles as failure, so a move to or below 0 and a sum past the 64-bit maximum
    // both return 0, which MsToSystemTime then rejects.
    const int64_t delta = minutes * 60'000;
    if (delta < 0) {
        const uint64_t down = static_cast<uint64_t>(-delta);
        return value > down ? value - down : 0;
    }
    const uint64_t up = static_cast<uint64_t>(delta);
    return value <= std::numeric_limits<uint64_t>::max() - up ? value + up : 0;
}

std::wstring FormatLocal(const SYSTEMTIME& time, bool withMs, bool daylight) {
    wchar_t text[kTextCapacity] = {};
    // swprintf returns a negative count when the text does not fit. length then becomes -1, which
    // skips the later parts and makes the whole result empty rather than truncated.
    int length = std::swprintf(text, kTextCapacity, L"%04d-%02d-%02d %02d:%02d:%02d", time.wYear,
                               time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond);
    if (length > 0 && withMs) {
        const int more =
            std::swprintf(text + length, kTextCapacity - length, L":%03d", time.wMilliseconds);
        length = more > 0 ? length + more : -1;
    }
    if (length > 0 && daylight) {
        const int more = std::swprintf(text + length, kTextCapacity - length, L" DST");
        length = more > 0 ? length + more : -1;
    }
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

}  // namespace

// A missing wall-clock reading, or one at or before the start of year 0, gives 0, which every
// caller treats as no time.
CTimeZoneClock::NowSource CTimeZoneClock::SystemNow() {
    return [] {
        const auto unixMs = platform::WallClockUnixMs();
        if (!unixMs || *unixMs <= -static_cast<int64_t>(kUnixEpochMs)) {
            return uint64_t{0};
        }
        return static_cast<uint64_t>(static_cast<int64_t>(kUnixEpochMs) + *unixMs);
    };
}

CTimeZoneClock::CTimeZoneClock(const TIME_ZONE_INFORMATION& zone, NowSource now)
    : m_now(std::move(now)), m_zone(zone) {}

CTimeZoneClock& CTimeZoneClock::Global() {
    // Built once, on first use, from the zone loaded at that moment. Later changes to the system
    // zone reach it only through SetZone.
    static CTimeZoneClock clock(platform::LoadTimeZone());
    return clock;
}

int CTimeZoneClock::IsLeapYear(int year) {
    return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 1 : 0;
}

// Every field is checked before the day count is used, so an impossible date returns 0 and never a
// wrapped value. wDayOfWeek is ignored.
uint64_t CTimeZoneClock::SystemTimeToMs(const SYSTEMTIME& time) {
    if (time.wMonth < 1 || time.wMonth > 12 || time.wDay < 1 ||
        time.wDay > MonthLength(time.wYear, time.wMonth) || time.wHour > 23 || time.wMinute > 59 ||
        time.wSecond > 59 || time.wMilliseconds > 999) {
        return 0;
    }
    const auto days = static_cast<uint64_t>(DayNumber(time.wYear, time.wMonth, time.wDay));
    return days * kMsPerDay + ((time.wHour * 60ull + time.wMinute) * 60 + time.wSecond) * 1000 +
           time.wMilliseconds;
}

// The output is cleared first, so on failure it holds zeros. Day counts from year 65536 on are
// refused.
int CTimeZoneClock::MsToSystemTime(uint64_t value, SYSTEMTIME& time) {
    time = {};
    const int64_t days = static_cast<int64_t>(value / kMsPerDay);
    if (value == 0 || days >= DayNumber(kMaxYear + 1, 1, 1)) {
        return 0;
    }
    // Civil date from a day count in 400-year eras starting on 1 March (closed form).
    const int64_t fromMarch = days - 60;  // 0000-03-01 is day 60
    // 146,097 is the number of days in 400 Gregorian years. For value 1, fromMarch is -60, era is
    // -1 and dayOfEra is 146,037.
    const int64_t era = FloorDiv(fromMarch, 146'097);
    const int64_t dayOfEra = fromMarch - era * 146'097;
    // Subtracts leap days already passed in the era so that whole 365-day years can be divided
    // out. For dayOfEra 146,037: (146037 - 100 + 3 - 0) / 365 = 399.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Maps day of the March-based year to 0 for March through 11 for February. Day of year 306
    // gives (1530 + 2) / 153 = 10, which is month 1, and day 306 - 306 + 1 = 1.
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    // January and February belong to the March year begun in the previous calendar year. For value
    // 1: 399 - 400 + 1 = 0.
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const uint64_t msOfDay = value % kMsPerDay;
    time.wYear = static_cast<uint16_t>(year);
    time.wMonth = static_cast<uint16_t>(month);
    time.wDay = static_cast<uint16_t>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    time.wDayOfWeek = static_cast<uint16_t>(Weekday(days));
    time.wHour = static_cast<uint16_t>(msOfDay / 3'600'000);
    time.wMinute = static_cast<uint16_t>(msOfDay / 60'000 % 60);
    time.wSecond = static_cast<uint16_t>(msOfDay / 1000 % 60);
    time.wMilliseconds = static_cast<uint16_t>(msOfDay % 1000);
    return 1;
}

int CTimeZoneClock::IsDaylightTime(const SYSTEMTIME& standardLocal,
                                   const TIME_ZONE_INFORMATION& zone) {
    // Expects a time on the standard clock. A zone without daylight time, or a month outside
    // 1..12, is always standard.
    if (!HasDaylightTime(zone) || standardLocal.wMonth < 1 || standardLocal.wMonth > 12) {
        return 0;
    }
    const int month = standardLocal.wMonth;
    const int startMonth = zone.DaylightDate.wMonth;
    const int endMonth = zone.StandardDate.wMonth;
    bool daylight = false;
    // A start month before the end month is a northern rule with daylight between them. Otherwise
    // daylight wraps over the year end, with daylight after the start month or before the end
    // month.
    if (startMonth < endMonth) {
        if (month > startMonth && month < endMonth) {
            daylight = true;
        } else if (month == startMonth) {
            daylight = DaylightInStartMonth(standardLocal, zone);
        } else if (month == endMonth) {
            daylight = DaylightInEndMonth(standardLocal, zone);
        }
    } else {
        if (month < endMonth || month > startMonth) {
            daylight = true;
        } else if (month == startMonth) {
            daylight = DaylightInStartMonth(standardLocal, zone);
        } else if (month == endMonth) {
            daylight = DaylightInEndMonth(standardLocal, zone);
        }
    }
    return daylight ? 1 : 0;
}

int CTimeZoneClock::IsStandardTransitionDay(const SYSTEMTIME& date,
                                            const TIME_ZONE_INFORMATION& zone) {
    return HasDaylightTime(zone) && date.wMonth == zone.StandardDate.wMonth &&
                   date.wDay == TransitionDay(date.wYear, zone.StandardDate)
               ? 1
               : 0;
}

int CTimeZoneClock::UtcToLocal(uint64_t utc, const TIME_ZONE_INFORMATION& zone, SYSTEMTIME& local,
                               uint32_t& daylight) {
    local = {};
    daylight = 0;
    SYSTEMTIME standard;
    // Bias is in minutes to subtract from UTC: 300 turns noon UTC into 7:00 standard time.
    if (MsToSystemTime(AddMinutes(utc, -int64_t{zone.Bias}), standard) == 0) {
        return 0;
    }
    if (!HasDaylightTime(zone)) {
        local = standard;
        return 1;
    }
    SYSTEMTIME shifted;
    // The daylight clock subtracts both biases, 300 + (-60) = 240 minutes for UsZone. Failure here
    // matters only if daylight time is chosen.
    const bool shiftedOk =
        MsToSystemTime(AddMinutes(utc, -int64_t{zone.Bias} - zone.DaylightBias), shifted) != 0;
    // On the day daylight time ends, its hour is read on the daylight clock. That day may begin
    // on the daylight clock while the standard clock still shows the day before (an end at
    // midnight), so either clock being on it counts.
    const bool endDay = IsStandardTransitionDay(standard, zone) ||
                        (shiftedOk && IsStandardTransitionDay(shifted, zone));
    // On the end day the daylight clock is tested, because the rule's hour is read on that clock.
    // On other days the standard clock is tested, which the start rule expects.
    const bool inDaylight =
        endDay ? shiftedOk && IsDaylightTime(shifted, zone) : IsDaylightTime(standard, zone) != 0;
    if (!inDaylight) {
        local = standard;
        return 1;
    }
    // Daylight time chosen off the end day while the shifted value could not be converted gives
    // failure with a zeroed result.
    if (!shiftedOk) {
        return 0;
    }
    local = shifted;
    daylight = 1;
    return 1;
}

LocalTimeEx CTimeZoneClock::UtcToLocalTime(uint64_t utc, const TIME_ZONE_INFORMATION& zone) {
    LocalTimeEx result;
    // The return value is dropped; failure shows as a zeroed time with wMonth 0, which FormatTime
    // and FormatNow test for.
    UtcToLocal(utc, zone, result.time, result.daylight);
    return result;
}

std::wstring CTimeZoneClock::FormatTime(uint64_t utc, const TIME_ZONE_INFORMATION& zone,
                                        bool withMs, bool withDst) {
    const LocalTimeEx local = UtcToLocalTime(utc, zone);
    if (local.time.wMonth == 0) {
        return {};
    }
    return FormatLocal(local.time, withMs, withDst && local.daylight != 0);
}

void CTimeZoneClock::CopyZone(TIME_ZONE_INFORMATION& to, const TIME_ZONE_INFORMATION& from) {
    to = from;
}

// The instance overloads copy the zone under the mutex once per call, so a concurrent SetZone
// cannot change it partway through a conversion.
int CTimeZoneClock::UtcToLocal(uint64_t utc, SYSTEMTIME& local, uint32_t& daylight) const {
    return UtcToLocal(utc, GetZone(), local, daylight);
}

LocalTimeEx CTimeZoneClock::UtcToLocalTime(uint64_t utc) const {
    return UtcToLocalTime(utc, GetZone());
}

std::wstring CTimeZoneClock::FormatTime(uint64_t utc, bool withMs, bool withDst) const {
    return FormatTime(utc, GetZone(), withMs, withDst);
}

uint64_t CTimeZoneClock::NowMs() const {
    // An empty source reads as 0, the failure value, rather than being called.
    return m_now ? m_now() : 0;
}

LocalTimeEx CTimeZoneClock::GetNow(bool byZone) const {
    const uint64_t now = NowMs();
    if (byZone) {
        return UtcToLocalTime(now);
    }
    LocalTimeEx result;
    // Without a zone the platform's local time is used. daylight is left 0, and a failed platform
    // call leaves the time zeroed.
    if (now == 0) {
        return result;
    }
    const int64_t unixMs = static_cast<int64_t>(now) - static_cast<int64_t>(kUnixEpochMs);
    if (auto local = platform::SystemLocalTime(unixMs)) {
        result.time = *local;
    }
    return result;
}

std::wstring CTimeZoneClock::FormatNow(bool withMs, bool byZone) const {
    const LocalTimeEx now = GetNow(byZone);
    if (now.time.wMonth == 0) {
        return {};
    }
    // " DST" is added only on the zone path, the only path that sets daylight.
    return FormatLocal(now.time, withMs, byZone && now.daylight != 0);
}

TIME_ZONE_INFORMATION CTimeZoneClock::GetZone() const {
    // m_zone is the only state guarded by the mutex; m_now is set at construction and not changed
    // in the members shown.
    std::lock_guard lock(m_mutex);
    return m_zone;
}

void CTimeZoneClock::SetZone(const TIME_ZONE_INFORMATION& zone) {
    std::lock_guard lock(m_mutex);
    m_zone = zone;
}

}  // namespace media
