// A private session bus with a stand-in for the desktop portal's
// FileChooser (portal_double.py) while it lives. DBUS_SESSION_BUS_ADDRESS
// points at that bus meanwhile, so nothing reaches the desktop's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace kelvaro::testing {

class PortalDouble {
 public:
  PortalDouble() : dir_(make_temp_dir()) {
    // A bus of our own that starts no services: only the double answers.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    if (!bus_.emplace().start({"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + (dir_ / "bus.conf").string()}))
      throw std::runtime_error("cannot start dbus-daemon");
    std::string address;
    for (int i = 0; i < 500 && address.empty(); ++i) {
      if (bus_->poll()) throw std::runtime_error("dbus-daemon ended at once");
      const std::string& out = bus_->output();
      if (const size_t nl = out.find('\n'); nl != std::string::npos) address = out.substr(0, nl);
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (address.empty()) throw std::runtime_error("dbus-daemon gave no address");
    address_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
    answer(1, {});
    const std::filesystem::path script =
        std::filesystem::path(KELVARO_TEST_DATA).parent_path() / "support" / "portal_double.py";
    if (!portal_.emplace().start({"/usr/bin/python3", script.string(), record().string(), (dir_ / "answer.json").string(),
                        (dir_ / "ready").string()}))
      throw std::runtime_error("cannot start the portal double");
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "ready"); ++i) {
      if (portal_->poll()) throw std::runtime_error("the portal double ended at once");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!std::filesystem::exists(dir_ / "ready")) throw std::runtime_error("the portal double did not start");
  }
  ~PortalDouble() {
    address_.reset();
    portal_.reset();
    bus_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PortalDouble(const PortalDouble&) = delete;
  PortalDouble& operator=(const PortalDouble&) = delete;

  // What the next dialog answers: 0 with the chosen addresses, 1 cancelled.
  void answer(int code, const std::vector<std::string>& uris) {
    std::ofstream(dir_ / "answer.json.part") << nlohmann::json{{"code", code}, {"uris", uris}}.dump();
    std::filesystem::rename(dir_ / "answer.json.part", dir_ / "answer.json");
  }
  // Every call so far: method, parent, title, options.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::filesystem::path record() const { return dir_ / "calls.jsonl"; }
  std::filesystem::path dir_;
  std::optional<platform::RunningProgram> bus_, portal_;
  std::optional<ScopedEnv> address_;
};

}  // namespace kelvaro::testing
