// Console commands and PowerShell run for a tool that works with the system:
// waited for, with what they print taken as text. The program starts
// without a console window on Windows (platform::run_to_end).
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvaro::core {

// A command that could not be started, or whose time limit passed (it was
// killed first). The message is system detail, for the error stream.
class CommandFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class CommandNotStarted : public CommandFailed {
 public:
  using CommandFailed::CommandFailed;
};
class CommandTimedOut : public CommandFailed {
 public:
  using CommandFailed::CommandFailed;
};

// Runs the program command[0] with the other arguments as they are (no
// command interpreter), waiting at most limit seconds, and gives its
// standard output followed by its standard error as output_text(). Its exit
// status is not looked at. Throws CommandNotStarted or CommandTimedOut.
std::string run_out(const std::vector<std::string>& command, int limit = 60);
inline std::string run_out(std::initializer_list<std::string> command, int limit = 60) {
  return run_out(std::vector<std::string>(command), limit);
}
// The same for one command text, which the command interpreter runs
// ("/bin/sh -c", "cmd.exe /s /c" on Windows): for commands that are the
// interpreter's own (dir, pipes, redirections).
std::string run_out(std::string_view command, int limit = 60);

// Runs a PowerShell command ("powershell" on Windows, "pwsh" elsewhere)
// with its output as compact JSON, UTF-8, and gives json_list() of what it
// printed, undecodable bytes dropped. Throws as run_out does.
nlohmann::json ps_json(std::string_view command, int limit = 60);

// PowerShell's JSON output as a list: empty or invalid output gives an
// empty list, a list stays as it is, and a single value (PowerShell writes
// one object without a list around it) becomes a list of one.
nlohmann::json json_list(std::string_view output);

// Bytes a console program printed, as text: UTF-8 when they are valid
// UTF-8, else read as Windows-1256 (Arabic), which decodes every byte.
std::string output_text(std::string_view bytes);

// Windows-1256 bytes as UTF-8.
std::string from_windows_1256(std::string_view bytes);

}  // namespace kelvaro::core
