/*
 * Converts between RFC 3339 text, civil date-time fields and Unix seconds. ParseRFC3339 checks the
 * fixed-width layout digit by digit and validates ranges, including leap days through DaysInMonth.
 * It reads up to nine fraction digits into nanos and keeps the offset the text came with.
 * FormatRFC3339 writes the fields back with trailing fraction zeros removed and Z for a zero
 * offset. UnixSeconds and FormatUTC go through day counts since 1970-01-01 on the proleptic
 * Gregorian calendar, worked out in 400-year eras of 146097 days.
 */
#include "internal/util/time.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace vorn::util {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day falls at the end; e.g. 1970-01-01 is day 306 of
  // 1969, era 4, year of era 369, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Floors the division for negative years, so that era is the 400-year block the year lies in.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // Same floor for days before an era's start; the steps that follow undo those of DaysFromCivil.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the added one.
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads exactly `width` digits at `pos`.
bool Digits(std::string_view text, size_t pos, size_t width, int& out) {
  // Also checks bounds, so a short text fails here rather than being read past its end.
  if (pos + width > text.size()) return false;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // Every byte was checked to be a digit first, so from_chars never sees a sign or a blank.
  return std::from_chars(text.data() + pos, text.data() + pos + width, out).ec == std::errc{};
}

}  // namespace

std::int64_t Timestamp::UnixSeconds() const {
  // Subtracting the offset turns local time into UTC: 05:27:17+02:00 gives 7200 seconds fewer than
  // 05:27:17Z.
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offsetSeconds;
}

std::optional<Timestamp> ParseRFC3339(std::string_view text) {
  Timestamp t;
  // Digits(0, 4) checks the bounds for the year; with at least 20 bytes, every fixed index up to
  // 19 is then in range.
  if (!Digits(text, 0, 4, t.year) || text.size() < 20 || text[4] != '-' || !Digits(text, 5, 2, t.month) ||
      text[7] != '-' || !Digits(text, 8, 2, t.day) || text[10] != 'T' || !Digits(text, 11, 2, t.hour) ||
      text[13] != ':' || !Digits(text, 14, 2, t.minute) || text[16] != ':' || !Digits(text, 17, 2, t.second)) {
    return std::nullopt;
  }
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysInMonth(t.year, t.month) || t.hour > 23 ||
      t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  size_t pos = 19;
  if (text[pos] == '.') {
    ++pos;
    size_t digits = 0;
    // The first fraction digit counts 10^8 ns, so .5 gives 500000000; digits past the ninth are
    // read but dropped.
    std::uint32_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 9) {
        t.nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
        scale /= 10;
      }
      ++digits, ++pos;
    }
    // A dot with no digits, as in 17.Z, is refused.
    if (digits == 0) return std::nullopt;
  }
  // Z is taken only as the very last byte, so 17Zx fails.
  if (pos < text.size() && text[pos] == 'Z' && pos + 1 == text.size()) return t;
  int hours = 0, minutes = 0;
  // Otherwise the text must end in exactly ±HH:MM, six bytes; +0200 has only five and fails.
  if (pos + 6 != text.size() || (text[pos] != '+' && text[pos] != '-') || !Digits(text, pos + 1, 2, hours) ||
      text[pos + 3] != ':' || !Digits(text, pos + 4, 2, minutes) || hours > 23 || minutes > 59) {
    return std::nullopt;
  }
  // East is positive: -07:30 gives -27000.
  t.offsetSeconds = (text[pos] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return t;
}

std::string FormatRFC3339(const Timestamp& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string out = buffer;
  if (t.nanos != 0) {
    std::snprintf(buffer, sizeof buffer, ".%09u", t.nanos);
    std::string fraction = buffer;
    // Removes trailing zeros, so 500000000 becomes .5; nanos is non-zero, so at least one digit
    // stays.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += fraction;
  }
  // An input of +00:00 also comes back as Z, because only the seconds of the offset are kept.
  if (t.offsetSeconds == 0) return out + "Z";
  const int offset = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
  // -27000 prints as -07:30, from 27000 / 3600 = 7 and 1800 / 60 = 30.
  std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", t.offsetSeconds < 0 ? '-' : '+', offset / 3600,
                offset % 3600 / 60);
  return out + buffer;
}

std::int64_t NowUnix() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string FormatUTC(std::int64_t unixSeconds) {
  Timestamp t;
  // Division truncates toward zero, so a negative rest is moved to the day before: -1 becomes day
  // -1 at 86399 seconds, 1969-12-31T23:59:59Z.
  std::int64_t days = unixSeconds / 86400;
  std::int64_t rest = unixSeconds % 86400;
  if (rest < 0) rest += 86400, --days;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  return FormatRFC3339(t);
}

}  // namespace vorn::util
