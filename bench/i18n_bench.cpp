// Lookup throughput of tavlin_i18n::t under contention: 8 threads look up
// interface texts while another thread switches the language every 10 ms.
// Reference, in the same run: the same 8 threads doing the same lookups in
// a plain std::unordered_map with no lock and no switching. Both copy the
// found text, as t() must return an owned string. The goal, half the
// unlocked speed, leaves room for the two atomic operations of the lock on
// a counter that no other thread touches. The two take turns, three rounds
// each (who goes first alternates), and each side's best round counts.
//
//   i18n_bench [--quick]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "machine.hpp"
#include "tavlin_i18n/i18n.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReaders = 8;
constexpr auto kSwitchEvery = std::chrono::milliseconds(10);

template <class Lookup>
double lookups_per_second(const std::vector<std::string>& keys, std::chrono::milliseconds duration,
                          Lookup lookup, bool switch_languages) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<uint64_t> total{0}, sink{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      uint64_t n = 0, bytes = 0;
      size_t i = static_cast<size_t>(r) * 97 % keys.size();
      while (!stop.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 256; ++k) {  // check the stop flag every 256 lookups
          bytes += lookup(keys[i]).size();
          if (++i == keys.size()) i = 0;
        }
        n += 256;
      }
      total.fetch_add(n);
      sink.fetch_add(bytes);
    });
  }
  std::thread switcher;
  std::atomic<uint64_t> switches{0};
  if (switch_languages) {
    switcher = std::thread([&] {
      const char* codes[] = {"pt", "es", "en"};
      size_t c = 0;
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      while (!stop.load(std::memory_order_relaxed)) {
        tavlin_i18n::set_language(codes[c++ % 3]);
        switches.fetch_add(1);
        std::this_thread::sleep_for(kSwitchEvery);
      }
    });
  }
  auto start = Clock::now();
  go.store(true, std::memory_order_release);
  std::this_thread::sleep_for(duration);
  stop.store(true);
  for (auto& t : threads) t.join();
  if (switcher.joinable()) switcher.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (sink.load() == 0) std::puts("(no text looked up)");
  if (switch_languages)
    std::printf("  language switches: %llu\n", static_cast<unsigned long long>(switches.load()));
  return static_cast<double>(total.load()) / secs;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  auto duration = std::chrono::milliseconds(quick ? 1000 : 4000);

  auto english = tavlin_i18n::load_table("en");
  if (!english) {
    std::fputs("the English catalogue does not parse\n", stderr);
    return 1;
  }
  std::vector<std::string> keys;
  for (const auto& [key, text] : *english) keys.push_back(key);
  keys.push_back("no.such.key");  // one miss in every round: two probes and the key copied
  std::unordered_map<std::string, std::string> plain(english->begin(), english->end());

  tavlin_i18n::set_language("pt");
  bench::print_threads(std::to_string(kReaders) + " readers each side, plus 1 language switcher for t()");
  bench::Stolen stolen;
  double ours = 0, reference = 0;
  for (int r = 0; r < (quick ? 1 : 3); ++r) {
    double a = 0, b = 0;
    bench::in_turn(
        r,
        [&] {
          a = lookups_per_second(
              keys, duration, [](const std::string& key) { return tavlin_i18n::t(key); }, true);
        },
        [&] {
          b = lookups_per_second(
              keys, duration,
              [&](const std::string& key) {
                auto it = plain.find(key);
                return it != plain.end() ? it->second : key;
              },
              false);
        });
    std::printf("round %d: t() %.1f M lookups/s, unordered_map %.1f M lookups/s\n", r + 1, a / 1e6, b / 1e6);
    ours = std::max(ours, a);
    reference = std::max(reference, b);
  }
  stolen.print("during the rounds");
  std::printf("t() from %d threads, language switched every %lld ms: %.1f M lookups/s\n", kReaders,
              static_cast<long long>(kSwitchEvery.count()), ours / 1e6);
  std::printf("std::unordered_map::find + copy from %d threads, no lock: %.1f M lookups/s\n", kReaders,
              reference / 1e6);
  std::printf("ratio: t_vs_unordered_map %.2f goal 0.5\n", ours / reference);
  return 0;
}
