/*
 * Parses the restore command line into a RestoreRequest or a --list path and hands it to the
 * recovery code, together with the pairs from PrepareRecovery. Exactly one of listing and
 * restoring runs. Command-line faults print the reason and the usage to stderr and exit 2.
 */
#include "service/recovery/restore.h"

#include <cstdio>

#include "platform/console.h"
#include "service/commands/command_line.h"
#include "service/commands/companion.h"

namespace bv {
namespace {

constexpr char kUsage[] =
    "usage: restore <path> [--as-of YYYY-MM-DD[ HH:MM[:SS]]] [--to <folder>] "
    "[--overwrite] [--dry-run]\n"
    "       restore --list <path>";

int Usage(const std::string& why) {
  PrintLine(stderr, why);
  PrintLine(stderr, kUsage);
  return 2;
}

void Print(const std::string& line) { PrintLine(stdout, line); }

int List(const std::vector<BackupPair>& pairs, const std::string& path) {
  std::vector<KeptContent> kept;
  // False means the path lies under no configured pair; an empty result means it is under a pair
  // but nothing of it was kept. Both exit 2.
  if (!ListKept(pairs, path, kept)) {
    Print("[" + path + "]不在jdbak.ini的任何备份目录中");
    return 2;
  }
  if (kept.empty()) {
    Print("备份中没有[" + path + "]");
    return 2;
  }
  // Columns 30, 19 and 14 wide plus separators fill 67 characters, and snprintf cuts any longer
  // row at 95. The copy's path is appended outside the buffer, so it is never cut.
  char text[96];
  std::snprintf(text, sizeof text, "%-30s %-19s %14s  ", "backup", "last written",
                "bytes");
  Print(std::string(text) + "copy");
  for (const auto& content : kept) {
    // An empty version means the mirror's current copy; any other value names the replaced
    // version.
    const std::string backup =
        content.version.empty() ? "mirror (current copy)" : "replaced " + content.version;
    const std::string written = IsDamagedCopy(content.state.written)
                                    ? std::string("damaged (verify)")
                                    : LocalTimeText(content.state.written);
    std::snprintf(text, sizeof text, "%-30s %-19s %14llu  ", backup.c_str(),
                  written.c_str(), static_cast<unsigned long long>(content.state.size));
    Print(text + content.path);
  }
  return 0;
}

}  // namespace

int RunRestoreCommand(const std::vector<std::string>& arguments) {
  RestoreRequest request;
  std::string list;
  // OptionValue advances i past an option's value, so the value is not read again as a word.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--as-of" || word == "/as-of") {
      const std::string* value = OptionValue(arguments, i);
      if (!value) return Usage("--as-of needs a date");
      request.as_of = ParseAsOf(*value);
      if (!request.as_of)
        return Usage("'" + *value + "' is not YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS]");
    } else if (word == "--to" || word == "/to") {
      const std::string* value = OptionValue(arguments, i);
      // An empty folder is refused here rather than made absolute.
      if (!value || value->empty()) return Usage("--to needs a folder");
      request.to = AbsolutePath(*value);
    } else if (word == "--list" || word == "/list") {
      const std::string* value = OptionValue(arguments, i);
      if (!value) return Usage("--list needs a path");
      list = AbsolutePath(*value);
    } else if (word == "--overwrite" || word == "/overwrite") {
      request.overwrite = true;
    } else if (word == "--dry-run" || word == "/dry-run") {
      request.dry_run = true;
    } else if (request.path.empty() && !word.empty() && word.front() != '-') {
      request.path = AbsolutePath(word);
    } else {
      return Usage("unknown argument '" + word + "'");
    }
  }
  // Exactly one of --list and the path must be given; giving both or neither is a usage error.
  if (list.empty() == request.path.empty()) return Usage("name one path");
  const std::vector<BackupPair> pairs = PrepareRecovery();
  if (!list.empty()) return List(pairs, list);
  // A dry run writes nothing, its lines go to the console only.
  return Restore(pairs, request, request.dry_run ? Print : LogAndPrint);
}

}  // namespace bv
