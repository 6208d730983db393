/*
 * Turns a command line into one job run over a list of photos. run builds the parser from
 * commands(), the sub-command chosen leaves its job in a local variable, and only after parsing
 * are the paths expanded and the job called with a Run. The job passes outcomes to Report, which
 * writes lines to standard output and redraws its bar on standard error. Bad options and values
 * end in usage_error, while a failed photo is only remembered by Report until the exit status is
 * worked out.
 */
#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "core/brand.h"
#include "core/file_errors.h"
#include "core/utf8_path.h"
#include "imaging/decode.h"
#include "imaging/probe.h"
#include "model/background_model.h"
#include "platform/platform.h"

namespace kelvaro::cli {

namespace fs = std::filesystem;

// An unset LANG counts as English. substr shortens its count to what is there, so an empty or
// one-letter LANG compares unequal and does not throw.
bool arabic() {
  const char* lang = std::getenv("LANG");
  return lang && std::string_view(lang).substr(0, 2) == "ar";
}

const char* say(const char* ar, const char* en) { return arabic() ? ar : en; }

namespace {

// The width of the progress bar, in cells.
constexpr int BAR_CELLS = 30;

}  // namespace

// Keeps the order of the arguments and leaves duplicates in: a photo named directly and found
// again in a named folder is listed twice. The result may be empty, for instance for a folder
// without pictures, and run refuses that.
std::vector<fs::path> expand_photos(const std::vector<std::string>& arguments) {
  std::vector<fs::path> photos;
  for (const std::string& argument : arguments) {
    if (argument == "-") {
      // Reads to the end of the input, so a second "-" adds nothing.
      for (std::string line; std::getline(std::cin, line);) {
        // getline leaves the carriage return of a CRLF line in place, where it would become part
        // of the file name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) photos.push_back(core::utf8_path(line));
      }
      continue;
    }
    const fs::path path = core::utf8_path(argument);
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      // A file that is missing or no picture is still tried, and its
      // failure reported like any other.
      photos.push_back(path);
      continue;
    }
    const std::vector<fs::path> inside = imaging::pictures_in(path);
    photos.insert(photos.end(), inside.begin(), inside.end());
  }
  return photos;
}

// The bar is drawn at once, so 0 of the total shows while the first photo is still being worked
// on.
Report::Report(bool json, std::size_t photos) : json_(json), bar_(platform::is_terminal(stderr)), total_(photos) {
  draw();
}

Report::~Report() {
  if (bar_) std::fputs("\r\033[K", stderr);
}

