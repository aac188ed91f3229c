// Short date pictures of the shapes the Windows settings allow, made from any
// source of numbers, for the round trip of the date writer and reader in the
// unit tests and the fuzzer: the day, month and year in any order, each in
// each of its forms, names included, with literal text before, between and
// after them, quoted text, and perhaps the day's name as well. Two numbers
// only meet without text between them when both have a fixed width, as a
// date written so could not be read back otherwise, and two fields of one
// letter never meet. Literal text holds no digits.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "platform/date_time.h"

namespace bv::test {

// next(n) gives a number in [0, n).
template <class Next>
std::string MakeShortDatePicture(Next&& next) {
  static const char* const kDays[] = {"d", "dd"};
  static const char* const kMonths[] = {"M", "MM", "MMM", "MMMM"};
  static const char* const kYears[] = {"y", "yy", "yyyy"};
  static const char* const kDayNames[] = {"ddd", "dddd"};
  static const char* const kTexts[] = {
      "",    "-",           "/",      ".",       ". ", " ",   ", ", "年",
      "月",  "日",          " 'г.'",  "'de'",    "''", "'T'", "(",  ")",
      " - ", "'dd MMM yy'", "\u00a0", "'''a'''", ",",  "г."};
  std::array<std::string, 4> fields = {kDays[next(2)], kMonths[next(4)], kYears[next(3)],
                                       next(3) == 0 ? kDayNames[next(2)] : ""};
  // A random order: each place takes one of the fields left.
  for (std::size_t i = 0; i + 1 < fields.size(); ++i)
    std::swap(fields[i], fields[i + next(static_cast<unsigned>(fields.size() - i))]);
  const auto is_number = [](const std::string& f) {
    return !f.empty() && (f[0] == 'y' || f.size() <= 2);
  };
  const auto fixed_width = [](const std::string& f) { return f.size() >= 2; };
  std::string picture = kTexts[next(std::size(kTexts))];
  const std::string* before = nullptr;
  for (const std::string& field : fields) {
    if (field.empty()) continue;
    if (before != nullptr) {
      std::string text = kTexts[next(std::size(kTexts))];
      const bool numbers_meet = is_number(*before) && is_number(field);
      // Runs of one letter that meet are one field.
      if (text.empty() &&
          (field[0] == (*before)[0] ||
           (numbers_meet && !(fixed_width(*before) && fixed_width(field)))))
        text = "/";
      picture += text;
    }
    picture += field;
    before = &field;
  }
  return picture + kTexts[next(std::size(kTexts))];
}

// Names with letters outside ASCII and abbreviations ending in a full stop.
inline const LocaleNames& CyrillicNames() {
  static const LocaleNames names{
      {"январь", "февраль", "март", "апрель", "май", "июнь", "июль", "август", "сентябрь",
       "октябрь", "ноябрь", "декабрь"},
      {"янв.", "февр.", "март", "апр.", "май", "июнь", "июль", "авг.", "сент.", "окт.",
       "нояб.", "дек."},
      {"воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"},
      {"Вс", "Пн", "Вт", "Ср", "Чт", "Пт", "Сб"}};
  return names;
}

// Names without blanks or cases, some the end of another.
inline const LocaleNames& ChineseNames() {
  static const LocaleNames names{
      {"一月", "二月", "三月", "四月", "五月", "六月", "七月", "八月", "九月", "十月",
       "十一月", "十二月"},
      {"一月", "二月", "三月", "四月", "五月", "六月", "七月", "八月", "九月", "十月",
       "十一月", "十二月"},
      {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"},
      {"周日", "周一", "周二", "周三", "周四", "周五", "周六"}};
  return names;
}

}  // namespace bv::test
