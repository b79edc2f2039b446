/*
 * Writes a moment, given in seconds since 1970 or taken from the system clock, as UTC text to the
 * second. The date is worked out by integer arithmetic, without time zone data or the C library's
 * shared state.
 */
#include <chrono>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "tolm/format/finish.h"

namespace tolm::format {
namespace {

// The proleptic Gregorian date of a day count since 1970-01-01 (civil-from-days on 400-year eras).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;  // days from 0000-03-01 to 1970-01-01
  // The subtraction makes the division round down for negative counts too, so the day within the
  // era stays in 0..146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Years are counted from 1 March, which puts the leap day last. Day 0 gives day_of_year 306,
  // month_from_march 10 and so 1 January.
  const std::uint64_t month_from_march = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  // January and February belong to the next calendar year.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return utc_timestamp_at(std::chrono::floor<std::chrono::seconds>(now).count());
}

std::string utc_timestamp_at(std::int64_t seconds) {
  // Times before 1970 are written as 1970-01-01T00:00:00Z.
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / 86400;
  const std::int64_t of_day = seconds % 86400;
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", date.year, date.month, date.day, of_day / 3600,
                     of_day % 3600 / 60, of_day % 60);
}

}  // namespace tolm::format
