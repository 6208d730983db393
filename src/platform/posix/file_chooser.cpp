// The desktop's file chooser: the portal through sd-bus, loaded from
// libsystemd the first time a dialog opens (a program that never opens one
// never loads it), or zenity and kdialog started as programs.
#include "platform/file_chooser.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>

#include "platform/percent.h"
#include "platform/platform.h"
#include "platform/posix/sd_bus.h"
#include "platform/process.h"

namespace kelvaro::platform {

namespace {

using detail::Bus;
using detail::Message;
using detail::SdBus;
using detail::bus_error_text;
using detail::sd_bus_functions;

// Turns a ChooserRequest into a running dialog and hands back a Chooser whose poll() the caller
// repeats until the state is no longer waiting. chooser_route() settles once which route the
// process uses, and open_chooser() starts a dialog on the route it is given, reporting failure
// through a null pointer and an error text. The portal route sends a D-Bus request and gets its
// answer later as a signal, handled inside poll(); the program route reads names from a child's
// output after it ends. Either way the chosen names land in paths_.
constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* FILE_CHOOSER = "org.freedesktop.portal.FileChooser";
// The portal may have to be started by the bus first.
constexpr uint64_t CALL_TIMEOUT_US = 10'000'000;

// The FileChooser interface's version, or 0 when nothing answers.
unsigned portal_version() {
  // Each failure below gives 0, which chooser_route() takes as no portal, so a missing library,
  // bus or service just moves the choice on to the helper programs.
  const SdBus* sd = sd_bus_functions();
  if (sd == nullptr) return 0;
  Bus bus(*sd);
  if (sd->open_user(&bus.p) < 0) return 0;
  // Declared after bus, so both messages are destroyed before the connection they were made on.
  Message call(*sd), reply(*sd);
  if (sd->new_method_call(bus.p, &call.p, PORTAL, PORTAL_PATH, "org.freedesktop.DBus.Properties",
                          "Get") < 0 ||
      sd->append(call.p, "ss", FILE_CHOOSER, "version") < 0) {
    return 0;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd->call(bus.p, call.p, CALL_TIMEOUT_US, &error, &reply.p);
  // Freed before r is looked at, so the failing and the succeeding path both release it.
  sd->error_free(&error);
  uint32_t version = 0;
  // Properties.Get wraps its result in a variant, hence "v" around the "u".
  if (r < 0 || sd->read(reply.p, "v", "u", &version) < 0) return 0;
  return version;
}

// The portal's folder choice came with version 3.
unsigned cached_portal_version() {
  // The question can block for as long as CALL_TIMEOUT_US, so it is asked once per process. A
  // portal that appears later goes unnoticed until the next start.
  static const unsigned version = portal_version();
  return version;
}

// The path of a file:// address; "" for any other kind, which a program
// cannot open as a file.
std::string path_of_uri(std::string_view uri) {
  constexpr std::string_view FILE_SCHEME = "file://";
  // substr() clamps its length, so an address shorter than the scheme merely compares unequal.
  if (uri.substr(0, FILE_SCHEME.size()) != FILE_SCHEME) return "";
  uri.remove_prefix(FILE_SCHEME.size());
  const size_t slash = uri.find('/');  // after the host, empty or "localhost"
  if (slash == std::string_view::npos) return "";
  return percent_decode(uri.substr(slash));
}

class PortalChooser : public Chooser {
 public:
  explicit PortalChooser(const SdBus& sd) : sd_(sd), bus_(sd) {}
  ~PortalChooser() override {
    // This body runs before bus_ is destroyed, so the slots are let go while their connection
    // still exists.
    for (sd_bus_slot* s : slots_) sd_.slot_unref(s);
  }

  // Returns once the portal has accepted the request, not when the user has chosen; the answer is
  // left to poll(). After false the object is of no further use and open_chooser() drops it.
  bool open(const ChooserRequest& request, std::string& error) {
    if (request.mode == ChooserRequest::Mode::folder && cached_portal_version() < 3) {
      error = "the portal chooses no folders before version 3";
      return false;
    }
    int r = sd_.open_user(&bus_.p);
    if (r < 0) {
      error = std::string("no session bus: ") + std::strerror(-r);
      return false;
    }
    // The reply names the request object, but its answer may come before
    // the reply does: listen at the path the portal derives from our name
    // and a token of ours before asking.
    const char* unique = nullptr;
    if (sd_.get_unique_name(bus_.p, &unique) < 0 || unique == nullptr) {
      error = "no name on the session bus";
      return false;
    }
    // A unique name ":1.42" becomes "1_42": the colon goes, and dots, which an object path may not
    // hold, turn into underscores.
    std::string sender = unique[0] == ':' ? unique + 1 : unique;
    for (char& c : sender)
      if (c == '.') c = '_';
    static std::atomic<unsigned> serial{0};
    // The serial keeps two dialogs of this process apart. The token becomes the last element of an
    // object path, so it may hold only letters, digits and underscores.
    const std::string token =
        "kelvaro" + std::to_string(std::random_device{}() % 100000) + "_" + std::to_string(++serial);
    // For example /org/freedesktop/portal/desktop/request/1_42/kelvaro52718_1.
    expected_ = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
    if (!listen(expected_, error)) return false;

    const bool save = request.mode == ChooserRequest::Mode::save;
    Message call(sd_), reply(sd_);
    r = sd_.new_method_call(bus_.p, &call.p, PORTAL, PORTAL_PATH, FILE_CHOOSER,
                            save ? "SaveFile" : "OpenFile");
    char parent[32] = "";
    // At most 4 characters of prefix, 16 hex digits and the NUL, 21 bytes, so the buffer is never
    // cut short.
    if (request.parent != 0) std::snprintf(parent, sizeof parent, "x11:%lx", request.parent);
    if (r >= 0) r = sd_.append(call.p, "ss", parent, request.title.c_str());
    // Each step runs only while r is not negative, so the first error survives to the single check
    // below.
    if (r >= 0) r = options(call.p, request, token);
    if (r < 0) {
      error = std::string("cannot build the request: ") + std::strerror(-r);
      return false;
    }
    sd_bus_error bus_error = SD_BUS_ERROR_NULL;
    // Waits only for the reply that names the request. A Response signal arriving meanwhile is
    // queued by sd-bus and dispatched by a later process() call.
    r = sd_.call(bus_.p, call.p, CALL_TIMEOUT_US, &bus_error, &reply.p);
    if (r < 0) {
      error = bus_error_text(sd_, bus_error, r);
      return false;
    }
    const char* handle = nullptr;
    if (sd_.read(reply.p, "o", &handle) < 0 || handle == nullptr) {
      error = "the portal's reply names no request";
      return false;
    }
    // Portals older than the token scheme choose their own path.
    if (handle != expected_) {
      // Copied, since handle points into reply, which is gone when this function returns.
      // expected_ stays as it was, and on_response() accepts either path.
      handle_ = handle;
      if (!listen(handle_, error)) return false;
    }
    return true;
  }

  // An answer already read in during open() sits in sd-bus's queue and does not make this
  // descriptor readable again; poll() finds it all the same.
  int fd() const override { return sd_.get_fd(bus_.p); }

  ChooserState poll() override {
    while (state_ == ChooserState::waiting) {
      // Handles one message at a time: above 0 means there may be more, 0 that nothing is left.
      // on_response() runs inside this call and ends the loop by changing state_.
      const int r = sd_.process(bus_.p, nullptr);
      if (r < 0) state_ = ChooserState::failed;
      if (r <= 0) break;
    }
    return state_;
  }

 private:
  bool listen(const std::string& path, std::string& error) {
    const std::string rule =
        "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" + path +
        "'";
    sd_bus_slot* slot = nullptr;
    // sd-bus keeps this as the handler's argument, so the object must stay at one address while
    // the slot lives. The call returns after the bus has taken the rule, which is what lets open()
    // listen first and ask second.
    const int r = sd_.add_match(bus_.p, &slot, rule.c_str(), &PortalChooser::on_response, this);
    if (r < 0) {
      error = std::string("cannot listen for the answer: ") + std::strerror(-r);
      return false;
    }
    slots_.push_back(slot);
    return true;
  }

  // a{sv} of OpenFile and SaveFile.
  int options(sd_bus_message* m, const ChooserRequest& request, const std::string& token) {
    using Mode = ChooserRequest::Mode;
    // Containers must be closed in the reverse order of opening; this outermost one is closed
    // last, just before the return.
    int r = sd_.open_container(m, 'a', "{sv}");
    auto text = [&](const char* key, const std::string& value) {
      if (r >= 0) r = sd_.append(m, "{sv}", key, "s", value.c_str());
    };
    auto flag = [&](const char* key, bool value) {
      // sd-bus reads a "b" argument as an int, hence the cast.
      if (r >= 0) r = sd_.append(m, "{sv}", key, "b", static_cast<int>(value));
    };
    // Must be the same token that went into expected_, or the answer would come on a path other
    // than the one first listened to.
    text("handle_token", token);
    flag("modal", true);
    if (request.mode == Mode::open_many) flag("multiple", true);
    if (request.mode == Mode::folder) flag("directory", true);
    if (request.mode == Mode::save && !request.name.empty()) text("current_name", request.name);
    if (!request.filters.empty() && request.mode != Mode::folder) {
      if (r >= 0) r = sd_.open_container(m, 'e', "sv");
      if (r >= 0) r = sd_.append(m, "s", "filters");
      // The value is an array of (name, array of (kind, pattern)). A filter "Images" with two
      // globs is written as ("Images", [(0, "*.png"), (0, "*.jpg")]).
      if (r >= 0) r = sd_.open_container(m, 'v', "a(sa(us))");
      if (r >= 0) r = sd_.open_container(m, 'a', "(sa(us))");
      for (const auto& f : request.filters) {
        if (r >= 0) r = sd_.open_container(m, 'r', "sa(us)");
        if (r >= 0) r = sd_.append(m, "s", f.name.c_str());
        if (r >= 0) r = sd_.open_container(m, 'a', "(us)");
        for (const auto& g : f.globs)
          if (r >= 0) r = sd_.append(m, "(us)", 0u, g.c_str());  // 0: a glob
        // Closes the glob array, then the filter's struct.
        for (int i = 0; i < 2 && r >= 0; ++i) r = sd_.close_container(m);
      }
      // Closes the filter array, the variant and the dictionary entry.
      for (int i = 0; i < 3 && r >= 0; ++i) r = sd_.close_container(m);
    }
    if (!request.folder.empty()) {
      // A path of bytes ending in NUL.
      if (r >= 0) r = sd_.open_container(m, 'e', "sv");
      if (r >= 0) r = sd_.append(m, "s", "current_folder");
      if (r >= 0) r = sd_.open_container(m, 'v', "ay");
      // The added 1 takes in c_str()'s NUL: "/tmp" is sent as five bytes.
      if (r >= 0) r = sd_.append_array(m, 'y', request.folder.c_str(), request.folder.size() + 1);
      for (int i = 0; i < 2 && r >= 0; ++i) r = sd_.close_container(m);
    }
    if (r >= 0) r = sd_.close_container(m);
    return r;
  }

  // Called by sd-bus from within process(). Returning 0 leaves the message to other handlers too.
  static int on_response(sd_bus_message* m, void* self_ptr, sd_bus_error*) {
    auto* self = static_cast<PortalChooser*>(self_ptr);
    const SdBus& sd = self->sd_;
    const char* path = sd.get_path(m);
    if (path == nullptr || (path != self->expected_ && path != self->handle_)) return 0;
    // Starts as a failure code, so a response whose code cannot be read ends as failed rather than
    // chosen.
    uint32_t code = 2;
    std::vector<std::string> paths;
    if (sd.read(m, "u", &code) >= 0 && code == 0 && sd.enter_container(m, 'a', "{sv}") > 0) {
      while (sd.enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd.read(m, "s", &key) < 0) break;
        if (key != nullptr && std::strcmp(key, "uris") == 0 &&
            sd.enter_container(m, 'v', "as") > 0) {
          char** uris = nullptr;
          // read_strv() hands over an allocated array of allocated strings, so each string and
          // then the array are freed here.
          if (sd.read_strv(m, &uris) >= 0 && uris != nullptr) {
            for (char** u = uris; *u != nullptr; ++u) {
              std::string p = path_of_uri(*u);
              if (!p.empty()) paths.push_back(std::move(p));
              std::free(*u);
            }
            std::free(static_cast<void*>(uris));
          }
          sd.exit_container(m);
        } else {
          // The value has to be consumed even when it is of no interest: a container can be left
          // only after it has been read to its end.
          sd.skip(m, "v");
        }
        sd.exit_container(m);
      }
      sd.exit_container(m);
    }
    self->paths_ = std::move(paths);
    // 1 is the user's cancel; 2 ended it some other way.
    self->state_ = code == 0 ? (self->paths_.empty() ? ChooserState::cancelled : ChooserState::chosen)
                   : code == 1 ? ChooserState::cancelled
                               : ChooserState::failed;
    return 0;
  }

  const SdBus& sd_;
  Bus bus_;
  std::vector<sd_bus_slot*> slots_;
  // handle_ stays empty unless the portal names a path other than expected_.
  std::string expected_, handle_;
  ChooserState state_ = ChooserState::waiting;
};

// The separator depends on out being non-empty, so empty words at the front add none: {"", "a"}
// gives "a".
std::string joined(const std::vector<std::string>& words, const char* between) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : between) + w;
  return out;
}

