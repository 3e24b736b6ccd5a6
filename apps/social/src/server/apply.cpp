/*
 * Maps operation names to small functions that change the moderation state. apply() looks the name
 * up in the OPS table, runs the match and raises the change counter. Nothing here locks, so the
 * caller holds the state's mutex for the whole call.
 */
#include "server/apply.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace server {

namespace {
using Op = void (*)(model::State&, uint64_t);

// Keeps "approve" from queueing the same comment twice.
bool in_queue(const model::State& s, uint64_t id) {
  return std::any_of(s.queue.begin(), s.queue.end(), [id](const model::Comment& c) { return c.id == id; });
}

// The lambdas capture nothing, which lets them convert to the plain Op pointer. Entries that
// ignore the id still take it, to fit that signature.
const std::array<std::pair<std::string_view, Op>, 15> OPS = {{
    {"approve",
     [](model::State& s, uint64_t id) {
       if (auto c = s.find(id); c && !in_queue(s, id)) s.queue.push_back(std::move(*c));
     }},
    {"air",
     [](model::State& s, uint64_t id) {
       if (auto c = s.find(id)) s.set_air(std::move(c));
     }},
    {"next", [](model::State& s, uint64_t) { s.next(s.repeat); }},
    {"hide", [](model::State& s, uint64_t) { s.set_air(std::nullopt); }},
    {"up",
     [](model::State& s, uint64_t id) {
       // Swaps the comment with the one before it: with 5, 7, 9 queued, "up" on 9 gives 5, 9, 7.
       // The first comment and an unknown id leave the queue as it is.
       auto it = std::find_if(s.queue.begin(), s.queue.end(), [id](const model::Comment& c) { return c.id == id; });
       if (it != s.queue.end() && it != s.queue.begin()) std::iter_swap(it, std::prev(it));
     }},
    {"unqueue",
     [](model::State& s, uint64_t id) {
       std::erase_if(s.queue, [id](const model::Comment& c) { return c.id == id; });
     }},
    {"pin", [](model::State& s, uint64_t id) { s.toggle_pin(id); }},
    {"favourite", [](model::State& s, uint64_t id) { s.toggle_favourite(id); }},
    {"block", [](model::State& s, uint64_t id) { s.block_author(id); }},
    {"dismiss", [](model::State& s, uint64_t id) { s.dismiss(id); }},
    {"poll_open", [](model::State& s, uint64_t) { s.poll.open = true; }},
    {"poll_close", [](model::State& s, uint64_t) { s.poll.open = false; }},
    {"poll_show", [](model::State& s, uint64_t) { s.poll.visible = true; }},
    {"poll_hide", [](model::State& s, uint64_t) { s.poll.visible = false; }},
    {"poll_reset", [](model::State& s, uint64_t) { s.poll.reset(); }},
}};
}  // namespace

bool apply(model::State& state, std::string_view op, uint64_t id) {
  for (const auto& [name, run] : OPS) {
    if (name == op) {
      run(state, id);
      // Counted for a known name even when the operation found nothing to change.
      ++state.changes;
      return true;
    }
  }
  return false;
}

}  // namespace server
