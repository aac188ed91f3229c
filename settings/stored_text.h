// Texts as the files the settings window reads store them: the log in the
// system's 8-bit code page (GBK on a Chinese Windows, UTF-8 on Linux), and
// jdbak.ini as the profile code writes it.
#pragma once

#include <optional>
#include <string>

namespace bv {

// The whole file, in UTF-8; nullopt when it cannot be read. Read with every
// kind of sharing, so the service may go on writing it meanwhile.
std::optional<std::string> ReadLogFileText(const std::string& path);

// True when the profile code stores text in jdbak.ini so that it reads back
// the same: on Windows every character is in the ANSI code page.
bool FitsProfileEncoding(const std::string& text);

}  // namespace bv
