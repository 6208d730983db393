// What is one per X display, and tests run side by side on one display: a
// test that uses it holds a lock on it meanwhile, so another test cannot
// come in between. The clipboard: a test that puts something on it and reads
// it back. The drag's selection: a test's drop, from its start to its end.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kelvaro::testing {

// Held from making to destruction; what names the thing locked.
class DisplayLock {
 public:
  explicit DisplayLock(const std::string& what) {
    const char* display = std::getenv("DISPLAY");
    std::string name = "kelvaro-tests-" + what;
    for (const char* c = display != nullptr ? display : ""; *c != '\0'; ++c) name += std::isalnum(*c) ? *c : '-';
    fd_ = ::open((std::filesystem::temp_directory_path() / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DisplayLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
  }
  DisplayLock(const DisplayLock&) = delete;
  DisplayLock& operator=(const DisplayLock&) = delete;

 private:
  int fd_ = -1;
};

class ClipboardLock : public DisplayLock {
 public:
  ClipboardLock() : DisplayLock("clipboard") {}
};

}  // namespace kelvaro::testing
