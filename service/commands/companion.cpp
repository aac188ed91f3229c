/*
 * Holds the table of companion commands and dispatches on the first argument. It strips a leading
 * "--", "-" or "/" and matches the names regardless of ASCII case.
 */
#include "service/commands/companion.h"

#include "platform/console.h"
#include "platform/text.h"

namespace bv {

const std::vector<CompanionCommand>& CompanionCommands() {
  // Built once on the first call; the order is the order the usage lists.
  static const std::vector<CompanionCommand> commands = {
      {{"status"}, &RunStatusCommand, "status [--json]"},
      {{"check-config", "check"}, &RunCheckConfigCommand, "--check-config [<jdbak.ini>]"},
      {{"restore"},
       &RunRestoreCommand,
       "restore <path> [--as-of <date [time]>] [--to <folder>] [--dry-run] | --list "
       "<path>"},
      {{"verify"}, &RunVerifyCommand, "verify [--pair N]"},
  };
  return commands;
}

const CompanionCommand* FindCompanionCommand(std::string_view first_argument) {
  std::string_view word = first_argument;
  // "--" is tested first, so "--status" loses both dashes; a lone "-" or "/" loses one character.
  if (word.substr(0, 2) == "--") {
    word.remove_prefix(2);
  } else if (!word.empty() && (word[0] == '-' || word[0] == '/')) {
    word.remove_prefix(1);
  }
  for (const auto& command : CompanionCommands()) {
    for (const auto name : command.names) {
      if (SameIgnoringAsciiCase(word, name)) return &command;
    }
  }
  return nullptr;
}

std::optional<int> RunCompanionCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  const CompanionCommand* command = FindCompanionCommand(arguments.front());
  if (!command) return std::nullopt;
  // The console switch comes before the run so that everything the command prints reaches the
  // caller.
  UseCallerConsole();
  // The command word itself is not passed on.
  return command->run({arguments.begin() + 1, arguments.end()});
}

}  // namespace bv
