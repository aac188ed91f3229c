#include "service/mirror/path_mapping.h"

#include "platform/text.h"

namespace bv {

std::string ReverseText(std::string_view text) {
  return std::string(text.rbegin(), text.rend());
}

std::string LastDirName(std::string_view path) {
  if (path.empty()) return {};
  const std::string_view rest = path.substr(0, path.size() - 1);
  const auto at = FindLastSeparator(rest, std::string_view(&kPathSeparator, 1));
  return at == std::string_view::npos ? std::string() : std::string(rest.substr(at + 1));
}

std::string MapToBackupPath(std::string_view base, std::string_view full) {
  std::string result = LastDirName(base);
  result += kPathSeparator;
  if (full.size() > base.size()) result += full.substr(base.size());
  return result;
}

std::string MirrorFolder(std::string_view source, std::string_view target) {
  return std::string(target) + LastDirName(source);
}

std::string NormaliseFolder(std::string_view folder) {
  std::string text(folder);
  text += kPathSeparator;
  std::string out;
  out.reserve(text.size());
  std::string::size_type i = 0;
  if (folder.size() >= 2 && folder[0] == kPathSeparator && folder[1] == kPathSeparator) {
    out.append(2, kPathSeparator);
    i = 2;
  }
  while (i < text.size()) {
    const char byte = text[i];
    if (IsLeadByte(static_cast<unsigned char>(byte)) && i + 1 < text.size()) {
      out.append(text, i, 2);
      i += 2;
    } else if (byte == kPathSeparator && i + 1 < text.size() &&
               text[i + 1] == kPathSeparator) {
      out += kPathSeparator;
      i += 2;
    } else {
      out += byte;
      ++i;
    }
  }
  return out;
}

bool PathIsWithin(std::string_view path, std::string_view folder) {
  return path.size() >= folder.size() &&
         SamePathText(path.substr(0, folder.size()), folder);
}

}  // namespace bv
