#pragma once
// The HTTP/2 side of one server connection, without I/O: bytes in, bytes
// out, requests handed up as they complete, answers handed down by stream
// id. The connection's coroutine drives it (and the fuzzer feeds it
// directly). Not thread-safe: one strand only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "tavlin_net/server.hpp"

struct nghttp2_session;

namespace tavlin_net {

class Http2Session {
 public:
  // `on_request` gets each complete request with its stream id; the answer
  // comes back through respond(). `service` decides body limits and the
  // layer's own refusals.
  using OnRequest = std::function<void(int32_t stream, Request request)>;
  Http2Session(const Limits& limits, const Service& service, Request base, OnRequest on_request);
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Bytes received. False when the connection must end now (a protocol
  // error or abuse); pending output (a GOAWAY) may still be sent.
  bool receive(std::span<const uint8_t> bytes);
  // Appends the bytes to send now to `out` (up to about `max` bytes).
  void produce(std::string& out, size_t max = 256 * 1024);
  // The session still wants to read or to write.
  bool alive() const;

  // The answer to a request; ignored when the stream is gone. HEAD answers
  // go out without their body.
  void respond(int32_t stream, Response response);
  // GOAWAY: no new streams; the session ends once the open ones are done.
  void shut_down();

  // For the connection's watchdog: when the oldest request still arriving
  // began (nothing: none is), and whether any stream or answer is pending.
  std::optional<std::chrono::steady_clock::time_point> oldest_incomplete() const;
  bool busy() const;
  // Since when answer bodies have been waiting to be sent without a pause
  // (nothing: none waits), and the bytes they hold against the budget.
  std::optional<std::chrono::steady_clock::time_point> waiting_since() const;
  uint64_t held_bytes() const { return held_bytes_; }

  struct Stream;

 private:
  friend struct Callbacks;
  bool over_rate(uint32_t& count, uint32_t cap);
  void refuse_stream(int32_t id, unsigned status);
  void submit(int32_t id, Stream& s, Response response);
  void release(Stream& s);  // gives back what the stream's waiting body holds

  const Limits limits_;
  const Service& service_;
  Request base_;  // peer and tls copied into every request
  OnRequest on_request_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::unique_ptr<Stream>> streams_;
  size_t handlers_ = 0;  // requests handed up and not yet answered
  bool failed_ = false;
  // Answer bodies waiting to be sent: their count, since when some have
  // waited, the bytes held against the budget, and the shared bodies
  // among them (body -> streams sending it, its size).
  size_t waiting_ = 0;
  std::optional<std::chrono::steady_clock::time_point> waiting_since_;
  uint64_t held_bytes_ = 0;
  std::map<const std::string*, std::pair<size_t, uint64_t>> shared_bodies_;
  // Rate windows of one second.
  std::chrono::steady_clock::time_point window_start_{};
  uint32_t resets_ = 0, control_frames_ = 0;
};

}  // namespace tavlin_net
