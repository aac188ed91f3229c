// Dates and times as the service writes and reads them: after the Windows
// date and time pictures of the user's settings, so a log or a lastdate
// written by the service looks as the user's other programs show dates.
#pragma once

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

// The user's date and time settings, as Windows pictures.
// On Linux: "yyyy-M-d", "H:mm:ss" and ":".
struct LocaleFormats {
  std::string short_date;
  std::string long_time;
  std::string time_separator;
};

// Writes dt after a Windows date or time picture: d dd M MM yy yyyy
// H HH h hh m mm s ss tt, text in single quotes is copied, any other character
// stands for itself.
std::string FormatPicture(std::string_view picture, const DateTime& dt);

// The date part of dt in the short date format.
std::string FormatShortDate(const DateTime& dt, const LocaleFormats& formats);

// The time part of dt in the long time format.
std::string FormatLongTime(const DateTime& dt, const LocaleFormats& formats);

// "hh:mm:00": two-digit 24-hour hour and minute, joined by the time separator,
// then the separator and "00". This is the form of the configured backup time.
std::string FormatScheduleMinute(const DateTime& dt,
                                 const LocaleFormats& formats);

// "yyyymmddhhmmss": fourteen digits, independent of the user's settings.
std::string FormatStamp(const DateTime& dt);

// Parses a date written in the short date format. Accepts every text that
// FormatShortDate produces for that format. Throws std::runtime_error
// "'<text>' is not a valid date" otherwise. The time fields of the result are 0.
// today supplies the year when the text leaves it out.
DateTime ParseShortDate(std::string_view text, const LocaleFormats& formats,
                        const DateTime& today);

// Whole days from `from` to `to`, ignoring their times of day; negative when
// `to` lies before `from`.
long long DaysBetween(const DateTime& from, const DateTime& to);

// True when the calendar date exists (months and leap years respected).
bool IsValidDate(int year, int month, int day);

}  // namespace bv
