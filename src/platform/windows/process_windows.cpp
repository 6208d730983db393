// Programs run to their end on Windows: console programs without a console
// window, their output taken through pipes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/windows/wide.h"

namespace kelvaro::platform {

namespace {

// Closes a handle once, when it is set.
void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// The system's message for an error code, in English when it has one.
std::string system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? detail::utf8(std::wstring_view(text, n)) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

// One output of the child: taken as it arrives.
struct Collected {
  HANDLE pipe = nullptr;
  std::string* text = nullptr;
  // Reads what is there without waiting; false once the child's end is
  // closed and nothing is left.
  bool take() {
    if (pipe == nullptr) return false;
    char buffer[65536];
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
      if (available == 0) return true;
      DWORD got = 0;
      if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) return false;
      text->append(buffer, got);
    }
  }
};

// Runs the command line (application: the program's path, or nullptr for
// the system's search by the line's first word).
ProgramRun run_line(const wchar_t* application, std::wstring line, std::string_view input, int timeout_ms,
                    bool keep_errors) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr, err_read = nullptr,
         err_write = nullptr;
  auto close_all = [&] {
    for (HANDLE* h : {&in_read, &in_write, &out_read, &out_write, &err_read, &err_write}) close_handle(*h);
  };
  if (!CreatePipe(&in_read, &in_write, &inherited, 0) || !CreatePipe(&out_read, &out_write, &inherited, 0) ||
      (keep_errors && !CreatePipe(&err_read, &err_write, &inherited, 0))) {
    run.why = system_message(GetLastError());
    close_all();
    return run;
  }
  // Only the child's ends are inherited.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  if (keep_errors) {
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  } else {
    err_write = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                            nullptr);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(application, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                      nullptr, &startup, &process);
  const DWORD start_error = GetLastError();
  close_handle(in_read);
  close_handle(out_write);
  close_handle(err_write);
  if (!started) {
    run.why = detail::utf8(line) + ": " + system_message(start_error);
    close_all();
    return run;
  }
  CloseHandle(process.hThread);
  // The input is written by a thread of its own, so a program that answers
  // before it has read everything cannot hold us both up.
  std::thread feeder([in_write, input]() mutable {
    for (size_t sent = 0; sent < input.size();) {
      DWORD wrote = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - sent, 1u << 20));
      if (!WriteFile(in_write, input.data() + sent, chunk, &wrote, nullptr)) break;
      sent += wrote;
    }
    CloseHandle(in_write);
  });
  in_write = nullptr;  // the feeder's now
  Collected outputs[2] = {{out_read, &run.out}, {err_read, &run.err}};
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeout_ms, 0));
  bool exited = false;
  for (;;) {
    if (!exited && GetTickCount64() > deadline) {
      run.end = ProgramRun::End::timed_out;
      TerminateProcess(process.hProcess, 1);
      break;
    }
    for (Collected& o : outputs) o.take();
    // Everything it wrote is in the pipes by the time it has ended, and is
    // taken above; a process it left behind may hold them open, so stop
    // there.
    if (exited) break;
    exited = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  if (run.end != ProgramRun::End::timed_out) {
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    run.end = ProgramRun::End::exited;
    run.exit_code = static_cast<int>(status);
  }
  CloseHandle(process.hProcess);
  close_all();  // a feeder still writing now fails and ends
  feeder.join();
  return run;
}

}  // namespace

ProgramRun run_to_end(const std::vector<std::string>& args, std::string_view input, int timeout_ms,
                      bool keep_errors) {
  if (args.empty()) {
    ProgramRun run;
    run.why = "nothing to run";
    return run;
  }
  // The program is found the way the system finds it (its own folder, the
  // system folders, PATH); the arguments reach it as they are.
  return run_line(nullptr, detail::wide(windows_command_line(args)), input, timeout_ms, keep_errors);
}

ProgramRun run_interpreted(std::string_view command, int timeout_ms, bool keep_errors) {
  // The system's own cmd.exe, never one in the current folder. With /s it
  // takes the text between the first and the last quote as it stands.
  wchar_t system[MAX_PATH] = L"C:\\Windows\\System32";
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
  return run_line(cmd.c_str(), L"cmd.exe /s /c \"" + detail::wide(command) + L"\"", {}, timeout_ms, keep_errors);
}

// Windows keeps its own dialogs: no outside program is started for them.
RunningProgram::~RunningProgram() = default;
bool RunningProgram::start(const std::vector<std::string>&) { return false; }
bool RunningProgram::poll() { return true; }
bool on_path(const std::string&) { return false; }

const char* const POWERSHELL = "powershell";

}  // namespace kelvaro::platform
