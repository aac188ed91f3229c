// What the recovery commands share: jdbak.ini's pairs as the service reads
// them, and the log of today ready for their lines.
#pragma once

#include <string>
#include <vector>

#include "service/recovery/backup_places.h"

namespace bv {

// The pairs of the jdbak.ini beside the program. Sets the log date to today
// and makes the Log folder when it is missing, so the command's lines land in
// today's log as the service's own do.
std::vector<BackupPair> PrepareRecoveryCommand();

// path made absolute against the current folder, as a user typing a relative
// path means it; an absolute one as it is.
std::string AbsolutePath(const std::string& path);

// The option's value after arguments[i] (which names it), moving i past it;
// nullopt when it is the last argument.
const std::string* OptionValue(const std::vector<std::string>& arguments, std::size_t& i);

}  // namespace bv
