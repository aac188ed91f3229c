// The program entry of Brisvane: a companion command when the first argument
// names one, else the platform's own options, then the host,
// then the module with its timer, then the run the command line asks for.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "service/Unit3.h"
#include "service/commands/companion.h"
#include "service/host/service_host.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = bv::ProgramArguments(argc, argv);
  if (const auto exit_code = bv::RunCompanionCommand(arguments)) {
    std::fflush(nullptr);
    return *exit_code;
  }
  if (const auto exit_code = bv::RunPlatformOptions(arguments)) return *exit_code;
  auto host = bv::CreatePlatformServiceHost();
  bv::TZelmDataBackup module(&bv::WriteServiceDescription);
  host->ArmTimer([&module] { module.Timer1Timer(); });
  const int exit_code = bv::RunProgram(arguments, module, *host);
  // Mirroring jobs may still be copying. They end with the process, which
  // must not destroy the module and the log's state under them first.
  std::fflush(nullptr);
  std::_Exit(exit_code);
}