// An absolute name replaces the folder, as the path "/" operator does.
std::string in_folder(const ChooserRequest& r, const std::string& name) {
  if (r.folder.empty()) return name;
  return (std::filesystem::path(r.folder) / name).string();
}

std::vector<std::string> zenity_args(const ChooserRequest& r) {
  using Mode = ChooserRequest::Mode;
  // Each element reaches the program as one argument with no shell between, so blanks and quotes
  // in a title or name need no escaping.
  std::vector<std::string> a{"zenity", "--file-selection", "--title=" + r.title};
  switch (r.mode) {
    case Mode::open:
      break;
    case Mode::open_many:
      // A newline cannot be part of a name the program opens; a blank or
      // zenity's own "|" can.
      a.insert(a.end(), {"--multiple", "--separator=\n"});
      break;
    case Mode::save:
      a.insert(a.end(), {"--save", "--confirm-overwrite"});
      break;
    case Mode::folder:
      a.emplace_back("--directory");
      break;
  }
  // A folder given with its closing slash opens it with nothing selected.
  if (r.mode == Mode::save && !r.name.empty()) {
    // A suggested name takes the place of the plain folder, since both go through the one
    // --filename option.
    a.push_back("--filename=" + in_folder(r, r.name));
  } else if (!r.folder.empty()) {
    a.push_back("--filename=" + in_folder(r, "") + (r.folder.back() == '/' ? "" : "/"));
  }
  if (r.mode != Mode::folder)
    for (const auto& f : r.filters) a.push_back("--file-filter=" + f.name + " | " + joined(f.globs, " "));
  return a;
}

