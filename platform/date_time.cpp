#include "platform/date_time.h"

#include <cstdio>
#include <stdexcept>

namespace bv {
namespace {

void AppendNumber(std::string& out, int value, int min_digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", min_digits, value);
  out += buffer;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
long long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

enum class Order { kYMD, kMDY, kDMY };

Order DateOrder(std::string_view picture) {
  for (char c : picture) {
    if (c == 'y' || c == 'Y') return Order::kYMD;
    if (c == 'M') return Order::kMDY;
    if (c == 'd' || c == 'D') return Order::kDMY;
  }
  return Order::kMDY;
}

// The first character of the picture that is neither a picture letter, a
// blank nor a quote: the character that separates day, month and year.
char DateSeparator(std::string_view picture) {
  for (char c : picture) {
    if (c != 'y' && c != 'Y' && c != 'M' && c != 'd' && c != 'D' && c != ' ' &&
        c != '\'' && c != 'g')
      return c;
  }
  return '/';
}

[[noreturn]] void NotADate(std::string_view text) {
  throw std::runtime_error("'" + std::string(text) + "' is not a valid date");
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string FormatPicture(std::string_view picture, const DateTime& dt) {
  std::string out;
  size_t i = 0;
  while (i < picture.size()) {
    const char c = picture[i];
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    switch (c) {
      case 'd':
        if (run <= 2) AppendNumber(out, dt.day, static_cast<int>(run));
        else out.append(picture.substr(i, run));  // day names are not used
        break;
      case 'M':
        if (run <= 2) AppendNumber(out, dt.month, static_cast<int>(run));
        else out.append(picture.substr(i, run));
        break;
      case 'y':
        if (run <= 2) AppendNumber(out, dt.year % 100, 2);
        else AppendNumber(out, dt.year, 4);
        break;
      case 'H':
        AppendNumber(out, dt.hour, run >= 2 ? 2 : 1);
        break;
      case 'h': {
        int h = dt.hour % 12;
        if (h == 0) h = 12;
        AppendNumber(out, h, run >= 2 ? 2 : 1);
        break;
      }
      case 'm':
        AppendNumber(out, dt.minute, run >= 2 ? 2 : 1);
        break;
      case 's':
        AppendNumber(out, dt.second, run >= 2 ? 2 : 1);
        break;
      case 't':
        out += dt.hour < 12 ? "AM" : "PM";
        if (run == 1) out.pop_back();
        break;
      case '\'': {
        const size_t end = picture.find('\'', i + 1);
        const size_t stop = end == std::string_view::npos ? picture.size() : end;
        out.append(picture.substr(i + 1, stop - i - 1));
        i = stop == picture.size() ? stop : stop + 1;
        continue;
      }
      default:
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

std::string FormatShortDate(const DateTime& dt, const LocaleFormats& formats) {
  return FormatPicture(formats.short_date, dt);
}

std::string FormatLongTime(const DateTime& dt, const LocaleFormats& formats) {
  return FormatPicture(formats.long_time, dt);
}

std::string FormatScheduleMinute(const DateTime& dt,
                                 const LocaleFormats& formats) {
  std::string out;
  AppendNumber(out, dt.hour, 2);
  out += formats.time_separator;
  AppendNumber(out, dt.minute, 2);
  out += formats.time_separator;
  out += "00";
  return out;
}

std::string FormatStamp(const DateTime& dt) {
  std::string out;
  AppendNumber(out, dt.year, 4);
  AppendNumber(out, dt.month, 2);
  AppendNumber(out, dt.day, 2);
  AppendNumber(out, dt.hour, 2);
  AppendNumber(out, dt.minute, 2);
  AppendNumber(out, dt.second, 2);
  return out;
}

DateTime ParseShortDate(std::string_view text, const LocaleFormats& formats,
                        const DateTime& today) {
  const char separator = DateSeparator(formats.short_date);
  int numbers[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int count = 0;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && text[i] == ' ') ++i;
  };
  skip_blanks();
  while (count < 3) {
    int value = 0;
    int n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 4) {
      value = value * 10 + (text[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0) NotADate(text);
    numbers[count] = value;
    digits[count] = n;
    ++count;
    skip_blanks();
    if (count < 3 && i < text.size() && text[i] == separator) {
      ++i;
      skip_blanks();
      continue;
    }
    break;
  }
  if (i != text.size() || count < 2) NotADate(text);

  int year = today.year, month = 0, day = 0, year_digits = 4;
  const Order order = DateOrder(formats.short_date);
  if (count == 3) {
    switch (order) {
      case Order::kYMD: year = numbers[0]; month = numbers[1]; day = numbers[2];
        year_digits = digits[0]; break;
      case Order::kMDY: month = numbers[0]; day = numbers[1]; year = numbers[2];
        year_digits = digits[2]; break;
      case Order::kDMY: day = numbers[0]; month = numbers[1]; year = numbers[2];
        year_digits = digits[2]; break;
    }
    if (year_digits <= 2) {
      // A two-digit year names the year within the hundred years that
      // begin fifty years before today's.
      const int base = today.year - 50;
      year += base / 100 * 100;
      if (year < base) year += 100;
    }
  } else if (order == Order::kDMY) {
    day = numbers[0]; month = numbers[1];
  } else {
    month = numbers[0]; day = numbers[1];
  }
  if (!IsValidDate(year, month, day)) NotADate(text);
  return DateTime{year, month, day, 0, 0, 0, 0};
}

long long DaysBetween(const DateTime& from, const DateTime& to) {
  return DaysFromCivil(to.year, to.month, to.day) -
         DaysFromCivil(from.year, from.month, from.day);
}

}  // namespace bv
