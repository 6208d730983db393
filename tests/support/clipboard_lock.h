// The X clipboard is one per display, and tests run side by side on one
// display: a test that puts something on it and reads it back holds this
// lock meanwhile, so another test's copy cannot land in between.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kelvaro::testing {

class ClipboardLock {
 public:
  ClipboardLock() {
    const char* display = std::getenv("DISPLAY");
    std::string name = "kelvaro-tests-clipboard";
    for (const char* c = display != nullptr ? display : ""; *c != '\0'; ++c) name += std::isalnum(*c) ? *c : '-';
    fd_ = ::open((std::filesystem::temp_directory_path() / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~ClipboardLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
  }
  ClipboardLock(const ClipboardLock&) = delete;
  ClipboardLock& operator=(const ClipboardLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace kelvaro::testing
