// The sd-bus functions, looked up in libsystemd when first needed.
#include "platform/posix/sd_bus.h"

#include <dlfcn.h>

#include <cstring>
#include <type_traits>

namespace kelvaro::platform::detail {

const SdBus* sd_bus_functions() {
  // The lambda runs on the first call only, and C++ makes concurrent first callers wait for it. A
  // nullptr result is kept as well, so a failed load is not tried again in this process.
  static const SdBus* loaded = []() -> const SdBus* {
    void* lib = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    // Static, so the pointer handed out stays valid after the lambda returns.
    static SdBus f;
    bool all = true;
    auto get = [&](auto& fn, const char* name) {
      // The cast takes its type from the field, which the header declares from the real function,
      // so only the name string has to be matched by hand.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      all = all && fn != nullptr;
    };
    get(f.open_user, "sd_bus_open_user");
    get(f.flush_close_unref, "sd_bus_flush_close_unref");
    get(f.get_unique_name, "sd_bus_get_unique_name");
    get(f.new_method_call, "sd_bus_message_new_method_call");
    get(f.append, "sd_bus_message_append");
    get(f.append_array, "sd_bus_message_append_array");
    get(f.open_container, "sd_bus_message_open_container");
    get(f.close_container, "sd_bus_message_close_container");
    get(f.call, "sd_bus_call");
    get(f.message_unref, "sd_bus_message_unref");
    get(f.read, "sd_bus_message_read");
    get(f.read_strv, "sd_bus_message_read_strv");
    get(f.enter_container, "sd_bus_message_enter_container");
    get(f.exit_container, "sd_bus_message_exit_container");
    get(f.skip, "sd_bus_message_skip");
    get(f.get_path, "sd_bus_message_get_path");
    get(f.add_match, "sd_bus_add_match");
    get(f.slot_unref, "sd_bus_slot_unref");
    get(f.process, "sd_bus_process");
    get(f.get_fd, "sd_bus_get_fd");
    get(f.error_free, "sd_bus_error_free");
    // One missing symbol rejects the whole table, so callers check a single pointer and not each
    // function.
    return all ? &f : nullptr;
  }();
  return loaded;
}

std::string bus_error_text(const SdBus& sd, sd_bus_error& e, int r) {
  // r is a negative errno, hence the sign change: -2 reads as strerror(2). The text is copied
  // before error_free releases the message it came from.
  std::string text = e.message != nullptr ? e.message : std::strerror(-r);
  sd.error_free(&e);
  return text;
}

}  // namespace kelvaro::platform::detail