// Does not move the progress bar: callers pair it with advance, since the number of records and of
// photos may differ.
void Report::add(const Record& record) {
  if (!record.ok) any_failed_ = true;
  std::uintmax_t bytes = 0;
  long long width = 0, height = 0;
  if (record.ok && record.output) {
    std::error_code ec;
    bytes = fs::file_size(*record.output, ec);
    // On failure file_size returns the largest value of its type, which would otherwise be printed
    // as the size.
    if (ec) bytes = 0;
    std::tie(width, height) = imaging::header_picture_size(*record.output);
  }
  std::string line;
  if (json_) {
    nlohmann::ordered_json object;
    object["source"] = core::utf8_string(record.source);
    object["output"] = record.output ? nlohmann::ordered_json(core::utf8_string(*record.output)) : nullptr;
    object["bytes"] = bytes;
    // A width of 0, left by a failed record or one without an output, gives null instead of a size
    // of 0 by 0.
    object["size"] = width > 0 ? nlohmann::ordered_json{{"width", width}, {"height", height}} : nullptr;
    object["status"] = record.ok ? "ok" : "failed";
    object["message"] = record.message;
    // Parsing puts the value in as JSON and not as a quoted string: the text [1,2] becomes an
    // array. Text that is not JSON throws, and a name already used above replaces that member.
    for (const auto& [name, value] : record.extra) object[name] = nlohmann::ordered_json::parse(value);
    // A file name that is not UTF-8 must not stop the line being written.
    line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else {
    line = (record.ok ? "✔ " : "✖ ") + record.message;
  }
  line += '\n';
  // Both streams may share one terminal, so the bar is erased before the line is written and drawn
  // again below it.
  if (bar_) std::fputs("\r\033[K", stderr);
  // One write per line, so lines of processes sharing the output stay whole.
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Without this flush the buffered line could reach the terminal after the new bar and land on
  // top of it.
  std::fflush(stdout);
  draw();
}

void Report::advance(std::size_t photos) {
  // The cap keeps done_ from passing total_, which draw relies on: otherwise its count of empty
  // cells would go below zero.
  done_ = std::min(total_, done_ + photos);
  draw();
}

void Report::note(const std::string& line) {
  if (json_) return;
  if (bar_) std::fputs("\r\033[K", stderr);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  draw();
}

// Call it only from inside a catch block: the bare throw raises the current exception again to
// read its message, and with none in flight the program would terminate.
void Report::failed(const fs::path& source) {
  Record record{source, std::nullopt, false, {}, {}};
  try {
    throw;
  } catch (const std::exception& e) {
    record.message = core::failure_line(core::utf8_string(source.filename()), e.what());
  } catch (...) {
    record.message = core::utf8_string(source.filename()) + ": حصل خطأ";
  }
  add(record);
}

void Report::draw() {
  if (!bar_ || total_ == 0) return;
  // Multiplying first keeps the integer division useful: 7 of 20 photos gives 30 * 7 / 20 = 10
  // cells. The return above also rules out dividing by a total of zero.
  const int filled = static_cast<int>(BAR_CELLS * done_ / total_);
  std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(BAR_CELLS - filled), ' ').c_str(), done_, total_);
  std::fflush(stderr);
}

// Everything thrown by one is caught here, a UsageError too, which then counts as a failed photo
// and not as exit status 2. Jobs therefore check their option values before calling this.
void each_photo(Run& run, const std::function<Record(const fs::path& source)>& one) {
  for (const fs::path& source : run.photos) {
    try {
      run.report.add(one(source));
    } catch (...) {
      run.report.failed(source);
    }
    run.report.advance();
  }
}

core::Sources keep_all(const Run& run) { return core::Sources(run.photos, core::Sources::Existing::keep); }

