// A private session bus with a stand-in for the desktop portal's
// FileChooser (portal_double.py) while it lives.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/session_bus.h"

namespace kelvaro::testing {

class PortalDouble {
 public:
  PortalDouble() {
    answer(1, {});
    bus_.start_service("portal_double.py", {record().string(), (bus_.dir() / "answer.json").string()});
  }

  // What the next dialog answers: 0 with the chosen addresses, 1 cancelled.
  void answer(int code, const std::vector<std::string>& uris) {
    std::ofstream(bus_.dir() / "answer.json.part") << nlohmann::json{{"code", code}, {"uris", uris}}.dump();
    std::filesystem::rename(bus_.dir() / "answer.json.part", bus_.dir() / "answer.json");
  }
  // Every call so far: method, parent, title, options.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::filesystem::path record() const { return bus_.dir() / "calls.jsonl"; }
  SessionBus bus_;
};

}  // namespace kelvaro::testing
