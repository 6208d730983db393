// Windows: the shell, Explorer and the desktop window manager. Paths are
// handed to the system as UTF-16 throughout.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <io.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/windows/wide.h"

namespace kelvaro::platform {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return detail::utf8(path.native()); }

// A variable's value, or nothing when it is unset or empty.
std::wstring env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value != nullptr ? std::wstring(value) : std::wstring();
}

// DWM attributes by number, so older SDK headers still build.
constexpr DWORD ATTR_DARK_MODE_BEFORE_20H1 = 19;
constexpr DWORD ATTR_DARK_MODE = 20;
constexpr DWORD ATTR_CAPTION_COLOUR = 35;
constexpr COLORREF CAPTION_COLOUR = 0x1E1715;  // the window background, as BGR
constexpr UINT REDRAW_FRAME_ONLY =
    SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;  // 0x37

}  // namespace

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

unsigned long long physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

std::error_code write_new_file(const fs::path& path, std::string_view bytes) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {static_cast<int>(GetLastError()), std::system_category()};
  auto failed = [file] {
    const DWORD why = GetLastError();
    CloseHandle(file);
    return std::error_code(static_cast<int>(why), std::system_category());
  };
  for (size_t done = 0; done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return failed();
    done += written;
  }
  if (!FlushFileBuffers(file)) return failed();
  if (!CloseHandle(file)) return {static_cast<int>(GetLastError()), std::system_category()};
  return {};
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_args == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(detail::utf8(wide_args[i]));
  LocalFree(wide_args);
  return args;
}

fs::path executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fs::path();
    if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
}

fs::path program_dir() { return executable_path().parent_path(); }

std::FILE* open_file(const fs::path& path, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

std::size_t read_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count) {
  if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(buffer, 1, count, file);
}

void* load_library(const fs::path& given, std::string& error) {
  // The search flags below want a full path; a bare name is the program's own.
  const fs::path path = given.has_parent_path() ? given : program_dir() / given;
  // Its own folder first, for the DLLs it needs in turn.
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (library == nullptr) error = "LoadLibraryExW failed (" + std::to_string(GetLastError()) + "): " + path_text(path);
  return reinterpret_cast<void*>(library);
}

void* library_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

namespace {
constexpr std::size_t LARGE_ALIGNMENT = std::size_t{2} << 20;
}  // namespace

// Large pages on Windows need a privilege ordinary users lack, so the buffer
// is only aligned as on the other systems.
void* alloc_large(std::size_t size) {
  void* p = _aligned_malloc(std::max<std::size_t>(size, 1), LARGE_ALIGNMENT);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void free_large(void* p, std::size_t) { _aligned_free(p); }

fs::path app_data_base() {
  if (std::wstring appdata = env(L"APPDATA"); !appdata.empty()) return appdata;
  if (std::wstring profile = env(L"USERPROFILE"); !profile.empty()) return profile;
  if (std::wstring drive = env(L"HOMEDRIVE"), home = env(L"HOMEPATH"); !home.empty()) {
    return drive + home;
  }
  return fs::temp_directory_path();
}

void open_path(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw std::runtime_error("No such file or folder: " + path_text(path));
  // No verb: the shell's default action for the file type, usually "open".
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    throw std::runtime_error("Cannot open " + path_text(path) + " (shell error " +
                             std::to_string(result) + ")");
  }
}

