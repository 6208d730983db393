// Fonts of the system and of the user: which font files are installed, and
// installing font files for the current user without administrator rights.
// posix/ asks fontconfig; windows/ reads the fonts folders and registers
// fonts in the per-user registry key.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::platform {

// Whether the name ends in .ttf or .otf, in any letter case: the font files
// the font lists show (collections and older types are left out).
bool is_font_file(const std::filesystem::path& path);

// The installed font files, each once, sorted by plain character-code order
// of the whole path. Windows: the files directly in the system fonts folder
// (WINDIR, else C:\Windows, then Fonts) and in user_fonts_dir(); elsewhere
// fontconfig's list of every font it knows.
std::vector<std::filesystem::path> installed_font_files();

// The files of installed_font_files() that can have a glyph for every one
// of chars, in the same order. A font test can go through these instead of
// opening every file: on Linux only the files whose character map, as
// fontconfig's cache has it, holds all of chars (a file whose map lacks one
// cannot have its glyph); on Windows all of them, the caller's own test
// deciding.
std::vector<std::filesystem::path> installed_font_files_covering(std::u32string_view chars);

// Where fonts installed for the current user go: on Windows
// %LOCALAPPDATA%\Microsoft\Windows\Fonts; elsewhere $XDG_DATA_HOME/fonts,
// else ~/.local/share/fonts. Empty when the system names no such place.
std::filesystem::path user_fonts_dir();

// Makes a font file already copied into user_fonts_dir() usable: on Windows
// a value of the per-user Fonts key named value_name ("Family Style
// (TrueType)") holding its path, and the font added to this session (true
// when the registry took the value). Elsewhere nothing is needed per file
// (true); fonts_changed does the work once for all.
bool register_user_font(const std::filesystem::path& file, const std::string& value_name);

// Tells the system that fonts changed after installing into folder: on
// Windows the WM_FONTCHANGE broadcast to every top-level window (at most a
// second's wait); elsewhere fc-cache run on the folder, so fontconfig's
// programs see the new fonts at once.
void fonts_changed(const std::filesystem::path& folder);

}  // namespace kelvaro::platform
