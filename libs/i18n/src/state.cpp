// The process-wide language state and the lookups t() and tf().
#include <mutex>
#include <shared_mutex>  // std::shared_lock
#include <utility>

#include "reader_lock.hpp"
#include "state_internal.hpp"

namespace tavlin_i18n {

namespace {

struct LockedState {
  // Guards `state`. Taken shared by every lookup and by snapshot(),
  // exclusively only by install() while it swaps code, flag and table.
  mutable detail::ReaderLock lock;
  State state;
};

// Created on first use (C++ guarantees one construction even when several
// threads arrive together) and never destroyed.
LockedState& STATE() {
  static LockedState* const state = [] {
    auto* s = new LockedState;
    auto english = load_table("en");
    s->state.fallback = std::make_shared<const Table>(english ? std::move(*english) : Table{});
    s->state.table = std::make_shared<const Table>();
    return s;
  }();
  return *state;
}

}  // namespace

State snapshot() {
  auto& s = STATE();
  std::shared_lock lock(s.lock);
  return s.state;
}

bool is_rtl() {
  auto& s = STATE();
  std::shared_lock lock(s.lock);
  return s.state.rtl;
}

Language current_language() {
  auto& s = STATE();
  std::string code;
  {
    std::shared_lock lock(s.lock);
    code = s.state.code;
  }
  if (auto entry = language(code); entry && entry->code == code) return *entry;
  return english();
}

std::string t(std::string_view key) {
  auto& s = STATE();
  std::shared_lock lock(s.lock);
  if (auto it = s.state.table->find(key); it != s.state.table->end()) return it->second;
  if (auto it = s.state.fallback->find(key); it != s.state.fallback->end()) return it->second;
  return std::string(key);
}

std::string fill(std::string text, std::span<const Arg> args) {
  std::string pattern;
  std::string out;
  for (const auto& arg : args) {
    pattern.clear();
    pattern += '{';
    pattern += arg.name;
    pattern += '}';
    size_t hit = text.find(pattern);
    if (hit == std::string::npos) continue;
    out.clear();
    size_t from = 0;
    do {
      out.append(text, from, hit - from);
      out += arg.value;
      from = hit + pattern.size();
      hit = text.find(pattern, from);
    } while (hit != std::string::npos);
    out.append(text, from, std::string::npos);
    text.swap(out);
  }
  return text;
}

std::string tf(std::string_view key, std::span<const Arg> args) { return fill(t(key), args); }

namespace detail {

// `fallback` is set when the state is built and never written again, so it
// may be read without the lock.
std::shared_ptr<const Table> english_table() { return STATE().state.fallback; }

void install(std::string code, bool rtl, std::shared_ptr<const Table> table) {
  if (!table) table = std::make_shared<const Table>();
  auto& s = STATE();
  std::shared_ptr<const Table> old;  // freed after the lock is released
  {
    std::unique_lock lock(s.lock);
    s.state.code = std::move(code);
    s.state.rtl = rtl;
    old = std::exchange(s.state.table, std::move(table));
  }
}

}  // namespace detail

void set_language(std::string_view requested) {
  std::string code = "en";
  bool rtl = false;
  if (auto entry = language(requested)) {
    code = entry->code;
    rtl = entry->rtl;
  }
  // Parse outside the lock: lookups on other threads go on meanwhile.
  // English is already parsed as the fallback.
  std::shared_ptr<const Table> table;
  if (code == "en") {
    table = detail::english_table();
  } else if (auto parsed = load_table(code)) {
    table = std::make_shared<const Table>(std::move(*parsed));
  }
  detail::install(std::move(code), rtl, std::move(table));
}

}  // namespace tavlin_i18n
