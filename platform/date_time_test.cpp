#include "platform/date_time.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace bv {
namespace {

const DateTime kToday{2026, 12, 13, 9, 5, 7, 0};

TEST(FormatPicture, WritesWindowsPictures) {
  const DateTime dt{2024, 3, 5, 14, 7, 8, 0};
  struct Case {
    const char* picture;
    const char* expected;
  } cases[] = {
      {"yyyy-M-d", "2024-3-5"},       {"yyyy/M/d", "2024/3/5"},
      {"M/d/yyyy", "3/5/2024"},       {"dd.MM.yyyy", "05.03.2024"},
      {"d/M/yy", "5/3/24"},           {"H:mm:ss", "14:07:08"},
      {"HH:mm:ss", "14:07:08"},       {"h:mm:ss tt", "2:07:08 PM"},
      {"hh:mm:ss t", "02:07:08 P"},   {"'at' H.mm", "at 14.07"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPicture(c.picture, dt), c.expected) << c.picture;
}

TEST(FormatPicture, FixedPatternsIgnoreSettings) {
  const DateTime dt{2024, 3, 5, 4, 7, 8, 0};
  EXPECT_EQ(FormatStamp(dt), "20240305040708");
  EXPECT_EQ(FormatScheduleMinute(dt, {"yyyy-M-d", "H:mm:ss", ":"}), "04:07:00");
  EXPECT_EQ(FormatScheduleMinute(dt, {"yyyy-M-d", "H.mm.ss", "."}), "04.07.00");
}

TEST(ParseShortDate, ReadsWhatTheWriterWrites) {
  const char* pictures[] = {"yyyy-M-d", "yyyy/M/d", "M/d/yyyy", "dd.MM.yyyy",
                            "d/M/yy",   "yyyy-MM-dd", "MM/dd/yy"};
  const DateTime dates[] = {{2004, 1, 1}, {2024, 2, 29}, {1999, 12, 31},
                            {2026, 12, 13}, {2070, 6, 9}};
  for (const char* picture : pictures) {
    const LocaleFormats formats{picture, "H:mm:ss", ":"};
    for (const DateTime& date : dates) {
      const std::string text = FormatShortDate(date, formats);
      EXPECT_EQ(ParseShortDate(text, formats, kToday), date) << picture << " " << text;
    }
  }
}

TEST(ParseShortDate, RejectsOtherTexts) {
  const LocaleFormats ymd{"yyyy-M-d", "H:mm:ss", ":"};
  const LocaleFormats us{"M/d/yyyy", "h:mm:ss tt", ":"};
  struct Case {
    const char* text;
    const LocaleFormats* formats;
  } cases[] = {
      {"", &ymd},         {"2004-1-1", &us},  {"2004/1/1", &ymd},
      {"2004-2-30", &ymd}, {"2004-13-1", &ymd}, {"2004-1-1x", &ymd},
      {"abc", &ymd},      {"2004--1", &ymd},  {"1-1-2004-5", &ymd},
  };
  for (const auto& c : cases) {
    try {
      ParseShortDate(c.text, *c.formats, kToday);
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' is not a valid date");
    }
  }
}

TEST(ParseShortDate, DefaultLastDateReadsUnderYearFirstDashFormat) {
  EXPECT_EQ(ParseShortDate("2004-1-1", {"yyyy-M-d", "H:mm:ss", ":"}, kToday),
            (DateTime{2004, 1, 1}));
  EXPECT_EQ(ParseShortDate(" 2004-1-1 ", {"yyyy-MM-dd", "H:mm:ss", ":"}, kToday),
            (DateTime{2004, 1, 1}));
}

TEST(DaysBetween, CountsWholeDaysAcrossMonthsAndLeapYears) {
  EXPECT_EQ(DaysBetween({2024, 2, 28}, {2024, 3, 1}), 2);
  EXPECT_EQ(DaysBetween({2023, 2, 28}, {2023, 3, 1}), 1);
  EXPECT_EQ(DaysBetween({2004, 1, 1}, {2026, 12, 13}), 8382);
  EXPECT_EQ(DaysBetween({2026, 12, 14, 23, 59}, {2026, 12, 13, 0, 0}), -1);
}

}  // namespace
}  // namespace bv
