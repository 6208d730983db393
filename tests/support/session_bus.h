// A private session bus while it lives, with stand-ins for desktop services
// (Python scripts with python3-dbus) on it. DBUS_SESSION_BUS_ADDRESS points
// at that bus meanwhile, so nothing reaches the desktop's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/temp_home.h"

namespace kelvaro::testing {

class SessionBus {
 public:
  SessionBus() : dir_(make_temp_dir()) {
    // A bus of our own that starts no services: only the stand-ins answer.
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    if (!bus_.start({"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + (dir_ / "bus.conf").string()}))
      throw std::runtime_error("cannot start dbus-daemon");
    std::string address;
    for (int i = 0; i < 500 && address.empty(); ++i) {
      if (bus_.poll()) throw std::runtime_error("dbus-daemon ended at once");
      const std::string& out = bus_.output();
      if (const size_t nl = out.find('\n'); nl != std::string::npos) address = out.substr(0, nl);
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (address.empty()) throw std::runtime_error("dbus-daemon gave no address");
    address_.emplace("DBUS_SESSION_BUS_ADDRESS", address);
  }
  ~SessionBus() {
    address_.reset();
    services_.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // A folder of the bus's own, for what the stand-ins record and read.
  const std::filesystem::path& dir() const { return dir_; }

  // Starts tests/support/{script} with the arguments and a last one, a file
  // the script writes once its name on the bus is its own; waits for that.
  void start_service(const std::string& script, std::vector<std::string> args) {
    const std::filesystem::path ready = dir_ / (script + ".ready");
    const std::filesystem::path path = std::filesystem::path(KELVARO_TEST_DATA).parent_path() / "support" / script;
    args.insert(args.begin(), {"/usr/bin/python3", path.string()});
    args.push_back(ready.string());
    auto& service = *services_.emplace_back(std::make_unique<platform::RunningProgram>());
    if (!service.start(args)) throw std::runtime_error("cannot start " + script);
    for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i) {
      if (service.poll()) throw std::runtime_error(script + " ended at once");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!std::filesystem::exists(ready)) throw std::runtime_error(script + " did not start");
  }

 private:
  std::filesystem::path dir_;
  platform::RunningProgram bus_;
  std::vector<std::unique_ptr<platform::RunningProgram>> services_;
  std::optional<ScopedEnv> address_;
};

}  // namespace kelvaro::testing
