// Internal to the imaging library: libjpeg's default error handler ends the
// process, so its failures jump back to the caller instead, and its messages
// are kept quiet. The code between setjmp and the jump holds no object with a
// destructor.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace kelvaro::imaging::detail {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  // A warning said pixel data was lost: the stream ended early or its
  // entropy-coded data is corrupt. libjpeg then goes on and fills the rest
  // with grey, so a decoder must treat this as a failure.
  bool lost_data = false;
};

// Whether a libjpeg warning means pixels were made up. Warnings about
// markers (an unknown JFIF version or Adobe transform, a bad ICC chunk) and
// stray bytes between markers leave every pixel as stored.
inline bool loses_data(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      return true;
    default:
      return false;
  }
}

// Installs the handlers on err and returns the manager libjpeg takes.
inline jpeg_error_mgr* jpeg_errors(JpegError& err) {
  jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
  };
  err.mgr.output_message = [](j_common_ptr) {};
  err.mgr.emit_message = [](j_common_ptr cinfo, int level) {
    if (level < 0 && loses_data(cinfo->err->msg_code)) reinterpret_cast<JpegError*>(cinfo->err)->lost_data = true;
  };
  return &err.mgr;
}

}  // namespace kelvaro::imaging::detail
