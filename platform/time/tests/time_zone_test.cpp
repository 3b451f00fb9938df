#include "platform/time/time_zone.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform {
namespace {

const char* const kZoneinfo = "/usr/share/zoneinfo";

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// month.week.weekday/hour of a transition, 0.0.0/0 for none.
struct Date {
    int month, week, weekday, hour;
};

struct RuleCase {
    const char* rule;
    bool parses;
    int bias;
    int daylightBias;
    Date daylightStart;
    Date standardStart;
};

TEST(PosixTzRule, MapsOntoBiasAndTransitionDates) {
    const RuleCase cases[] = {
        {"EST5EDT,M3.2.0,M11.1.0", true, 300, -60, {3, 2, 0, 2}, {11, 1, 0, 2}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", true, -60, -60, {3, 5, 0, 2}, {10, 5, 0, 3}},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", true, -600, -60, {10, 1, 0, 2}, {4, 1, 0, 3}},
        {"EET-2EEST,M3.5.0/0,M10.5.0/0", true, -120, -60, {3, 5, 0, 0}, {10, 5, 0, 0}},
        // Daylight offset of its own, a half-hour step, winter "daylight" (negative DST).
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", true, -630, -30, {10, 1, 0, 2}, {4, 1, 0, 2}},
        {"IST-1GMT0,M10.5.0,M3.5.0/1", true, -60, 60, {10, 5, 0, 2}, {3, 5, 0, 1}},
        {"<-03>+3<-02>,M3.2.0/+1:30:00,M11.1.6/23", true, 180, -60, {3, 2, 0, 1}, {11, 1, 6, 23}},
        // No daylight time: none named, the same offset, day-of-year dates, hours out of a day.
        {"IST-5:30", true, -330, 0, {}, {}},
        {"<+0545>-5:45", true, -345, 0, {}, {}},
        {"UTC0", true, 0, 0, {}, {}},
        {"AAA3BBB3,M3.2.0,M11.1.0", true, 180, 0, {}, {}},
        {"EST5EDT,J60,J300", true, 300, 0, {}, {}},
        {"EST5EDT,59,300/1", true, 300, 0, {}, {}},
        {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0", true, 120, 0, {}, {}},
        {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", true, 240, 0, {}, {}},
        // Daylight named without dates: the US rules.
        {"EST5EDT", true, 300, -60, {3, 2, 0, 2}, {11, 1, 0, 2}},
        // Not rules.
        {"", false, 0, 0, {}, {}},
        {"EST", false, 0, 0, {}, {}},
        {"ES5", false, 0, 0, {}, {}},
        {"EST25", false, 0, 0, {}, {}},
        {"EST5:60", false, 0, 0, {}, {}},
        {"EST5x", false, 0, 0, {}, {}},
        {"<+05", false, 0, 0, {}, {}},
        {"<>5", false, 0, 0, {}, {}},
        {"EST5EDT,M3.2.0", false, 0, 0, {}, {}},
        {"EST5EDT,M13.2.0,M11.1.0", false, 0, 0, {}, {}},
        {"EST5EDT,M3.6.0,M11.1.0", false, 0, 0, {}, {}},
        {"EST5EDT,M3.0.0,M11.1.0", false, 0, 0, {}, {}},
        {"EST5EDT,M3.2.7,M11.1.0", false, 0, 0, {}, {}},
        {"EST5EDT,M3.2.0/,M11.1.0", false, 0, 0, {}, {}},
        {"EST5EDT,J0,J300", false, 0, 0, {}, {}},
        {"EST5EDT,366,300", false, 0, 0, {}, {}},
        {"EST5EDT,M3.2.0,M11.1.0,", false, 0, 0, {}, {}},
        {"EST5EDT,M3.2.0/168,M11.1.0", false, 0, 0, {}, {}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto zone = ParsePosixTzRule(c.rule);
        ASSERT_EQ(zone.has_value(), c.parses);
        if (!zone) {
            continue;
        }
        EXPECT_EQ(zone->Bias, c.bias);
        EXPECT_EQ(zone->DaylightBias, c.daylightBias);
        const auto check = [](const SYSTEMTIME& got, const Date& want) {
            EXPECT_EQ(got.wMonth, want.month);
            EXPECT_EQ(got.wDay, want.week);
            EXPECT_EQ(got.wDayOfWeek, want.weekday);
            EXPECT_EQ(got.wHour, want.hour);
        };
        check(zone->DaylightDate, c.daylightStart);
        check(zone->StandardDate, c.standardStart);
    }
}

TEST(TzifFooter, ReadFromAZoneFileAndNeverFromPartOfOne) {
    const auto bytes = ReadBytes(std::string(kZoneinfo) + "/Europe/Berlin");
    ASSERT_GT(bytes.size(), 100u) << "tzdata is missing";
    EXPECT_EQ(ReadTzifFooter(bytes), "CET-1CEST,M3.5.0,M10.5.0/3");
    for (size_t size = 0; size < bytes.size(); ++size) {
        ASSERT_EQ(ReadTzifFooter(std::span(bytes.data(), size)), std::nullopt) << size;
    }
    std::vector<uint8_t> versionOne = bytes;
    versionOne[4] = 0;
    EXPECT_EQ(ReadTzifFooter(versionOne), std::nullopt);
    // Counts that point past the end (or wrap) find no footer.
    std::vector<uint8_t> huge = bytes;
    for (size_t at = 20; at < 44; ++at) {
        huge[at] = 0xFF;
    }
    EXPECT_EQ(ReadTzifFooter(huge), std::nullopt);
}

using testing_support::TempFolder;

TEST(LoadTimeZone, FollowsTzLikeTheCLibrary) {
    TempFolder temp;
    const std::string fifo = temp.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string berlin = std::string(kZoneinfo) + "/Europe/Berlin";

    struct Case {
        std::optional<std::string> tz;
        int bias;
        int daylightBias;
    };
    const Case cases[] = {
        {std::nullopt, -60, -60},         // the local time file
        {"Asia/Kolkata", -330, 0},        // a zone name
        {":America/New_York", 300, -60},  // a zone name, file only
        {berlin, -60, -60},               // a file by path
        {"XYZ7ABC,M4.1.0,M10.5.0", 420, -60},
        {"", 0, 0},
        {":EST5EDT4,M3.2.0,M11.1.0", 0, 0},  // file only: no such file, UTC
        {"No/Such_Zone", 0, 0},
        // Neither a FIFO nor an endless device holds the reader.
        {fifo, 0, 0},
        {"/dev/zero", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz.value_or("(unset)"));
        const TIME_ZONE_INFORMATION zone = LoadTimeZone({c.tz, kZoneinfo, berlin});
        EXPECT_EQ(zone.Bias, c.bias);
        EXPECT_EQ(zone.DaylightBias, c.daylightBias);
    }
}

}  // namespace
}  // namespace platform
