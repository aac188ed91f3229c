// The private-profile format through the Windows profile functions, which
// serialise their callers within the process themselves.
#include <windows.h>

#include "platform/profile.h"

namespace bv {

std::string ProfileReadString(const std::string& path, const std::string& section,
                              const std::string& key, const std::string& fallback) {
  // 2048 bytes hold 2047 of the value and the terminating zero.
  char buffer[2048];
  const DWORD length =
      GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(), buffer,
                               sizeof buffer, path.c_str());
  return std::string(buffer, length);
}

bool ProfileWriteString(const std::string& path, const std::string& section,
                        const std::string& key, const std::string& value) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(),
                                    path.c_str()) != FALSE;
}

bool ProfileDeleteKey(const std::string& path, const std::string& section,
                      const std::string& key) {
  return WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr,
                                    path.c_str()) != FALSE;
}

}  // namespace bv
