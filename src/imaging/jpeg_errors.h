// Internal to the imaging library: libjpeg's default error handler ends the
// process, so its failures jump back to the caller instead, and its messages
// are kept quiet. The code between setjmp and the jump holds no object with a
// destructor.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kelvaro::imaging::detail {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Installs the handlers on err and returns the manager libjpeg takes.
inline jpeg_error_mgr* jpeg_errors(JpegError& err) {
  jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
  };
  err.mgr.output_message = [](j_common_ptr) {};
  // Corrupt-data warnings: decode what is there.
  err.mgr.emit_message = [](j_common_ptr, int) {};
  return &err.mgr;
}

}  // namespace kelvaro::imaging::detail
