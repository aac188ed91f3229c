#include "platform/profile.h"

// Placeholder until the profile reader lands.
namespace bv {
std::string ProfileReadString(const std::string&, const std::string&,
                              const std::string&, const std::string& fallback) {
  return fallback;
}
bool ProfileWriteString(const std::string&, const std::string&, const std::string&,
                        const std::string&) {
  return false;
}
bool ProfileDeleteKey(const std::string&, const std::string&, const std::string&) {
  return false;
}
}  // namespace bv
