#include "core/write_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "core/outputs.h"
#include "support/file_size_limit.h"
#include "support/file_bytes.h"
#include "support/temp_home.h"

namespace kelvaro::core {
namespace {

namespace fs = std::filesystem;

void put_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class WriteFileTest : public testing::TempHomeTest {};

TEST_F(WriteFileTest, ALargeFileArrivesWholeAndReplacesTheOldOne) {
  const fs::path path = root() / "صورة.jpg";
  put_file(path, "old");
  const std::string bytes = random_bytes(9 << 20, 1);
  write_file_atomic(path, bytes);
  EXPECT_EQ(testing::file_bytes(path), bytes);
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"صورة.jpg"});
}

// A user's own file that happens to carry the name a fixed temporary would
// have is neither read, replaced nor removed.
TEST_F(WriteFileTest, AnUnrelatedTmpFileBesideTheTargetIsLeftAlone) {
  const fs::path path = root() / "out.png";
  put_file(root() / "out.png.tmp", "the user's own file");
  write_file_atomic(path, "new picture");
  EXPECT_EQ(testing::file_bytes(path), "new picture");
  EXPECT_EQ(testing::file_bytes(root() / "out.png.tmp"), "the user's own file");
  EXPECT_EQ(names_in(root()), (std::vector<std::string>{"out.png", "out.png.tmp"}));
}

// Two batches writing the same file at once: a reader only ever sees one
// writer's whole file, and no temporary is left.
TEST_F(WriteFileTest, TwoWritersRacingOnOneTargetNeverMixOrLoseAFile) {
  const fs::path path = root() / "shared.jpg";
  const std::string a = random_bytes(1 << 20, 2), b = random_bytes(1 << 20, 3);
  write_file_atomic(path, a);
  std::atomic<bool> writing{true};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (writing.load()) {
      const std::string seen = testing::file_bytes(path);
      if (seen != a && seen != b) ++torn;
      ++reads;
    }
  });
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 40; ++i) write_file_atomic(path, bytes);
  };
  std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
  first.join();
  second.join();
  writing = false;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  const std::string last = testing::file_bytes(path);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(names_in(root()), std::vector<std::string>{"shared.jpg"});
}

// Processes started at once, each writing its own bytes to the same name
// many times, as several command-line runs into one folder do: every write
// gets a name of its own, the file there already is kept, every file holds
// exactly one writer's bytes, and no temporary is left.
TEST_F(WriteFileTest, ProcessesWritingOneNameAtOnceEachGetTheirOwnFile) {
  const fs::path path = root() / "photo.jpg";
  put_file(path, "kept");
  constexpr int PROCESSES = 4, EACH = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        for (int i = 0; i < EACH; ++i) {
          const std::string bytes = "writer " + std::to_string(p) + " copy " + std::to_string(i) + random_bytes(4096, p * 100 + i);
          if (testing::file_bytes(write_file_new(path, bytes)) != bytes) status = 1;
        }
      } catch (...) {
        status = 2;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<std::string> want{"photo.jpg"}, seen;
  for (int n = 2; n <= PROCESSES * EACH + 1; ++n) want.push_back("photo (" + std::to_string(n) + ").jpg");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(root()), want);
  EXPECT_EQ(testing::file_bytes(path), "kept");
  for (const auto& e : fs::directory_iterator(root())) {
    if (e.path() != path) seen.push_back(testing::file_bytes(e.path()).substr(0, 20));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "two names hold the same write";
}

// What an output does to a file already at its name: a source is never
// touched either way; an earlier output is replaced for the window and kept
// for the command line.
TEST_F(WriteFileTest, SourcesWriteReplacesOrKeepsAnEarlierOutput) {
  const fs::path source = root() / "a.jpg", earlier = root() / "a.png";
  put_file(source, "source");
  struct Case {
    Sources::Existing existing;
    fs::path target, want;
  };
  const Case cases[] = {
      {Sources::Existing::replace, source, root() / "a (2).jpg"},
      {Sources::Existing::replace, earlier, earlier},
      {Sources::Existing::keep, source, root() / "a (3).jpg"},
      {Sources::Existing::keep, earlier, root() / "a (2).png"},
  };
  for (const Case& c : cases) {
    put_file(earlier, "earlier");
    const std::string bytes = "new " + c.want.filename().string();
    EXPECT_EQ(Sources({source}, c.existing).write(c.target, bytes), c.want);
    EXPECT_EQ(testing::file_bytes(c.want), bytes);
  }
  EXPECT_EQ(testing::file_bytes(source), "source");
  EXPECT_EQ(testing::file_bytes(earlier), "earlier");
}

TEST_F(WriteFileTest, AFailureSaysWhyInArabicAndLeavesNoTemporary) {
  fs::create_directories(root() / "photos" / "out.jpg" / "inside");  // a folder where the file should go
  put_file(root() / "photos" / "kept.jpg", "old picture");
  struct Case {
    const char* name;
    fs::path path;
    std::string message;
    long limit;  // the largest file the process may make, or -1
  };
  const Case cases[] = {
      {"folder missing", root() / "gone" / "a.jpg", "مقدرناش نكتب الملف: a.jpg (الفولدر مش موجود)", -1},
      {"a folder has the name", root() / "photos" / "out.jpg", "مقدرناش نكتب الملف: out.jpg (فيه فولدر بنفس الاسم)",
       -1},
      {"the write stops half way", root() / "photos" / "kept.jpg",
       "مقدرناش نكتب الملف: kept.jpg (الملف أكبر من اللي ينفع يتكتب هنا)", 1000},
  };
  const std::vector<std::string> before = names_in(root() / "photos");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      std::optional<testing::FileSizeLimit> limit;
      if (c.limit >= 0) limit.emplace(c.limit);
      write_file_atomic(c.path, random_bytes(4000, 4));
      ADD_FAILURE() << "no failure";
    } catch (const WriteError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(names_in(root() / "photos"), before);
  }
  EXPECT_EQ(testing::file_bytes(root() / "photos" / "kept.jpg"), "old picture");
  EXPECT_FALSE(fs::exists(root() / "gone"));
}

}  // namespace
}  // namespace kelvaro::core
