#include "tavlin/worker.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "tavlin/log.hpp"

namespace tavlin {

namespace {

spdlog::logger& thread_log() { return log::logger("tavlin::thread"); }

// Runs on the new thread: names it, runs the work, logs what escapes.
void run_named(const std::string& name, WorkerFn& fn) {
  ::pthread_setname_np(::pthread_self(), name.c_str());
  try {
    fn();
  } catch (const std::exception& e) {
    thread_log().error("thread {} ended by an exception: {}", name, e.what());
  } catch (...) {
    thread_log().error("thread {} ended by an exception of unknown type", name);
  }
}

}  // namespace

std::string thread_name(std::string_view name) {
  constexpr size_t kLimit = 15;  // 16 bytes with the terminating NUL
  if (name.size() <= kLimit) return std::string(name);
  size_t end = kLimit;
  // Step back over continuation bytes so no character is cut in half.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

void name_this_thread(std::string_view name) {
  ::pthread_setname_np(::pthread_self(), thread_name(name).c_str());
}

Result<std::thread> start_worker(std::string_view name, WorkerFn fn) {
  try {
    return std::thread([n = thread_name(name), f = std::move(fn)]() mutable { run_named(n, f); });
  } catch (const std::system_error& e) {
    return fail("start thread {}: {}", name, e.what());
  }
}

Result<void> start_detached(std::string_view name, WorkerFn fn) {
  auto thread = start_worker(name, std::move(fn));
  if (!thread) return std::unexpected(std::move(thread.error()));
  thread->detach();
  return {};
}

}  // namespace tavlin
