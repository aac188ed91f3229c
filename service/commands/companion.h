// Commands beside the daemon (status, restore, verify, the configuration
// check). They read what the service wrote (jdbak.ini, the run state, the log,
// the mirror) through the same code the service uses, print to the console
// that started them, and never act behind the running service's back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

// One companion command: its arguments exclude the program name and the
// command's own word. Returns the process exit code.
using CompanionRun = int (*)(const std::vector<std::string>& arguments);

struct CompanionCommand {
  // Every spelling that names it, without the "/", "-" or "--" in front
  // ("status"; "check-config" and "check").
  std::vector<std::string_view> names;
  CompanionRun run;
  // One line for the usage text.
  std::string_view usage;
};

// The commands of this program, in the order the usage lists them.
const std::vector<CompanionCommand>& CompanionCommands();

// The command the first argument names ("status", "--status", "/status" in
// any case), or nullptr when it names none.
const CompanionCommand* FindCompanionCommand(std::string_view first_argument);

// Runs the command the first argument names, with the console of the caller
// as its output. Returns its exit code, or nothing when the arguments name no
// companion command and the run is the service's own.
std::optional<int> RunCompanionCommand(const std::vector<std::string>& arguments);

// Each command's entry, in its own file.
int RunStatusCommand(const std::vector<std::string>& arguments);
int RunCheckConfigCommand(const std::vector<std::string>& arguments);
int RunRestoreCommand(const std::vector<std::string>& arguments);
int RunVerifyCommand(const std::vector<std::string>& arguments);

}  // namespace bv
