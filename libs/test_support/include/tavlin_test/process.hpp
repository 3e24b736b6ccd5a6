#pragma once
// Whether a process the test started (or one its code started) has ended.
#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace tavlin_test {

// True once `pid` is gone; a zombie that nobody reaped counts as gone.
inline bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto paren = line.rfind(')');
  return paren == std::string::npos || line.substr(paren + 2, 1) == "Z";
}

}  // namespace tavlin_test
