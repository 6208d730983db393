/*
 * Expands cli/commands.inc twice: into declarations of the command functions, then into calls
 * filling one list.
 */
#include "cli/cli.h"

namespace kelvaro::cli {

#define COMMAND(name) Command name##_command();
#include "cli/commands.inc"
#undef COMMAND

const std::vector<Command>& commands() {
#define COMMAND(name) name##_command(),
  static const std::vector<Command> all = {
#include "cli/commands.inc"
  };
#undef COMMAND
  return all;
}

}  // namespace kelvaro::cli
