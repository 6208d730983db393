/*
 * Runs a Python web server as a child process and exchanges data with it through files in a
 * temporary directory. The routes are kept in memory as one JSON object, and each change rewrites
 * the whole routes file. The constructor writes that file before it starts the server, then polls
 * a port file until the server's port numbers can be read from it. Logged requests are read back
 * from a file with one JSON object per line.
 */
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

// posix_spawn does no PATH lookup, so args[0] must be a full path. The strings are taken by value
// because argv needs writable pointers, which stay valid until the spawn returns. Gives -1 on
// failure; otherwise the caller has to reap the child.
pid_t start(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// A self-signed certificate for 127.0.0.1 (an EC key: quick to make), valid
// for a day.
void make_certificate(const fs::path& cert, const fs::path& key) {
  const pid_t pid = start({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out",
                           cert.string()});
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("cannot make the local site's certificate");
  }
}

}  // namespace

LocalSite::LocalSite(bool https) : dir_(make_temp_dir()) {
  write_routes();
  const std::string port_file = (dir_ / "port").string();
  const std::string log = (dir_ / "requests.log").string();
  std::ofstream(log).close();
  std::vector<std::string> args = {"/usr/bin/python3", script_path().string(), (dir_ / "routes.json").string(),
                                   port_file, log};
  if (https) {
    make_certificate(ca_file(), dir_ / "key.pem");
    args.push_back(ca_file().string());
    args.push_back((dir_ / "key.pem").string());
  }
  pid_ = start(args);
  if (pid_ < 0) throw std::runtime_error("cannot start the local site");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(port_file);
    // The file is reopened on each round, and a failed read leaves the port at 0, so the loop
    // tries again. The plain port comes first: "8080 8443" gives port_ 8080 and, with https,
    // https_port_ 8443.
    if (in >> port_ && port_ > 0 && (!https || (in >> https_port_ && https_port_ > 0))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the local site did not start");
}

LocalSite::~LocalSite() {
  // The guard matters: kill with -1 would signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string LocalSite::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LocalSite::https_base() const { return "https://127.0.0.1:" + std::to_string(https_port_); }

void LocalSite::route(const std::string& path, int status, const std::string& body, const std::string& mode,
                      double delay) {
  // Assigning replaces the whole entry, so a delay or headers set earlier for this path are gone.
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
  // The stream above is a temporary, closed at the end of its statement, so the file is complete
  // before the rename. The rename replaces the old file in one step, and a reader gets either the
  // old routes or the new.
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
  // Port 0 lets the kernel pick a free port, which getsockname then reads back. listen is never
  // called.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace kelvaro::testing
