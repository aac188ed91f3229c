/*
 * Checks the date writer and reader against fixed expected texts, against round trips and
 * rejections, and against thousands of generated pictures, all measured from one fixed today. That
 * today decides two-digit years: with 2026 they name 1976 through 2075. The day arithmetic is
 * checked across leap years and in both directions.
 */
#include "platform/date_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>

#include "tests/short_date_pictures.h"

namespace bv {
namespace {

// Its year sets the two-digit window and fills in the year when a text leaves it out. For example,
// "26" first becomes 1926, which lies below the base of 1976, so it reads 2026.
const DateTime kToday{2026, 12, 13, 9, 5, 7, 0};

TEST(FormatPicture, WritesWindowsPictures) {
  // A Tuesday at 2:07:08 PM, so the 12-hour cases and the name cases have a known answer.
  const DateTime dt{2024, 3, 5, 14, 7, 8, 0};
  // A run of five takes the full name just as a run of four does. A single t keeps only the first
  // letter of AM or PM, and a lone y writes the year modulo 100 without padding.
  struct Case {
    const char* picture;
    const char* expected;
  } cases[] = {
      {"yyyy-M-d", "2024-3-5"},
      {"yyyy/M/d", "2024/3/5"},
      {"M/d/yyyy", "3/5/2024"},
      {"dd.MM.yyyy", "05.03.2024"},
      {"d/M/yy", "5/3/24"},
      {"H:mm:ss", "14:07:08"},
      {"HH:mm:ss", "14:07:08"},
      {"h:mm:ss tt", "2:07:08 PM"},
      {"hh:mm:ss t", "02:07:08 P"},
      {"'at' H.mm", "at 14.07"},
      {"h 'o''clock' tt", "2 o'clock PM"},
      {"''H''", "'14'"},
      {"y.M.d", "24.3.5"},
      {"ddd d MMM", "Tue 5 Mar"},
      {"dddd, MMMM dd", "Tuesday, March 05"},
      {"ddddd MMMMM", "Tuesday March"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatPicture(c.picture, dt), c.expected) << c.picture;
}

TEST(FormatPicture, FixedPatternsIgnoreSettings) {
  const DateTime dt{2024, 3, 5, 4, 7, 8, 0};
  EXPECT_EQ(FormatStamp(dt), "20240305040708");
  // The long time picture is ignored; only the separator counts, and the hour 4 is padded to 04.
  EXPECT_EQ(FormatScheduleMinute(dt, {"yyyy-M-d", "H:mm:ss", ":"}), "04:07:00");
  EXPECT_EQ(FormatScheduleMinute(dt, {"yyyy-M-d", "H.mm.ss", "."}), "04.07.00");
}

TEST(ParseShortDate, ReadsWhatTheWriterWrites) {
  // In these pictures MM and dd are followed by text, so the reader still accepts one digit there.
  const char* pictures[] = {"yyyy-M-d", "yyyy/M/d",   "M/d/yyyy", "dd.MM.yyyy",
                            "d/M/yy",   "yyyy-MM-dd", "MM/dd/yy"};
  // 2070 and 1999 sit near the ends of the two-digit window ("70" reads 2070, "99" reads 1999),
  // and 2024-2-29 needs the leap-year rule.
  const DateTime dates[] = {
      {2004, 1, 1}, {2024, 2, 29}, {1999, 12, 31}, {2026, 12, 13}, {2070, 6, 9}};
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
  // The US picture rejects a year-first text: no month holds 2004, and the numbers-alone reader
  // finds no '/'. The ymd picture rejects a wrong separator, 30 February, month 13, trailing text
  // and a fourth number.
  struct Case {
    const char* text;
    const LocaleFormats* formats;
  } cases[] = {
      {"", &ymd},          {"2004-1-1", &us},   {"2004/1/1", &ymd},
      {"2004-2-30", &ymd}, {"2004-13-1", &ymd}, {"2004-1-1x", &ymd},
      {"abc", &ymd},       {"2004--1", &ymd},   {"1-1-2004-5", &ymd},
  };
  for (const auto& c : cases) {
    try {
      ParseShortDate(c.text, *c.formats, kToday);
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("'") + c.text + "' is not a valid date");
    }
  }
}

TEST(ParseShortDate, DefaultLastDateReadsUnderYearFirstDashFormat) {
  EXPECT_EQ(ParseShortDate("2004-1-1", {"yyyy-M-d", "H:mm:ss", ":"}, kToday),
            (DateTime{2004, 1, 1}));
  EXPECT_EQ(ParseShortDate(" 2004-1-1 ", {"yyyy-MM-dd", "H:mm:ss", ":"}, kToday),
            (DateTime{2004, 1, 1}));
}

// The pictures the Windows settings offer around the world, with literal text
// before, between and after the fields, quoted text and names.
TEST(ShortDate, WritesAndReadsPicturesWithTextAndNames) {
  // hh, mm and gg stay literal, because only d, M and y are date fields. In yyyyMMdd each field
  // touches another number, so only the written widths split 20261213.
  struct Case {
    const char* picture;
    const char* written;  // 13 December 2026, a Sunday
  } cases[] = {
      {"yyyy. MM. dd.", "2026. 12. 13."},
      {"d.M.yyyy.", "13.12.2026."},
      {"d.M.yyyy 'г.'", "13.12.2026 г."},
      {"dd-MMM-yy", "13-Dec-26"},
      {"dddd, MMMM d, yyyy", "Sunday, December 13, 2026"},
      {"yyyy/M/d", "2026/12/13"},
      {"M/d/yyyy", "12/13/2026"},
      {"yyyyMMdd", "20261213"},
      {"yyyy'年'M'月'd'日'", "2026年12月13日"},
      {"yyyy年M月d日", "2026年12月13日"},
      {"'Day' d 'of' MMMM", "Day 13 of December"},
      {"ddd dd MMM yy", "Sun 13 Dec 26"},
      {"d' de 'MMMM' de 'yyyy", "13 de December de 2026"},
      {"hh mm yyyy-M-d", "hh mm 2026-12-13"},  // a date picture has no time fields
      {"gg yyyy-M-d", "gg 2026-12-13"},        // nor eras
  };
  const DateTime date{2026, 12, 13};
  for (const auto& c : cases) {
    const LocaleFormats formats{c.picture, "H:mm:ss", ":"};
    EXPECT_EQ(FormatShortDate(date, formats), c.written) << c.picture;
    EXPECT_EQ(ParseShortDate(c.written, formats, kToday), date) << c.picture;
  }
}

TEST(ShortDate, ReadsDatesWrittenWithLooserBlanksAndCase) {
  // Blanks in the picture are optional, and names match in either form and in any ASCII case. A
  // weekday name need not agree with the date. When the picture fails, the numbers-alone reader
  // reads "3-5" as month 3, day 5 of today's year.
  struct Case {
    const char* picture;
    const char* text;
    DateTime date;
  } cases[] = {
      {"yyyy. MM. dd.", "2026.12.13.", {2026, 12, 13}},
      {"yyyy. MM. dd.", " 2026 .  12 . 3 . ", {2026, 12, 3}},
      {"dd-MMM-yy", "13-DEC-26", {2026, 12, 13}},
      {"dd-MMM-yy", "13-december-26", {2026, 12, 13}},  // either name form
      {"dddd, MMMM d, yyyy", "Monday, December 13, 2026", {2026, 12, 13}},
      {"d.M.yyyy 'г.'", "13.12.2026", {2026, 12, 13}},  // numbers alone, as before
      {"yyyy-M-d", "3-5", {2026, 3, 5}},                // no year: today's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseShortDate(c.text, {c.picture, "H:mm:ss", ":"}, kToday), c.date)
        << c.picture << " " << c.text;
  }
}

TEST(ShortDate, RejectsWhatDoesNotFitThePicture) {
  // Each text fails both readers. For example, "Decembre" matches only "Dec", which leaves text
  // where the day must begin, and yyyyMMdd needs exactly eight digits.
  struct Case {
    const char* picture;
    const char* text;
  } cases[] = {
      {"yyyy. MM. dd.", "2026. 13. 12."},
      {"yyyy. MM. dd.", "2026. 12. 13. x"},
      {"dd-MMM-yy", "13-Dex-26"},
      {"dd-MMM-yy", "13-12-26x"},
      {"dd-MMM-yy", "32-Dec-26"},
      {"dddd, MMMM d, yyyy", "Sunday, Decembre 13, 2026"},
      {"dddd, MMMM d, yyyy", "Sun day, December 13, 2026"},
      {"d.M.yyyy 'г.'", "13.12.2026 r."},
      {"yyyyMMdd", "20261"},
      {"yyyyMMdd", "202612133"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(ParseShortDate(c.text, {c.picture, "H:mm:ss", ":"}, kToday),
                 std::runtime_error)
        << c.picture << " " << c.text;
  }
}

// Thousands of pictures of every shape, with three languages' names, each
// with dates of every month and day of the week: what the writer writes, the
// reader reads back.
TEST(ShortDate, ReadsBackWhatItWritesForGeneratedPictures) {
  // The standard fully specifies std::mt19937, so every platform generates the same pictures.
  std::mt19937 random(20261213);  // its numbers are the same everywhere
  const auto next = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  const LocaleNames* names[] = {&InvariantNames(), &test::CyrillicNames(),
                                &test::ChineseNames()};
  std::vector<DateTime> dates = {
      {2004, 1, 1}, {2024, 2, 29}, {1999, 12, 31}, {2075, 12, 31}, {1977, 1, 1}};
  for (int month = 1; month <= 12; ++month) dates.push_back({2026, month, 1 + month * 2});
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string picture = test::MakeShortDatePicture(next);
    LocaleFormats formats{picture, "H:mm:ss", ":"};
    // The names cycle through the three languages, one picture after another.
    formats.names = *names[i % std::size(names)];
    for (const DateTime& date : dates) {
      // Two digits of a year only name the hundred years around today.
      if (picture.find("yyyy") == std::string::npos &&
          (date.year < kToday.year - 50 || date.year >= kToday.year + 50))
        continue;
      const std::string text = FormatShortDate(date, formats);
      // An exception would end the test, so it becomes a failure that names the picture.
      try {
        EXPECT_EQ(ParseShortDate(text, formats, kToday), date)
            << "picture " << picture << ", text " << text;
      } catch (const std::runtime_error& e) {
        ADD_FAILURE() << "picture " << picture << ": " << e.what();
      }
      ++checked;
    }
    // Stops after the first failing picture to keep the report short.
    if (HasFailure()) break;
  }
  // At most 3000 × 17 = 51000 checks are possible, so this bound shows that skipped years stay a
  // minority.
  EXPECT_GT(checked, 40000);
}

TEST(DaysBetween, CountsWholeDaysAcrossMonthsAndLeapYears) {
  EXPECT_EQ(DaysBetween({2024, 2, 28}, {2024, 3, 1}), 2);
  EXPECT_EQ(DaysBetween({2023, 2, 28}, {2023, 3, 1}), 1);
  EXPECT_EQ(DaysBetween({2004, 1, 1}, {2026, 12, 13}), 8382);
  // Times are ignored: 23:59 on the 14th to midnight on the 13th counts as -1.
  EXPECT_EQ(DaysBetween({2026, 12, 14, 23, 59}, {2026, 12, 13, 0, 0}), -1);
}

TEST(AddDays, CrossesMonthsYearsAndLeapDaysBothWays) {
  struct Case {
    DateTime from;
    long long days;
    DateTime to;
  } cases[] = {
      {{2024, 2, 28, 2, 30}, 1, {2024, 2, 29, 2, 30}},
      {{2023, 2, 28}, 1, {2023, 3, 1}},
      {{2024, 12, 31}, 1, {2025, 1, 1}},
      {{2024, 3, 1}, -1, {2024, 2, 29}},
      {{2004, 1, 1}, 8382, {2026, 12, 13}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddDays(c.from, c.days), c.to) << c.days;
    // Going back with DaysBetween must return the same count that AddDays was given.
    EXPECT_EQ(DaysBetween(c.from, AddDays(c.from, c.days)), c.days);
  }
}

}  // namespace
}  // namespace bv
