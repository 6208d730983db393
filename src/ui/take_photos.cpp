#include "ui/take_photos.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "core/write_file.h"
#include "imaging/image.h"
#include "platform/platform.h"
#include "ui/incoming.h"
#include "ui/run_bg.h"

namespace kelvaro::ui {

namespace {

// How long after the window is first shown tkdnd is loaded: the first frame
// is drawn by then, and no one drags a file onto a window that fast.
constexpr int LOAD_DELAY_MS = 150;

bool load_tkdnd() {
  if (drops_available()) return true;
  try {
    tk::call({"package", "require", "tkdnd"});
    tk::App::current().tolerate_closed_windows();
    return true;
  } catch (const tk::Error& e) {
    // Not installed: photos come through the dialog and the clipboard only.
    std::fprintf(stderr, "kelvaro: no drag and drop (%s)\n", e.what());
    return false;
  }
}

void give(const Incoming& incoming, const PhotoSink& sink) {
  if (!incoming.images.empty()) sink.add(incoming.images);
  if (!incoming.refused.empty()) sink.tell(refusal_message(incoming.refused));
}

void accept_drops(const tk::Widget& target, const std::shared_ptr<PhotoSink>& sink) {
  if (!target.exists() || !load_tkdnd()) return;
  const std::string command = tk::App::current().command(
      [target, sink](const std::vector<tk::Obj>& args) {
        if (args.empty()) return;
        const bool x11 = tk::App::current().x11();
        std::vector<std::string> items;
        for (const tk::Obj& item : args[0].as_list()) {
          items.push_back(x11 ? repair_dropped_name(item.str()) : item.str());
        }
        // After the drop has been answered: a note in a message box would
        // otherwise keep the file manager waiting for the drop's end.
        tk::after(target, 0, [sink, incoming = sort_incoming(items)] { give(incoming, *sink); });
      },
      "drop");
  tk::call({"tkdnd::drop_target", "register", target.path(), "DND_Files"});
  // tkdnd puts the dropped files in place of %D and takes the script's
  // result as the action done.
  tk::call({"bind", target.path(), "<<Drop:DND_Files>>", command + " %D\nreturn -level 0 copy"});
}

bool typing_in(const tk::Widget& window) {
  const std::string focus = tk::call({"focus", "-displayof", window.path()}).str();
  if (focus.empty()) return false;
  const std::string cls = tk::call({"winfo", "class", focus}).str();
  for (const char* typed : {"Entry", "TEntry", "Text", "Spinbox", "TSpinbox", "TCombobox"}) {
    if (cls == typed) return true;
  }
  return false;
}

void paste(const tk::Widget& target, const std::shared_ptr<PhotoSink>& sink) {
  run_bg<Incoming>(
      target,
      [] {
        platform::ClipboardPhotos found = platform::clipboard_photos();
        if (!found.files.empty()) return sort_incoming(found.files);
        Incoming incoming;
        if (!found.picture.empty()) incoming.images.push_back(save_pasted(found.picture));
        return incoming;
      },
      [sink](Outcome<Incoming> outcome) {
        if (outcome.ok()) {
          give(*outcome.value, *sink);
        } else {
          std::fprintf(stderr, "kelvaro: paste: %s\n", outcome.error.c_str());
          sink->tell("مقدرناش ناخد الصورة اللي في الحافظة");
        }
      });
}

// The Tcl array that names, for each toplevel, its first page that takes
// photos and the command through which it is handed files from outside:
// {target command}. It lives in the interpreter, so it ends with the
// application; a page built again takes the place of the one destroyed.
constexpr const char* TAKERS = "::kelvaro_photo_takers";

}  // namespace

void take_photos(const tk::Widget& target, PhotoSink sink) {
  auto shared = std::make_shared<PhotoSink>(std::move(sink));
  const tk::Widget window(target.winfo("toplevel"));
  const std::string entry = std::string(TAKERS) + "(" + window.path() + ")";
  const bool held = tk::call({"info", "exists", entry}).str() == "1" &&
                    tk::Widget(tk::call({"lindex", tk::call({"set", entry}), 0}).str()).exists();
  if (!held) {
    const std::string take = tk::App::current().command(
        [target, shared](const std::vector<tk::Obj>& args) {
          if (args.empty() || !target.exists()) return;
          std::vector<std::string> items;
          for (const tk::Obj& item : args[0].as_list()) items.push_back(item.str());
          give(sort_incoming(items), *shared);
        },
        "take");
    tk::call({"set", entry, std::vector<std::string>{target.path(), take}});
  }

  auto on_paste = [target, window, shared](const tk::Event&) {
    if (target.exists() && !typing_in(window)) paste(target, shared);
  };
  // Ctrl+V with caps lock on, and with an Arabic layout, where the V key
  // gives ra.
  for (const char* keys : {"<Control-Key-v>", "<Control-Key-V>", "<Control-Key-Arabic_ra>"}) {
    window.bind(keys, on_paste);
  }

  auto scheduled = std::make_shared<bool>(false);
  auto later = [target, shared, scheduled] {
    if (*scheduled) return;
    *scheduled = true;
    tk::after(target, LOAD_DELAY_MS, [target, shared] { accept_drops(target, shared); });
  };
  if (window.winfo_int("ismapped") != 0) {
    later();
  } else {
    // Added to the window's own <Map> bindings, which it keeps.
    window.bind(
        "<Map>", [window, later](const tk::Event& e) {
          if (e.widget == window.path()) later();
        },
        true);
  }
}

bool give_photos(const tk::Widget& window, const std::vector<std::string>& items) {
  const std::string entry = std::string(TAKERS) + "(" + window.winfo("toplevel") + ")";
  if (tk::call({"info", "exists", entry}).str() == "0") return false;
  tk::call({tk::call({"lindex", tk::call({"set", entry}), 1}).str(), items});
  return true;
}

std::function<void(const std::string&)> note_in(const tk::Widget& status_line) {
  return [status_line](const std::string& note) { status_line.configure({{"-text", "⚠ " + note}}); };
}

bool drops_available() { return !tk::call({"package", "provide", "tkdnd"}).str().empty(); }

}  // namespace kelvaro::ui
