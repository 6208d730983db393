// The system helpers on Windows: the shell's elevation and Recycle Bin, the
// per-user Run key and a named mutex. Text reaches the system as UTF-16.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows/wide.h"

namespace kelvaro::platform {

namespace fs = std::filesystem;

namespace {

using detail::utf8;
using detail::wide;

// The Run key, open with the given rights, or nullptr.
HKEY open_run_key(REGSAM rights, bool create) {
  HKEY key = nullptr;
  const std::wstring path = wide(RUN_KEY);
  const LSTATUS status =
      create ? RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, rights, nullptr, &key, nullptr)
             : RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, rights, &key);
  if (status != ERROR_SUCCESS) {
    if (create) throw std::system_error(static_cast<int>(status), std::system_category(), "RegCreateKeyExW");
    return nullptr;
  }
  return key;
}

// ShellExecuteW's elevation prompt for the program with its command line.
bool run_elevated(const wchar_t* program, const std::wstring& parameters) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"runas", program, parameters.c_str(), nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace

bool is_admin() { return IsUserAnAdmin() != FALSE; }

bool run_as_admin(const fs::path& program, const std::vector<std::string>& args) {
  return run_elevated(program.c_str(), wide(windows_command_line(args)));
}

bool admin_cmd(std::string_view command, bool keep_open) {
  // cmd takes the rest of its line as the command, as it stands.
  const std::string parameters = std::string(keep_open ? "/k" : "/c") + " chcp 65001 >nul & " +
                                 std::string(command) + " & echo. & echo ===== خلص - تقدر تقفل الشباك ده =====";
  return run_elevated(L"cmd.exe", wide(parameters));
}

void start_background_now(std::string_view tool_class) {
  const fs::path program = executable_path();
  std::wstring line = wide(app_command() + " " + windows_command_line({"--background", std::string(tool_class)}));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateProcessW");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

std::string app_command() { return "\"" + utf8(executable_path().native()) + "\""; }

bool is_autostart(std::string_view tool_class) {
  HKEY key = open_run_key(KEY_QUERY_VALUE, false);
  if (key == nullptr) return false;
  const std::wstring name = wide(autostart_name(tool_class));
  const bool found = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found;
}

void set_autostart(std::string_view tool_class, bool on) {
  HKEY key = open_run_key(KEY_SET_VALUE, true);
  const std::wstring name = wide(autostart_name(tool_class));
  if (!on) {
    RegDeleteValueW(key, name.c_str());  // a value that is not there is fine
    RegCloseKey(key);
    return;
  }
  const std::wstring data = wide(app_command() + " " + windows_command_line({"--background", std::string(tool_class)}));
  const LSTATUS status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) throw std::system_error(static_cast<int>(status), std::system_category(), "RegSetValueExW");
}

bool recycle(const fs::path& path) {
  std::error_code ec;
  const fs::path item = fs::absolute(path, ec);
  if (ec) return false;
  // A list of paths, each ending in a NUL, the list in another one.
  std::wstring from = item.native();
  from.push_back(L'\0');
  from.push_back(L'\0');
  SHFILEOPSTRUCTW operation{};
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.pTo = nullptr;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;  // 1108
  return SHFileOperationW(&operation) == 0 && !operation.fAnyOperationsAborted;
}

bool single_instance(std::string_view job) {
  const std::wstring name = wide("Global\\QNS_" + std::string(job));
  // Never closed: the mutex is held for the life of the process.
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD error = GetLastError();
  (void)mutex;
  return error != ERROR_ALREADY_EXISTS;
}

bool notify(std::string_view, std::string_view) { return false; }

void message_beep() { MessageBeep(MB_OK); }

}  // namespace kelvaro::platform
