#include "platform/date_time.h"

#include <array>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/text.h"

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

// The calendar date of a day number of DaysFromCivil.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

// 0 for Sunday.
int Weekday(const DateTime& dt) {
  const long long days = DaysFromCivil(dt.year, dt.month, dt.day);
  return static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

constexpr std::string_view kDateLetters = "dMy";
constexpr std::string_view kTimeLetters = "Hhmst";
constexpr std::string_view kAllLetters = "dMyHhmst";

// A picture taken apart: runs of one field letter, and the text between them
// (quotes resolved).
struct Element {
  char letter = 0;  // 0: text
  std::size_t run = 0;
  std::string text;
};

std::vector<Element> Elements(std::string_view picture, std::string_view letters) {
  std::vector<Element> elements;
  const auto add_text = [&](std::string_view text) {
    if (elements.empty() || elements.back().letter != 0) elements.emplace_back();
    elements.back().text += text;
  };
  std::size_t i = 0;
  while (i < picture.size()) {
    const char c = picture[i];
    if (c == '\'') {
      // Two quotes stand for one, inside quoted text or outside it.
      if (i + 1 < picture.size() && picture[i + 1] == '\'') {
        add_text("'");
        i += 2;
        continue;
      }
      std::string quoted;
      for (++i; i < picture.size(); ++i) {
        if (picture[i] != '\'') {
          quoted += picture[i];
        } else if (i + 1 < picture.size() && picture[i + 1] == '\'') {
          quoted += '\'';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      add_text(quoted);
      continue;
    }
    std::size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    if (letters.find(c) != std::string_view::npos) {
      elements.push_back({c, run, {}});
    } else {
      add_text(picture.substr(i, run));
    }
    i += run;
  }
  return elements;
}

std::string Format(const std::vector<Element>& elements, const DateTime& dt,
                   const LocaleNames& names) {
  std::string out;
  for (const Element& e : elements) {
    const int width = e.run >= 2 ? 2 : 1;
    switch (e.letter) {
      case 0:
        out += e.text;
        break;
      case 'd':
        if (e.run <= 2)
          AppendNumber(out, dt.day, width);
        else
          out += (e.run == 3 ? names.abbreviated_days : names.days)[Weekday(dt)];
        break;
      case 'M':
        if (e.run <= 2)
          AppendNumber(out, dt.month, width);
        else
          out += (e.run == 3 ? names.abbreviated_months : names.months)[dt.month - 1];
        break;
      case 'y':
        if (e.run <= 2)
          AppendNumber(out, dt.year % 100, width);
        else
          AppendNumber(out, dt.year, 4);
        break;
      case 'H':
        AppendNumber(out, dt.hour, width);
        break;
      case 'h':
        AppendNumber(out, dt.hour % 12 == 0 ? 12 : dt.hour % 12, width);
        break;
      case 'm':
        AppendNumber(out, dt.minute, width);
        break;
      case 's':
        AppendNumber(out, dt.second, width);
        break;
      case 't':
        out += dt.hour < 12 ? "AM" : "PM";
        if (e.run == 1) out.pop_back();
        break;
    }
  }
  return out;
}

bool IsBlank(char c) { return c == ' '; }

bool StartsWithName(std::string_view text, std::string_view name) {
  return !name.empty() && SameIgnoringAsciiCase(text.substr(0, name.size()), name);
}

// A year of one or two digits names the year within the hundred years that
// begin fifty years before today's.
int FullYear(int year, int digits, const DateTime& today) {
  if (digits > 2) return year;
  const int base = today.year - 50;
  year += base / 100 * 100;
  if (year < base) year += 100;
  return year;
}

// Reads a text against the elements of a short date picture, field by field,
// trying the other widths of a number and the other names that fit when what
// follows does not match.
class PictureReader {
 public:
  PictureReader(const std::vector<Element>& elements, const LocaleNames& names,
                std::string_view text, const DateTime& today)
      : elements_(elements), names_(names), text_(text), today_(today) {}

  // The date read when the whole text matches it, with fields that agree
  // wherever one comes twice. A picture without a year takes today's.
  std::optional<DateTime> Read() {
    if (!Match(0, 0, {-1, -1, -1})) return std::nullopt;
    return found_;
  }

 private:
  // Backtracking is bounded: a picture the settings hold is short, but a
  // picture or text made to explode it still ends soon.
  static constexpr int kMaxSteps = 20000;

  static bool IsNumber(const Element& e) {
    return e.letter != 0 && (e.letter == 'y' || e.run <= 2);
  }

  std::size_t SkipBlanks(std::size_t at) const {
    while (at < text_.size() && IsBlank(text_[at])) ++at;
    return at;
  }

  // Day, month and year; -1 until read.
  using Fields = std::array<int, 3>;

  static bool Set(Fields& fields, int index, int value) {
    if (fields[index] >= 0 && fields[index] != value) return false;
    fields[index] = value;
    return true;
  }

  bool Match(std::size_t element, std::size_t at, const Fields& fields) {
    if (++steps_ > kMaxSteps) return false;
    at = SkipBlanks(at);
    if (element == elements_.size()) {
      if (at != text_.size()) return false;
      const int year = fields[2] < 0 ? today_.year : fields[2];
      // A date that does not exist may yet be read another way.
      if (!IsValidDate(year, fields[1], fields[0])) return false;
      found_ = DateTime{year, fields[1], fields[0], 0, 0, 0, 0};
      return true;
    }
    const Element& e = elements_[element];
    if (e.letter == 0) {
      // Blanks in the picture's text may be missing or more in the date's.
      for (const char c : e.text) {
        if (IsBlank(c)) continue;
        at = SkipBlanks(at);
        if (at >= text_.size() || text_[at] != c) return false;
        ++at;
      }
      return Match(element + 1, at, fields);
    }
    if (e.run >= 3 && (e.letter == 'd' || e.letter == 'M'))
      return MatchName(element, at, fields);
    // A number: as many digits as the field can hold, then fewer. Right
    // before another number only its written width tells where it ends.
    const std::size_t width = e.letter == 'y' && e.run >= 3 ? 4 : 2;
    const bool exact =
        e.run >= 2 && element + 1 < elements_.size() && IsNumber(elements_[element + 1]);
    std::size_t digits = 0;
    while (digits < (e.letter == 'y' ? 4 : 2) && at + digits < text_.size() &&
           text_[at + digits] >= '0' && text_[at + digits] <= '9')
      ++digits;
    if (exact && digits < width) return false;
    const std::size_t fewest = exact ? width : 1;
    if (exact) digits = width;
    for (; digits >= fewest; --digits) {
      int value = 0;
      for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text_[at + i] - '0');
      Fields next = fields;
      const bool agrees =
          e.letter == 'd' ? Set(next, 0, value)
          : e.letter == 'M'
              ? Set(next, 1, value)
              : Set(next, 2, FullYear(value, static_cast<int>(digits), today_));
      if (agrees && Match(element + 1, at + digits, next)) return true;
    }
    return false;
  }

  bool MatchName(std::size_t element, std::size_t at, const Fields& fields) {
    const bool month = elements_[element].letter == 'M';
    const auto try_names = [&](const auto& names) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!StartsWithName(text_.substr(at), names[i])) continue;
        Fields next = fields;
        // A day's name says nothing the number does not; it only has to be one.
        if (month && !Set(next, 1, static_cast<int>(i) + 1)) continue;
        if (Match(element + 1, at + names[i].size(), next)) return true;
      }
      return false;
    };
    if (month) return try_names(names_.months) || try_names(names_.abbreviated_months);
    return try_names(names_.days) || try_names(names_.abbreviated_days);
  }

  const std::vector<Element>& elements_;
  const LocaleNames& names_;
  std::string_view text_;
  const DateTime& today_;
  DateTime found_;
  int steps_ = 0;
};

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

