/*
 * Runs an operator's command, given by name, against the shared State. apply looks the name up in
 * a fixed table and calls its entry with the comment id, which the entries for next, hide and the
 * poll ignore. The work itself is mostly done by State's own methods.
 */
#include "tavlin_social/model/moderation.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace tavlin_4::model {

namespace {
using Op = void (*)(State&, uint64_t);

bool in_queue(const State& s, uint64_t id) {
  return std::any_of(s.queue.begin(), s.queue.end(), [id](const Comment& c) { return c.id == id; });
}

const std::array<std::pair<std::string_view, Op>, 15> OPS = {{
    {"approve",
     [](State& s, uint64_t id) {
       // find returns a copy, so moving from it leaves the feed as it was. The queue check keeps a
       // second approve from adding the comment twice.
       if (auto c = s.find(id); c && !in_queue(s, id)) s.queue.push_back(std::move(*c));
     }},
    {"air",
     [](State& s, uint64_t id) {
       // An unknown id must not reach set_air, since an empty optional there clears the air, as
       // "hide" does.
       if (auto c = s.find(id)) s.set_air(std::move(c));
     }},
    {"next", [](State& s, uint64_t) { s.next(s.repeat); }},
    {"hide", [](State& s, uint64_t) { s.set_air(std::nullopt); }},
    {"up",
     [](State& s, uint64_t id) {
       auto it = std::find_if(s.queue.begin(), s.queue.end(), [id](const Comment& c) { return c.id == id; });
       if (it != s.queue.end() && it != s.queue.begin()) std::iter_swap(it, std::prev(it));
     }},
    {"unqueue",
     [](State& s, uint64_t id) { std::erase_if(s.queue, [id](const Comment& c) { return c.id == id; }); }},
    {"pin", [](State& s, uint64_t id) { s.toggle_pin(id); }},
    {"favourite", [](State& s, uint64_t id) { s.toggle_favourite(id); }},
    {"block", [](State& s, uint64_t id) { s.block_author(id); }},
    {"dismiss", [](State& s, uint64_t id) { s.dismiss(id); }},
    {"poll_open", [](State& s, uint64_t) { s.poll.open = true; }},
    {"poll_close", [](State& s, uint64_t) { s.poll.open = false; }},
    {"poll_show", [](State& s, uint64_t) { s.poll.visible = true; }},
    {"poll_hide", [](State& s, uint64_t) { s.poll.visible = false; }},
    {"poll_reset", [](State& s, uint64_t) { s.poll.reset(); }},
}};
}  // namespace

bool apply(State& state, std::string_view op, uint64_t id) {
  for (const auto& [name, run] : OPS) {
    if (name == op) {
      run(state, id);
      // Counted even when the entry found nothing to do, and some entries count as well, so one
      // command can add more than one.
      ++state.changes;
      return true;
    }
  }
  return false;
}

}  // namespace tavlin_4::model
