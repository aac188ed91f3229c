// The short-date parser against the writer, over generated short date
// pictures. The first bytes build the picture (tests/short_date_pictures.h)
// and choose the names; then two bytes give today's year and four a calendar
// date to write; the rest is a text to parse.
// Checks: every real date writes to a text that reads back to it; any text
// is either rejected with the one error or gives a real date that writes and
// reads back to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/date_time.h"
#include "tests/short_date_pictures.h"

namespace {

// Hands out the input's bytes, then zeros.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int Next() { return at_ < size_ ? data_[at_++] : 0; }
  // Two bytes, the first the high one.
  int Next16() {
    const int high = Next();
    return high << 8 | Next();
  }
  std::size_t used() const { return at_ < size_ ? at_ : size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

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
  Bytes bytes(data, size);
  bv::LocaleFormats formats{bv::test::MakeShortDatePicture([&](unsigned n) {
                              return static_cast<unsigned>(bytes.Next()) % n;
                            }),
                            "H:mm:ss", ":"};
  const bv::LocaleNames* names[] = {&bv::InvariantNames(), &bv::test::CyrillicNames(),
                                    &bv::test::ChineseNames()};
  formats.names = *names[bytes.Next() % std::size(names)];
  const bv::DateTime today{1 + bytes.Next16() % 9999, 6, 15};
  const int year = 1 + bytes.Next16() % 9999;
  const int month = 1 + bytes.Next() % 12;
  const bv::DateTime date{year, month, 1 + bytes.Next() % 31};
  if (bv::IsValidDate(date.year, date.month, date.day))
    ExpectRoundTrip(date, formats, today);

  const std::string_view text(reinterpret_cast<const char*>(data) + bytes.used(),
                              size - bytes.used());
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