std::vector<std::string> kdialog_args(const ChooserRequest& r) {
  using Mode = ChooserRequest::Mode;
  std::vector<std::string> a{"kdialog", "--title", r.title};
  // In decimal here, where the portal's parent string takes hexadecimal.
  if (r.parent != 0) a.insert(a.end(), {"--attach", std::to_string(r.parent)});
  // The start folder is a positional argument with the filters after it, so it needs a value even
  // when the request gives none.
  const std::string start = r.folder.empty() ? std::filesystem::current_path().string() : r.folder;
  std::vector<std::string> filters;
  // Patterns come first, the reverse of zenity's order: "*.png *.jpg|Images". Several filters are
  // then joined by newlines into one argument.
  for (const auto& f : r.filters) filters.push_back(joined(f.globs, " ") + "|" + f.name);
  switch (r.mode) {
    case Mode::open:
    case Mode::open_many:
      a.insert(a.end(), {"--getopenfilename", start, joined(filters, "\n")});
      // --separate-output puts each name on its own line, the form ProgramChooser::poll() splits.
      if (r.mode == Mode::open_many) a.insert(a.end(), {"--multiple", "--separate-output"});
      break;
    case Mode::save:
      a.insert(a.end(), {"--getsavefilename", r.name.empty() ? start : (std::filesystem::path(start) / r.name).string(),
                         joined(filters, "\n")});
      break;
    case Mode::folder:
      a.insert(a.end(), {"--getexistingdirectory", start});
      break;
  }
  return a;
}

