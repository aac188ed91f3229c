/*
 * Reads an optional --pair number from the command line, then runs Verify over the pairs from
 * PrepareRecovery, logging and printing its lines.
 */
#include "service/recovery/verify.h"

#include <cstdio>

#include "platform/console.h"
#include "service/commands/command_line.h"
#include "service/commands/companion.h"

namespace bv {

int RunVerifyCommand(const std::vector<std::string>& arguments) {
  VerifyRequest request;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--pair" || word == "/pair") {
      const std::string* value = OptionValue(arguments, i);
      // A missing value, or text ParseIniInteger rejects, leaves number empty. 0 and negatives are
      // refused too, since pairs count from 1.
      const auto number = value ? ParseIniInteger(*value) : std::nullopt;
      if (!number || *number < 1) {
        PrintLine(stderr,
                  "--pair needs a pair number (1 for dir1)\nusage: verify [--pair N]");
        return kVerifyCouldNotRun;
      }
      request.pair = *number;
    } else {
      PrintLine(stderr, "unknown argument '" + word + "'\nusage: verify [--pair N]");
      return kVerifyCouldNotRun;
    }
  }
  const std::vector<BackupPair> pairs = PrepareRecovery();
  request.progress_path = VerifyProgressPath();
  return Verify(pairs, request, LogAndPrint);
}

}  // namespace bv