// The failure is returned and not thrown, so that a job can raise it again for each photo and have
// every one reported.
std::exception_ptr ready_model(bool download) {
  try {
    std::error_code ec;
    if (!download && !fs::exists(core::utf8_path(model::model_path()), ec)) {
      throw model::ModelError(
          "نموذج إزالة الخلفية مش متنزّل: افتح أداة «إزالة خلفية الصور» مرة وهي تنزّله، أو شغّل الأمر بـ --download-model");
    }
    if (download && !model::session_exists()) std::fputs("بننزّل نموذج إزالة الخلفية...\n", stderr);
    // Called for its effect alone: whatever it throws becomes the returned failure.
    model::get_session();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

// Only value is lowered, so choices must be in lower case to match. "PNG" against jpg, png returns
// 1, and callers use that index in a table kept in the same order.
std::size_t choice(const std::string& value, const std::vector<std::string>& choices, const char* what) {
  std::string lower = value;
  // tolower is undefined for negative values, which bytes outside ASCII can be where char is
  // signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (lower == choices[i]) return i;
  std::string listed;
  for (const std::string& c : choices) listed += (listed.empty() ? "" : ", ") + c;
  throw UsageError(std::string(what) + " " + value + " (" + listed + ")");
}

namespace {

// The help's own words, in the language of the help.
void speak(CLI::App& app) {
  // Options take these defaults when they are added, so speak has to run before any option is
  // added to app.
  app.option_defaults()->group(say("خيارات", "Options"));
  app.set_help_flag("-h,--help", say("اعرض المساعدة دي واخرج", "Print this help and exit"));
  if (!arabic()) return;
  auto formatter = app.get_formatter();
  formatter->label("Usage", "الاستخدام");
  formatter->label("OPTIONS", "خيارات");
  formatter->label("SUBCOMMAND", "أمر");
  formatter->label("SUBCOMMANDS", "أوامر");
  formatter->label("Positionals", "المعطيات");
  formatter->label("REQUIRED", "(لازم)");
  formatter->label("Excludes", "مينفعش مع");
  formatter->label("Needs", "محتاج");
}

int usage_error(const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n%s\n", say("الأمر مكتوب غلط", "Usage error"), detail.c_str(),
               say("اكتب: kelvaro --help", "Run: kelvaro --help"));
  return 2;
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app(say("أدوات كلفارو من سطر الأوامر: كل أداة أمر، وكل صورة سطر.",
                   "Kelvaro's tools from the command line: one sub-command per tool, one line per photo."),
               "kelvaro");
  speak(app);
  app.set_version_flag("--version", std::string(core::BRAND_EN) + " " + core::VERSION,
                       say("اعرض الإصدار واخرج", "Print the version and exit"));
  app.require_subcommand(1);
  app.footer(say("كل أمر ليه --help. الخروج: 0 لو كل الصور تمام، 1 لو صورة فشلت، 2 لو الأمر غلط.",
                 "Each sub-command has --help. Exit status: 0 all photos done, 1 any failed, 2 usage error."));

  // All sub-commands bind their options to these same variables. That works because exactly one
  // sub-command is accepted, and they must stay in scope until parse has filled them.
  std::vector<std::string> inputs;
  std::string out;
  bool json = false;
  Job job;
  for (const Command& command : commands()) {
    CLI::App* sub = app.add_subcommand(command.name, say(command.help_ar, command.help_en));
    speak(*sub);
    sub->group(say("الأوامر", "Sub-commands"));
    sub->add_option("photos", inputs,
                    say("الصور، أو فولدرات (الصور اللي فيها)، أو - (مسارات من الدخل، كل سطر مسار)",
                        "Photos, folders (the pictures in them), or - (paths on standard input, one per line)"))
        ->type_name("");
    sub->add_option("--out", out, say("فولدر الناتج بدل مكان الأداة", "Folder for the outputs instead of the tool's own place"))
        ->type_name(say("فولدر", "DIR"));
    sub->add_flag("--json", json, say("سطر JSON لكل صورة", "One JSON object per line"));
    Job made = command.setup(*sub);
    // setup runs for every sub-command, but this callback only for the one on the command line. It
    // merely stores the job, because the photos are not expanded until parsing is over. made is
    // captured by value since it ends with this loop pass.
    sub->callback([&job, made] { job = made; });
  }

  try {
    // CLI11 takes the arguments last first, without the program's name.
    std::vector<std::string> args = platform::program_arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    std::reverse(args.begin(), args.end());
    app.parse(args);
  } catch (const CLI::Success& e) {
    // Help and version requests arrive here. Success derives from ParseError, so it has to be
    // caught first or they would end as usage errors.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }

  std::vector<fs::path> photos = expand_photos(inputs);
  if (photos.empty()) return usage_error("ضيف صور");
  std::optional<fs::path> out_folder;
  if (!out.empty()) {
    out_folder = fs::absolute(core::utf8_path(out));
    std::error_code ec;
    fs::create_directories(*out_folder, ec);
    // The outcome is judged by whether the folder is there, not by the error code above: an
    // existing folder passes, and a plain file of that name is refused.
    if (!fs::is_directory(*out_folder, ec)) {
      return usage_error("مقدرناش نعمل الفولدر: " + out);
    }
  }
  // Takes the count before the next line moves photos away.
  Report report(json, photos.size());
  Run context{std::move(photos), out_folder, report};
  try {
    job(context);
  } catch (const UsageError& e) {
    // UsageError is itself a std::exception, so its handler comes first to give status 2 and not
    // 1.
    return usage_error(e.what());
  } catch (const std::exception& e) {
    // What stops every photo at once: an output folder that cannot be made.
    std::fprintf(stderr, "حصل خطأ: %s\n", e.what());
    return 1;
  }
  return report.any_failed() ? 1 : 0;
}

}  // namespace kelvaro::cli
