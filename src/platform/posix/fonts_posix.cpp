// Fonts through fontconfig, which every program of a freedesktop system
// shares: its list is what the desktop calls installed, and a folder it
// scans after fc-cache is what the user's programs then see.
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "platform/fonts.h"
#include "platform/process.h"

namespace kelvaro::platform {

namespace fs = std::filesystem;

namespace {
// Set once this process has installed fonts: from then on a listing reads
// the folders afresh instead of the configuration the process started with.
bool installed_here = false;
}  // namespace

namespace {

// The font files of fontconfig's fonts that match pattern, each once,
// sorted by plain character-code order of the whole path.
std::vector<fs::path> font_files_matching(FcPattern* pattern) {
  std::set<std::string> files;
  FcObjectSet* what = FcObjectSetBuild(FC_FILE, nullptr);
  // The process's own configuration, which every other fontconfig user here
  // (Tk, Pango) reads too, so it is loaded once; after our own install a
  // fresh one, so the new fonts are listed. The current one is never
  // replaced under those users.
  FcConfig* config = installed_here ? FcInitLoadConfigAndFonts() : nullptr;
  if (FcFontSet* set = FcFontList(config, pattern, what)) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file) {
        const fs::path path(reinterpret_cast<const char*>(file));
        if (is_font_file(path)) files.insert(path.string());
      }
    }
    FcFontSetDestroy(set);
  }
  if (config) FcConfigDestroy(config);
  FcObjectSetDestroy(what);
  return {files.begin(), files.end()};  // std::string's order is byte order
}

}  // namespace

std::vector<fs::path> installed_font_files() {
  FcPattern* any = FcPatternCreate();
  std::vector<fs::path> files = font_files_matching(any);
  FcPatternDestroy(any);
  return files;
}

std::vector<fs::path> installed_font_files_covering(std::u32string_view chars) {
  // A pattern's character set matches the fonts whose own set holds it
  // whole. Fontconfig's sets come from the fonts' character maps, kept in
  // its cache, so no file is opened here.
  FcCharSet* wanted = FcCharSetCreate();
  for (char32_t c : chars) FcCharSetAddChar(wanted, c);
  FcPattern* covering = FcPatternCreate();
  FcPatternAddCharSet(covering, FC_CHARSET, wanted);
  FcCharSetDestroy(wanted);
  std::vector<fs::path> files = font_files_matching(covering);
  FcPatternDestroy(covering);
  return files;
}

fs::path user_fonts_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "fonts";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share" / "fonts";
  return {};
}

bool register_user_font(const fs::path&, const std::string&) { return true; }

void fonts_changed(const fs::path& folder) {
  // Only the folder given: rescanning the system's folders would take
  // seconds and change nothing.
  run_program({"fc-cache", folder.string()}, {}, 30000);
  installed_here = true;
}

}  // namespace kelvaro::platform
