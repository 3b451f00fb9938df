/*
 * Tests CTimeZoneClock's calendar, zone and text conversions. Calendar values count milliseconds
 * from the start of year 0 in the proleptic Gregorian calendar, with 0 reserved as the failure
 * value. They are checked against fixed day counts and against glibc's gmtime_r. The daylight
 * tests build a zone with a five-hour bias, a one-hour daylight bias and Sunday-based start and
 * end rules, then compare conversions against hand-worked transitions and, for real zones loaded
 * while TZ is set, against localtime_r. The last tests cover formatting and the injected now
 * source, which lets local time be checked without reading the wall clock.
 */
#include "media/time_zone_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace media {
namespace {

constexpr uint64_t kDay = CTimeZoneClock::kMsPerDay;

// Takes fields in reading order and does not set wDayOfWeek, so UsZone sets that field itself
// after calling this.
SYSTEMTIME Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                int ms = 0) {
    SYSTEMTIME time;
    time.wYear = static_cast<uint16_t>(year);
    time.wMonth = static_cast<uint16_t>(month);
    time.wDay = static_cast<uint16_t>(day);
    time.wHour = static_cast<uint16_t>(hour);
    time.wMinute = static_cast<uint16_t>(minute);
    time.wSecond = static_cast<uint16_t>(second);
    time.wMilliseconds = static_cast<uint16_t>(ms);
    return time;
}

// Compares every field except wDayOfWeek, which the tests check separately where it matters.
void ExpectSameTime(const SYSTEMTIME& got, const SYSTEMTIME& want) {
    EXPECT_EQ(got.wYear, want.wYear);
    EXPECT_EQ(got.wMonth, want.wMonth);
    EXPECT_EQ(got.wDay, want.wDay);
    EXPECT_EQ(got.wHour, want.wHour);
    EXPECT_EQ(got.wMinute, want.wMinute);
    EXPECT_EQ(got.wSecond, want.wSecond);
    EXPECT_EQ(got.wMilliseconds, want.wMilliseconds);
}

// Reads the date as UTC and returns its calendar value; an impossible date gives 0.
uint64_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int ms = 0) {
    return CTimeZoneClock::SystemTimeToMs(Date(year, month, day, hour, minute, second, ms));
}

