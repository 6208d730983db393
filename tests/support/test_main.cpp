// The test binary's entry. Started with "--background" it is the background
// job a test had started through start_background_now (which starts this
// same program): it writes where and how it ran to the file named by
// KELVARO_TEST_JOB_RECORD and ends, rather than running every test again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/utf8_path.h"
#include "support/temp_home.h"

namespace {

// One line: the arguments after the flag, then (POSIX) the process id and
// its session's.
int background_job(int argc, char** argv) {
  const std::optional<std::string> record = kelvaro::testing::get_env("KELVARO_TEST_JOB_RECORD");
  if (!record) return 0;
  std::string line;
  for (int i = 2; i < argc; ++i) line += std::string(argv[i]) + " ";
#ifndef _WIN32
  line += std::to_string(::getpid()) + " " + std::to_string(::getsid(0));
#endif
  line += "\n";
  // Whole lines appended at once, so the test never reads half of one.
#ifdef _WIN32
  std::FILE* file = ::_wfopen(kelvaro::core::utf8_path(*record).c_str(), L"ab");
#else
  std::FILE* file = std::fopen(record->c_str(), "ab");
#endif
  if (file == nullptr) return 1;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--background") return background_job(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
