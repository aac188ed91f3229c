// What the recovery commands share: how they read their arguments.
#pragma once

#include <string>
#include <vector>

#include "service/recovery/backup_places.h"

namespace bv {

// path made absolute against the current folder, as a user typing a relative
// path means it; an absolute one as it is.
std::string AbsolutePath(const std::string& path);

// The option's value after arguments[i] (which names it), moving i past it;
// nullopt when it is the last argument.
const std::string* OptionValue(const std::vector<std::string>& arguments, std::size_t& i);

}  // namespace bv
