/*
 * Copies the primary monitor's pixels into a bitmap in memory, reads them from there into a 32-bit
 * buffer, and packs them into three bytes a pixel for the caller. Once the screen's device context
 * is held, each GDI step runs only if the one before it worked, and a failure is thrown only after
 * the handles are released. The details go to stderr, while the exception carries one fixed
 * message.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <iostream>
#include <vector>

#include "platform/screen.h"

namespace kelvaro::platform {

namespace {

constexpr const char* UNREADABLE = "ماقدرناش نقرا الشاشة.";

[[noreturn]] void refuse(const char* step) {
  std::cerr << "kelvaro: screen grab failed at " << step << " (error " << GetLastError() << ")\n";
  throw ScreenCaptureError(UNREADABLE);
}

}  // namespace

// The primary monitor through GDI: its size in device pixels (the process
// is DPI aware, so no scaled-down size), copied with layered windows
// included, read back as 32-bit rows top to bottom.
ScreenPicture grab_screen() {
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  if (width <= 0 || height <= 0) refuse("GetSystemMetrics");
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) refuse("GetDC");
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = memory ? CreateCompatibleBitmap(screen, width, height) : nullptr;
  HGDIOBJ previous = bitmap ? SelectObject(memory, bitmap) : nullptr;
  const bool copied = previous && BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY | CAPTUREBLT);
  // GetDIBits requires a bitmap that is not selected into a device context, so the previous one
  // goes back first.
  if (previous) SelectObject(memory, previous);

  ScreenPicture out;
  bool read = false;
  if (copied) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> bgrx(static_cast<size_t>(width) * height * 4);
    read = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bgrx.data(), &info, DIB_RGB_COLORS) == height;
    if (read) {
      out.width = width;
      out.height = height;
      out.rgb.resize(static_cast<size_t>(width) * height * 3);
      const std::uint8_t* p = bgrx.data();
      std::uint8_t* o = out.rgb.data();
      // GDI keeps a pixel as blue, green, red and an unused byte: 10 20 30 0 becomes 30 20 10.
      for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i, p += 4, o += 3)
        o[0] = p[2], o[1] = p[1], o[2] = p[0];
    }
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // Also reached when the memory context or the bitmap could not be made, as copied is false then
  // too.
  if (!copied) refuse("BitBlt");
  if (!read) refuse("GetDIBits");
  return out;
}

}  // namespace kelvaro::platform
