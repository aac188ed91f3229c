/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page with MultiByteToWideChar and
 * WideCharToMultiByte. Each conversion first asks for the output size and then fills a buffer of
 * exactly that size. Win32Path classifies a path in one of four ways: already long or device form,
 * drive-absolute, UNC, or anything else. Only the drive and UNC forms are rebuilt, by Normalize,
 * under a root that ".." cannot climb. When the ANSI code page lacks a character, ToAnsi switches
 * to one character at a time so that each missing character gives exactly one '?'.
 */
#include "platform/win32_text.h"

#include <windows.h>

#include <vector>

namespace bv {
namespace {

std::wstring Widen(UINT code_page, std::string_view text) {
  // Empty input returns at once, so a zero length is never handed to the system.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // With a null buffer the call returns the number of UTF-16 units needed. Because an explicit
  // length is given, no terminator is counted.
  const int n = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), n);
  return wide;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Appends the components of rest to root, resolving "." and ".." and
// collapsing separators; root ends with a separator and is never climbed.
std::string Normalize(std::string root, std::string_view rest) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  // The `<=` also visits the text after the last separator, which is empty when rest ends with
  // one. Example "a\.\b\..\c": a is kept, "." is skipped, b is pushed and then popped by "..", and
  // c is kept, giving "a\c".
  while (at <= rest.size()) {
    size_t end = at;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(at, end - at);
    if (part == "..") {
      // A ".." with nothing left to pop is dropped, so "..\..\a" under "C:\" gives "C:\a", never
      // above the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  // The trailing separator is kept only if a component remains, because root already ends in one.
  // For example, "a\..\" gives just the root.
  const bool trailing = !rest.empty() && IsSeparator(rest.back());
  for (size_t i = 0; i < parts.size(); ++i) {
    // Components are joined with '\' whatever separator the input used, so '/' becomes '\'.
    if (i > 0) root += '\\';
    root += parts[i];
  }
  if (trailing && !parts.empty()) root += '\\';
  return root;
}

}  // namespace

std::wstring Utf16(std::string_view utf8) { return Widen(CP_UTF8, utf8); }

std::string Utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

std::wstring Win32Path(std::string_view path) {
  // A '\' in prefix matches either separator, so "//?/" counts as the long form too.
  const auto starts = [&](std::string_view prefix) {
    if (path.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      const bool sep = prefix[i] == '\\';
      if (sep ? !IsSeparator(path[i]) : path[i] != prefix[i]) return false;
    }
    return true;
  };
  if (starts("\\\\?\\") || starts("\\\\.\\")) return Utf16(path);
  // A drive letter, a colon and then a separator; "C:a", which is drive-relative, falls through
  // unchanged. The letter's case is kept ("d:").
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' &&
      IsSeparator(path[2])) {
    return Utf16(
        Normalize("\\\\?\\" + std::string(path.substr(0, 2)) + "\\", path.substr(3)));
  }
  // A third character that is not a separator is required, so "\\" followed by another separator
  // is not taken as a server name.
  if (starts("\\\\") && path.size() > 2 && !IsSeparator(path[2])) {
    // \\server\share is the root: ".." stops there, as the system's own
    // normalisation does.
    size_t server_end = 2;
    while (server_end < path.size() && !IsSeparator(path[server_end])) ++server_end;
    size_t share_end = server_end + 1;
    while (share_end < path.size() && !IsSeparator(path[share_end])) ++share_end;
    // "\\server" with no share has no root to build and is passed on as given.
    if (server_end >= path.size()) return Utf16(path);
    std::string root =
        "\\\\?\\UNC\\" + std::string(path.substr(2, server_end - 2)) + "\\" +
        std::string(path.substr(server_end + 1, share_end - server_end - 1));
    // "\\server\share" with nothing after it ends without a separator. "\\server\share\" goes on
    // to Normalize with an empty rest and keeps the root's trailing '\'.
    if (share_end >= path.size()) return Utf16(root);
    return Utf16(Normalize(root + "\\", path.substr(share_end + 1)));
  }
  // Relative paths and paths rooted without a drive ("\a\b") are left for the system to resolve.
  return Utf16(path);
}

std::string ToAnsi(std::string_view utf8) {
  // A system whose ANSI code page is UTF-8 takes no default character.
  if (GetACP() == CP_UTF8) return Utf8(Utf16(utf8));
  const std::wstring wide = Utf16(utf8);
  if (wide.empty()) return {};
  BOOL lacked = FALSE;
  const int size = static_cast<int>(wide.size());
  // This sizing pass also reports through lacked whether any character has no exact match; "?" is
  // the default character used for one.
  const int whole = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size,
                                        nullptr, 0, "?", &lacked);
  // Every character is present, so a single second pass at the measured size gives the whole text.
  if (!lacked) {
    std::string text(static_cast<size_t>(whole), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, text.data(),
                        whole, "?", nullptr);
    return text;
  }
  // One '?' per character: a character outside the basic plane is a
  // surrogate pair, which the system would turn into two.
  std::string text;
  text.reserve(wide.size() * 2);
  char buffer[8];
  for (size_t i = 0; i < wide.size();) {
    // A valid surrogate pair is converted as one character. For example, "😀" becomes one '?'
    // instead of two.
    const size_t units = (IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() &&
                          IS_LOW_SURROGATE(wide[i + 1]))
                             ? 2
                             : 1;
    lacked = FALSE;
    const int n =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data() + i,
                            static_cast<int>(units), buffer, sizeof buffer, "?", &lacked);
    // A character that is missing or fails to convert adds one '?'. In the test's code page, "Ærø"
    // becomes "?r?".
    if (lacked || n <= 0)
      text += '?';
    else
      text.append(buffer, static_cast<size_t>(n));
    i += units;
  }
  return text;
}

// The reverse direction needs no default character, because every ANSI character has a UTF-16
// form.
std::string FromAnsi(std::string_view ansi) { return Utf8(Widen(CP_ACP, ansi)); }

}  // namespace bv
