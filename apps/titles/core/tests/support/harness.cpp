/*
 * Drives a Titles state with no window and no server, carrying out the commands that update
 * returns on the spot. send and run call each other: a job's result is sent as a new message,
 * whose own task is run before the next command of the first. File dialogs and clipboard writes
 * are only recorded for the test to inspect.
 */
#include "support/harness.hpp"

#include <tavlin/util.hpp>
#include <tavlin_i18n/i18n.hpp>

namespace tavlin_5::testing {

Harness::Harness(bool render) {
  tavlin_i18n::set_language("en");
  Options o;
  // The clocks read this object's fields through this, so a Harness must not move while its app
  // lives.
  o.monotonic = [this] { return mono; };
  o.wall_ms = [this] { return wall; };
  o.render_preview = render;
  o.read_settings = false;
  o.serve_live = false;
  auto [a, task] = App::new_(std::move(o));
  app = std::move(a);
  // The start-up task lists fonts; the tests do not need them.
}

void Harness::send(Message m) { run(app->update(std::move(m))); }

void Harness::run(Task t) {
  for (auto& c : std::move(t).take()) {
    // Commands of other kinds are dropped by the last handler.
    std::visit(tavlin::overloaded{
                   [&](tavlin_ui::command::Perform<Message>& p) { send(p.job()); },
                   [&](tavlin_ui::command::PickFiles<Message>& p) { dialogs.push_back(p.request); },
                   [&](tavlin_ui::command::WriteClipboard& w) { clipboard_writes.push_back(w.text); },
                   [](auto&) {},
               },
               c);
  }
}

void Harness::key(std::string character, bool ctrl, bool shift, bool alt) {
  KeyEvent k;
  k.character = std::move(character);
  k.ctrl = ctrl;
  k.shift = shift;
  k.alt = alt;
  send(message::Key{k});
}

void Harness::named(std::string name, bool ctrl, bool shift) {
  KeyEvent k;
  k.named = std::move(name);
  k.ctrl = ctrl;
  k.shift = shift;
  send(message::Key{k});
}

}  // namespace tavlin_5::testing
