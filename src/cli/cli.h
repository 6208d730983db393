// The command-line program `kelvaro`: one sub-command per tool that works on
// files, each running the tool's own job functions on the photos named, with
// no window and no display.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/outputs.h"

namespace CLI {
class App;
}

namespace kelvaro::cli {

// The help and the usage errors speak Arabic when LANG begins with "ar",
// English otherwise; what the jobs report is Arabic either way, as in the
// windows.
bool arabic();
// ar or en, by arabic().
const char* say(const char* ar, const char* en);

// What one photo (or one output of it) came to: one report line, or one JSON
// object with --json.
struct Record {
  std::filesystem::path source;
  std::optional<std::filesystem::path> output;  // nothing when it failed
  bool ok = true;
  // The window's line for it, or the failure's Arabic message.
  std::string message;
  // Further members of the JSON object, already in their JSON text form
  // ("name": value, ...), e.g. an inspection's findings.
  std::vector<std::pair<std::string, std::string>> extra;
};

// Prints records as they come, on standard output, and a progress bar on
// standard error when that is a terminal; remembers whether any failed.
class Report {
 public:
  Report(bool json, std::size_t photos);
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // A record; ok records with an output get its size on disk and its picture
  // size read from the file.
  void add(const Record& record);
  // One photo finished (a photo may give several records, or one for many).
  void advance(std::size_t photos = 1);
  // A line for people only (left out under --json).
  void note(const std::string& line);
  // The failure of a photo: its record, from the exception in flight.
  void failed(const std::filesystem::path& source);

  bool any_failed() const { return any_failed_; }

 private:
  void draw();
  bool json_, bar_;
  std::size_t total_, done_ = 0;
  bool any_failed_ = false;
};

// A value the options cannot hold; exit status 2 like any usage error.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What every sub-command is given to run.
struct Run {
  std::vector<std::filesystem::path> photos;        // expanded, in the order named
  std::optional<std::filesystem::path> out;         // --out
  Report& report;
};

// Each sub-command: adds its options to sub (made by the caller, with the
// photos, --out and --json already there) and returns the job to run once the
// line has been read. A job reports every photo and throws only for what
// makes every photo fail before any is tried (UsageError for a bad value).
using Job = std::function<void(Run& run)>;
struct Command {
  const char* name;
  const char* help_ar;
  const char* help_en;
  std::function<Job(CLI::App& sub)> setup;
};

// Runs one on each photo in order and reports its record; a photo whose
// one throws is reported failed with the exception's message, and the rest
// go on.
void each_photo(Run& run, const std::function<Record(const std::filesystem::path& source)>& one);

// The photos as the outputs' guard: every output takes a free name, never
// written over a photo or an earlier output, however many runs write into
// one folder at once (core::Sources::Existing::keep).
core::Sources keep_all(const Run& run);

// Readies the background model for cutout and passport: the packaged copy or
// the one the windows downloaded into the data folder; downloaded here only
// when download is set. Nothing when ready, else the failure every photo
// then reports (an Arabic message saying how to get the model).
std::exception_ptr ready_model(bool download);

// The ASCII name of a choice (its index in choices), case ignored; throws
// UsageError naming the choices otherwise.
std::size_t choice(const std::string& value, const std::vector<std::string>& choices, const char* what);

// The sub-commands, in the order the windows' catalogue has the tools.
const std::vector<Command>& commands();

// The photos a command line names: files as they are, folders as the
// pictures directly inside them (by their first bytes, sorted by name, hidden
// ones left out), "-" as the
// paths read from standard input, one per line.
std::vector<std::filesystem::path> expand_photos(const std::vector<std::string>& arguments);

// The whole program; returns the exit status: 0 when every photo succeeded,
// 1 when any failed, 2 for a usage error.
int run(int argc, char** argv);

}  // namespace kelvaro::cli
