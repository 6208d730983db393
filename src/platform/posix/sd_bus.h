// sd-bus, loaded from libsystemd the first time the desktop is asked
// something over D-Bus (the file chooser portal, a notification): a program
// that never asks never loads it. Code of the platform layer only.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

namespace kelvaro::platform::detail {

// The part of sd-bus this layer uses.
struct SdBus {
  decltype(&sd_bus_open_user) open_user;
  decltype(&sd_bus_flush_close_unref) flush_close_unref;
  decltype(&sd_bus_get_unique_name) get_unique_name;
  decltype(&sd_bus_message_new_method_call) new_method_call;
  decltype(&sd_bus_message_append) append;
  decltype(&sd_bus_message_append_array) append_array;
  decltype(&sd_bus_message_open_container) open_container;
  decltype(&sd_bus_message_close_container) close_container;
  decltype(&sd_bus_call) call;
  decltype(&sd_bus_message_unref) message_unref;
  decltype(&sd_bus_message_read) read;
  decltype(&sd_bus_message_read_strv) read_strv;
  decltype(&sd_bus_message_enter_container) enter_container;
  decltype(&sd_bus_message_exit_container) exit_container;
  decltype(&sd_bus_message_skip) skip;
  decltype(&sd_bus_message_get_path) get_path;
  decltype(&sd_bus_add_match) add_match;
  decltype(&sd_bus_slot_unref) slot_unref;
  decltype(&sd_bus_process) process;
  decltype(&sd_bus_get_fd) get_fd;
  decltype(&sd_bus_error_free) error_free;
};

// The functions, looked up once; nullptr when libsystemd or one of them is
// missing.
const SdBus* sd_bus_functions();

// An sd-bus object, released with its own unref when it goes.
template <typename T, auto Release>
struct Owned {
  const SdBus& sd;
  T* p = nullptr;
  explicit Owned(const SdBus& s) : sd(s) {}
  ~Owned() {
    if (p != nullptr) (sd.*Release)(p);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};
// Closing drops the messages still queued, which hold the bus in turn.
using Bus = Owned<sd_bus, &SdBus::flush_close_unref>;
using Message = Owned<sd_bus_message, &SdBus::message_unref>;

// The message of a failed call (or of the error number), the error freed.
std::string bus_error_text(const SdBus& sd, sd_bus_error& e, int r);

}  // namespace kelvaro::platform::detail
