/*
 * Fills one table of function pointers on first use and hands every caller the same read-only
 * copy. Loading stops at the first library that fails to open.
 */
#include "imaging/heif_library.h"

#include <string>
#include <type_traits>

#include "platform/platform.h"

namespace kelvaro::imaging::detail {

namespace {

HeifLibrary load_heif_library() {
  HeifLibrary h;
  // Never unloaded: the decoder registered with libheif lives as long as
  // the process.
  void* heif = platform::load_library(KELVARO_HEIF_LIBRARY, h.missing);
  if (heif == nullptr) return h;
  void* de265 = platform::load_library(KELVARO_DE265_LIBRARY, h.missing);
  // Leaves every entry null, including those of the library already open.
  if (de265 == nullptr) return h;
  auto find = [&h](void* library, auto& entry, const char* name) {
    // decltype(entry) is a reference, so the reference is stripped to cast to the pointer type
    // itself.
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(platform::library_symbol(library, name));
    // Keeps the first missing name only; the search goes on, so a table with missing set may be
    // partly filled.
    if (entry == nullptr && h.missing.empty()) h.missing = std::string("no ") + name;
  };
#define KELVARO_HEIF_FIND(name) find(heif, h.name, #name);
  KELVARO_HEIF_ENTRIES(KELVARO_HEIF_FIND)
#undef KELVARO_HEIF_FIND
#define KELVARO_DE265_FIND(name) find(de265, h.name, #name);
  KELVARO_DE265_ENTRIES(KELVARO_DE265_FIND)
#undef KELVARO_DE265_FIND
  return h;
}

}  // namespace

const HeifLibrary& heif_library() {
  static const HeifLibrary h = load_heif_library();
  return h;
}

}  // namespace kelvaro::imaging::detail
