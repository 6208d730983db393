// Running a program and taking what it prints: to its end, for the
// clipboard helpers (xclip, wl-paste) and console commands, or while a window
// goes on drawing, for the desktop's file choosers (zenity, kdialog). On
// Windows console programs start without a console window (CREATE_NO_WINDOW),
// and RunningProgram starts nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::platform {

// How a program run to its end went.
struct ProgramRun {
  enum class End { not_started, exited, timed_out };
  End end = End::not_started;
  int exit_code = -1;  // once exited: its status; -1 when a signal ended it
  std::string out;     // what it wrote on standard output
  std::string err;     // and on standard error, when that was kept
  std::string why;     // not started: the system's reason
};

// Runs args[0], found on PATH (on Windows where the system looks: the
// program's folder, the system folders, PATH), with the arguments as they
// are (no shell) and input on its standard input, and waits for its end, at
// most timeout_ms: a program still running then is killed (with what it
// started, on POSIX systems) and the run says timed_out. Standard error is
// kept in err, or discarded. A program that leaves a process of its own
// behind holding the output open (xclip serving a selection) still counts as
// done when it exits.
ProgramRun run_to_end(const std::vector<std::string>& args, std::string_view input, int timeout_ms,
                      bool keep_errors);

// The same for one command text run by the system's command interpreter,
// which is the point: "/bin/sh -c", or "cmd.exe /s /c" on Windows, where the
// text is the command line as it stands.
ProgramRun run_interpreted(std::string_view command, int timeout_ms, bool keep_errors);

// Runs args[0], found on PATH, with the arguments as they are (no shell),
// input on its standard input and its errors discarded. Returns what it wrote
// on standard output once it exits with status 0; nothing when it cannot be
// started, fails, or is still running after timeout_ms (it is then killed).
// A program that leaves a process of its own behind holding the output open
// (xclip serving a selection) still counts as done when it exits.
std::optional<std::string> run_program(const std::vector<std::string>& args, std::string_view input = {},
                                       int timeout_ms = 3000);

// A program started with an argument list (found on PATH, run without a
// shell) whose standard output the caller collects while it runs, so a
// window can go on drawing meanwhile. Its standard error is discarded.
class RunningProgram {
 public:
  RunningProgram() = default;
  // A program still running is ended and waited for.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // False when it cannot be started (not on PATH, not allowed, or not on
  // this system).
  bool start(const std::vector<std::string>& args);
  // Becomes readable when output arrives or the program ends; -1 when
  // nothing runs.
  int output_fd() const { return fd_; }
  // Takes the output that has arrived, without waiting; true once the
  // program has ended and all of it is read.
  bool poll();
  const std::string& output() const { return output_; }
  // The exit status once poll() said it ended; -1 when a signal ended it.
  int exit_code() const { return exit_code_; }

 private:
  long long pid_ = -1;
  int fd_ = -1;
  std::string output_;
  int exit_code_ = -1;
};

// Whether a program of this name would be found on PATH.
bool on_path(const std::string& name);

// The PowerShell program: Windows' own "powershell", or "pwsh" (PowerShell 7,
// the one other systems can have).
extern const char* const POWERSHELL;

}  // namespace kelvaro::platform
