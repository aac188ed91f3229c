// The short-date parser against the formatter, for the short date pictures
// the service meets. The first byte picks the picture, the next two today's
// year, the next four a calendar date to format; the rest is a text to parse.
// Checks: a text is either rejected with the one error or gives a real date
// that formats and parses back to itself, and every real date formats to a
// text that parses back to it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/date_time.h"

namespace {

const char* const kPictures[] = {"yyyy-M-d", "yyyy/M/d",   "M/d/yyyy", "dd.MM.yyyy",
                                 "d/M/yy",   "yyyy-MM-dd", "MM/dd/yy", "yyyy.M.d",
                                 "d.M.yyyy", "yy-MM-dd"};

// A two-digit year only names the years of the hundred that begins fifty
// years before today's.
bool Representable(const bv::DateTime& date, const bv::LocaleFormats& formats,
                   const bv::DateTime& today) {
  if (formats.short_date.find("yyyy") != std::string::npos) return true;
  return date.year >= today.year - 50 && date.year < today.year + 50;
}

[[noreturn]] void Fail(const char* what, std::string_view text,
                       const bv::LocaleFormats& formats, const bv::DateTime& date) {
  std::fprintf(stderr, "%s: picture %s, text '%.*s', date %d-%d-%d\n", what,
               formats.short_date.c_str(), static_cast<int>(text.size()), text.data(),
               date.year, date.month, date.day);
  std::abort();
}

void ExpectRoundTrip(const bv::DateTime& date, const bv::LocaleFormats& formats,
                     const bv::DateTime& today) {
  if (!Representable(date, formats, today)) return;
  const std::string text = bv::FormatShortDate(date, formats);
  try {
    if (bv::ParseShortDate(text, formats, today) != date)
      Fail("reads back another date", text, formats, date);
  } catch (const std::runtime_error&) {
    Fail("rejects its own text", text, formats, date);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const bv::LocaleFormats formats{kPictures[data[0] % std::size(kPictures)], "H:mm:ss",
                                  ":"};
  const bv::DateTime today{1 + (data[1] << 8 | data[2]) % 9999, 6, 15};
  const bv::DateTime date{1 + (data[3] << 8 | data[4]) % 9999, 1 + data[5] % 12,
                          1 + data[6] % 31};
  if (bv::IsValidDate(date.year, date.month, date.day))
    ExpectRoundTrip(date, formats, today);

  const std::string_view text(reinterpret_cast<const char*>(data + 7), size - 7);
  bv::DateTime parsed;
  try {
    parsed = bv::ParseShortDate(text, formats, today);
  } catch (const std::runtime_error& e) {
    // what() is a C string: it ends at a NUL of the text.
    const std::string message = "'" + std::string(text) + "' is not a valid date";
    if (std::string(e.what()) != message.c_str())
      Fail("another error", text, formats, today);
    return 0;
  }
  if (!bv::IsValidDate(parsed.year, parsed.month, parsed.day) || parsed.hour ||
      parsed.minute || parsed.second || parsed.millisecond)
    Fail("not a real date", text, formats, parsed);
  ExpectRoundTrip(parsed, formats, today);
  return 0;
}
