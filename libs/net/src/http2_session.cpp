// HTTP/2 framing through nghttp2. The session is driven only from the
// connection's strand: receive() runs nghttp2's reader, whose callbacks below
// fill the stream table; produce() runs its writer, which pulls answer
// bodies through read_body().
#include "tavlin_net/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>

#include "headers.hpp"

namespace tavlin_net {

// One entry per open request stream, from its first HEADERS until nghttp2 closes it. It first
// gathers the request; once `dispatched` is set, `request` may have been moved out and must not be
// filled again. The same entry then holds the answer until release() drops it.
struct Http2Session::Stream {
  Request request;
  std::chrono::steady_clock::time_point began;
  size_t header_bytes = 0;
  // Only a mark: the rest of the header block is still decoded, and frame_recv() answers 431 when
  // it ends.
  bool header_too_large = false;
  std::optional<uint64_t> body_cap;  // nothing: the body is ignored
  bool dispatched = false;           // handed up (or refused by the layer)
  bool head = false;                 // a HEAD request: the answer goes without its body
  // The answer's body, sent from `sent`. `keep` owns it unless it is a
  // constant text; `charged` is what it counts against the answer budget
  // (shared bodies are counted per body, in the session's table).
  std::string_view out;
  std::shared_ptr<const std::string> keep;
  size_t sent = 0;
  // True exactly while this stream counts in the session's `waiting_`, which lets release() be
  // called more than once without harm.
  bool waiting = false;  // a body is held and not yet all handed to nghttp2
  uint64_t charged = 0;
};

namespace {
Http2Session& self(void* user) { return *static_cast<Http2Session*>(user); }
}  // namespace

// The functions nghttp2 calls, with the session as `user`. A stream id may have no entry in
// `streams_`, since begin_headers() can turn a stream away, so each lookup treats a missing entry
// as nothing to do. Returning 0 keeps the connection going; only begin_frame() ever fails it.
struct Callbacks {
  static int begin_frame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user) {
    Http2Session& s = self(user);
    bool control = false, reset = false;
    switch (hd->type) {
      case NGHTTP2_RST_STREAM:
        reset = true;
        break;
      case NGHTTP2_SETTINGS:
      case NGHTTP2_PING:
      case NGHTTP2_PRIORITY:
      case NGHTTP2_WINDOW_UPDATE:
        control = true;
        break;
      case NGHTTP2_DATA:
      case NGHTTP2_HEADERS:
        // An empty frame that ends nothing carries no data yet costs work to parse, so it counts
        // with the control frames. An empty DATA frame with END_STREAM is the normal close of a
        // body and is not counted.
        control = hd->length == 0 && !(hd->flags & NGHTTP2_FLAG_END_STREAM);
        break;
      case NGHTTP2_CONTINUATION:
        control = hd->length == 0 && !(hd->flags & NGHTTP2_FLAG_END_HEADERS);
        break;
      default:
        break;
    }
    // Only a frame of the matching kind reaches over_rate(), so ordinary frames do not use up
    // either allowance.
    if ((reset && s.over_rate(s.resets_, s.limits_.h2_resets_per_second)) ||
        (control && s.over_rate(s.control_frames_, s.limits_.h2_control_frames_per_second))) {
      // `failed_` makes receive() report the failure, while the GOAWAY queued on the next line can
      // still go out through produce().
      s.failed_ = true;
      nghttp2_session_terminate_session(s.session_, NGHTTP2_ENHANCE_YOUR_CALM);
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  static int begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Http2Session& s = self(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    const int32_t id = frame->hd.stream_id;
    // Streams closed by the client still cost their handler until it
    // answers: bound those too, or a reset flood under the rate cap would
    // still pile up work.
    if (s.handlers_ >= 2 * size_t(s.limits_.h2_max_streams)) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
      return 0;
    }
    auto stream = std::make_unique<Http2Session::Stream>();
    // Each request starts as a copy of `base_`, so what the connection put there is present in
    // every stream.
    stream->request = s.base_;
    stream->request.version = 20;
    stream->began = std::chrono::steady_clock::now();
    s.streams_[id] = std::move(stream);
    return 0;
  }

  static int header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                    const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    Http2Session& s = self(user);
    auto it = s.streams_.find(frame->hd.stream_id);
    if (it == s.streams_.end() || it->second->dispatched) return 0;
    Http2Session::Stream& st = *it->second;
    // The 32 is the per-field overhead HTTP/2 defines for header list size, the measure also
    // announced in SETTINGS. For example, `:method` with `GET` counts 7 + 3 + 32 = 42 bytes.
    st.header_bytes += namelen + valuelen + 32;
    if (st.header_bytes > s.limits_.header_bytes) {
      st.header_too_large = true;
      // Frees what was gathered so far; the check below keeps later fields from being stored
      // again.
      st.request.headers.clear();
      return 0;
    }
    if (st.header_too_large) return 0;
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
      st.request.method = v;
      st.head = v == "HEAD";
    } else if (n == ":path")
      st.request.target = v;
    else if (n == ":authority")
      st.request.headers.push_back({"host", std::string(v)});
    else if (!n.starts_with(':'))
      st.request.headers.push_back({std::string(n), std::string(v)});
    return 0;
  }

  // Decides when a request is complete enough to hand up: at the end of its headers if no body is
  // wanted or the declared one is too long, otherwise at END_STREAM. data_chunk() may get there
  // first when the body outgrows its cap, and `dispatched` keeps it from being handed up twice.
  static int frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    Http2Session& s = self(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    const int32_t id = frame->hd.stream_id;
    auto it = s.streams_.find(id);
    if (it == s.streams_.end()) return 0;
    Http2Session::Stream& st = *it->second;
    if (st.dispatched) return 0;
    const bool end = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      if (st.header_too_large) {
        s.refuse_stream(id, 431);
        return 0;
      }
      // Asked only now because the limit may depend on the method, path and headers, which are
      // complete at this point.
      st.body_cap = s.service_.body_limit(st.request, s.limits_);
      auto declared = st.request.header("content-length");
      uint64_t length = 0;
      // With a cap of 4096 and a declared length of 5000 the request goes up at once, marked too
      // large, without waiting for its body. An absent or unparsable length is not judged here;
      // data_chunk() still counts the real bytes.
      if (st.body_cap && !declared.empty() && parse_decimal(declared, length) && length > *st.body_cap)
        st.request.body_too_large = true;
      if (!end && st.body_cap && !st.request.body_too_large) return 0;  // the body follows
    } else if (!end) {
      return 0;
    }
    st.dispatched = true;
    // Raised before the call, so that a respond() made from inside it finds its handler counted.
    ++s.handlers_;
    s.on_request_(id, std::move(st.request));
    return 0;
  }

  static int data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
    Http2Session& s = self(user);
    auto it = s.streams_.find(id);
    if (it == s.streams_.end()) return 0;
    Http2Session::Stream& st = *it->second;
    // Drops bytes of a request already handed up, or whose body is ignored.
    if (st.dispatched || !st.body_cap) return 0;
    // A body of exactly the cap is accepted: with a cap of 1000 and 900 bytes held, a chunk of 100
    // is appended and one of 101 is refused.
    if (st.request.body.size() + len > *st.body_cap) {
      // Answered at once; the rest of the body is read and dropped.
      st.request.body.clear();
      st.request.body_too_large = true;
      st.dispatched = true;
      ++s.handlers_;
      s.on_request_(id, std::move(st.request));
      return 0;
    }
    st.request.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
    Http2Session& s = self(user);
    auto it = s.streams_.find(id);
    if (it == s.streams_.end()) return 0;
    // Must come before the erase, or the bytes and the waiting count of an unfinished answer would
    // stay charged to the session. `handlers_` is left alone, because the handler still runs until
    // it calls respond().
    s.release(*it->second);
    s.streams_.erase(it);
    return 0;
  }

  // Copies the next piece of the answer into nghttp2's buffer. A body of 20000 bytes read with a
  // length of 16384 goes out as 16384 and then 3616 bytes, the second with the EOF flag.
  static ssize_t read_body(nghttp2_session*, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source*, void* user) {
    Http2Session& s = self(user);
    auto it = s.streams_.find(id);
    if (it == s.streams_.end()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      return 0;
    }
    Http2Session::Stream& st = *it->second;
    size_t n = std::min(length, st.out.size() - st.sent);
    if (n) std::memcpy(buf, st.out.data() + st.sent, n);
    st.sent += n;
    // The bytes are already copied, so the body can be let go now, before the stream closes.
    // release() also clears `out` and `sent`, which is why `n` is kept apart.
    if (st.sent == st.out.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      s.release(st);
    }
    return static_cast<ssize_t>(n);
  }
};

