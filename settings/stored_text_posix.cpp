#include <cstdio>
#include <memory>

#include "settings/stored_text.h"

namespace bv {

std::optional<std::string> ReadLogFileText(const std::string& path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                   &std::fclose);
  if (!file) return std::nullopt;
  std::string text;
  char block[65536];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0)
    text.append(block, got);
  if (std::ferror(file.get())) return std::nullopt;
  return text;
}

}  // namespace bv