// zenity and kdialog both print the chosen names one a line (as asked for
// several) and end with 0, or 1 when cancelled.
class ProgramChooser : public Chooser {
 public:
  bool open(const std::vector<std::string>& args, std::string& error) {
    if (!program_.start(args)) {
      error = "cannot start " + args.front();
      return false;
    }
    return true;
  }
  int fd() const override { return program_.output_fd(); }
  ChooserState poll() override {
    // True only once the program has ended, so the output below is complete and never half a name.
    if (!program_.poll()) return ChooserState::waiting;
    if (program_.exit_code() == 1) return ChooserState::cancelled;
    // A program ended by a signal has exit code -1 and lands here as well.
    if (program_.exit_code() != 0) return ChooserState::failed;
    // poll() may be called again after the end and would parse the same output anew; clearing
    // keeps the names from doubling.
    paths_.clear();
    const std::string& out = program_.output();
    for (size_t s = 0; s < out.size();) {
      size_t e = out.find('\n', s);
      // "/a\n/b" gives "/a" from 0 to 2, then "/b" from 3 to the end, newline or not. Empty lines
      // are passed over.
      if (e == std::string::npos) e = out.size();
      if (e > s) paths_.push_back(out.substr(s, e - s));
      s = e + 1;
    }
    return paths_.empty() ? ChooserState::cancelled : ChooserState::chosen;
  }

