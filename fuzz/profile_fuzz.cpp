// Feeds arbitrary file contents to the profile reader and writer. The input is
// three lines, the section, key and value to write, followed by the file's
// bytes. Checks: the written value reads back as a reader strips it, every
// other key reads as before, and a removed key leaves the others alone too.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile.h"

namespace {

const std::string kMissing = "\x01missing\x01";

// One file for the whole run: tmpfs when there is one, so the writer's fsync
// costs nothing.
const std::string& ProfilePath() {
  static const std::string path = [] {
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    folder += "/bv-profile-fuzz-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    return folder + "/jdbak.ini";
  }();
  return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    std::abort();
  std::fclose(file);
}

std::string_view NextLine(std::string_view& input) {
  const std::size_t newline = input.find('\n');
  const std::string_view line = input.substr(0, newline);
  input.remove_prefix(newline == std::string_view::npos ? input.size() : newline + 1);
  return line;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool HasAny(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

using Name = std::pair<std::string, std::string>;

// The section and key names a reader could be asked for in this content: a
// rough reading of its headers and key lines. A name that is no key at all
// only adds a read that must return the fallback both times.
std::vector<Name> NamesIn(std::string_view content) {
  std::vector<Name> names;
  std::string section;
  while (!content.empty() && names.size() < 64) {
    std::string_view line = Trim(NextLine(content));
    if (!line.empty() && line.back() == '\r')
      line = Trim(line.substr(0, line.size() - 1));
    if (line.starts_with('[')) {
      const std::size_t close = line.find(']');
      if (close != std::string_view::npos) {
        section = std::string(Trim(line.substr(1, close - 1)));
        continue;
      }
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos)
      names.emplace_back(section, std::string(Trim(line.substr(0, equals))));
  }
  return names;
}

std::vector<std::string> ReadAll(const std::vector<Name>& names) {
  std::vector<std::string> values;
  for (const Name& name : names)
    values.push_back(
        bv::ProfileReadString(ProfilePath(), name.first, name.second, kMissing));
  return values;
}

// What a reader returns for a value written as given.
std::string Readable(std::string_view value) {
  value = Trim(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

void Fail(const char* what, const Name& name, const std::string& before,
          const std::string& after) {
  std::fprintf(stderr, "%s: [%s] %s: '%s' became '%s'\n", what, name.first.c_str(),
               name.second.c_str(), before.c_str(), after.c_str());
  std::abort();
}

void ExpectOthersUnchanged(const char* what, const std::vector<Name>& names,
                           const std::vector<std::string>& before, const Name& changed) {
  const std::vector<std::string> after = ReadAll(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (SameName(names[i].first, changed.first) &&
        SameName(names[i].second, changed.second))
      continue;
    if (before[i] != after[i]) Fail(what, names[i], before[i], after[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const Name name{std::string(NextLine(input)), std::string(NextLine(input))};
  const std::string value(NextLine(input));
  const std::string_view content = input;
  const std::string& path = ProfilePath();
  WriteFile(path, content);

  // Reading must cope with any bytes at all.
  const std::vector<Name> names = NamesIn(content);
  const std::vector<std::string> before = ReadAll(names);
  (void)bv::ProfileReadString(path, name.first, name.second, kMissing);

  // Only names a profile file can hold make a write whose result can be
  // checked: a line break or NUL would split or cut the line, "]" would end
  // a section name early, "=" would end a key early, a leading "[" would
  // make the key line a header, and blanks around a name are not kept.
  const std::string_view section = name.first, key = name.second;
  const bool writable =
      !HasAny(section, std::string_view("\r\n\0]", 4)) && Trim(section) == section &&
      !HasAny(key, std::string_view("\r\n\0=", 4)) && Trim(key) == key &&
      !key.starts_with('[') && !HasAny(value, std::string_view("\r\n\0", 3));
  if (!writable) return 0;

  if (!bv::ProfileWriteString(path, name.first, name.second, value)) std::abort();
  const std::string read = bv::ProfileReadString(path, name.first, name.second, kMissing);
  if (read != Readable(value)) Fail("written value", name, Readable(value), read);
  ExpectOthersUnchanged("after a write", names, before, name);

  // A second write of the same key replaces the line the first one made.
  if (!bv::ProfileWriteString(path, name.first, name.second, "2004-1-1")) std::abort();
  const std::string second =
      bv::ProfileReadString(path, name.first, name.second, kMissing);
  if (second != "2004-1-1") Fail("second write", name, "2004-1-1", second);
  ExpectOthersUnchanged("after a second write", names, before, name);

  if (!bv::ProfileDeleteKey(path, name.first, name.second)) std::abort();
  ExpectOthersUnchanged("after removing the key", names, before, name);
  return 0;
}
