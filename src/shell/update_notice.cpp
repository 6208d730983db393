// The update notice: a button in the header when the site knows a newer version.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/brand.h"
#include "shell/chrome.h"
#include "shell/site.h"
#include "shell/update.h"
#include "tk/dialogs.h"
#include "ui/run_bg.h"

namespace kelvaro::shell {

namespace {

constexpr int FIRST_POLL_MS = 800;
constexpr int POLL_MS = 500;
// Polls are numbered from 0, so the last look comes 800 + 30 × 500 = 15,800 ms after the start; a
// later answer is not shown.
constexpr int LAST_POLL = 30;

// Written once by the worker, read by the UI thread after `ready`.
struct UpdateSlot {
  std::optional<UpdateRecord> record;
  std::atomic<bool> ready{false};
};

void show_button(const tk::Widget& parent, const std::string& product, UpdateRecord record) {
  // The handler holds its own copies, because it runs on a click long after this function has
  // returned.
  const std::string press = tk::App::current().command(
      [parent, product, record](const auto&) {
        const tk::Widget owner(parent.winfo("toplevel"));
        if (tk::dialogs().yes_no(owner, "تحديث جديد", update_message(record))) {
          open_url(download_url(product));
        }
      },
      "update");
  tk::Widget::create("ttk::button", parent,
                     {{"-text", "⬆ تحديث جديد"},
                      {"-style", "Accent.TButton"},
                      {"-command", press}})
      .pack({{"-side", "left"}, {"-padx", std::vector<std::string>{"0", "8"}}});
}

void poll(PollClock* clock, const tk::Widget& parent, const std::string& product,
          const std::shared_ptr<UpdateSlot>& slot, int n) {
  // Checked first, as the header may have been destroyed between two timers; the chain then ends
  // here.
  if (!parent.exists()) return;
  if (slot->ready.load(std::memory_order_acquire)) {
    // An answer without a record also ends the polling, with no button.
    if (slot->record) show_button(parent, product, *slot->record);
    return;
  }
  if (n < LAST_POLL) {
    clock->after(parent, POLL_MS,
                 [clock, parent, product, slot, n] { poll(clock, parent, product, slot, n + 1); });
  }
}

}  // namespace

void update_button(const tk::Widget& parent, const std::string& product, PollClock& clock) {
  // Shared by the worker and the timer chain, since either may finish last.
  auto slot = std::make_shared<UpdateSlot>();
  ui::start_worker([slot, product] {
    try {
      // Waits on the worker, so the held gate does not block the window.
      wait_for_site_requests();
      slot->record = check_update(product, VERSION);
    } catch (...) {
      slot->record.reset();  // a failure means no update
    }
    // Set after a failure too, so polling can end early. The release store pairs with the acquire
    // load in poll(), which makes the finished record visible there; the worker must not touch it
    // afterwards.
    slot->ready.store(true, std::memory_order_release);
  });
  clock.after(parent, FIRST_POLL_MS,
              [c = &clock, parent, product, slot] { poll(c, parent, product, slot, 0); });
}

}  // namespace kelvaro::shell
