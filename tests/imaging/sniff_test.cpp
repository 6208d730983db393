// Telling a file's format and claimed size from its first bytes: whatever
// the number of bytes given, nothing past them is read.
#include "imaging/sniff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kelvaro::imaging::detail {
namespace {

std::string le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The bytes placed so that the first byte after them cannot be read: on
// POSIX right before a page that is not mapped readable, so a read past the
// end crashes the test even without a sanitizer; elsewhere on the heap at
// exactly their size, for AddressSanitizer.
class Fenced {
 public:
  explicit Fenced(const std::string& bytes) : size_(bytes.size()) {
#if defined(__unix__)
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t span = (size_ + page_ - 1) / page_ * page_ + page_;
    void* base = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(base);
    span_ = span;
    ::mprotect(base_ + span - page_, page_, PROT_NONE);
    data_ = base_ + span - page_ - size_;
#else
    heap_.reset(new uint8_t[size_ == 0 ? 1 : size_]);
    data_ = heap_.get();
#endif
    if (size_ > 0) std::memcpy(data_, bytes.data(), size_);
  }
  ~Fenced() {
#if defined(__unix__)
    ::munmap(base_, span_);
#endif
  }
  Fenced(const Fenced&) = delete;
  Fenced& operator=(const Fenced&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  uint8_t* data_ = nullptr;
#if defined(__unix__)
  size_t page_ = 0, span_ = 0;
  uint8_t* base_ = nullptr;
#else
  std::unique_ptr<uint8_t[]> heap_;
#endif
};

struct Case {
  const char* name;
  std::string head;
  Format format;
  long long width, height;
};

std::vector<Case> cases() {
  const std::string riff = "RIFF" + le32(100) + "WEBP";
  return {
      {"png", std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(640) + be32(480),
       Format::png, 640, 480},
      {"bmp", "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(300) + le32(static_cast<uint32_t>(-200)),
       Format::bmp, 300, 200},
      {"os2 bmp", "BM" + le32(0) + le32(0) + le32(26) + le32(12) + le16(30) + le16(20) + le16(1) + le16(24), Format::bmp, 30, 20},
      {"lossy webp", riff + "VP8 " + le32(0) + std::string("\x00\x00\x00\x9d\x01\x2a", 6) + le16(320) + le16(240),
       Format::webp, 320, 240},
      {"lossless webp", riff + "VP8L" + le32(0) + "\x2f" + le32((99u) | (49u << 14)), Format::webp, 100, 50},
      // Exactly 30 bytes: the height's three bytes end the file.
      {"extended webp", riff + "VP8X" + le32(10) + le32(0) + le32(19999).substr(0, 3) + le32(9999).substr(0, 3),
       Format::webp, 20000, 10000},
      {"tiff", std::string("II*\0", 4) + le32(8) + le16(2) + le16(256) + le16(4) + le32(1) + le32(700) +
                   le16(257) + le16(3) + le32(1) + le16(500) + le16(0),
       Format::tiff, 700, 500},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0", 4), Format::jpeg, 0, 0},
      {"heic", be32(24) + "ftypmif1" + le32(0) + "mif1heic", Format::heif, 0, 0},
  };
}

TEST(Sniff, EveryHeaderReadsOnlyTheBytesItIsGiven) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Fenced whole(c.head);
    ASSERT_EQ(sniff(whole.data(), whole.size()), c.format);
    EXPECT_EQ(header_size(c.format, whole.data(), whole.size()), std::make_pair(c.width, c.height));
    for (size_t n = 0; n < c.head.size(); ++n) {
      const Fenced cut(c.head.substr(0, n));
      const Format format = sniff(cut.data(), cut.size());
      if (format == Format::other) continue;
      // A cut header claims no size it cannot see: each side is the true one
      // or unknown (0).
      const auto [width, height] = header_size(format, cut.data(), cut.size());
      EXPECT_TRUE(width == 0 || width == c.width) << n << " bytes";
      EXPECT_TRUE(height == 0 || height == c.height) << n << " bytes";
    }
  }
}

}  // namespace
}  // namespace kelvaro::imaging::detail
