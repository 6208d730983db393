/*
 * Lets libtiff use a block of memory as if it were a file. open_tiff_memory hands libtiff the
 * callbacks below, with the TiffMemory as their handle. read, write and seek share its position,
 * and a non-null out selects the growing string over the borrowed bytes. Errors reported on the
 * handle set failed, which nothing here clears.
 */
#include "imaging/tiff_memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelvaro::imaging::detail {

namespace {

TiffMemory& memory_of(thandle_t handle) { return *static_cast<TiffMemory*>(handle); }

const uint8_t* bytes(const TiffMemory& m) {
  return m.out != nullptr ? reinterpret_cast<const uint8_t*>(m.out->data()) : m.data;
}
uint64_t length(const TiffMemory& m) { return m.out != nullptr ? m.out->size() : m.size; }

tmsize_t read(thandle_t handle, void* to, tmsize_t wanted) {
  TiffMemory& m = memory_of(handle);
  // seek may leave the position past the end; without this test the subtraction below would wrap
  // around to a huge count.
  if (wanted <= 0 || m.at >= length(m)) return 0;
  const size_t n = std::min<uint64_t>(static_cast<uint64_t>(wanted), length(m) - m.at);
  std::memcpy(to, bytes(m) + m.at, n);
  m.at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t write(thandle_t handle, void* from, tmsize_t count) {
  TiffMemory& m = memory_of(handle);
  if (m.out == nullptr) return 0;
  if (count < 0) return -1;
  try {
    const uint64_t end = m.at + static_cast<uint64_t>(count);
    // Grows only when the write passes the end, so going back to patch earlier bytes keeps the
    // rest. With 100 bytes held, writing 10 at 120 resizes to 130 and leaves zeros in the gap.
    if (end > m.out->size()) m.out->resize(end);
  } catch (...) {
    return -1;  // nothing may be thrown through libtiff
  }
  std::memcpy(m.out->data() + m.at, from, static_cast<size_t>(count));
  m.at += static_cast<uint64_t>(count);
  return count;
}

toff_t seek(thandle_t handle, toff_t offset, int whence) {
  TiffMemory& m = memory_of(handle);
  const int64_t base = whence == SEEK_CUR   ? static_cast<int64_t>(m.at)
                       : whence == SEEK_END ? static_cast<int64_t>(length(m))
                                            : 0;
  // toff_t is unsigned, so a backward move arrives as a huge number; the cast makes it negative
  // again.
  const int64_t to = base + static_cast<int64_t>(offset);
  if (to < 0) return static_cast<toff_t>(-1);
  m.at = static_cast<uint64_t>(to);
  return m.at;
}

// The caller owns the memory, so there is nothing to release.
int close(thandle_t) { return 0; }
toff_t size(thandle_t handle) { return length(memory_of(handle)); }

// Borrowed bytes are handed out as they are; a growing string is not, as
// its storage moves.
int map(thandle_t handle, void** base, toff_t* mapped) {
  TiffMemory& m = memory_of(handle);
  // Returning 0 declines the mapping, and libtiff goes through read instead.
  if (m.out != nullptr) return 0;
  *base = const_cast<uint8_t*>(m.data);  // only read
  *mapped = m.size;
  return 1;
}
void unmap(thandle_t, void*, toff_t) {}

int note_error(TIFF*, void* memory, const char*, const char*, va_list) {
  static_cast<TiffMemory*>(memory)->failed = true;
  return 1;  // handled: the process-wide handlers are not called
}

int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TIFF* open_tiff_memory(TiffMemory& memory, const char* name, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, note_error, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options, drop_warning, nullptr);
  TIFF* tif = TIFFClientOpenExt(name, mode, &memory, read, write, seek, close, size, map, unmap, options);
  // The options are needed only during the open and are freed whether or not it succeeded; tif is
  // null if it failed.
  TIFFOpenOptionsFree(options);
  return tif;
}

}  // namespace kelvaro::imaging::detail
