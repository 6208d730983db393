// Operating-system services. One header; posix/ and windows/ implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kelvaro::platform {

// The program's command line in UTF-8, its name first: argv as it stands on
// POSIX systems; on Windows read again from the wide command line, since
// main's argv holds the ANSI code page, where Arabic letters become "?".
std::vector<std::string> program_arguments(int argc, char** argv);

// The running program's own file.
std::filesystem::path executable_path();

// The folder of the running program: libraries installed beside it are
// loaded from there.
std::filesystem::path program_dir();

// Opens a file with fopen's mode ("rb", "wb", ...); the path is handed to the
// system in its own encoding (UTF-16 on Windows), so any name opens. nullptr
// with errno set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Reads up to count bytes at offset of a file opened for reading, with no
// seek of its own where the system allows (one call per read); the number
// of bytes read, fewer at the end of the file or on an error.
std::size_t read_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count);

// A shared library loaded for the rest of the process (its own folder
// searched first for the libraries it needs in turn), or nullptr with the
// system's reason in error. A bare file name is looked for where the system
// keeps a program's shared libraries: the program's own folder on Windows,
// the dynamic linker's search path elsewhere.
void* load_library(const std::filesystem::path& path, std::string& error);

// The address of an exported symbol of a loaded library, or nullptr.
void* library_symbol(void* library, const char* name);

// The SHA-256 of bytes given in pieces, by the system's own cryptography
// (OpenSSL's libcrypto; CNG on Windows). Throws std::runtime_error when that
// cannot start.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void add(const void* data, std::size_t size);
  // The digest in lower-case hex; nothing may be added after it.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Memory for large pixel buffers: aligned to the system's huge page and
// offered to it as huge pages where it has them, which saves the TLB misses
// of a picture swept row by row. Throws std::bad_alloc. Free with
// free_large(); size is the same as given to alloc_large().
void* alloc_large(std::size_t size);
void free_large(void* p, std::size_t size);

// Where per-user application data goes: APPDATA (else the home folder) on
// Windows; $XDG_DATA_HOME (else ~/.local/share) elsewhere.
std::filesystem::path app_data_base();

// Makes the file path, which must not exist yet, holding bytes, and has the
// system put them on the disk (fsync; FlushFileBuffers on Windows) before it
// returns, so that a rename that follows can never expose an empty or short
// file after a crash. Gives std::errc::file_exists when the name is taken;
// after any other failure a part-written file may be left for the caller to
// remove.
std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Whether the stream is a terminal (a person watching), not a file or pipe.
bool is_terminal(std::FILE* stream);

// The machine's physical memory in bytes, or 0 when the system does not say.
unsigned long long physical_memory();

// Opens a file or folder with the program the desktop associates with it.
// Throws std::runtime_error when the path does not exist or nothing can open it.
void open_path(const std::filesystem::path& path);

// Opens a web address in the default browser. Does not wait; failures are
// silent.
void open_url(const std::string& url);

// Shows the file manager with the item selected (falling back to opening its
// folder). Checks nothing and does not wait.
void show_in_folder(const std::filesystem::path& path);

#ifdef _WIN32
// The command line show_in_folder starts Explorer with: its full path in
// double quotes, then "/select," and the normalised path in double quotes
// (Explorer parses "/select," itself, so this is not the usual quoting).
std::wstring explorer_select_command(const std::filesystem::path& path);
#endif

// One command line of arguments (UTF-8) that a Windows program's C runtime
// (and CommandLineToArgvW) splits back into the same arguments: each in
// double quotes when it is empty or holds a blank, a tab or a quote, with
// quotes and the backslashes before them escaped as those rules want. Plain
// text code, so it is tested on every system.
std::string windows_command_line(const std::vector<std::string>& args);

// The local path a file:// address names, from the percent-decoded path part
// of the address ("/C:/photos/a.jpg" is "C:/photos/a.jpg" on Windows; the
// path as it stands elsewhere).
std::string path_of_file_uri(std::string decoded);

// The path as handed to the file manager: separators of the system, "." and
// ".." steps and doubled separators removed.
std::filesystem::path normalise(const std::filesystem::path& path);

// The picture format the system clipboard takes from us: a packed
// device-independent bitmap on Windows, PNG bytes elsewhere.
enum class ClipboardImage { dib, png };
ClipboardImage clipboard_image_format();

// Puts picture bytes of that format on the clipboard, where they stay after
// the program ends. Failures are silent.
void set_clipboard_image(const std::string& bytes);

// What the clipboard holds that can become photos: the files a file manager
// copied (paths, or file:// addresses as the clipboard gives them), else the
// bytes of a copied picture: a PNG or BMP file (a packed bitmap from the
// Windows clipboard comes with its BMP file header put back). Both are empty
// when it holds neither or cannot be read.
struct ClipboardPhotos {
  std::vector<std::string> files;
  std::string picture;
};
ClipboardPhotos clipboard_photos();

// The BMP file of a packed bitmap as the Windows clipboard holds it: the
// 14-byte file header put in front, its pixel offset past the info header,
// the masks a 40-byte header with bit fields is followed by, and the colour
// table. Empty for fewer bytes than an info header. (Shared code: it is
// plain bytes, and tested everywhere.)
std::string bmp_file_of_dib(std::string_view dib);

// Switches the process to system DPI awareness (Windows); failures ignored.
void dpi_aware();

// Tells the desktop which program of the family this process is, so its
// windows group apart from the other tools' and match their own shortcut:
// the AppUserModelID "Kelvaro.<program>" on Windows. Nothing elsewhere (X11
// takes the window class, which tk::App sets). Before the first window.
void set_program_id(std::string_view program);

// Dark title bar for a top-level window whose native id Tk reports
// (winfo id). Never fails towards the caller; does nothing off Windows.
void dark_titlebar(std::uintptr_t native_id, bool redraw);

}  // namespace kelvaro::platform
