#pragma once
// What every benchmark says about the machine beside its figures: how many
// threads each side ran on, and how much CPU time the machine's other
// tenants took while it measured (the "steal" column of /proc/stat: time a
// virtual CPU was ready to run but the host ran something else). A ratio
// measured while a tenth of the CPU time was stolen is worth less than one
// measured on a quiet machine; the line says which it was.
//
//   bench::Stolen stolen;             // starts counting
//   ... measure ...
//   bench::print_threads("ours 4, nginx 4 workers, wrk 4");
//   stolen.print();                   // "stolen time: 0.4 % of CPU time"
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace bench {

// CPU time of the whole machine so far, in the kernel's ticks.
struct CpuTicks {
  uint64_t total = 0;
  uint64_t steal = 0;
};

inline CpuTicks cpu_ticks() {
  std::ifstream in("/proc/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line);
  std::string cpu;
  fields >> cpu;
  CpuTicks t;
  // user nice system idle iowait irq softirq steal (guest time is already
  // counted in user and nice)
  for (int i = 0; i < 8; ++i) {
    uint64_t v = 0;
    if (!(fields >> v)) break;
    t.total += v;
    if (i == 7) t.steal = v;
  }
  return t;
}

// The share of the machine's CPU time stolen since construction (or the
// last restart()), in percent.
class Stolen {
 public:
  Stolen() : start_(cpu_ticks()) {}
  void restart() { start_ = cpu_ticks(); }
  double percent() const {
    const CpuTicks now = cpu_ticks();
    const uint64_t total = now.total - start_.total;
    return total ? 100.0 * double(now.steal - start_.steal) / double(total) : 0.0;
  }
  void print(const char* what = "while measuring") const {
    std::printf("stolen time: %.1f %% of CPU time %s\n", percent(), what);
  }

 private:
  CpuTicks start_;
};

// One line with the thread counts of the run: `sides` names each side's
// count, e.g. "ours 2, nginx 2 workers, wrk 4".
inline void print_threads(const std::string& sides) {
  std::printf("threads: %s (machine: %u CPUs)\n", sides.c_str(), std::thread::hardware_concurrency());
}

// One round of both sides of a comparison: ours first in even rounds,
// theirs first in odd ones, so neither side always meets the machine as
// the other left it (warm caches, a CPU clock raised or lowered).
template <class Ours, class Theirs>
void in_turn(int round, Ours&& ours, Theirs&& theirs) {
  if (round % 2 == 0) {
    ours();
    theirs();
  } else {
    theirs();
    ours();
  }
}

}  // namespace bench
