// Dates and times as the service writes and reads them: after the Windows
// date and time pictures of the user's settings, so a log or a lastdate
// written by the service looks as the user's other programs show dates.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

// A local wall-clock reading. Fields hold calendar values (month 1-12).
struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The names of months and days in the user's language, as the pictures MMMM,
// MMM, dddd and ddd write them.
struct LocaleNames {
  std::array<std::string, 12> months;
  std::array<std::string, 12> abbreviated_months;
  std::array<std::string, 7> days;  // Sunday first
  std::array<std::string, 7> abbreviated_days;
};

// The English names of the invariant locale; Linux, whose settings are fixed,
// uses them.
const LocaleNames& InvariantNames();

// The user's date and time settings, as Windows pictures.
// On Linux: "yyyy-M-d", "H:mm:ss" and ":", with the invariant names.
struct LocaleFormats {
  std::string short_date;
  std::string long_time;
  std::string time_separator;
  LocaleNames names = InvariantNames();
};

// Writes dt after a Windows date or time picture: d dd ddd dddd M MM MMM MMMM
// y yy yyyy H HH h hh m mm s ss t tt. Text in single quotes is copied, two
// single quotes stand for one, any other character stands for itself.
std::string FormatPicture(std::string_view picture, const DateTime& dt,
                          const LocaleNames& names = InvariantNames());

// The date part of dt in the short date format.
std::string FormatShortDate(const DateTime& dt, const LocaleFormats& formats);

// The time part of dt in the long time format.
std::string FormatLongTime(const DateTime& dt, const LocaleFormats& formats);

// "hh:mm:00": two-digit 24-hour hour and minute, joined by the time separator,
// then the separator and "00". This is the form of the configured backup time.
std::string FormatScheduleMinute(const DateTime& dt, const LocaleFormats& formats);

// "yyyymmddhhmmss": fourteen digits, independent of the user's settings.
std::string FormatStamp(const DateTime& dt);

// Parses a date written in the short date format. Accepts every text that
// FormatShortDate produces for that format, whatever text the picture puts
// before, between and after its fields, with blanks around fields and text
// optional and names matched without regard to ASCII case; also day, month
// and year numbers alone, joined by the picture's separator, in the
// picture's order. Throws std::runtime_error "'<text>' is not a valid date"
// otherwise. The time fields of the result are 0. today supplies the year when
// the text leaves it out, and the century of a year of two digits.
DateTime ParseShortDate(std::string_view text, const LocaleFormats& formats,
                        const DateTime& today);

// Whole days from `from` to `to`, ignoring their times of day; negative when
// `to` lies before `from`.
long long DaysBetween(const DateTime& from, const DateTime& to);

// dt moved by a number of calendar days (back when negative), its time of day
// kept.
DateTime AddDays(const DateTime& dt, long long days);

// True when the calendar date exists (months and leap years respected).
bool IsValidDate(int year, int month, int day);

}  // namespace bv
