// Asks Windows what the setup program's tests check, and plays the part of a
// user who has a program open:
//   setup_probe version <file>        the version block: the fixed file and
//                                     product versions, then each string
//   setup_probe rights <path>         owner and DACL, as SDDL
//   setup_probe hold <file> <until>   keeps the file open for reading only,
//                                     as a running program is held, prints
//                                     "held" once it is, and lets it go once
//                                     the file <until> exists (or after two
//                                     minutes)
//   setup_probe message <file> <id>...  the text the message table of file
//                                     gives each event ID, its insertion
//                                     string filled with "%1", as an event
//                                     viewer shows it
// Output is UTF-8, one item a line; the exit code is 1 when a call fails.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

int Fail(const char* what) {
  std::fprintf(stderr, "setup_probe: %s failed: %lu\n", what, GetLastError());
  return 1;
}

int Version(const wchar_t* file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0) return Fail("GetFileVersionInfoSizeW");
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(file, 0, size, block.data()))
    return Fail("GetFileVersionInfoW");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length))
    return Fail("VerQueryValueW");
  std::printf("fixed file %d.%d.%d.%d\n", HIWORD(fixed->dwFileVersionMS),
              LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
              LOWORD(fixed->dwFileVersionLS));
  std::printf("fixed product %d.%d.%d.%d\n", HIWORD(fixed->dwProductVersionMS),
              LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
              LOWORD(fixed->dwProductVersionLS));
  struct Translation {
    WORD language, code_page;
  }* translations = nullptr;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &length) ||
      length < sizeof(Translation))
    return Fail("VerQueryValueW(Translation)");
  for (const wchar_t* name : {L"ProductName", L"ProductVersion", L"FileVersion",
                              L"FileDescription", L"CompanyName", L"LegalCopyright"}) {
    wchar_t path[128];
    swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language,
             translations->code_page, name);
    wchar_t* value = nullptr;
    if (VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &length))
      std::printf("%s=%s\n", Utf8(name).c_str(), Utf8(value).c_str());
  }
  return 0;
}

int Rights(const wchar_t* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(
      path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return Fail("GetNamedSecurityInfoW");
  }
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1,
          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
    return Fail("ConvertSecurityDescriptorToStringSecurityDescriptorW");
  std::printf("%s\n", Utf8(text).c_str());
  LocalFree(text);
  LocalFree(descriptor);
  return 0;
}

int Hold(const wchar_t* file, const wchar_t* until) {
  HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail("CreateFileW");
  std::printf("held\n");
  std::fflush(stdout);
  for (int i = 0; i < 1200 && GetFileAttributesW(until) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(100);
  CloseHandle(handle);
  return 0;
}

int Messages(const wchar_t* file, int count, wchar_t** ids) {
  const HMODULE module = LoadLibraryExW(
      file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return Fail("LoadLibraryExW");
  int result = 0;
  for (int i = 0; i < count; ++i) {
    const DWORD id = std::wcstoul(ids[i], nullptr, 10);
    const wchar_t* insertions[] = {L"%1"};
    wchar_t* text = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                           FORMAT_MESSAGE_ARGUMENT_ARRAY,
                       module, id, 0, reinterpret_cast<wchar_t*>(&text), 0,
                       reinterpret_cast<va_list*>(const_cast<wchar_t**>(insertions)));
    if (n == 0) {
      result = Fail("FormatMessageW");
      continue;
    }
    std::string line;
    for (const char c : Utf8(text))
      if (c != '\r') line += c == '\n' ? ' ' : c;
    LocalFree(text);
    std::printf("%lu %s\n", id, line.c_str());
  }
  FreeLibrary(module);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"version" && argc == 3) return Version(argv[2]);
  if (command == L"rights" && argc == 3) return Rights(argv[2]);
  if (command == L"hold" && argc == 4) return Hold(argv[2], argv[3]);
  if (command == L"message" && argc >= 4) return Messages(argv[2], argc - 3, argv + 3);
  std::fprintf(
      stderr,
      "usage: setup_probe version <file> | rights <path> | hold <file> <until> | "
      "message <file> <id>...\n");
  return 2;
}