// Day, month and year numbers alone (or day and month), joined by the
// picture's separator, with blanks around them, in the picture's order: the
// way dates were read before pictures with text and names were, kept for
// texts written by hand.
std::optional<DateTime> ReadNumbersAlone(std::string_view text,
                                         const LocaleFormats& formats,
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
    if (n == 0) return std::nullopt;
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
  if (i != text.size() || count < 2) return std::nullopt;

  int year = today.year, month = 0, day = 0, year_digits = 4;
  const Order order = DateOrder(formats.short_date);
  if (count == 3) {
    switch (order) {
      case Order::kYMD:
        year = numbers[0];
        month = numbers[1];
        day = numbers[2];
        year_digits = digits[0];
        break;
      case Order::kMDY:
        month = numbers[0];
        day = numbers[1];
        year = numbers[2];
        year_digits = digits[2];
        break;
      case Order::kDMY:
        day = numbers[0];
        month = numbers[1];
        year = numbers[2];
        year_digits = digits[2];
        break;
    }
    year = FullYear(year, year_digits, today);
  } else if (order == Order::kDMY) {
    day = numbers[0];
    month = numbers[1];
  } else {
    month = numbers[0];
    day = numbers[1];
  }
  if (!IsValidDate(year, month, day)) return std::nullopt;
  return DateTime{year, month, day, 0, 0, 0, 0};
}

}  // namespace

const LocaleNames& InvariantNames() {
  static const LocaleNames names{
      {"January", "February", "March", "April", "May", "June", "July", "August",
       "September", "October", "November", "December"},
      {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
       "Dec"},
      {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
      {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}};
  return names;
}

bool IsValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string FormatPicture(std::string_view picture, const DateTime& dt,
                          const LocaleNames& names) {
  return Format(Elements(picture, kAllLetters), dt, names);
}

// In a date picture only the date's letters are fields, in a time picture
// only the time's, as in the Windows functions that write them.
std::string FormatShortDate(const DateTime& dt, const LocaleFormats& formats) {
  return Format(Elements(formats.short_date, kDateLetters), dt, formats.names);
}

std::string FormatLongTime(const DateTime& dt, const LocaleFormats& formats) {
  return Format(Elements(formats.long_time, kTimeLetters), dt, formats.names);
}

std::string FormatScheduleMinute(const DateTime& dt, const LocaleFormats& formats) {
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
  const std::vector<Element> elements = Elements(formats.short_date, kDateLetters);
  if (const auto date = PictureReader(elements, formats.names, text, today).Read())
    return *date;
  if (const auto date = ReadNumbersAlone(text, formats, today)) return *date;
  NotADate(text);
}

long long DaysBetween(const DateTime& from, const DateTime& to) {
  return DaysFromCivil(to.year, to.month, to.day) -
         DaysFromCivil(from.year, from.month, from.day);
}

DateTime AddDays(const DateTime& dt, long long days) {
  DateTime out = dt;
  CivilFromDays(DaysFromCivil(dt.year, dt.month, dt.day) + days, out.year, out.month,
                out.day);
  return out;
}

}  // namespace bv