Http2Session::Http2Session(const Limits& limits, const Service& service, Request base, OnRequest on_request)
    : limits_(limits), service_(service), base_(std::move(base)), on_request_(std::move(on_request)) {
  // The session copies the callbacks and options, so both objects are deleted once it exists. It
  // keeps `this` as user pointer, so the object must stay at the same address.
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_frame_callback(cbs, Callbacks::begin_frame);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, Callbacks::begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, Callbacks::header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, Callbacks::frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, Callbacks::data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, Callbacks::stream_close);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  // Bounds the queue of SETTINGS and PING acknowledgements a client that
  // does not read can build up.
  nghttp2_option_set_max_outbound_ack(opt, 100);
  nghttp2_option_set_max_settings(opt, 32);
  nghttp2_session_server_new2(&session_, cbs, this, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, limits_.h2_max_streams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, limits_.header_bytes},
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
  };
  // Only queues the SETTINGS frame; it leaves with the first produce().
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
}

Http2Session::~Http2Session() { nghttp2_session_del(session_); }

// Counts one event in a window of a second and tells whether it exceeds the cap. With a cap of 50,
// the 50th passes and the 51st does not. `count` must be one of the two counters zeroed here,
// which share one window.
bool Http2Session::over_rate(uint32_t& count, uint32_t cap) {
  auto now = std::chrono::steady_clock::now();
  if (now - window_start_ >= std::chrono::seconds(1)) {
    window_start_ = now;
    resets_ = 0;
    control_frames_ = 0;
  }
  return ++count > cap;
}

