#pragma once
// The ring a frame store keeps per row: the newest `capacity` ticks, slot
// k holding tick start + k.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

namespace tavlin_3::store {

// Slot k belongs to tick start + k; an empty slot means nothing was stored.
template <class T>
struct Ring {
  std::deque<std::optional<T>> slots;
  uint64_t start = 0;  // only grows

  // Stores v under index: an empty ring starts there; an index below start
  // is ignored; gaps become empty slots; then the front is cut to at most
  // max(capacity, 1) slots.
  void insert(uint64_t index, T v, uint64_t capacity) {
    if (slots.empty()) {
      start = index;
    } else if (index < start) {
      return;
    }
    const uint64_t k = index - start;
    if (k >= slots.size()) {
      // A jump far ahead leaves only the newest `capacity` slots.
      const uint64_t keep = capacity == 0 ? 1 : capacity;
      if (k - slots.size() >= keep) {
        slots.clear();
        start = index - (keep - 1);
        slots.resize(keep - 1);
        slots.push_back(std::move(v));
        return;
      }
      slots.resize(k + 1);
    }
    slots[k] = std::move(v);
    const uint64_t keep = capacity == 0 ? 1 : capacity;
    while (slots.size() > keep) {
      slots.pop_front();
      ++start;
    }
  }
  // The value stored exactly at index.
  std::optional<T> exact(uint64_t index) const {
    if (slots.empty() || index < start || index - start >= slots.size()) return std::nullopt;
    return slots[index - start];
  }
  // Pictures: slot min(len - 1, index - start) or one of the three before it.
  std::optional<T> look_back(uint64_t index) const {
    if (slots.empty() || index < start) return std::nullopt;
    uint64_t k = std::min<uint64_t>(slots.size() - 1, index - start);
    for (int n = 0; n < 4; ++n) {
      if (slots[k]) return slots[k];
      if (k == 0) break;
      --k;
    }
    return std::nullopt;
  }
  std::optional<uint64_t> first() const {
    return slots.empty() ? std::nullopt : std::optional<uint64_t>(start);
  }
};

}  // namespace tavlin_3::store
