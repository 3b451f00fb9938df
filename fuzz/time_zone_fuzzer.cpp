// A zone as $TZ or a zone file may give it: the TZif footer reader stays inside the file, and
// whatever rule parses converts every time without leaving the calendar.
//
// Input: the bytes as a TZif file, and as a rule text.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "media/time_zone_clock.h"
#include "platform/time/time_zone.h"

namespace {

using media::CTimeZoneClock;
using platform::TIME_ZONE_INFORMATION;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckZone(const TIME_ZONE_INFORMATION& zone) {
    // Offsets of at most 24:59:59 either way.
    Check(zone.Bias >= -1500 && zone.Bias <= 1500);
    Check(zone.DaylightBias >= -3000 && zone.DaylightBias <= 3000);
    const bool daylight = zone.DaylightBias != 0;
    for (const platform::SYSTEMTIME& date : {zone.DaylightDate, zone.StandardDate}) {
        if (daylight) {
            Check(date.wMonth >= 1 && date.wMonth <= 12 && date.wDay >= 1 && date.wDay <= 5 &&
                  date.wDayOfWeek <= 6 && date.wHour <= 23);
        } else {
            Check(date.wMonth == 0);
        }
    }
    // Every year's transitions, near both ends of the calendar too.
    const uint64_t day = CTimeZoneClock::kMsPerDay;
    for (uint64_t utc : {uint64_t{1}, 40 * day, 730'485 * day + 1, 739'000 * day,
                         CTimeZoneClock::kUnixEpochMs + uint64_t{1'700'000'000'000}}) {
        for (int step = 0; step < 48; ++step) {
            const uint64_t when = utc + step * 7 * day + step * 3'599'999ull;
            platform::SYSTEMTIME local;
            uint32_t flag = 0;
            if (CTimeZoneClock::UtcToLocal(when, zone, local, flag) == 1) {
                Check(CTimeZoneClock::SystemTimeToMs(local) != 0);
                Check(flag <= 1 && (flag == 0 || daylight));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (auto footer = platform::ReadTzifFooter(bytes)) {
        Check(footer->size() < size);
        if (auto zone = platform::ParsePosixTzRule(*footer)) {
            CheckZone(*zone);
        }
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto zone = platform::ParsePosixTzRule(text)) {
        CheckZone(*zone);
    }
    return 0;
}
