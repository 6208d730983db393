// JPEG of one picture at several qualities, for searches for a file size.
#pragma once

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "imaging/image.h"

namespace kelvaro::imaging {

// One picture to be encoded as JPEG at several qualities, as a search for a
// size does: its colour conversion, chroma halving and DCT are done once,
// and each encoding then costs only its quantisation and entropy coding,
// with the Huffman statistics counted here instead of in a second libjpeg
// pass. Every result has exactly the bytes of encode_jpeg with the same
// quality and optimize (4:2:0, no recorded resolution); should the libjpeg in
// use ever give other bytes (checked once per process on a small picture),
// each encoding is made by encode_jpeg instead. Grey pictures are encoded in
// colour. Uses up to two threads. Throws ImageError like encode_jpeg.
class PreparedJpeg {
 public:
  explicit PreparedJpeg(const Image& image);
  ~PreparedJpeg();
  PreparedJpeg(const PreparedJpeg&) = delete;
  PreparedJpeg& operator=(const PreparedJpeg&) = delete;

  // False when the libjpeg in use would write other bytes than this class:
  // then every encoding goes through encode_jpeg.
  static bool matches_library();

  int width() const;
  int height() const;
  // The file, or nothing when it would be longer than max_bytes (or
  // max_bytes is not a number): then it is given up as soon as that is
  // certain, often before any byte is written. Safe to call from several
  // threads at once.
  std::optional<std::string> encode(int quality, bool optimize,
                                    double max_bytes = std::numeric_limits<double>::infinity()) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvaro::imaging
