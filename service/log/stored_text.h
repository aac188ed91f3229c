// The log's text as the service stores it: in the system's 8-bit code page
// (GBK on a Chinese Windows, UTF-8 on Linux).
#pragma once

#include <optional>
#include <string>

namespace bv {

// The whole file, in UTF-8; nullopt when it cannot be read. Read with every
// kind of sharing, so the service may go on writing it meanwhile.
std::optional<std::string> ReadLogFileText(const std::string& path);

// text as it reads back from the log: on Windows each character the ANSI
// code page lacks becomes '?'; on Linux it stays as it is.
std::string AsTheLogStoresIt(const std::string& text);

}  // namespace bv
