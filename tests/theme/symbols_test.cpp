// The emoji and symbols the windows show next to Arabic text. Tk on X11 draws
// each glyph from whichever font fontconfig offers for it and shows an empty
// box when none has it, so an installed font must cover every one of them.
#if defined(__linux__)
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>

namespace kelvaro {
namespace {

// Families of the installed fonts that have a glyph for c.
std::string fonts_with(char32_t c) {
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* set = FcCharSetCreate();
  FcCharSetAddChar(set, static_cast<FcChar32>(c));
  FcPatternAddCharSet(pattern, FC_CHARSET, set);
  FcObjectSet* wanted = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* found = FcFontList(nullptr, pattern, wanted);
  std::string families;
  for (int i = 0; found && i < found->nfont; ++i) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(found->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
      families += reinterpret_cast<const char*>(family) + std::string(";");
  }
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(wanted);
  FcCharSetDestroy(set);
  FcPatternDestroy(pattern);
  return families;
}

TEST(Symbols, EveryShownSymbolHasAnInstalledFont) {
  ASSERT_TRUE(FcInit());
  // The donate button's heart, the update button's arrow, the status lines'
  // tick and cross, the location warning.
  for (char32_t c : std::u32string(U"💛⬆✔✖⚠")) {
    EXPECT_FALSE(fonts_with(c).empty()) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  // A letter no font here has, to show the question can say no.
  EXPECT_TRUE(fonts_with(0x10FFFD).empty());
}

}  // namespace
}  // namespace kelvaro
#endif
