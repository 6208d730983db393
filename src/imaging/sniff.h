// Internal to the imaging library: what a file is, told from its first
// bytes, and the picture size its header claims before anything is decoded.
// Both read only the bytes they are given, however few.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kelvaro::imaging::detail {

enum class Format { jpeg, png, bmp, webp, tiff, heif, other };

inline uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t le16(const uint8_t* p) { return (uint32_t{p[1]} << 8) | p[0]; }
inline uint32_t be32(const uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }
inline uint32_t le32(const uint8_t* p) { return (le16(p + 2) << 16) | le16(p); }
inline uint32_t le24(const uint8_t* p) { return (uint32_t{p[2]} << 16) | le16(p); }

// How many first bytes sniff and foreign_format look at, at most.
inline constexpr size_t SNIFF_BYTES = 4096;

Format sniff(const uint8_t* data, size_t size);

// The name of a picture format we know but do not decode ("GIF", "ICO"),
// told from the first bytes; empty when they start none of them.
std::string_view foreign_format(const uint8_t* data, size_t size);

// Width and height as the header states them; {0, 0} when the header is not
// where it should be (the decoder then decides).
std::pair<long long, long long> header_size(Format format, const uint8_t* data, size_t size);

}  // namespace kelvaro::imaging::detail