 private:
  // Its destructor sends SIGTERM to a program still running and waits for it, so dropping the
  // chooser closes the dialog.
  RunningProgram program_;
};

bool on_kde() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // The variable may list several names, as in "ubuntu:GNOME", so KDE is searched for anywhere in
  // it.
  return desktop != nullptr && std::string_view(desktop).find("KDE") != std::string_view::npos;
}

}  // namespace

ChooserRoute route_named(const std::string& name) {
  if (name == "portal") return ChooserRoute::portal;
  if (name == "zenity") return ChooserRoute::zenity;
  if (name == "kdialog") return ChooserRoute::kdialog;
  // An unknown or misspelt name lands here too.
  return ChooserRoute::tk;
}

ChooserRoute chooser_route() {
  // Settled at the first call, which may wait on the bus; later changes to the environment have no
  // effect.
  static const ChooserRoute route = [] {
    if (const char* forced = std::getenv("KELVARO_FILE_DIALOG"); forced != nullptr && *forced != '\0')
      return route_named(forced);
    // Any version will do here, though PortalChooser::open() still refuses a folder request below
    // version 3.
    if (cached_portal_version() > 0) return ChooserRoute::portal;
    if (on_kde() && on_path("kdialog")) return ChooserRoute::kdialog;
    if (on_path("zenity")) return ChooserRoute::zenity;
    // Outside KDE zenity is preferred, and kdialog serves only when zenity is absent.
    if (on_path("kdialog")) return ChooserRoute::kdialog;
    return ChooserRoute::tk;
  }();
  return route;
}

// Tries the given route alone; falling back to another after a null result is up to the caller.
std::unique_ptr<Chooser> open_chooser(ChooserRoute route, const ChooserRequest& request,
                                      std::string& error) {
  switch (route) {
    case ChooserRoute::portal: {
      const SdBus* sd = sd_bus_functions();
      if (sd == nullptr) {
        error = "libsystemd.so.0 cannot be loaded";
        return nullptr;
      }
      auto chooser = std::make_unique<PortalChooser>(*sd);
      if (!chooser->open(request, error)) return nullptr;
      return chooser;
    }
    case ChooserRoute::zenity:
    case ChooserRoute::kdialog: {
      auto chooser = std::make_unique<ProgramChooser>();
      if (!chooser->open(route == ChooserRoute::zenity ? zenity_args(request) : kdialog_args(request),
                         error))
        return nullptr;
      return chooser;
    }
    case ChooserRoute::tk:
      break;
  }
  error = "Tk's own dialog is not an outside one";
  return nullptr;
}

}  // namespace kelvaro::platform
