#include "service/log/activity_log.h"

// Placeholder until the log writer lands.
namespace bv {
std::string LogDate() { return {}; }
void SetLogDate(std::string) {}
std::string LogFolder() { return {}; }
void WriteLog(std::string_view) {}
}  // namespace bv
