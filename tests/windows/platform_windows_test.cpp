// The platform layer's Windows-only behaviour, run under Wine: the wide
// (UTF-16) calls with Arabic names, Explorer's command line, the clipboard
// read back through the Win32 clipboard, and the title bar calls.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utf8_path.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace kelvaro::platform {
namespace {

namespace fs = std::filesystem;
using core::utf8_path;
using core::utf8_string;

TEST(WindowsPlatform, CommandLinesSplitBackIntoTheirArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\Program Files\\Kelvaro\\kelvaro.exe", "--background", "Collage"},
      {"", "a\"b", "C:\\a b\\", "C:\\dir\\", "\\\\\"x y", "صورة ١.png", "tab\there"},
  };
  for (const auto& args : cases) {
    // A program name first, as the system's splitter reads the first one by
    // its own simpler rule.
    const std::string line = "kelvaro.exe " + windows_command_line(args);
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(utf8_path(line).c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> got;
    for (int i = 1; i < count; ++i) got.push_back(utf8_string(fs::path(split[i])));
    LocalFree(split);
    EXPECT_EQ(got, args) << line;
  }
}

TEST(WindowsPlatform, ExplorerSelectsTheNormalisedPath) {
  const fs::path file = utf8_path("C:/صور الرحلة//يوم 1/./../صورة ١.png");
  const std::wstring command = explorer_select_command(file);
  const std::wstring tail = L"\\explorer.exe\" /select,\"" + utf8_path("C:\\صور الرحلة\\صورة ١.png").native() + L"\"";
  EXPECT_EQ(command.front(), L'"');
  ASSERT_GE(command.size(), tail.size());
  EXPECT_EQ(command.substr(command.size() - tail.size()), tail) << utf8_string(fs::path(command));
}

TEST(WindowsPlatform, OpeningAFileNothingOpensSaysWhichFile) {
  testing::TempHome home;
  const fs::path file = home.root() / utf8_path("صورة بلا برنامج.kelvaro-nothing-opens-this");
  std::ofstream(file) << "x";
  try {
    open_path(file);
    FAIL() << "no program opens this type";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("صورة بلا برنامج"), std::string::npos) << e.what();
  }
  EXPECT_THROW(open_path(home.root() / utf8_path("ليست هنا.png")), std::runtime_error);
}

TEST(WindowsPlatform, LibrariesLoadByTheirWidePath) {
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  std::string why;
  void* kernel = load_library(fs::path(system) / L"kernel32.dll", why);
  ASSERT_NE(kernel, nullptr) << why;
  EXPECT_NE(library_symbol(kernel, "GetProcAddress"), nullptr);
  EXPECT_EQ(library_symbol(kernel, "NoSuchSymbolAnywhere"), nullptr);
  EXPECT_EQ(load_library(program_dir() / utf8_path("مكتبة-غائبة.dll"), why), nullptr);
  EXPECT_NE(why.find("مكتبة-غائبة.dll"), std::string::npos) << why;
}

// Console programs run without a console window, their arguments split
// back as given, input fed and output taken.
TEST(WindowsPlatform, RunProgramGivesWhatAConsoleProgramPrints) {
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += (i % 2 ? "odd " : "even ") + std::to_string(i) + "\r\n";
  const std::optional<std::string> found = run_program({"find", "4999"}, lines);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, "odd 4999\r\n");
  EXPECT_EQ(run_program({"cmd.exe", "/c", "exit 3"}), std::nullopt);
  EXPECT_EQ(run_program({"kelvaro-no-such-program.exe"}), std::nullopt);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(run_program({"ping", "-n", "30", "127.0.0.1"}, "", 300), std::nullopt);
  EXPECT_LT(GetTickCount64() - start, 10000u);
}

// A 2 × 1 bitmap, 24 bits, bottom-up, as a packed DIB.
std::string small_dib() {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 2;
  header.biHeight = 1;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = 8;
  std::string dib(reinterpret_cast<const char*>(&header), sizeof header);
  dib += std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);  // rows pad to 4 bytes
  return dib;
}

TEST(WindowsPlatform, PictureOnTheClipboardReadsBackAsABmpFile) {
  EXPECT_EQ(clipboard_image_format(), ClipboardImage::dib);
  const std::string dib = small_dib();
  set_clipboard_image(dib);
  const ClipboardPhotos photos = clipboard_photos();
  EXPECT_TRUE(photos.files.empty());
  // The system offers it back with the larger header it makes of ours
  // (BITMAPV5HEADER); the file's offset leads to the same pixels.
  const std::string& file = photos.picture;
  ASSERT_GE(file.size(), 14u + sizeof(BITMAPINFOHEADER));
  EXPECT_EQ(file.substr(0, 2), "BM");
  auto le32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, file.data() + at, 4);
    return v;
  };
  EXPECT_EQ(le32(2), file.size());
  EXPECT_EQ(le32(14 + 4), 2u);  // width
  EXPECT_EQ(le32(14 + 8), 1u);  // height
  ASSERT_LE(le32(10) + 8, file.size());
  EXPECT_EQ(file.substr(le32(10), 6), dib.substr(sizeof(BITMAPINFOHEADER), 6));
}

TEST(WindowsPlatform, FilesCopiedInExplorerComeWithTheirArabicNames) {
  const std::vector<std::wstring> names = {utf8_path("C:\\صور\\أ.png").native(), L"C:\\b c.jpg"};
  std::wstring list;
  for (const auto& n : names) list += n + L'\0';
  list += L'\0';
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  ASSERT_NE(block, nullptr);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(block));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(drop + 1, list.data(), list.size() * sizeof(wchar_t));
  GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  ASSERT_NE(SetClipboardData(CF_HDROP, block), nullptr);
  CloseClipboard();

  const ClipboardPhotos photos = clipboard_photos();
  EXPECT_EQ(photos.files, (std::vector<std::string>{"C:\\صور\\أ.png", "C:\\b c.jpg"}));
  EXPECT_TRUE(photos.picture.empty());
}

// The calls cannot be seen to take effect without a desktop window manager;
// they must not fail on a real window, nor on a window without a frame, nor
// on no window at all.
TEST(WindowsPlatform, DarkTitleBarOnARealWindowNeverFails) {
  dpi_aware();
  set_program_id("kelvaro-test");
  HWND frame = CreateWindowExW(0, L"STATIC", L"كلفارو", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (frame == nullptr) GTEST_SKIP() << "no window can be made here (" << GetLastError() << ")";
  HWND client = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 100, 50, frame, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(GetParent(client), frame);  // the frame is what Tk's id leads to
  dark_titlebar(reinterpret_cast<std::uintptr_t>(client), false);
  dark_titlebar(reinterpret_cast<std::uintptr_t>(client), true);
  dark_titlebar(reinterpret_cast<std::uintptr_t>(frame), true);
  dark_titlebar(0, true);
  EXPECT_TRUE(IsWindow(frame));
  DestroyWindow(frame);
}

}  // namespace
}  // namespace kelvaro::platform
