#pragma once
// What one connector task may touch: its slot in the status list and the
// feed, both only while its start of the sources is still the current one.
//
// Every start of the sources (Sources::restart) takes a new epoch. The epoch
// is raised under the state's lock, and every write of a task checks it under
// that same lock, so a task that was stopped can never write after the
// status list was emptied for its successors.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "tavlin_social/model/comment.hpp"
#include "tavlin_social/model/state.hpp"
#include "tavlin_social/settings/saved.hpp"

namespace tavlin_net {
class HttpClient;
}

namespace tavlin_4::sources {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Time limits of the connectors; tests shorten them.
struct Limits {
  std::chrono::milliseconds pause = 10s;         // between two runs of a connector
  std::chrono::milliseconds irc_connect = 15s;   // resolve and TCP connect, in all
  std::chrono::milliseconds irc_line = 300s;     // per IRC line
  std::chrono::milliseconds rss_every = 60s;     // between two feed fetches
  std::chrono::milliseconds youtube_floor = 5s;  // shortest wait between chat requests
  std::chrono::milliseconds facebook_every = 4s;
  std::chrono::milliseconds bluesky_every = 8s;
  std::chrono::milliseconds kick_read = 180s;  // per WebSocket read
};

// Values the services publish for anonymous access, taken from the settings
// file (never logged); see Saved.
struct ServiceSettings {
  std::string twitch_password{DEFAULT_TWITCH_PASSWORD};
  std::string kick_app_key{DEFAULT_KICK_APP_KEY};
};
ServiceSettings service_settings(const Saved& saved);

// The epoch counter shared by the tasks of one state. Changed only while
// the state's mutex is held.
using EpochCounter = std::shared_ptr<std::atomic<uint64_t>>;

struct Task {
  model::StateHandle state;
  EpochCounter epoch;
  uint64_t mine = 0;
  size_t index = 0;
  asio::any_io_executor blocking;  // for libcurl and other blocking work
  Limits limits;
  ServiceSettings services;
  std::shared_ptr<tavlin_net::HttpClient> http;  // the task's own; built when the task starts

  // Adds a key to the state's seen set without pushing; false when stale.
  bool mark_seen(std::string key) const;
  // All keys under one lock.
  bool mark_seen_all(std::vector<std::string> keys) const;

  // False once this task's start of the sources is over; a cheap check
  // before and after waits (the writes check again under the lock).
  bool live() const { return epoch->load(std::memory_order_acquire) == mine; }
  // Writes the slot; false (and nothing written) when the task is stale.
  bool set_status(model::SourceStatus status) const;
  // State::push; false when the task is stale.
  bool push(model::Platform platform, model::Incoming&& incoming) const;
};

}  // namespace tavlin_4::sources
