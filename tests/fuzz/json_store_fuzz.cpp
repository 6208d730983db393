// The JSON store's loader on any file: never throws, and whatever it loads is
// saved and loaded back to the same text.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/folders.h"
#include "core/json_store.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvaro;
  // The data folder lives under XDG_DATA_HOME, pointed at the scratch folder once.
  static const bool home = ::setenv("XDG_DATA_HOME", fuzz::scratch_dir().c_str(), 1) == 0;
  if (!home) std::abort();
  const nlohmann::ordered_json fallback = "fallback";
  fuzz::write_bytes(core::data_path("store.json"), data, size);
  const nlohmann::ordered_json value = core::load_json("store.json", fallback);
  if (value == fallback) return 0;
  core::save_json("again.json", value);
  const nlohmann::ordered_json again = core::load_json("again.json", nullptr);
  if (core::dump_json(again) != core::dump_json(value)) std::abort();
  return 0;
}
