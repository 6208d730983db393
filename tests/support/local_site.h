// A scripted web site on 127.0.0.1 (tests/support/local_site.py), started by a
// test and stopped when it ends.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvaro::testing {

class LocalSite {
 public:
  // Starts the server in its own process and waits (at most 10 s) until it
  // listens. Throws std::runtime_error when it does not. With https, the
  // same routes are also served over HTTPS with a certificate made for this
  // site alone (see ca_file()).
  explicit LocalSite(bool https = false);
  ~LocalSite();
  LocalSite(const LocalSite&) = delete;
  LocalSite& operator=(const LocalSite&) = delete;

  // "http://127.0.0.1:PORT".
  std::string base() const;
  int port() const { return port_; }

  // "https://127.0.0.1:PORT" of the HTTPS server (started with https only).
  std::string https_base() const;

  // The PEM certificate the HTTPS server's certificate is checked against:
  // trusted by the client only when a test hands it over.
  std::filesystem::path ca_file() const { return dir_ / "cert.pem"; }

  // The reply for a path (without query). mode: "full", "short" (the body
  // stops early), "nolength" (no Content-Length), "stall" (half the body, then delay seconds of silence),
  // "drip" (100 bytes every delay seconds).
  void route(const std::string& path, int status, const std::string& body,
             const std::string& mode = "full", double delay = 0);

  // The bytes of a file as the reply; mode as above, or "nolength" (no
  // Content-Length, the connection closed after the body).
  void route_file(const std::string& path, const std::filesystem::path& file,
                  const std::string& mode = "full", double delay = 0);

  // A 302 reply sending the client on to location.
  void redirect(const std::string& path, const std::string& location);

  // The requests received so far: {"method", "path", "headers"}.
  std::vector<nlohmann::json> requests() const;

 private:
  void write_routes() const;

  std::filesystem::path dir_;
  nlohmann::json routes_ = nlohmann::json::object();
  pid_t pid_ = -1;
  int port_ = 0;
  int https_port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (just freed).
int closed_port();

}  // namespace kelvaro::testing