void open_url(const std::string& url) {
  const std::wstring wide = detail::wide(url);
  if (wide.empty()) return;
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

namespace {

fs::path explorer_path() {
  wchar_t windows_dir[MAX_PATH] = L"C:\\Windows";
  GetWindowsDirectoryW(windows_dir, MAX_PATH);
  return fs::path(windows_dir) / L"explorer.exe";
}

}  // namespace

std::wstring explorer_select_command(const fs::path& path) {
  // The quotes keep blanks in the path.
  return L"\"" + explorer_path().native() + L"\" /select,\"" + normalise(path).native() + L"\"";
}

void show_in_folder(const fs::path& path) {
  const std::wstring explorer = explorer_path().native();
  std::wstring command = explorer_select_command(path);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(explorer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

std::string path_of_file_uri(std::string decoded) {
  // file:///C:/photos/a.jpg names C:/photos/a.jpg.
  if (decoded.size() > 2 && decoded[0] == '/' && decoded[2] == ':') decoded.erase(0, 1);
  return decoded;
}

fs::path normalise(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  p.make_preferred();
  std::wstring s = p.native();
  for (auto& c : s) {
    if (c == L'/') c = L'\\';
  }
  return fs::path(s);
}

ClipboardImage clipboard_image_format() { return ClipboardImage::dib; }

void set_clipboard_image(const std::string& dib) {
  // GMEM_MOVEABLE | GMEM_ZEROINIT; once SetClipboardData takes the block the
  // system owns it.
  HGLOBAL block = GlobalAlloc(66, dib.size());
  if (block == nullptr) return;
  void* bytes = GlobalLock(block);
  if (bytes == nullptr) {
    GlobalFree(block);
    return;
  }
  std::memcpy(bytes, dib.data(), dib.size());
  GlobalUnlock(block);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(block);
    return;
  }
  EmptyClipboard();
  if (SetClipboardData(8 /* CF_DIB */, block) == nullptr) GlobalFree(block);
  CloseClipboard();
}

namespace {

// The bytes of one clipboard format, or empty. The clipboard must be open.
std::string clipboard_bytes(UINT format) {
  HANDLE block = GetClipboardData(format);
  if (block == nullptr) return {};
  const SIZE_T size = GlobalSize(block);
  const void* bytes = GlobalLock(block);
  if (bytes == nullptr) return {};
  std::string out(static_cast<const char*>(bytes), size);
  GlobalUnlock(block);
  return out;
}


}  // namespace

ClipboardPhotos clipboard_photos() {
  ClipboardPhotos found;
  if (!OpenClipboard(nullptr)) return found;
  // Files copied in Explorer come first: they are the photos themselves.
  // The clipboard's handle is the drop handle itself; DragQueryFileW locks it.
  if (auto files = static_cast<HDROP>(GetClipboardData(CF_HDROP)); files != nullptr) {
    const UINT count = DragQueryFileW(files, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
      std::wstring name(DragQueryFileW(files, i, nullptr, 0) + 1, L'\0');
      const UINT length = DragQueryFileW(files, i, name.data(), static_cast<UINT>(name.size()));
      found.files.push_back(detail::utf8(std::wstring_view(name.c_str(), length)));
    }
  }
  if (found.files.empty()) {
    // Browsers and editors offer PNG, which keeps transparency; every
    // picture on the clipboard is also there as a bitmap.
    const UINT png = RegisterClipboardFormatW(L"PNG");
    found.picture = png != 0 ? clipboard_bytes(png) : std::string();
    if (found.picture.empty()) found.picture = bmp_file_of_dib(clipboard_bytes(CF_DIBV5));
    if (found.picture.empty()) found.picture = bmp_file_of_dib(clipboard_bytes(CF_DIB));
  }
  CloseClipboard();
  return found;
}

void dpi_aware() {
  // Loaded by name: shcore.dll and its SetProcessDpiAwareness arrived with
  // Windows 8.1, and a missing one is simply skipped.
  HMODULE shcore = LoadLibraryW(L"shcore.dll");
  if (shcore == nullptr) return;
  using SetAwareness = HRESULT(WINAPI*)(int);
  // Through the generic function type, which any function pointer may pass.
  auto set_awareness = reinterpret_cast<SetAwareness>(
      reinterpret_cast<void (*)()>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
  if (set_awareness != nullptr) set_awareness(1);  // system DPI aware
}

void set_program_id(std::string_view program) {
  // The shortcuts the installer makes carry the same identifier, so the
  // taskbar pins and groups each tool by itself rather than as "wish".
  std::string id = "Kelvaro." + std::string(program);
  SetCurrentProcessExplicitAppUserModelID(detail::wide(id).c_str());
}

void dark_titlebar(std::uintptr_t native_id, bool redraw) {
  // Tk's id is the client window; its parent is the frame with the title bar.
  HWND frame = GetParent(reinterpret_cast<HWND>(native_id));
  if (frame == nullptr) return;
  BOOL dark = TRUE;
  if (DwmSetWindowAttribute(frame, ATTR_DARK_MODE, &dark, sizeof dark) != S_OK) {
    DwmSetWindowAttribute(frame, ATTR_DARK_MODE_BEFORE_20H1, &dark, sizeof dark);
  }
  // Windows 11 only; older systems refuse it and keep the dark default.
  COLORREF caption = CAPTION_COLOUR;
  DwmSetWindowAttribute(frame, ATTR_CAPTION_COLOUR, &caption, sizeof caption);
  if (redraw) SetWindowPos(frame, nullptr, 0, 0, 0, 0, REDRAW_FRAME_ONLY);
}

}  // namespace kelvaro::platform
