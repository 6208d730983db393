// What every system shares of running programs.
#include "platform/process.h"

namespace kelvaro::platform {

std::optional<std::string> run_program(const std::vector<std::string>& args, std::string_view input,
                                       int timeout_ms) {
  ProgramRun run = run_to_end(args, input, timeout_ms, false);
  if (run.end != ProgramRun::End::exited || run.exit_code != 0) return std::nullopt;
  return std::move(run.out);
}

}  // namespace kelvaro::platform
