// Reads the application manifests back out of the built programs, as the
// Windows loader finds them (resource 1 of type RT_MANIFEST), and checks
// what each program must declare. The programs lie beside this one.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

std::wstring BesideThisProgram(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self, length);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

struct Manifests {
  std::vector<std::wstring> names;  // of every RT_MANIFEST resource
  std::string first;                // the text of resource 1
};

// RT_MANIFEST, in its wide form whatever the build's character set.
const LPCWSTR kManifestType = MAKEINTRESOURCEW(24);

Manifests ReadManifests(const wchar_t* program) {
  Manifests found;
  const HMODULE module = LoadLibraryExW(BesideThisProgram(program).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    ADD_FAILURE() << "cannot load " << GetLastError();
    return found;
  }
  EnumResourceNamesW(
      module, kManifestType,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) -> BOOL {
        reinterpret_cast<std::vector<std::wstring>*>(names)->push_back(
            IS_INTRESOURCE(name) ? std::to_wstring(reinterpret_cast<ULONG_PTR>(name))
                                 : std::wstring(name));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&found.names));
  if (const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), kManifestType)) {
    const HGLOBAL data = LoadResource(module, resource);
    found.first.assign(static_cast<const char*>(LockResource(data)),
                       SizeofResource(module, resource));
  }
  FreeLibrary(module);
  return found;
}

// Every value of attribute in the elements called element; the XML is our
// own, so a pattern for one element's attributes is enough.
std::vector<std::string> Attributes(const std::string& xml, const std::string& element,
                                    const std::string& attribute) {
  std::vector<std::string> values;
  const std::regex pattern("<" + element + "\\b[^>]*\\b" + attribute + "=\"([^\"]*)\"");
  for (std::sregex_iterator it(xml.begin(), xml.end(), pattern), end; it != end; ++it)
    values.push_back((*it)[1]);
  return values;
}

// The text of the element called element together with its namespace, or
// "(missing)".
std::string Setting(const std::string& xml, const std::string& element) {
  std::smatch match;
  const std::regex pattern(
      "<" + element + "\\s+xmlns=\"([^\"]*)\"\\s*>\\s*([^<]*?)\\s*</" + element + ">");
  if (!std::regex_search(xml, match, pattern)) return "(missing)";
  return std::string(match[1]) + " " + std::string(match[2]);
}

const std::set<std::string> kWindows7To11 = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
};
const std::string kSettings2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings";
const std::string kSettings2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings";

struct Expected {
  const wchar_t* program;
  const char* execution_level;
  const char* dpi_aware;  // nullptr: not declared
};

class ManifestTest : public ::testing::TestWithParam<Expected> {};

TEST_P(ManifestTest, TheProgramCarriesOneManifestWithWhatItNeeds) {
  const Expected& expected = GetParam();
  const Manifests manifests = ReadManifests(expected.program);
  EXPECT_EQ(manifests.names, std::vector<std::wstring>{L"1"});
  const std::string& xml = manifests.first;
  ASSERT_FALSE(xml.empty());
  EXPECT_TRUE(xml.starts_with("<?xml")) << xml;
  EXPECT_EQ(Attributes(xml, "requestedExecutionLevel", "level"),
            std::vector<std::string>{expected.execution_level});
  EXPECT_EQ(Attributes(xml, "requestedExecutionLevel", "uiAccess"),
            std::vector<std::string>{"false"});
  const auto os = Attributes(xml, "supportedOS", "Id");
  EXPECT_EQ(std::set<std::string>(os.begin(), os.end()), kWindows7To11);
  EXPECT_EQ(os.size(), kWindows7To11.size());
  EXPECT_EQ(Setting(xml, "longPathAware"), kSettings2016 + " true");
  EXPECT_EQ(Setting(xml, "dpiAware"), expected.dpi_aware == nullptr
                                          ? "(missing)"
                                          : kSettings2005 + " " + expected.dpi_aware);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ManifestTest,
    ::testing::Values(Expected{L"update.exe", "requireAdministrator", "true"},
                      Expected{L"settings.exe", "requireAdministrator", "true"},
                      Expected{L"Brisvane.exe", "asInvoker", nullptr}));

}  // namespace
