#include "support/local_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_home.h"

extern char** environ;

namespace kelvaro::testing {

namespace fs = std::filesystem;

namespace {

fs::path script_path() { return fs::path(KELVARO_TEST_DATA).parent_path() / "support" / "local_site.py"; }

}  // namespace

LocalSite::LocalSite() : dir_(make_temp_dir()) {
  write_routes();
  const std::string script = script_path().string();
  const std::string routes = (dir_ / "routes.json").string();
  const std::string port_file = (dir_ / "port").string();
  const std::string log = (dir_ / "requests.log").string();
  std::ofstream(log).close();
  std::vector<std::string> args = {"/usr/bin/python3", script, routes, port_file, log};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start the local site");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(port_file);
    if (in >> port_ && port_ > 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the local site did not start");
}

LocalSite::~LocalSite() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string LocalSite::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LocalSite::route(const std::string& path, int status, const std::string& body, const std::string& mode,
                      double delay) {
  routes_[path] = {{"status", status}, {"body", body}, {"mode", mode}};
  if (delay > 0) routes_[path]["delay"] = delay;
  write_routes();
}

void LocalSite::route_file(const std::string& path, const fs::path& file, const std::string& mode,
                           double delay) {
  routes_[path] = {{"status", 200}, {"file", file.string()}, {"mode", mode}};
  if (delay > 0) routes_[path]["delay"] = delay;
  write_routes();
}

void LocalSite::redirect(const std::string& path, const std::string& location) {
  routes_[path] = {{"status", 302}, {"body", ""}, {"headers", {{"Location", location}}}};
  write_routes();
}

void LocalSite::write_routes() const {
  const fs::path tmp = dir_ / "routes.json.tmp";
  std::ofstream(tmp, std::ios::binary) << routes_.dump();
  fs::rename(tmp, dir_ / "routes.json");
}

std::vector<nlohmann::json> LocalSite::requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_ / "requests.log");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace kelvaro::testing
