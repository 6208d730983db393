/*
 * Covers the JSON store from value to text, to file and back: dump_json() fixes the layout,
 * save_json() replaces a file in the data folder, and load_json() returns what the file holds or
 * the caller's fallback. Failures differ by direction: dumping and saving throw, while loading
 * hands back the fallback. Some tests plant raw bytes with write_bytes() instead of saving, so a
 * file can hold content that is not valid JSON.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "core/folders.h"
#include "core/json_store.h"
#include "core/write_file.h"
#include "support/file_size_limit.h"
#include "support/temp_home.h"
#include "support/file_bytes.h"

namespace kelvaro::core {
namespace {

using testing::file_bytes;
using testing::write_bytes;

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

class JsonStoreTest : public testing::TempHomeTest {};

TEST_F(JsonStoreTest, DumpWritesOneMemberPerLineWithoutFinalNewline) {
  json value = json::object();
  value["empty"] = json::object();
  value["links"] = json::array({json::array({"فيسبوك", "https://example.com/a"}), 2.5, nullptr});
  value["name"] = "كلفارو";
  value["none"] = json::array();
  value["on"] = true;

  EXPECT_EQ(dump_json(value),
            "{\n"
            " \"empty\": {},\n"
            " \"links\": [\n"
            "  [\n"
            "   \"فيسبوك\",\n"
            "   \"https://example.com/a\"\n"
            "  ],\n"
            "  2.5,\n"
            "  null\n"
            " ],\n"
            " \"name\": \"كلفارو\",\n"
            " \"none\": [],\n"
            " \"on\": true\n"
            "}");
}

TEST_F(JsonStoreTest, MembersKeepTheOrderTheProgramGaveThem) {
  // ordered_json keeps insertion order; sorted keys would put donate_url before links, so this
  // order tells the two apart.
  json value = json::object();
  value["links"] = json::array();
  value["donate_url"] = "";
  EXPECT_EQ(dump_json(value), "{\n \"links\": [],\n \"donate_url\": \"\"\n}");
  save_json("order.json", value);
  EXPECT_EQ(load_json("order.json", nullptr).begin().key(), "links");
}

TEST_F(JsonStoreTest, DumpRefusesTextThatIsNotUtf8) {
  EXPECT_ANY_THROW(dump_json(json("\xff\xfe")));
}

TEST_F(JsonStoreTest, SaveReplacesTheFileAndLeavesNoTemporary) {
  const fs::path path = data_path("state.json");
  // These 12 bytes outnumber the 11 saved next, so a save that wrote over them without truncating
  // would leave a stray byte.
  write_bytes(path, "old contents");

  save_json("state.json", json{{"n", 1}});

  EXPECT_EQ(file_bytes(path), "{\n \"n\": 1\n}");
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
  EXPECT_EQ(load_json("state.json", nullptr), (json{{"n", 1}}));
}

TEST_F(JsonStoreTest, FailedSaveLeavesTheOldFileUntouched) {
  const fs::path path = data_path("state.json");
  write_bytes(path, "{\"n\": 1}");

  EXPECT_ANY_THROW(save_json("state.json", json("\xc3")));  // no JSON form
  {
    // The new text needs 11 bytes, well over the limit. The block ends the limit before the checks
    // below.
    testing::FileSizeLimit limit(4);  // the new text cannot be written whole
    EXPECT_THROW(save_json("state.json", json{{"n", 2}}), WriteError);
  }

  EXPECT_EQ(file_bytes(path), "{\"n\": 1}");
  // One entry means only state.json is left, so a leftover temporary of any name would show.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(JsonStoreTest, LoadGivesTheFallbackForAnythingUnreadable) {
  const json fallback = {{"links", json::array()}};
  const fs::path data = xdg_data_home() / "Quillnest" / "data";

  EXPECT_EQ(load_json("missing.json", fallback), fallback);
  EXPECT_TRUE(fs::is_directory(data)) << "the data folder is made even for a missing file";

  // The last two are well-formed JSON around bad UTF-8: a lone 0xe9, and 0xc0 0xaf, an overlong
  // form of "/".
  const struct {
    const char* name;
    std::string bytes;
  } broken[] = {
      {"empty.json", ""},
      {"truncated.json", "{\"links\": ["},
      {"not-json.json", "links = []"},
      {"latin1.json", "{\"name\": \"caf\xe9\"}"},
      {"overlong.json", "[\"\xc0\xaf\"]"},
  };
  for (const auto& b : broken) {
    write_bytes(data / b.name, b.bytes);
    EXPECT_EQ(load_json(b.name, fallback), fallback) << b.name;
  }
  fs::create_directory(data / "folder.json");
  EXPECT_EQ(load_json("folder.json", fallback), fallback);
}

TEST_F(JsonStoreTest, LoadReadsNonAsciiText) {
  write_bytes(data_path("names.json"), "{\"owner_ar\": \"كلفارو\"}");
  EXPECT_EQ(load_json("names.json", nullptr)["owner_ar"], "كلفارو");
}

TEST_F(JsonStoreTest, LoadNeverThrowsWhenTheFolderCannotBeMade) {
  // With a file in this place no folder can be made below it; the error must end in the fallback,
  // 7.
  write_bytes(xdg_data_home(), "a file where the folder should be");
  EXPECT_EQ(load_json("x.json", 7), 7);
}

}  // namespace
}  // namespace kelvaro::core
