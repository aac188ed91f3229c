// Whether the backup service runs, asked the way its platform tells: the
// service manager on Windows; on Linux the lock that a running daemon holds
// on a file in its log folder, which ends with its process however it ends.
#pragma once

#include <optional>
#include <string>

namespace bv {

struct ServiceRunState {
  // The state in the system's language.
  std::string text;
  // None when it cannot be told (no rights to ask, say).
  std::optional<bool> running;
};

ServiceRunState QueryServiceRunState();

// Linux: takes the lock for the rest of the process, writing the process id
// into the file for administrators. Nothing on Windows, where the service
// manager knows. Never throws; a lock that cannot be had leaves the status
// command unable to tell, nothing more.
void HoldRunLock();

}  // namespace bv
