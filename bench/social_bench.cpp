// Chat ingestion: tagged chat lines through parse_irc_line and push_irc into
// a State, against a plain split of the same lines (prefix, command, text)
// with no model. Also the heap that the seen set holds after 100 000 and
// 200 000 comments. --quick runs fewer passes.
#include <malloc.h>
#include <sched.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tavlin_social/sources/irc_line.hpp"

namespace s = tavlin_4::sources;
namespace model = tavlin_4::model;

namespace {

std::vector<std::string> load_lines() {
  std::ifstream in(std::string(TAVLIN_SOURCE_DIR) + "/bench/data/social_chat_lines.txt");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

s::Task task_for(model::StateHandle state) {
  return s::Task{state, std::make_shared<std::atomic<uint64_t>>(0), 0, 0, {}, {}, {}, nullptr};
}

// Comments per second through the model, one pass into a fresh State.
double ingest(const std::vector<std::string>& lines) {
  auto state = model::make_state();
  auto task = task_for(state);
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& l : lines) {
    if (auto chat = s::parse_irc_line(l)) s::push_irc(task, model::Platform::Twitch, std::move(*chat));
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(state->state.feed.size());
  return lines.size() / secs;
}

// Lines per second for a split into prefix, command and text, one pass
// (ten rounds of the lines).
double split(const std::vector<std::string>& lines) {
  size_t total = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int rep = 0; rep < 10; ++rep) {
    for (const auto& l : lines) {
      std::string_view v = l;
      if (v.starts_with('@')) v = v.substr(v.find(' ') + 1);
      size_t a = v.find(' ');
      std::string prefix(v.substr(0, a));
      std::string_view rest = v.substr(a + 1);
      size_t b = rest.find(' ');
      std::string command(rest.substr(0, b));
      std::string text(rest.substr(rest.find(" :") + 2));
      total += prefix.size() + command.size() + text.size();
    }
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  benchmark::DoNotOptimize(total);
  return 10.0 * lines.size() / secs;
}

// Small chunks plus the mmapped blocks that large arrays get.
size_t heap_in_use() {
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) quick |= std::string_view(argv[i]) == "--quick";
  auto lines = load_lines();
  if (lines.empty()) {
    std::fprintf(stderr, "no chat lines fixture\n");
    return 1;
  }
  int passes = quick ? 3 : 15;
  // Both sides run on one CPU, in turns: the CPUs of a shared machine differ
  // in speed and in how much of it others take, and a side that ran alone
  // on a faster one, or in a quieter moment, would skew the ratio.
  cpu_set_t here;
  CPU_ZERO(&here);
  if (const int cpu = sched_getcpu(); cpu >= 0) {
    CPU_SET(cpu, &here);
    sched_setaffinity(0, sizeof here, &here);
  }
  double comments = 0, split_rate = 0;
  for (int p = 0; p < passes; ++p) {
    comments = std::max(comments, ingest(lines));
    split_rate = std::max(split_rate, split(lines));
  }
  std::printf("irc ingest: %.0f comments/s; plain split: %.0f lines/s (%zu lines)\n", comments, split_rate,
              lines.size());

  // Heap held by the seen set: keys of 100 000 and 200 000 distinct comments.
  auto state = model::make_state();
  auto task = task_for(state);
  size_t before = heap_in_use();
  size_t at_100k = 0;
  for (size_t n = 0; n < 200'000; ++n) {
    s::IrcLine line{"viewer", "Viewer", "hello", fmt::format("id-{:08}", n)};
    {
      std::lock_guard lock(state->mutex);
      state->state.feed.clear();  // only the seen set grows
    }
    s::push_irc(task, model::Platform::Twitch, line);
    if (n + 1 == 100'000) at_100k = heap_in_use();
  }
  size_t at_200k = heap_in_use();
  std::printf("seen heap after 100000 comments: %zu bytes (%zu keys)\n", at_100k - before, size_t{100'000});
  std::printf("seen heap after 200000 comments: %zu bytes (%zu keys held)\n", at_200k - before,
              state->state.seen.size());
  std::printf("ratio: irc_ingest_vs_split %.2f goal 0.3\n", split_rate > 0 ? comments / split_rate : 0.0);
  return 0;
}
