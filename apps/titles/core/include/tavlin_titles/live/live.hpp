#pragma once
// The record the live title link serves, shared between the interface thread
// (which publishes into it after each message) and the link's server thread
// (which copies it for each request).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tavlin/error.hpp>
#include <tavlin_media/template.hpp>

namespace tavlin_5::live {

struct Live {
  tavlin_media::Template template_;
  tavlin_media::FieldValues values;
  bool visible = false;
  std::optional<int64_t> shown_at_ms;   // wall clock of the last take on air
  std::optional<int64_t> hidden_at_ms;  // wall clock of the last take off air; cleared by a take on air

  friend bool operator==(const Live&, const Live&) = default;
};

// The compact JSON a GET answers with: keys template, values, visible,
// shown_at_ms, hidden_at_ms in that order. Fails only when the template
// cannot be written (a non-finite number, a picture path that is not UTF-8).
tavlin::Result<std::string> live_json(const Live& live);

// One Live behind one lock. Readers copy the whole record under the lock and
// write JSON after releasing it, so a reply is always one publication.
class LiveLink {
 public:
  explicit LiveLink(Live initial) : live_(std::move(initial)) {}

  Live snapshot() const {
    std::lock_guard lock(mutex_);
    return live_;
  }
  // live_json of the record, written once per publication and shared by
  // every request until the next one.
  std::shared_ptr<const tavlin::Result<std::string>> json() const;
  // One publication: template and values only while on air (off air the
  // record keeps what was last on air), the flag and both stamps always.
  void publish(const tavlin_media::Template* on_air_template, const tavlin_media::FieldValues* on_air_values,
               bool visible, std::optional<int64_t> shown_at_ms, std::optional<int64_t> hidden_at_ms);

 private:
  mutable std::mutex mutex_;  // guards live_ and json_
  Live live_;
  mutable std::shared_ptr<const tavlin::Result<std::string>> json_;  // null until asked after a publication
};

// Whether a request's Host header names this machine by address: an IPv4 or
// bracketed IPv6 literal or "localhost", with an optional port. Anything else
// is a page on some other name rebound to 127.0.0.1 and is refused.
bool host_allowed(std::string_view host);

// What the link answers one request with, whatever HTTP layer carries it.
struct LiveReply {
  int status = 200;
  std::string content_type;  // empty: no content-type header
  bool no_store = false;     // cache-control: no-store
  std::string body;          // empty for HEAD
};
// GET or HEAD of the path: the record's JSON (copied under the lock,
// written after it); another method on the path: 405; another path: 404
// with an empty body; a Host that does not name this machine: 403. A
// record that cannot be written: 500 with the error as plain text.
LiveReply live_reply(const LiveLink& link, std::string_view method, std::string_view path,
                     std::string_view host);

// The link's address and path.
inline constexpr std::string_view kLiveHost = "127.0.0.1";
inline constexpr uint16_t kLivePort = 8089;
inline constexpr std::string_view kLivePath = "/api/title/current";

}  // namespace tavlin_5::live
