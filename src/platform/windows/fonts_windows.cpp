// Fonts on Windows: the system fonts folder and the per-user one, the
// per-user Fonts registry key that makes Windows load a user's fonts at
// sign-in, AddFontResourceW for the session now, and the WM_FONTCHANGE
// broadcast that tells running programs to look again.
#include <windows.h>

#include <cstdlib>
#include <set>
#include <system_error>

#include "platform/fonts.h"
#include "platform/windows/wide.h"

namespace kelvaro::platform {

namespace fs = std::filesystem;

namespace {

const wchar_t* const FONTS_KEY = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

fs::path system_fonts_dir() {
  const wchar_t* windir = _wgetenv(L"WINDIR");
  return fs::path(windir && *windir ? windir : L"C:\\Windows") / L"Fonts";
}

using detail::wide;

}  // namespace

std::vector<fs::path> installed_font_files() {
  std::set<std::wstring> files;
  for (const fs::path& dir : {system_fonts_dir(), user_fonts_dir()}) {
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) continue;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (is_font_file(entry.path())) files.insert(entry.path().wstring());
    }
  }
  return {files.begin(), files.end()};  // std::wstring's order is code-unit order
}

std::vector<fs::path> installed_font_files_covering(std::u32string_view) { return installed_font_files(); }

fs::path user_fonts_dir() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (!local || !*local) return {};  // never a folder relative to wherever we run
  return fs::path(local) / L"Microsoft" / L"Windows" / L"Fonts";
}

bool register_user_font(const fs::path& file, const std::string& value_name) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, FONTS_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const std::wstring name = wide(value_name), data = file.wstring();
  const LSTATUS set = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (set != ERROR_SUCCESS) return false;
  AddFontResourceW(data.c_str());  // usable now, before the next sign-in
  return true;
}

void fonts_changed(const fs::path&) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, 0, 1000, &result);
}

}  // namespace kelvaro::platform
