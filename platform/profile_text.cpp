#include "platform/profile_text.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "platform/text.h"

namespace bv {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// One line of the file: where it starts, its text and its line ending (empty
// for a last line that has none).
struct Line {
  std::size_t begin;
  std::string_view text;
  std::string_view ending;
  std::size_t end() const { return begin + text.size() + ending.size(); }
};

// The lines of content after its UTF-8 byte-order mark, if it has one; the
// mark belongs to no line and stays where it is.
std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  std::size_t begin = content.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (begin < content.size()) {
    const std::size_t newline = content.find('\n', begin);
    std::size_t text_end = newline == std::string_view::npos ? content.size() : newline;
    std::size_t end = newline == std::string_view::npos ? content.size() : newline + 1;
    if (text_end > begin && content[text_end - 1] == '\r') --text_end;
    lines.push_back({begin, content.substr(begin, text_end - begin),
                     content.substr(text_end, end - text_end)});
    begin = end;
  }
  return lines;
}

// The name of a "[name]" header line, blanks around it dropped.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

struct Entry {
  std::string_view key;
  std::string_view value;
};

// A key=value line. A line without "=" holds no key. Lines that start with
// ";" are no exception: Windows reads them as keys whose names nobody asks
// for, which is what makes them comments.
std::optional<Entry> ParseEntry(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || SectionName(line)) return std::nullopt;
  return Entry{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

// Where a key lives in the file, or would go.
struct Place {
  std::optional<std::size_t> section;  // the first header of that name
  std::optional<std::size_t> key;      // its first line with that key
  std::size_t last_content = 0;        // the section's last line that is not blank
};

Place Locate(const std::vector<Line>& lines, std::string_view section,
             std::string_view key) {
  Place place;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionName(lines[i].text);
    if (!place.section) {
      if (name && SameIgnoringAsciiCase(*name, section))
        place.section = place.last_content = i;
      continue;
    }
    if (name) break;
    if (!Trim(lines[i].text).empty()) place.last_content = i;
    const auto entry = ParseEntry(lines[i].text);
    if (!place.key && entry && SameIgnoringAsciiCase(entry->key, key)) place.key = i;
  }
  return place;
}

std::string_view ReadableValue(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

// The line ending the file already uses; CR LF, as Windows writes, for a new one.
// A lone CR at the very end of a file ends no line another line can follow.
std::string_view EndingOf(const std::vector<Line>& lines) {
  for (const Line& line : lines)
    if (line.ending.ends_with('\n')) return line.ending;
  return "\r\n";
}

// What must follow the start of a file so that a new line can begin after it:
// nothing after a line feed, the line feed a final lone CR lacks (a new line
// after the CR would be read as part of the line before it), a whole ending
// after a line that has none.
std::string_view BreakAfter(std::string_view text, std::string_view ending) {
  if (text.empty() || text.back() == '\n') return "";
  if (text.back() == '\r') return "\n";
  return ending;
}

}  // namespace

std::string ProfileLookupName(std::string_view section, std::string_view key) {
  std::string name = AsciiLowered(section);
  name += '\n';  // in no name, as no line holds it
  name += AsciiLowered(key);
  return name;
}

ProfileValueMap ProfileValues(std::string_view content) {
  ProfileValueMap values;
  // The same rules as Locate: the first section of a name, the first key in it.
  std::unordered_set<std::string> sections_seen;
  std::string current;
  bool skipping = true;
  for (const Line& line : SplitLines(content)) {
    if (const auto name = SectionName(line.text)) {
      current = ProfileLookupName(*name, "");
      skipping = !sections_seen.insert(current).second;
      continue;
    }
    if (skipping) continue;
    const auto entry = ParseEntry(line.text);
    if (!entry) continue;
    values.try_emplace(current + ProfileLookupName("", entry->key).substr(1),
                       ReadableValue(entry->value));
  }
  return values;
}

std::optional<std::string> FindProfileValue(std::string_view content,
                                            std::string_view section,
                                            std::string_view key) {
  const auto lines = SplitLines(content);
  const Place place = Locate(lines, section, key);
  if (!place.key) return std::nullopt;
  return std::string(ReadableValue(ParseEntry(lines[*place.key].text)->value));
}

std::string EditProfileText(std::string content, std::string_view section,
                            std::string_view key,
                            const std::optional<std::string>& value) {
  const auto lines = SplitLines(content);
  const std::string ending(EndingOf(lines));
  const Place place = Locate(lines, section, key);
  if (!value) {
    // From the end, so the places of the lines before stay where they were.
    bool inside = false;
    std::vector<const Line*> doomed;
    for (const Line& line : lines) {
      if (const auto name = SectionName(line.text)) {
        inside = SameIgnoringAsciiCase(*name, section);
        continue;
      }
      const auto entry = inside ? ParseEntry(line.text) : std::nullopt;
      if (entry && SameIgnoringAsciiCase(entry->key, key)) doomed.push_back(&line);
    }
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
      content.erase((*it)->begin, (*it)->end() - (*it)->begin);
    return content;
  }
  if (place.key) {
    const Line& line = lines[*place.key];
    const std::string replacement =
        std::string(ParseEntry(line.text)->key) + "=" + *value;
    content.replace(line.begin, line.text.size(), replacement);
  } else if (place.section) {
    const std::size_t at = lines[place.last_content].end();
    std::string insertion(BreakAfter(std::string_view(content).substr(0, at), ending));
    insertion += std::string(key) + "=" + *value + ending;
    content.insert(at, insertion);
  } else {
    content += BreakAfter(content, ending);
    content += "[" + std::string(section) + "]" + ending + std::string(key) + "=" +
               *value + ending;
  }
  return content;
}

std::string EditProfileText(std::string content,
                            const std::vector<ProfileChange>& changes) {
  for (const ProfileChange& change : changes)
    content =
        EditProfileText(std::move(content), change.section, change.key, change.value);
  return content;
}

bool SetsAnyValue(const std::vector<ProfileChange>& changes) {
  for (const ProfileChange& change : changes)
    if (change.value) return true;
  return false;
}

std::vector<ProfileLine> ProfileLines(std::string_view content) {
  std::vector<ProfileLine> out;
  std::string section;
  int number = 0;
  for (const Line& line : SplitLines(content)) {
    ++number;
    if (const auto name = SectionName(line.text)) {
      section = *name;
      out.push_back({number, ProfileLine::Kind::kHeader, section, "", ""});
    } else if (const auto entry = ParseEntry(line.text)) {
      out.push_back({number, ProfileLine::Kind::kKey, section, std::string(entry->key),
                     std::string(ReadableValue(entry->value))});
    } else if (!Trim(line.text).empty()) {
      out.push_back(
          {number, ProfileLine::Kind::kOther, section, "", std::string(Trim(line.text))});
    }
  }
  return out;
}

bool SameProfileName(std::string_view a, std::string_view b) {
  return SameIgnoringAsciiCase(a, b);
}

std::string ProfileKeyOf(char kind, std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;  // 64-bit FNV-1a
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string key(1, kind);
  for (int shift = 60; shift >= 0; shift -= 4) key += kDigits[(hash >> shift) & 15];
  return key;
}

}  // namespace bv
