#pragma once
// Starting threads: every thread of the suite is started here, so each one
// carries a name (seen in top -H, gdb and /proc/<pid>/task/*/comm) and an
// exception that escapes its function is logged (target "tavlin::thread")
// instead of ending the process.
#include <functional>
#include <string>
#include <thread>

#include "tavlin/error.hpp"

namespace tavlin {

// A thread's function. Move-only, so work that owns its resources
// (unique_ptr, sockets) can be handed over.
using WorkerFn = std::move_only_function<void()>;

// The name a thread gets: the first 15 bytes of `name` (the kernel's limit),
// cut back to a whole UTF-8 character.
std::string thread_name(std::string_view name);

// Starts `fn` on a new joinable thread named `name`. The caller joins it.
// Fails (nothing started) when the system has no thread to give.
Result<std::thread> start_worker(std::string_view name, WorkerFn fn);

// The same for a thread nobody joins: it ends with its function. Anything
// it uses must outlive it (process-wide objects, or shared_ptr copies).
Result<void> start_detached(std::string_view name, WorkerFn fn);

// Names the calling thread (for threads started by others: GStreamer,
// Qt, asio pools).
void name_this_thread(std::string_view name);

}  // namespace tavlin