// False means the connection is to end, and every later call returns false too. The caller can
// still run produce() to send a queued GOAWAY.
bool Http2Session::receive(std::span<const uint8_t> bytes) {
  if (failed_) return false;
  ssize_t n = nghttp2_session_mem_recv(session_, bytes.data(), bytes.size());
  if (n < 0 || failed_) {
    failed_ = true;
    // A protocol error: nghttp2 has queued its GOAWAY where it could.
    if (!nghttp2_session_want_write(session_))
      nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
    return false;
  }
  return true;
}

// Appends frames until `out` holds `max` bytes or nothing is left to send. The size is checked
// between chunks, so `out` can end up longer than `max` by part of one chunk.
void Http2Session::produce(std::string& out, size_t max) {
  while (out.size() < max) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n <= 0) {
      if (n < 0) failed_ = true;
      return;
    }
    // nghttp2's pointer is valid only until the next send call, so the bytes are copied at once.
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
}

bool Http2Session::alive() const {
  return !failed_ && (nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_));
}

// Answers without involving a handler, so `handlers_` is neither raised nor lowered. Setting
// `dispatched` makes the callbacks ignore what the client still sends on the stream.
void Http2Session::refuse_stream(int32_t id, unsigned status) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  it->second->dispatched = true;
  submit(id, *it->second, service_.refusal(status));
}

void Http2Session::respond(int32_t id, Response response) {
  // Done before the lookup: the handler has finished even if its stream is gone. Each request
  // handed up needs one respond(), or its place in the begin_headers() bound is never given back.
  if (handlers_) --handlers_;
  auto it = streams_.find(id);
  if (it == streams_.end()) return;  // the client reset it meanwhile
  submit(id, *it->second, std::move(response));
}

