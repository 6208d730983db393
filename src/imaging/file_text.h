// Internal to the imaging library: file names as messages show them, and
// libtiff kept quiet.
#pragma once

#include <tiffio.h>

#include <filesystem>
#include <string>

#include "core/utf8_path.h"

namespace kelvaro::imaging::detail {

// The file's own name (or the whole path when it has none), as UTF-8.
inline std::string display_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  return core::utf8_string(name.empty() ? path : name);
}

// libtiff reports every problem through process-wide handlers that print to
// stderr; failures are seen in its return values instead. Set once, at
// start-up, before any thread can be reading them.
inline const bool libtiff_quiet =
    (TIFFSetErrorHandler(nullptr), TIFFSetWarningHandler(nullptr), true);

}  // namespace kelvaro::imaging::detail