// Value 1 is the first millisecond of year 0, since 0 means failure. Day 0 is weekday 6 when 0 is
// Sunday. Year 0 is leap, so year 1 begins at day 366.
TEST(CalendarArithmetic, KnownDaysBothWays) {
    const struct {
        SYSTEMTIME date;
        uint64_t value;
        int weekday;
    } cases[] = {
        {Date(0, 1, 1, 0, 0, 0, 1), 1, 6},
        {Date(0, 2, 29), 59 * kDay, 2},
        {Date(0, 12, 31, 23, 59, 59, 999), 366 * kDay - 1, 0},
        {Date(1, 1, 1), 366 * kDay, 1},
        {Date(1900, 1, 1), 693'961 * kDay, 1},
        {Date(1900, 3, 1), 694'020 * kDay, 4},
        {Date(1970, 1, 1), CTimeZoneClock::kUnixEpochMs, 4},
        {Date(2000, 1, 1), 730'485 * kDay, 6},
        {Date(2000, 2, 29, 12, 0, 0, 500), 730'544 * kDay + 43'200'500, 2},
        {Date(2004, 2, 29), 732'005 * kDay, 0},
        {Date(2004, 12, 31, 23, 59, 59, 999), 732'312 * kDay - 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CTimeZoneClock::SystemTimeToMs(c.date), c.value);
        SYSTEMTIME back;
        ASSERT_EQ(CTimeZoneClock::MsToSystemTime(c.value, back), 1);
        ExpectSameTime(back, c.date);
        EXPECT_EQ(back.wDayOfWeek, c.weekday);
    }
    // A year is leap when divisible by 4, unless it is divisible by 100 but not by 400: 1900 is
    // not leap, while 2000 and year 0 are.
    const struct {
        int year;
        int leap;
    } years[] = {{0, 1}, {1, 0}, {4, 1}, {100, 0}, {400, 1}, {1900, 0}, {2000, 1}, {2024, 1}};
    for (const auto& y : years) {
        EXPECT_EQ(CTimeZoneClock::IsLeapYear(y.year), y.leap) << y.year;
    }
}

TEST(CalendarArithmetic, ValuesThatAreNoTimeFail) {
    SYSTEMTIME time = Date(1999, 9, 9, 9, 9, 9, 9);
    // The time is filled with non-zero fields first, so this also shows that a failed conversion
    // clears it.
    EXPECT_EQ(CTimeZoneClock::MsToSystemTime(0, time), 0);
    ExpectSameTime(time, SYSTEMTIME{});

    // The last millisecond of year 65535, the largest year a 16-bit wYear holds; one millisecond
    // later must fail.
    const uint64_t last = Utc(65535, 12, 31, 23, 59, 59, 999);
    ASSERT_NE(last, 0u);
    ASSERT_EQ(CTimeZoneClock::MsToSystemTime(last, time), 1);
    EXPECT_EQ(time.wYear, 65535);
    EXPECT_EQ(CTimeZoneClock::MsToSystemTime(last + 1, time), 0);
    EXPECT_EQ(CTimeZoneClock::MsToSystemTime(UINT64_MAX, time), 0);
    // After the failure the output is zeroed rather than keeping year 65535 from the previous
    // call.
    EXPECT_EQ(time.wYear, 0);

    // Each entry breaks exactly one rule: a 29th day in a non-leap February, a day past the
    // month's length, a month or day of 0 or too large, hour 24, minute or second 60, or 1000
    // milliseconds.
    const SYSTEMTIME impossible[] = {
        Date(2023, 2, 29),
        Date(1900, 2, 29),
        Date(2004, 2, 30),
        Date(2024, 4, 31),
        Date(2024, 0, 1),
        Date(2024, 13, 1),
        Date(2024, 65535, 1),
        Date(2024, 1, 0),
        Date(2024, 1, 32),
        Date(2024, 1, 1, 24),
        Date(2024, 1, 1, 0, 60),
        Date(2024, 1, 1, 0, 0, 60),
        Date(2024, 1, 1, 0, 0, 0, 1000),
    };
    for (const SYSTEMTIME& date : impossible) {
        EXPECT_EQ(CTimeZoneClock::SystemTimeToMs(date), 0u)
            << date.wYear << "-" << date.wMonth << "-" << date.wDay << " " << date.wHour << ":"
            << date.wMinute << ":" << date.wSecond << "." << date.wMilliseconds;
    }
}

// glibc's proleptic Gregorian calendar as the oracle, from year 0 on.
TEST(CalendarArithmetic, AgreesWithTheCLibraryAndRoundTrips) {
    // Converts the value, compares every field with gmtime_r's result, then checks that converting
    // back gives the same value.
    const auto check = [](uint64_t value) {
        SYSTEMTIME time;
        ASSERT_EQ(CTimeZoneClock::MsToSystemTime(value, time), 1) << value;
        // Values before 1970 give negative Unix milliseconds, so seconds are floored: -1 ms gives
        // -(1000/1000) = -1 s, and -1001 ms gives -(2000/1000) = -2 s, the whole second that
        // contains it.
        const int64_t unixMs = static_cast<int64_t>(value - CTimeZoneClock::kUnixEpochMs);
        const time_t seconds =
            static_cast<time_t>(unixMs >= 0 ? unixMs / 1000 : -((999 - unixMs) / 1000));
        tm want{};
        ASSERT_NE(::gmtime_r(&seconds, &want), nullptr);
        ASSERT_EQ(time.wYear, want.tm_year + 1900) << value;
        ASSERT_EQ(time.wMonth, want.tm_mon + 1) << value;
        ASSERT_EQ(time.wDay, want.tm_mday) << value;
        ASSERT_EQ(time.wDayOfWeek, want.tm_wday) << value;
        ASSERT_EQ(time.wHour, want.tm_hour) << value;
        ASSERT_EQ(time.wMinute, want.tm_min) << value;
        ASSERT_EQ(time.wSecond, want.tm_sec) << value;
        ASSERT_EQ(CTimeZoneClock::SystemTimeToMs(time), value);
    };
    // Hour by hour over years 0 to 2, then every few days to year 2500.
    for (uint64_t value = 1; value < 3 * 366 * kDay; value += 3'600'001) {
        check(value);
    }
    // A step of three days, seven hours and 7 ms drifts through every hour of the day; 913,000
    // days reaches roughly year 2500.
    for (uint64_t value = 1; value < 913'000 * kDay; value += 3 * kDay + 25'200'007) {
        check(value);
    }
}

// A bias of 300 minutes puts the standard clock five hours behind UTC, and a daylight bias of -60
// moves it one hour forward again. Daylight time runs from the second Sunday of month 3 at 2:00 to
// the first Sunday of month 11 at 2:00. The rule's year 0 is not used: transitions are placed in
// the year of the time being checked.
TIME_ZONE_INFORMATION UsZone() {
    TIME_ZONE_INFORMATION zone;
    zone.Bias = 300;
    zone.DaylightBias = -60;
    zone.DaylightDate = Date(0, 3, 2, 2);
    zone.DaylightDate.wDayOfWeek = 0;
    zone.StandardDate = Date(0, 11, 1, 2);
    zone.StandardDate.wDayOfWeek = 0;
    return zone;
}

// With a month that starts on Monday (1), the Sunday rule gives 1 + (0 - 1 + 7) % 7 + 7 = 14. Day
// 7 is only the first Sunday, and the change happens at 2:00 on the standard clock of day 14.
TEST(DaylightRules, SecondSundayOfMarchInAYearStartingMarchOnAMonday) {
    const TIME_ZONE_INFORMATION zone = UsZone();
    SYSTEMTIME first;
    ASSERT_EQ(CTimeZoneClock::MsToSystemTime(Utc(2021, 3, 1), first), 1);
    ASSERT_EQ(first.wDayOfWeek, 1);
    EXPECT_EQ(CTimeZoneClock::IsDaylightTime(Date(2021, 3, 7, 2, 30), zone), 0);
    EXPECT_EQ(CTimeZoneClock::IsDaylightTime(Date(2021, 3, 14, 1, 59), zone), 0);
    EXPECT_EQ(CTimeZoneClock::IsDaylightTime(Date(2021, 3, 14, 2, 0), zone), 1);
    EXPECT_EQ(CTimeZoneClock::IsDaylightTime(Date(2021, 7, 1), zone), 1);
    EXPECT_EQ(CTimeZoneClock::IsDaylightTime(Date(2021, 12, 1), zone), 0);
}

// A zero DaylightBias or an end rule with month 0 disables daylight time entirely. Noon UTC minus
// 300 minutes gives 7:00. daylight starts at 7 so the test can see it reset to 0.
TEST(DaylightRules, WithoutDaylightBiasOrMonthOnlyTheBiasApplies) {
    TIME_ZONE_INFORMATION noBias = UsZone();
    noBias.DaylightBias = 0;
    TIME_ZONE_INFORMATION noMonth = UsZone();
    noMonth.StandardDate.wMonth = 0;
    for (const TIME_ZONE_INFORMATION& zone : {noBias, noMonth}) {
        SYSTEMTIME local;
        uint32_t daylight = 7;
        ASSERT_EQ(CTimeZoneClock::UtcToLocal(Utc(2021, 7, 1, 12), zone, local, daylight), 1);
        ExpectSameTime(local, Date(2021, 7, 1, 7));
        EXPECT_EQ(daylight, 0u);
        EXPECT_EQ(CTimeZoneClock::IsDaylightTime(Date(2021, 7, 1), zone), 0);
    }
}

// UTC 4:00 is 23:00 of the previous day on the standard clock but 0:00 of the end day on the
// daylight clock. That makes it the end day, and hour 0 is before 2, so it is still daylight. At
// UTC 6:00 the daylight clock shows 2:00, which is not before 2, so the standard 1:00 applies and
// the local 1:00 hour occurs twice.
TEST(DaylightRules, StandardTransitionDayChangesAtTheDaylightHour) {
    const TIME_ZONE_INFORMATION zone = UsZone();
    EXPECT_EQ(CTimeZoneClock::IsStandardTransitionDay(Date(2021, 11, 7), zone), 1);
    EXPECT_EQ(CTimeZoneClock::IsStandardTransitionDay(Date(2021, 11, 6), zone), 0);
    EXPECT_EQ(CTimeZoneClock::IsStandardTransitionDay(Date(2021, 3, 14), zone), 0);
    const struct {
        uint64_t utc;
        SYSTEMTIME local;
        uint32_t daylight;
    } cases[] = {
        {Utc(2021, 11, 7, 3, 59, 59), Date(2021, 11, 6, 23, 59, 59), 1},
        {Utc(2021, 11, 7, 4), Date(2021, 11, 7, 0), 1},
        {Utc(2021, 11, 7, 5, 59, 59, 999), Date(2021, 11, 7, 1, 59, 59, 999), 1},
        {Utc(2021, 11, 7, 6), Date(2021, 11, 7, 1), 0},
        {Utc(2021, 11, 7, 7), Date(2021, 11, 7, 2), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utc);
        const LocalTimeEx local = CTimeZoneClock::UtcToLocalTime(c.utc, zone);
        ExpectSameTime(local.time, c.local);
        EXPECT_EQ(local.daylight, c.daylight);
    }
    // Value 1 minus 300 minutes falls below the first valid value, so the conversion fails and the
    // time is zeroed.
    EXPECT_EQ(CTimeZoneClock::UtcToLocalTime(1, zone).time.wYear, 0);  // before year 0 in NY
}

// Sets TZ for the object's lifetime and calls tzset so localtime_r and the zone loader see the
// change. The destructor restores the earlier value, or unsets TZ if there was none.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (m_old) {
            ::setenv("TZ", m_old->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was not set before construction.
    std::optional<std::string> m_old;
};

// The zone as our TZ reader gives it against glibc's localtime_r, every 30 minutes of three
// years: northern, southern, half-hour, no daylight time, a daylight time ending at midnight
// and one that is daylight in winter.
TEST(DaylightRules, LocalTimeAgreesWithTheCLibrary) {
    const char* zones[] = {"America/New_York", "Europe/Berlin", "Australia/Sydney",
                           "Asia/Kolkata",     "UTC",           "Asia/Beirut",
                           "Europe/Dublin"};
    for (const char* name : zones) {
        SCOPED_TRACE(name);
        ScopedTz tz(name);
        // The zone under test is whatever platform::LoadTimeZone builds while TZ names this zone.
        const TIME_ZONE_INFORMATION zone = platform::LoadTimeZone();
        const uint64_t from = Utc(2024, 1, 1);
        const uint64_t to = Utc(2027, 1, 1);
        int mismatches = 0;
        // Covers about 52,600 half-hour steps per zone and stops after five mismatches so one bad
        // zone cannot flood the log.
        for (uint64_t utc = from; utc < to && mismatches < 5; utc += 30 * 60'000) {
            const time_t seconds = static_cast<time_t>((utc - CTimeZoneClock::kUnixEpochMs) / 1000);
            tm want{};
            ASSERT_NE(::localtime_r(&seconds, &want), nullptr);
            const LocalTimeEx got = CTimeZoneClock::UtcToLocalTime(utc, zone);
            // Seconds are not compared. Daylight is compared as a flag because tm_isdst may be any
            // positive number.
            const bool same = got.time.wYear == want.tm_year + 1900 &&
                              got.time.wMonth == want.tm_mon + 1 && got.time.wDay == want.tm_mday &&
                              got.time.wHour == want.tm_hour && got.time.wMinute == want.tm_min &&
                              got.daylight == (want.tm_isdst > 0 ? 1u : 0u);
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "UTC " << std::asctime(std::gmtime(&seconds)) << "want "
                              << std::asctime(&want) << " dst " << want.tm_isdst << ", got "
                              << got.time.wYear << "-" << got.time.wMonth << "-" << got.time.wDay
                              << " " << got.time.wHour << ":" << got.time.wMinute << " dst "
                              << got.daylight;
            }
        }
    }
}

TEST(DateTexts, FormatTimeWithAndWithoutMillisecondsAndDaylight) {
    const TIME_ZONE_INFORMATION zone = UsZone();
    // Summer 16:34 UTC minus 240 minutes gives 12:34 with daylight time. Winter noon minus 300
    // minutes gives 7:00, and winter never shows " DST" even when it is requested.
    const uint64_t summer = Utc(2024, 7, 4, 16, 34, 56, 7);
    const uint64_t winter = Utc(2024, 1, 15, 12);
    const struct {
        uint64_t utc;
        bool withMs;
        bool withDst;
        const wchar_t* text;
    } cases[] = {
        {summer, false, false, L"2024-07-04 12:34:56"},
        {summer, true, false, L"2024-07-04 12:34:56:007"},
        {summer, false, true, L"2024-07-04 12:34:56 DST"},
        {summer, true, true, L"2024-07-04 12:34:56:007 DST"},
        {winter, true, true, L"2024-01-15 07:00:00:000"},
        {Utc(12345, 6, 7, 13, 8, 9, 10), true, true, L"12345-06-07 09:08:09:010 DST"},
        {0, true, true, L""},
        {1, false, false, L""},  // before year 0 in this zone
    };
    // Year 12345 prints five digits because %04d sets only a minimum width. Value 0 and values
    // before year 0 give empty text.
    for (const auto& c : cases) {
        EXPECT_EQ(CTimeZoneClock::FormatTime(c.utc, zone, c.withMs, c.withDst), c.text);
    }
}

TEST(DateTexts, NowFromTheInjectedSourceByZoneOrByTheSystem) {
    // TZ is set so the system path differs from the zone path: 16:34:56 UTC plus 5:30 is 22:04:56,
    // while UsZone gives 12:34:56 with daylight time.
    ScopedTz tz("Asia/Kolkata");
    const uint64_t fixed = Utc(2024, 7, 4, 16, 34, 56, 7);
    CTimeZoneClock clock(UsZone(), [&] { return fixed; });
    EXPECT_EQ(clock.NowMs(), fixed);

    const LocalTimeEx byZone = clock.GetNow(true);
    ExpectSameTime(byZone.time, Date(2024, 7, 4, 12, 34, 56, 7));
    EXPECT_EQ(byZone.daylight, 1u);
    EXPECT_EQ(clock.FormatNow(true, true), L"2024-07-04 12:34:56:007 DST");

    // The system path never sets daylight, so its text never carries " DST".
    const LocalTimeEx bySystem = clock.GetNow(false);
    ExpectSameTime(bySystem.time, Date(2024, 7, 4, 22, 4, 56, 7));
    EXPECT_EQ(bySystem.time.wDayOfWeek, 4);
    EXPECT_EQ(bySystem.daylight, 0u);
    EXPECT_EQ(clock.FormatNow(false, false), L"2024-07-04 22:04:56");

    // A source that returns 0 makes both paths return a zeroed time and both texts empty.
    CTimeZoneClock broken(UsZone(), [] { return uint64_t{0}; });
    EXPECT_EQ(broken.GetNow(false).time.wYear, 0);
    EXPECT_EQ(broken.GetNow(true).time.wYear, 0);
    EXPECT_EQ(broken.FormatNow(true, true), L"");
    EXPECT_EQ(broken.FormatNow(false, false), L"");
}

TEST(DateTexts, GlobalClockReadsTheWallClock) {
    // time() truncates to whole seconds, so the upper bound adds a second to bracket the clock's
    // millisecond reading.
    const uint64_t before = CTimeZoneClock::kUnixEpochMs + 1000 * uint64_t(::time(nullptr));
    const uint64_t now = CTimeZoneClock::Global().NowMs();
    const uint64_t after = CTimeZoneClock::kUnixEpochMs + 1000 * uint64_t(::time(nullptr) + 1);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    TIME_ZONE_INFORMATION copy;
    // CopyZone is a plain copy; Bias stands in as the field compared.
    CTimeZoneClock::CopyZone(copy, CTimeZoneClock::Global().GetZone());
    EXPECT_EQ(copy.Bias, CTimeZoneClock::Global().GetZone().Bias);
}

}  // namespace
}  // namespace media