// Builds the header list, takes charge of the body within the answer budget and queues the
// response. The list only points into `status`, `length`, `names` and `response`, so these must
// live until nghttp2 copies them at the submit call.
void Http2Session::submit(int32_t id, Stream& st, Response response) {
  const bool head = st.head;
  std::string status = std::to_string(response.status);
  std::string_view body = response.body_view();
  std::string length = std::to_string(body.size());
  std::vector<std::string> names;  // lower-case copies, alive until submitted
  // The reserve is needed for correctness: growing the vector would move short strings and leave
  // earlier entries of `nv` pointing at freed memory.
  names.reserve(response.headers.size());
  std::vector<nghttp2_nv> nv;
  nv.reserve(response.headers.size() + 2);
  auto add = [&](std::string_view n, std::string_view v) {
    nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(n.data())),
                  reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                  NGHTTP2_NV_FLAG_NONE});
  };
  // Pseudo-headers must precede ordinary ones, so this stays first.
  add(":status", status);
  for (const auto& [name, value] : response.headers) {
    std::string lower = to_lower(name);
    if (is_connection_header(lower)) continue;  // forbidden in HTTP/2
    names.push_back(std::move(lower));
    add(names.back(), value);
  }
  const bool with_body = !head && !body.empty() && writes_content_length(response.status);
  if (with_body) {
    // Held until sent; a constant text is not copied and a shared body is
    // counted once however many streams send it.
    release(st);
    uint64_t cost = 0;
    const std::string* shared_key = nullptr;
    if (auto* owned = std::get_if<std::string>(&response.body)) {
      cost = owned->size();
    } else if (auto* shared = std::get_if<Response::SharedBody>(&response.body)) {
      shared_key = shared->get();
      if (!shared_bodies_.contains(shared_key)) cost = shared_key->size();
    }
    // With a budget of 1000 and 700 held, a body of 400 is replaced by a 503. A body larger than
    // the whole budget still passes when nothing is held, and a shared body already counted costs
    // nothing.
    if (cost && held_bytes_ && held_bytes_ + cost > limits_.h2_answer_bytes) {
      submit(id, st, service_.refusal(503));
      return;
    }
    if (auto* owned = std::get_if<std::string>(&response.body)) {
      // The move can invalidate `body`, which viewed the old string, so `out` is taken from the
      // new owner.
      st.keep = std::make_shared<const std::string>(std::move(*owned));
      st.out = *st.keep;
      st.charged = cost;
      held_bytes_ += cost;
    } else if (auto* shared = std::get_if<Response::SharedBody>(&response.body)) {
      st.keep = *shared;
      st.out = *st.keep;
      // The first use creates a zeroed entry. Two streams sending the same 10000-byte body give
      // `uses` 2 but add only 10000 to `held_bytes_`. `charged` stays 0, which is how release()
      // tells a shared body from an owned one.
      auto& [uses, bytes] = shared_bodies_[shared_key];
      ++uses;
      bytes = shared_key->size();
      held_bytes_ += cost;
    } else {
      st.out = body;
    }
    st.sent = 0;
    st.waiting = true;
    // The time is set only when the first answer starts waiting; later ones do not move it.
    if (waiting_++ == 0) waiting_since_ = std::chrono::steady_clock::now();
  }
  // A HEAD answer also gets the length of the body it leaves out.
  if (writes_content_length(response.status)) add("content-length", length);
  nghttp2_data_provider provider{};
  provider.read_callback = Callbacks::read_body;
  // Without a provider nghttp2 ends the stream with the headers; with one it calls read_body() as
  // flow control allows.
  nghttp2_submit_response(session_, id, nv.data(), nv.size(), with_body ? &provider : nullptr);
}

// Undoes what submit() booked for a held body. It runs when the last byte is handed over, when the
// stream closes, or before another answer replaces this one.
void Http2Session::release(Stream& st) {
  if (!st.waiting) return;
  st.waiting = false;
  // A body with an owner but no charge is a shared one: its bytes are given back only when the
  // last stream using it lets go. The key is compared before `keep` is reset, so its address
  // cannot have been reused.
  if (const std::string* key = st.keep.get(); key && !st.charged) {
    auto it = shared_bodies_.find(key);
    if (it != shared_bodies_.end() && --it->second.first == 0) {
      held_bytes_ -= it->second.second;
      shared_bodies_.erase(it);
    }
  }
  held_bytes_ -= st.charged;
  st.charged = 0;
  st.keep.reset();
  st.out = {};
  st.sent = 0;
  if (--waiting_ == 0) waiting_since_.reset();
}

// Queues a GOAWAY naming the last stream processed, so streams up to that one can still finish. It
// needs a produce() to go out.
void Http2Session::shut_down() {
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                        NGHTTP2_NO_ERROR, nullptr, 0);
}

// Gives the start time of the oldest request not yet handed up, or nothing if there is none.
// Answered streams that are still sending do not count.
std::optional<std::chrono::steady_clock::time_point> Http2Session::oldest_incomplete() const {
  std::optional<std::chrono::steady_clock::time_point> oldest;
  for (const auto& [id, st] : streams_)
    if (!st->dispatched && (!oldest || st->began < *oldest)) oldest = st->began;
  return oldest;
}

std::optional<std::chrono::steady_clock::time_point> Http2Session::waiting_since() const {
  return waiting_since_;
}

// Both parts are needed: a handler can outlive a stream the client reset, and a stream can still
// be sending after its handler answered.
bool Http2Session::busy() const { return handlers_ > 0 || !streams_.empty(); }

}  // namespace tavlin_net
