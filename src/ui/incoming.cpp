/*
 * Turns what a drop, a paste or a file dialog delivers into paths of pictures. sort_incoming()
 * resolves each item with local_path(), opens up folders and splits the rest into images and
 * refused names, which refusal_message() words for the user. repair_dropped_name() undoes a
 * doubled text encoding, and save_pasted() gives clipboard pictures a file, so they have a path
 * like the others.
 */
#include "ui/incoming.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>

#include "core/folders.h"
#include "core/utf8.h"
#include "core/utf8_path.h"
#include "core/write_file.h"
#include "imaging/decode.h"
#include "imaging/encode.h"
#include "platform/percent.h"
#include "platform/platform.h"

namespace kelvaro::ui {

namespace fs = std::filesystem;

namespace {

// The path a file:// address names on this machine, or nothing for another
// scheme or another host. Drop payloads and clipboard lists carry both forms.
std::optional<std::string> local_path(const std::string& item) {
  constexpr std::string_view SCHEME = "file:";
  if (item.size() < SCHEME.size() ||
      !std::equal(SCHEME.begin(), SCHEME.end(), item.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    // Not an address at all: a plain path, unless it has a scheme of its own.
    const size_t colon = item.find("://");
    if (colon != std::string::npos && item.find('/') > colon) return std::nullopt;
    return item;
  }
  std::string_view rest = std::string_view(item).substr(SCHEME.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // Decoded only after the host is split off, so an encoded slash cannot move that split.
  return platform::path_of_file_uri(platform::percent_decode(rest));
}

std::string shown_name(const std::string& path) {
  const fs::path p = core::utf8_path(path);
  const fs::path name = p.filename();
  // A path that ends in a separator has no file name and is shown whole.
  return name.empty() ? path : core::utf8_string(name);
}

}  // namespace

Incoming sort_incoming(const std::vector<std::string>& items) {
  Incoming out;
  // Shared by files and folders, so a folder dropped together with one of its pictures lists that
  // picture once, if the text of the paths is the same.
  auto take = [&](const std::string& path) {
    if (std::find(out.images.begin(), out.images.end(), path) == out.images.end()) out.images.push_back(path);
  };
  for (const std::string& item : items) {
    if (item.empty()) continue;
    const std::optional<std::string> path = local_path(item);
    if (!path) {
      out.refused.push_back(item);
      continue;
    }
    std::error_code ec;
    const fs::path p = core::utf8_path(*path);
    // With ec, a path that cannot be examined counts as no folder instead of throwing, and is then
    // judged as a file.
    if (fs::is_directory(p, ec)) {
      for (const fs::path& image : imaging::pictures_in(p)) take(core::utf8_string(image));
    } else if (imaging::looks_like_picture(p)) {
      take(*path);
    } else {
      out.refused.push_back(shown_name(*path));
    }
  }
  return out;
}

// Reverses UTF-8 bytes that were taken for Latin-1 and encoded again: C3 83 C2 A9 becomes C3 A9,
// which is "é". A name that does not fit this pattern throughout comes back unchanged.
std::string repair_dropped_name(std::string_view name) {
  std::string bytes;
  bool high = false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
      continue;
    }
    // Only U+0080 to U+00FF, which UTF-8 writes as C2 or C3 and one more byte.
    if ((c != 0xC2 && c != 0xC3) || i + 1 == name.size()) return std::string(name);
    const auto next = static_cast<unsigned char>(name[++i]);
    if ((next & 0xC0) != 0x80) return std::string(name);
    bytes += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
    high = true;
  }
  for (size_t at = 0, length = 0; at < bytes.size(); at += length) {
    // A length of 1 tells a bad byte from a real U+FFFD, which takes three. A correct "é", C3 A9,
    // shrinks to the lone byte E9 and fails here, so the name is kept.
    if (core::utf8::decode(bytes, at, length) == 0xFFFD && length == 1) return std::string(name);
  }
  return high ? bytes : std::string(name);
}

std::string refusal_message(const std::vector<std::string>& refused) {
  if (refused.empty()) return {};
  if (refused.size() == 1) return "الملف ده مش صورة: " + refused.front();
  constexpr size_t NAMED = 5;
  std::string text = "الملفات دي مش صور: ";
  for (size_t i = 0; i < std::min(refused.size(), NAMED); ++i) text += (i > 0 ? "، " : "") + refused[i];
  // Seven refused files give five names and "و2 كمان".
  if (refused.size() > NAMED) text += " و" + std::to_string(refused.size() - NAMED) + " كمان";
  return text;
}

fs::path pasted_folder() {
  fs::path folder = core::data_path("لصق");
  fs::create_directories(folder);
  return folder;
}

std::string save_pasted(std::string_view bytes) {
  // Decoded and encoded before the folder is touched, so an exception here leaves nothing on disk.
  const std::string png = imaging::encode_png(imaging::open_image_bytes(bytes, "لصق"));
  const fs::path folder = pasted_folder();
  const std::time_t now = std::time(nullptr);
  char stamp[32] = {};
  // Dashes stand in the time because Windows allows no colon in file names. The stamp is 19
  // characters long and fits the buffer.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", std::localtime(&now));
  // Two pastes in one second keep both pictures.
  fs::path path = folder / core::utf8_path(std::string(stamp) + ".png");
  std::error_code ec;
  // Numbering starts at 2, the unnumbered file being the first. An error from exists() reads as
  // false and ends the search.
  for (int n = 2; fs::exists(path, ec); ++n) {
    path = folder / core::utf8_path(std::string(stamp) + " (" + std::to_string(n) + ").png");
  }
  core::write_file_atomic(path, png);
  return core::utf8_string(path);
}

}  // namespace kelvaro::ui
