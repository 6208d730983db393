/*
 * Uses exiv2 to read chosen entries, orientation and whole records, and to take the orientation
 * out of records already held. Functions given a whole file let exiv2 detect its format; those
 * given an EXIF block go through decode_exif. The work is done under lock_exiv2, and results are
 * copied into plain strings and numbers before the exiv2 objects go. The two value readers turn
 * exiv2's errors into ImageError, while the functions in detail swallow failures and fall back to
 * orientation 1 or the unchanged record.
 */
#include "imaging/metadata.h"

#include <mutex>

// exiv2 0.27 still hands out std::auto_ptr.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
#include <exiv2/exiv2.hpp>

namespace kelvaro::imaging {

namespace {

std::mutex& exiv2_mutex() {
  static std::mutex mutex;
  return mutex;
}

// exiv2 calls this around its XMP toolkit with the pointer given to initialize. The mutex is
// recursive, so a nested lock on one thread does not deadlock.
void xmp_lock(void* data, bool lock) {
  auto* mutex = static_cast<std::recursive_mutex*>(data);
  if (lock) {
    mutex->lock();
  } else {
    mutex->unlock();
  }
}

// Every use of exiv2 holds this lock.
std::unique_lock<std::mutex> lock_exiv2() {
  // Setup runs once, and threads that arrive meanwhile wait for it before they take the main lock.
  // xmp_mutex is static because exiv2 keeps its address afterwards.
  static std::once_flag once;
  std::call_once(once, [] {
    static std::recursive_mutex xmp_mutex;
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(xmp_lock, &xmp_mutex);
  });
  return std::unique_lock<std::mutex>(exiv2_mutex());
}

long exif_long(const Exiv2::Exifdatum& datum, long i = 0) {
#if EXIV2_TEST_VERSION(0, 28, 0)
  return static_cast<long>(datum.toInt64(i));
#else
  return datum.toLong(i);
#endif
}

int orientation_of(const Exiv2::ExifData& exif) {
  const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (it == exif.end() || it->count() == 0) return 1;
  const long value = exif_long(*it);
  // Values outside 1 to 8 count as upright, so a stored 0 or 9 gives 1 and callers can index a
  // nine-entry table with the result.
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// Returns the byte order found in the block, which drop_orientation needs to write the record back
// in the same order.
Exiv2::ByteOrder decode_exif(Exiv2::ExifData& data, const std::string& block) {
  return Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(block.data()),
                                   static_cast<uint32_t>(block.size()));
}

std::optional<double> number(const Exiv2::Exifdatum& datum, long i) {
  switch (datum.typeId()) {
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
      const Exiv2::Rational r = datum.toRational(i);
      if (r.second == 0) return std::nullopt;
      // Converted before dividing, so that 1/200 gives 0.005 and not an integer 0.
      return static_cast<double>(r.first) / r.second;
    }
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
      return static_cast<double>(exif_long(datum, i));
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
      return datum.toFloat(i);
    default:
      return std::nullopt;
  }
}

ExifValues values_of(const Exiv2::ExifData& exif, const std::vector<std::string>& keys) {
  ExifValues out;
  for (const std::string& key : keys) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) continue;
    ExifValue& value = out[key];
    if (it->typeId() == Exiv2::asciiString) {
      // Sized first, because copy writes size() bytes straight into the string; the byte order
      // passed has no effect on ASCII.
      value.text.assign(static_cast<size_t>(it->size()), '\0');
      if (!value.text.empty()) {
        it->copy(reinterpret_cast<Exiv2::byte*>(value.text.data()), Exiv2::littleEndian);
      }
    } else {
      value.text = it->toString();
    }
    // A component without a number still takes its slot, so numbers[i] stays component i: 1/2,
    // 0/0, 3/4 gives 0.5, nothing, 0.75.
    for (long i = 0, n = it->count(); i < n; ++i) value.numbers.push_back(number(*it, i));
  }
  return out;
}

}  // namespace

ExifValues file_exif_values(std::string_view file, const std::vector<std::string>& keys,
                            const std::string& name) {
  try {
    // Declared before image and so destroyed after it: exiv2's objects are torn down while the
    // lock is still held.
    auto lock = lock_exiv2();
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(file.data()),
                                           static_cast<long>(file.size()));
    if (image.get() == nullptr) throw ImageError("الملف ده مش صورة: " + name);
    image->readMetadata();
    return values_of(image->exifData(), keys);
  } catch (const Exiv2::AnyError&) {
    throw ImageError("الملف ده مش صورة: " + name);
  }
}

ExifValues exif_values(const std::string& block, const std::vector<std::string>& keys,
                       const std::string& name) {
  if (block.empty()) return {};
  try {
    auto lock = lock_exiv2();
    Exiv2::ExifData data;
    decode_exif(data, block);
    return values_of(data, keys);
  } catch (const Exiv2::AnyError&) {
    throw ImageError("الملف ده مش صورة: " + name);
  }
}

namespace detail {

int exif_orientation(const std::string& exif) {
  if (exif.empty()) return 1;
  try {
    auto lock = lock_exiv2();
    Exiv2::ExifData data;
    decode_exif(data, exif);
    return orientation_of(data);
  } catch (...) {
    return 1;
  }
}

void drop_orientation(Metadata& meta) {
  // Each record has its own try block, so a failure in the EXIF does not keep the XMP from being
  // handled. The lock ends with each block too; exiv2_mutex is not recursive, and taking it twice
  // on one thread would deadlock.
  if (!meta.exif.empty()) {
    try {
      auto lock = lock_exiv2();
      Exiv2::ExifData data;
      Exiv2::ByteOrder order = decode_exif(data, meta.exif);
      const auto it = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
      if (it != data.end()) {
        data.erase(it);
        if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
        Exiv2::Blob blob;
        // Encoded into a separate blob, so an exception here leaves meta.exif as it was.
        Exiv2::ExifParser::encode(blob, order, data);
        meta.exif.assign(blob.begin(), blob.end());
      }
    } catch (...) {
    }
  }
  if (!meta.xmp.empty()) {
    try {
      auto lock = lock_exiv2();
      Exiv2::XmpData data;
      if (Exiv2::XmpParser::decode(data, meta.xmp) == 0) {
        const auto it = data.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        if (it != data.end()) {
          data.erase(it);
          std::string packet;
          if (Exiv2::XmpParser::encode(packet, data) == 0) meta.xmp = packet;
        }
      }
    } catch (...) {
    }
  }
}

int read_metadata(const uint8_t* d, size_t n, Metadata& meta) {
  try {
    auto lock = lock_exiv2();
    auto image = Exiv2::ImageFactory::open(d, static_cast<long>(n));
    if (image.get() == nullptr) return 1;
    image->readMetadata();
    int orientation = 1;
    if (!image->exifData().empty()) {
      orientation = orientation_of(image->exifData());
      Exiv2::Blob blob;
      // The block is rebuilt from the decoded entries, little-endian whatever the file used, so it
      // need not equal the stored bytes.
      Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, image->exifData());
      meta.exif.assign(blob.begin(), blob.end());
    }
    meta.xmp = image->xmpPacket();
    if (image->iccProfileDefined()) {
      const Exiv2::DataBuf* icc = image->iccProfile();
      meta.icc.assign(reinterpret_cast<const char*>(icc->pData_), static_cast<size_t>(icc->size_));
    }
    return orientation;
  } catch (...) {
    // The exception may come after some records were filled; clearing them all avoids handing back
    // a partial set.
    meta = {};
    return 1;
  }
}

}  // namespace detail

}  // namespace kelvaro::imaging

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
