// Tells whether the service changed jdbak.ini only in the ways it may: the
// value of lastdate set to today (or a lastdate line added, under a
// [bak_config] header added with it when the file had none) and the line of
// now_bak removed. Every other byte must be the one the author wrote.
//
// Usage: ini_check <file as written> <file as found> <today>
// "-" for the written file means the author left no file. Exit code 0 when
// the change is allowed, 1 with the first offending line on stderr otherwise.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Line {
  std::string text;  // without its line ending
  std::string ending;
};

std::optional<std::string> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Line> Split(const std::string& content) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < content.size()) {
    const std::size_t newline = content.find('\n', begin);
    const std::size_t end = newline == std::string::npos ? content.size() : newline + 1;
    std::size_t text_end = newline == std::string::npos ? content.size() : newline;
    if (text_end > begin && content[text_end - 1] == '\r') --text_end;
    lines.push_back({content.substr(begin, text_end - begin),
                     content.substr(text_end, end - text_end)});
    begin = end;
  }
  return lines;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The key of a key=value line, as written, or nullopt.
std::optional<std::string> KeyOf(const std::string& text) {
  const auto equals = text.find('=');
  if (equals == std::string::npos || Trim(text).rfind('[', 0) == 0) return std::nullopt;
  return Trim(text.substr(0, equals));
}

bool IsKey(const std::string& text, const char* key) {
  const auto found = KeyOf(text);
  return found && Lower(*found) == key;
}

bool IsHeader(const std::string& text, const char* section) {
  const std::string trimmed = Trim(text);
  return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']' &&
         Lower(Trim(trimmed.substr(1, trimmed.size() - 2))) == section;
}

int Offend(const std::string& what, std::size_t line_number, const std::string& text) {
  std::fprintf(stderr, "ini_check: %s at line %zu: %.200s\n", what.c_str(), line_number,
               text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ini_check <written|-> <found> <today>\n");
    return 2;
  }
  const std::string today = argv[3];
  const std::optional<std::string> written =
      std::string(argv[1]) == "-" ? std::optional<std::string>() : Slurp(argv[1]);
  const std::optional<std::string> found = Slurp(argv[2]);
  if (!found) {
    if (!written) return 0;
    std::fprintf(stderr, "ini_check: the file is gone\n");
    return 1;
  }
  const std::vector<Line> before = Split(written.value_or(""));
  const std::vector<Line> after = Split(*found);

  // The lastdate line as the service writes it, under the key as found.
  const auto is_new_lastdate = [&](const std::string& text) {
    const auto key = KeyOf(text);
    return key && Lower(*key) == "lastdate" && text == *key + "=" + today;
  };

  std::size_t b = 0;
  std::size_t a = 0;
  while (b < before.size() || a < after.size()) {
    if (b < before.size() && a < after.size()) {
      const Line& w = before[b];
      const Line& f = after[a];
      // A last line without an ending gets one when a line is added after it.
      const bool same_ending =
          w.ending == f.ending || (b + 1 == before.size() && w.ending.empty());
      if (w.text == f.text && same_ending) {
        ++a, ++b;
        continue;
      }
      if (IsKey(w.text, "lastdate") && is_new_lastdate(f.text) && same_ending &&
          *KeyOf(w.text) == *KeyOf(f.text)) {
        ++a, ++b;
        continue;
      }
    }
    if (b < before.size() && IsKey(before[b].text, "now_bak")) {
      ++b;  // removed
      continue;
    }
    if (a < after.size() &&
        (is_new_lastdate(after[a].text) || IsHeader(after[a].text, "bak_config"))) {
      ++a;  // added
      continue;
    }
    if (a < after.size()) return Offend("changed or added", a + 1, after[a].text);
    return Offend("lost", b + 1, before[b].text);
  }
  return 0;
}
