// Test helpers that only the Windows build has.
#pragma once

#include <string>

namespace bv::test {

// Makes link a symbolic link to points_to, which exists (a Windows path, or
// a relative text kept as it is). Under Wine that is a Unix link, the only kind its
// file system holds: Wine 8 answers CreateSymbolicLinkW with success and makes
// nothing, and refuses to make junctions. False where no link could be made
// (on Windows itself, which these tests do not run on).
bool MakeUnixLink(const std::string& link, const std::string& points_to);

// The owner, group and DACL of path as SDDL text; "(unreadable)" when they
// cannot be read.
std::string RightsText(const std::string& path);

// Gives path the DACL of the SDDL text, protected from inheritance.
void SetDaclText(const std::string& path, const std::string& sddl);

// The SID of the user the tests run as, as SDDL text.
std::string OwnSidText();

}  // namespace bv::test
