// The one UTF-8 codec of the program, and small helpers built on it:
// characters counted and cut as code points, Unicode white space, line breaks.
// Every layer above decodes through here, so malformed bytes read the same
// everywhere (one U+FFFD per bad byte, decoding going on after it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::core::utf8 {

// The code point at text[pos] and its length in bytes; a malformed sequence
// counts as one character of one byte (U+FFFD).
inline char32_t decode(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (pos + need >= text.size()) return 0xFFFD;
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  length = need + 1;
  return cp;
}

// Appends the encoding of cp (a code point up to U+10FFFF).
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The whole text as code points.
inline std::u32string decode_all(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t len = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += len) out.push_back(decode(text, pos, len));
  return out;
}

// The characters Unicode counts as white space (the no-break space included).
inline bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The characters that end a line: \n, \r, \v, \f, \x1c-\x1e, U+0085, U+2028, U+2029.
inline bool is_line_break(char32_t c) {
  return c == 0x0A || c == 0x0D || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The text without white space at either end.
inline std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  std::size_t len = 0;
  while (begin < end && is_space(decode(text, begin, len))) begin += len;
  // Walk forward to find the last non-space character's end.
  std::size_t last_end = begin;
  for (std::size_t pos = begin; pos < end; pos += len) {
    if (!is_space(decode(text, pos, len))) last_end = pos + len;
  }
  return std::string(text.substr(begin, last_end - begin));
}

// Number of characters (code points).
inline std::size_t length(std::string_view text) {
  std::size_t count = 0;
  std::size_t len = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += len) {
    decode(text, pos, len);
    ++count;
  }
  return count;
}

// The first n characters.
inline std::string cut(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  std::size_t len = 0;
  for (std::size_t count = 0; pos < text.size() && count < n; ++count) {
    decode(text, pos, len);
    pos += len;
  }
  return std::string(text.substr(0, pos));
}

// The lines of the text, split at every line break; "\r\n" is one break.
inline std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t pos = 0;
  std::size_t len = 0;
  while (pos < text.size()) {
    const char32_t c = decode(text, pos, len);
    if (!is_line_break(c)) {
      pos += len;
      continue;
    }
    lines.emplace_back(text.substr(start, pos - start));
    pos += len;
    if (c == 0x0D && pos < text.size() && text[pos] == '\n') ++pos;
    start = pos;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// The words of the text, separated by runs of white space.
inline std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  std::size_t len = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const bool space = is_space(decode(text, pos, len));
    if (space && start != std::string_view::npos) {
      words.emplace_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos) words.emplace_back(text.substr(start));
  return words;
}

}  // namespace kelvaro::core::utf8
