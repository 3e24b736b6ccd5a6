// Zezuvu's remote-control server: three pages, an HTTP API, JPEG snapshots and
// the LAN HLS files, on libs/net with two worker threads of its own.
//
// How the interface drives it (all on the interface thread):
//   - start:   ctx = RemoteCtx::start(settings.remote, remote::Remote{...})
//              at boot, when `enabled`/`port` change or the password switches
//              between empty and set (needs_restart), and after every engine
//              rebuild (the hooks hold the engine in use). Reset the old
//              context first: its destructor stops the server and joins it.
//   - tick:    for (auto& a : ctx->actions->drain()) execute(a);
//   - refresh: every 15th tick ctx->state->set(state_text(snapshot)).
//   - apply:   ctx->password->set(new password) when only the password changed.
//   - shown:   ctx->url() (nothing after a failed bind).
// The server never touches the interface's state: actions travel through the
// queue, the state through the text cell.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavlin/error.hpp"
#include "tavlin_net/server.hpp"

#include <boost/asio/thread_pool.hpp>
#include "tavlin_studio/engine/actions/actions.hpp"
#include "tavlin_studio/engine/engine.hpp"
#include "tavlin_studio/settings/settings.hpp"

namespace tavlin_1::remote {

namespace fs = std::filesystem;
using engine::actions::Action;

// A text shared between the interface and the server's workers. The lock is
// held only to copy or replace the text.
class TextCell {
 public:
  explicit TextCell(std::string text = {}) : text_(std::move(text)) {}
  std::string get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    text_.swap(text);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Unbounded queue of actions from the API (any worker) to the interface
// thread, which drains it without waiting on every tick.
class ActionQueue {
 public:
  void push(Action a) {
    std::lock_guard lock(mutex_);
    queue_.push_back(a);
  }
  // Every queued action, oldest first; never blocks beyond the short lock.
  std::vector<Action> drain() {
    std::lock_guard lock(mutex_);
    std::vector<Action> out(queue_.begin(), queue_.end());
    queue_.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::deque<Action> queue_;
};

// What every handler reads and writes. The interface fills `engine` and the
// two drawing hooks from the engine in use (Engine::add_stroke and
// Engine::clear_drawing); RemoteCtx::start fills the queue and the cells.
struct Remote {
  std::shared_ptr<engine::Shared> engine;  // monitors: program and input pictures
  std::function<bool(engine::Stroke)> add_stroke;
  std::function<void()> clear_drawing;
  std::shared_ptr<ActionQueue> actions;
  std::shared_ptr<TextCell> state;
  std::shared_ptr<TextCell> password;
  // The LAN stream's private folder; empty when it could not be made, and
  // then /livelan/* serves nothing (there is no shared fallback).
  fs::path livelan_dir;
};

// The largest LAN stream file served; a bigger one is not one of ours.
inline constexpr uint64_t kMaxLanFileBytes = 64ull << 20;

// Reads `name`, a plain file name, from `dir`: opened without following a
// link and without blocking (a FIFO or device is refused, not waited on),
// regular files of at most `max_bytes` only.
std::optional<std::string> read_lan_file(const fs::path& dir, const std::string& name,
                                         uint64_t max_bytes = kMaxLanFileBytes);

// ---- the state text -------------------------------------------------------------

struct StateInput {
  uint64_t id = 0;
  bool muted = false;
  std::string name;
};

// What the interface knows at a refresh; state_text writes it compactly with
// the keys of every object in byte order.
struct StateSnapshot {
  bool fade_to_black = false;
  std::vector<StateInput> inputs;                   // in list order; "number" is the position + 1
  std::array<std::optional<uint64_t>, 8> overlays;  // the input of each slot while on
  std::optional<uint64_t> preview, program;
  bool recording = false;
  std::vector<bool> stingers;  // one per stinger slot: holds a clip
  bool streaming = false;
};
std::string state_text(const StateSnapshot& s);

// ---- request decoding and the password ---------------------------------------------

// One decoded query parameter (percent-decoding and "+" as a blank applied).
struct Param {
  std::string name, value;
};
// Fails on a broken escape or text that is not UTF-8 after decoding.
tavlin::Result<std::vector<Param>> decode_query(std::string_view query);

struct ApiQuery {
  std::optional<std::string> function;
  std::optional<uint64_t> input;
  std::optional<std::string> value;
  std::optional<std::string> key;
};
// Fails (the text after "Failed to deserialize query string: ") when one of
// the four fields is given twice or Input is no unsigned 64-bit number.
tavlin::Result<ApiQuery> parse_api_query(std::string_view query);

// The action a function name of the API stands for (name matched without
// regard to ASCII case); nothing for an unknown or empty name.
std::optional<Action> api_action(std::string_view function, std::optional<uint64_t> input,
                                 const std::optional<std::string>& value);

// The password rule: no password, or `key` equal to it, or an x-tavlin-key
// header (visible ASCII and tabs only) equal to it. Compared in constant time.
bool authorised(const TextCell& password, const std::optional<std::string>& key,
                const std::vector<tavlin_net::Header>& headers);

// ---- pages and pictures ---------------------------------------------------------

// The HTML document of one page in the current interface language.
std::string page(std::string_view title, std::string_view body, std::string_view script);
std::string controller_page();
std::string telestrator_page();
std::string livelan_page();

// A baseline JPEG of quality 70 from RGBA pixels (alpha dropped); nothing for
// a missing or short picture or an encoder error.
std::optional<std::string> jpeg(const engine::FramePtr& picture);

// ---- the server -------------------------------------------------------------------

// Whether a settings change needs a new server (the bind address follows
// whether a password is set).
bool needs_restart(const settings::RemoteSettings& before, const settings::RemoteSettings& after);

// The service alone, for tests that bind it themselves.
std::shared_ptr<tavlin_net::Service> make_service(Remote remote,
                                                  std::shared_ptr<boost::asio::thread_pool> files);

// A running server: two worker threads, one thread for file reads.
class RemoteCtx {
 public:
  // Binds 127.0.0.1 when `settings.password` is empty, else 0.0.0.0, at
  // `settings.port` (0: any free port) and serves. A failed bind is logged as
  // a warning and leaves a context that serves nothing (url() gives nothing,
  // failure() gives the reason); actions are still queued. `remote`'s queue
  // and cells are made here.
  static std::unique_ptr<RemoteCtx> start(const settings::RemoteSettings& settings, Remote remote);
  ~RemoteCtx();  // stops the listener and every connection; joins the threads

  std::shared_ptr<ActionQueue> actions;
  std::shared_ptr<TextCell> state;                     // "{}" until the first publication
  std::shared_ptr<TextCell> password;                  // the password in force
  uint16_t port = 0;                                   // as configured
  uint16_t bound_port() const { return bound_port_; }  // 0 after a failed bind
  boost::asio::ip::address bound_address() const { return bound_address_; }

  // "http://HOST:PORT/" plus "?key=" and the percent-encoded password when one
  // is set. HOST is this machine's LAN address when the server listens on all
  // interfaces, else "localhost". Nothing after a failed bind.
  std::optional<std::string> url() const;
  // Why the server is not listening ("port 8088: Address already in use"),
  // empty while it listens.
  const std::string& failure() const { return failure_; }

  struct Impl;

 private:
  RemoteCtx() = default;
  std::unique_ptr<Impl> impl_;
  uint16_t bound_port_ = 0;
  boost::asio::ip::address bound_address_;
  std::string failure_;
};

}  // namespace tavlin_1::remote
