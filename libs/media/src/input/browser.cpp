// The web-page source: a headless browser on its DevTools pipe, streaming
// screenshots of one page into frames. Runs on the input's start thread and
// starts no thread of its own.
#include "tavlin_media/browser.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "kind_builds.hpp"
#include "tavlin/files.hpp"
#include "tavlin/subprocess.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin_media/image.hpp"

namespace tavlin_media::browser {

namespace json = tavlin::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Counted from one starting point, so finding the page and attaching to it share these 20 seconds.
constexpr auto kStartLimit = 20s;  // for the page target to appear
constexpr auto kTargetRetry = 200ms;
constexpr int kReadSliceMs = 300;                      // between looks at the stop flag while streaming
constexpr size_t kMaxMessageBytes = size_t(64) << 20;  // a screenshot in base64 is a few MiB

// Owns a file descriptor.
struct Fd {
  // -1 means that nothing is owned.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  // The source is left at -1, so the descriptor is closed by one owner only.
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  // May be called again at no cost; run() uses it to close the browser's ends early, before the
  // destructor runs.
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A connected pair of stream sockets: [0] ours, [1] the browser's. Both
// close-on-exec and numbered above 4, so mapping the browser's end onto 3
// or 4 never overwrites another descriptor of the pair.
tavlin::Result<std::pair<Fd, Fd>> socket_pair() {
  int raw[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, raw) != 0)
    return tavlin::fail("{}", std::strerror(errno));
  // Owned at once, so a failed duplication below closes both. On success the low-numbered
  // originals close at return: a pair on 3 and 4 may become 10 and 11, with 3 and 4 free again.
  Fd a(raw[0]), b(raw[1]);
  Fd high_a(::fcntl(a.fd, F_DUPFD_CLOEXEC, 10)), high_b(::fcntl(b.fd, F_DUPFD_CLOEXEC, 10));
  if (high_a.fd < 0 || high_b.fd < 0) return tavlin::fail("{}", std::strerror(errno));
  return std::pair<Fd, Fd>(std::move(high_a), std::move(high_b));
}

// The DevTools pipe: NUL-terminated JSON texts each way.
class Link {
 public:
  // The two ends belong to different socket pairs: `out` carries commands to the browser, `in`
  // brings its replies and events.
  Link(Fd out, Fd in) : out_(std::move(out)), in_(std::move(in)) {}

  // Sends one command; the id counts every command sent on this link.
  tavlin::Result<uint64_t> send(std::string_view method, const json::Value& params,
                                std::string_view session = {}) {
    // Ids start at 1, and one is used up even when the sending fails.
    const uint64_t id = ++last_id_;
    std::string text = command_text(id, method, params, session);
    text.push_back('\0');
    size_t sent = 0;
    // A stream socket may take only part of the text, so the loop goes on from what was accepted.
    while (sent < text.size()) {
      // With MSG_NOSIGNAL, writing to a browser that has exited returns an error instead of
      // raising SIGPIPE, which would by default end the whole process.
      const ssize_t n = ::send(out_.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return tavlin::fail("DevTools pipe: {}", std::strerror(errno));
      sent += size_t(n);
    }
    return id;
  }

  // The next message, or nothing after `timeout_ms` without one. An error
  // when the browser closed its end or a message grows beyond the cap.
  tavlin::Result<std::optional<std::string>> receive(int timeout_ms) {
    // One deadline for the whole call, so interruptions and half-received messages do not extend
    // the wait.
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      // Buffered messages come first: one read can bring several, and the later ones must not wait
      // for new data to arrive.
      if (auto message = take_message()) return message;
      // Reached only when the buffer holds no complete message, so the cap applies to one
      // unfinished text and not to a queue of finished ones.
      if (buffer_.size() > kMaxMessageBytes)
        return tavlin::fail("DevTools message larger than {} bytes", kMaxMessageBytes);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return std::optional<std::string>();
      pollfd p{in_.fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return tavlin::fail("DevTools pipe: {}", std::strerror(errno));
      if (ready == 0) return std::optional<std::string>();
      std::array<char, 1 << 16> chunk;
      // A chunk may end in the middle of a message or span several; take_message() finds the
      // boundaries.
      const ssize_t n = ::recv(in_.fd, chunk.data(), chunk.size(), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return tavlin::fail("DevTools pipe: {}", std::strerror(errno));
      // Zero bytes from a stream socket mean the other end is closed, which is different from the
      // empty result of a timeout.
      if (n == 0) return tavlin::fail("the browser closed the DevTools pipe");
      buffer_.append(chunk.data(), size_t(n));
    }
  }

 private:
  std::optional<std::string> take_message() {
    // The search resumes where the last one ended, so a screenshot arriving in many 64 KiB chunks
    // is scanned once and not again from the start for each chunk.
    const auto end = buffer_.find('\0', scanned_);
    if (end == std::string::npos) {
      scanned_ = buffer_.size();
      return std::nullopt;
    }
    std::string message = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    // What followed the NUL has moved to the front and has not been searched yet.
    scanned_ = 0;
    return message;
  }

  Fd out_, in_;
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ known to hold no NUL
  uint64_t last_id_ = 0;
};

// The running browser and its profile folder; dropping it kills the one and
// deletes the other.
struct Running {
  tavlin::Subprocess process;
  std::filesystem::path profile;
  // The browser is killed first, as a live one could still write into the folder being deleted.
  // The error_code form of remove_all reports a failed deletion without throwing, which matters in
  // a destructor.
  ~Running() {
    process.kill();
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
  }
};

// Waits for the reply to command `id`: its "result", or nothing when it does
// not come before `until` (or the input stops). Events meanwhile are
// dropped: nothing is streaming yet.
tavlin::Result<std::optional<json::Value>> await_reply(Link& link, uint64_t id, Clock::time_point until,
                                                       const std::atomic<bool>& stop) {
  while (!stop.load() && Clock::now() < until) {
    // Short slices keep the stop flag and the deadline in view while the browser is silent.
    auto message = link.receive(100);
    if (!message) return std::unexpected(std::move(message.error()));
    if (!*message) continue;
    auto value = json::parse(**message);
    if (!value) continue;
    const json::Value* got = value->find("id");
    // Events have no id, and replies to other commands have a different one; both are passed over.
    // The number is compared by its text, so only the plain decimal form matches.
    if (!got || !got->is_number() || got->text() != std::to_string(id)) continue;
    // A refused command becomes an error with the browser's own message where there is one.
    if (const json::Value* error = value->find("error")) {
      const json::Value* text = error->find("message");
      return tavlin::fail("{}", text && text->is_string() ? text->text() : std::string("DevTools error"));
    }
    const json::Value* result = value->find("result");
    // A reply without a result gives an empty object, so the caller can tell it from no reply at
    // all.
    return std::optional<json::Value>(result ? *result : json::Value::object());
  }
  return std::optional<json::Value>();
}

// The first page target's id, retried every 200 ms until the time limit.
tavlin::Result<std::optional<std::string>> find_page(Link& link, Clock::time_point started,
                                                     const std::atomic<bool>& stop) {
  // Measured from the caller's start time, not from this call.
  const auto until = started + kStartLimit;
  while (!stop.load()) {
    auto id = link.send("Target.getTargets", json::Value::object());
    if (!id) return tavlin::fail("the browser did not start");
    auto reply = await_reply(link, *id, until, stop);
    if (!reply) return tavlin::fail("the browser did not start");  // it exited
    // An empty reply means a stop or a timeout. A list without a page is normal while the browser
    // is still starting, and leads to another try.
    if (*reply)
      if (const json::Value* targets = (*reply)->find("targetInfos"); targets && targets->is_array())
        for (const auto& target : targets->items()) {
          const json::Value* type = target.find("type");
          if (!type || !type->is_string() || type->text() != "page") continue;
          const json::Value* target_id = target.find("targetId");
          if (target_id && target_id->is_string()) return std::optional<std::string>(target_id->text());
          // If the first page has no usable id, the search ends for this round and the list is
          // asked for again, rather than taking a later page.
          break;  // the first page decides
        }
    // Checked after the reply, so the browser is asked at least once, unless a stop came first.
    if (Clock::now() >= until) return tavlin::fail("the browser did not start");
    std::this_thread::sleep_for(kTargetRetry);
  }
  // Only a stop leads here; run() treats the empty result as a normal end.
  return std::optional<std::string>();
}

// Handles one screenshot event. `failure` is set only when the acknowledgement cannot be sent,
// which ends the stream; a screenshot that is missing or cannot be decoded is dropped and the
// stream goes on.
void handle_frame(Link& link, const json::Value& event, const std::string& session, uint32_t width,
                  uint32_t height, const FrameCallback& on_frame, tavlin::Result<void>& failure) {
  const json::Value* params = event.find("params");
  // Acknowledge first: the browser sends the next screenshot only then.
  const json::Value* id = params ? params->find("sessionId") : nullptr;
  // Two different ids meet here: the one in the event's params numbers the screencast frame and is
  // echoed back, while `session` addresses the page.
  auto acked = link.send("Page.screencastFrameAck",
                         json::Value::object().set("sessionId", id ? *id : json::Value()), session);
  if (!acked) {
    failure = std::unexpected(std::move(acked.error()));
    return;
  }
  const json::Value* data = params ? params->find("data") : nullptr;
  if (!data || !data->is_string()) return;
  if (auto frame = screenshot_frame(data->text(), width, height)) on_frame(std::move(*frame));
}

}  // namespace

std::optional<std::string> find_browser_on(std::string_view path_variable) {
  static constexpr std::array<std::string_view, 5> kCandidates = {
      "google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "microsoft-edge"};
  // A search path that is not UTF-8 is not trusted to name folders at all.
  if (!tavlin::utf8::valid(path_variable)) return std::nullopt;
  // Names are the outer loop, so a preferred browser in a late folder wins over another in an
  // early one: with chromium in /a and google-chrome in /b, "/a:/b" gives /b/google-chrome.
  for (auto candidate : kCandidates) {
    std::string_view rest = path_variable;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      // Empty entries, as in "/a::/b", are skipped and do not stand for the current folder.
      if (folder.empty()) continue;
      const std::filesystem::path path = std::filesystem::path(folder) / candidate;
      struct stat st {};
      // stat() follows symbolic links, so a link whose target is gone does not count as found.
      if (::stat(path.c_str(), &st) == 0) return path.string();
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_browser() {
  // A non-empty value replaces the search and is returned as it stands, without a check that the
  // file exists.
  if (const char* seam = std::getenv("TAVLIN_TEST_BROWSER"); seam && *seam) return std::string(seam);
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  return find_browser_on(path);
}

// Asks the kernel for an unused loopback port by binding to port 0 and reading back the number it
// chose. The socket closes on return, so the port is not reserved for the caller.
tavlin::Result<uint16_t> free_port() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return tavlin::fail("{}", std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return tavlin::fail("{}", std::strerror(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return tavlin::fail("{}", std::strerror(errno));
  // The kernel reports the port in network byte order.
  return ntohs(address.sin_port);
}

std::string command_text(uint64_t id, std::string_view method, const json::Value& params,
                         std::string_view session) {
  auto command = json::Value::object()
                     .set("id", json::Value::unsigned_integer(id))
                     .set("method", json::Value::string(std::string(method)))
                     .set("params", params);
  // Commands to the browser itself, such as Target.getTargets, go out without a session; page
  // commands need one.
  if (!session.empty()) command.set("sessionId", json::Value::string(std::string(session)));
  return json::to_compact(command);
}

// Gives nothing if the base64 or the image is invalid or the picture is empty. Otherwise the frame
// has the asked size, whatever size the screenshot came in.
std::optional<Frame> screenshot_frame(std::string_view base64, uint32_t width, uint32_t height) {
  auto bytes = decode_base64(base64);
  if (!bytes) return std::nullopt;
  auto picture = image::decode_any(*bytes);
  if (!picture || picture->empty()) return std::nullopt;
  Frame frame = Frame::make(width, height);
  frame.draw(*picture, RectF{0.0f, 0.0f, 1.0f, 1.0f}, 1.0f);
  return frame;
}

std::vector<std::string> BrowserSource::arguments(const std::string& profile, uint32_t width,
                                                  uint32_t height) {
  // --remote-debugging-pipe makes the browser read commands from descriptor 3 and write to 4, the
  // numbers that run() maps its sockets to. The profile folder keeps it apart from the user's own
  // browser, and about:blank provides the page target that find_page() waits for.
  return {"--headless=new",
          "--no-first-run",
          "--no-default-browser-check",
          "--hide-scrollbars",
          "--mute-audio",
          "--autoplay-policy=no-user-gesture-required",
          "--remote-debugging-pipe",
          "--user-data-dir=" + profile,
          "--window-size=" + std::to_string(width) + "," + std::to_string(height),
          "about:blank"};
}

// Blocks the calling thread until `stop` is set, which counts as success, or until something
// fails. It starts the browser, finds its page, attaches a session, sends the setup commands and
// then passes screenshots to `on_frame` on this same thread.
tavlin::Result<void> BrowserSource::run(const std::string& url, bool transparent, uint32_t width,
                                        uint32_t height, std::shared_ptr<std::atomic<bool>> stop,
                                        FrameCallback on_frame) {
  auto program = find_browser();
  if (!program)
    return tavlin::fail("Google Chrome, Chromium or Microsoft Edge is needed for web page inputs");
  auto parent = tavlin::files::private_dir("tavlin-browser");
  if (!parent) return std::unexpected(std::move(parent.error()));
  // mkdtemp() replaces the X characters in place, so afterwards `pattern` is the name of the new
  // folder.
  std::string pattern = (*parent / "profile-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return tavlin::fail("{}: {}", pattern, std::strerror(errno));
  // Takes charge of the folder before anything else can fail, so each return from here on removes
  // it. Being declared before the sockets and the link, it is destroyed after them.
  Running running;
  running.profile = pattern;

  // Each direction gets its own pair, because the browser expects separate descriptors for reading
  // and writing.
  auto to_browser = socket_pair();
  if (!to_browser) return std::unexpected(std::move(to_browser.error()));
  auto from_browser = socket_pair();
  if (!from_browser) return std::unexpected(std::move(from_browser.error()));
  std::vector<std::string> argv = arguments(running.profile.string(), width, height);
  argv.insert(argv.begin(), *program);
  auto process =
      tavlin::Subprocess::start(argv, {.search_path = true,
                                       .null_stdin = false,
                                       .null_output = true,
                                       .fds = {{to_browser->second.fd, 3}, {from_browser->second.fd, 4}}});
  if (!process) return std::unexpected(std::move(process.error()).context(*program));
  running.process = std::move(*process);
  // The browser now has its own copies. If ours stayed open, recv() would never see the end of the
  // stream when the browser exits.
  to_browser->second.reset();
  from_browser->second.reset();
  Link link(std::move(to_browser->first), std::move(from_browser->first));

  const auto started = Clock::now();
  if (stop->load()) return {};

  auto page = find_page(link, started, *stop);
  if (!page) return std::unexpected(std::move(page.error()));
  if (!*page) return {};  // stopped

  // One flat session on the page; page commands carry its id.
  auto attach = link.send("Target.attachToTarget", json::Value::object()
                                                       .set("flatten", json::Value::boolean(true))
                                                       .set("targetId", json::Value::string(**page)));
  if (!attach) return std::unexpected(std::move(attach.error()).context("DevTools connection"));
  // The deadline still runs from `started`, so a slow page search leaves less time for attaching.
  auto attached = await_reply(link, *attach, started + kStartLimit, *stop);
  if (!attached) return std::unexpected(std::move(attached.error()).context("DevTools connection"));
  // Must come before the session check: a stop also leaves the reply empty and would otherwise be
  // reported as a missing session.
  if (stop->load()) return {};
  const json::Value* session_value = *attached ? (*attached)->find("sessionId") : nullptr;
  // A reply that did not come in time ends here too.
  if (!session_value || !session_value->is_string())
    return std::unexpected(tavlin::Error("no page session").context("DevTools connection"));
  const std::string session = session_value->text();

  // A scale factor of 1 makes one CSS pixel one screenshot pixel, so the picture matches the frame
  // even on a high-density display.
  const auto size = [&](json::Value v) {
    return v.set("deviceScaleFactor", json::Value::integer(1))
        .set("height", json::Value::unsigned_integer(height))
        .set("mobile", json::Value::boolean(false))
        .set("width", json::Value::unsigned_integer(width));
  };
  // Sent in this order: size and background are set before the navigation, so the page loads with
  // its final dimensions, and the screencast is requested last.
  std::vector<std::pair<std::string_view, json::Value>> commands;
  commands.emplace_back("Page.enable", json::Value::object());
  commands.emplace_back("Emulation.setDeviceMetricsOverride", size(json::Value::object()));
  // Pages that set no background are otherwise painted on white; alpha 0 lets the layers below
  // show through.
  if (transparent)
    commands.emplace_back("Emulation.setDefaultBackgroundColorOverride",
                          json::Value::object().set("color", json::Value::object()
                                                                 .set("a", json::Value::integer(0))
                                                                 .set("b", json::Value::integer(0))
                                                                 .set("g", json::Value::integer(0))
                                                                 .set("r", json::Value::integer(0))));
  commands.emplace_back("Page.navigate", json::Value::object().set("url", json::Value::string(url)));
  // Transparent pages need PNG, as JPEG has no alpha channel; the quality setting matters only for
  // JPEG.
  commands.emplace_back("Page.startScreencast",
                        json::Value::object()
                            .set("everyNthFrame", json::Value::integer(1))
                            .set("format", json::Value::string(transparent ? "png" : "jpeg"))
                            .set("maxHeight", json::Value::unsigned_integer(height))
                            .set("maxWidth", json::Value::unsigned_integer(width))
                            .set("quality", json::Value::integer(85)));
  // Replies are not awaited here. They arrive among the events, and the loop below passes over
  // them because they have no "method".
  for (const auto& [method, params] : commands)
    if (auto sent = link.send(method, params, session); !sent)
      return std::unexpected(std::move(sent.error()));

  while (!stop->load()) {
    auto message = link.receive(kReadSliceMs);
    // Once streaming has begun, the browser going away is an error and not a normal end.
    if (!message) return tavlin::fail("browser closed: {}", message.error().to_string());
    // Nothing arrived within the slice; going round again looks at the stop flag.
    if (!*message) continue;
    auto event = json::parse(**message);
    if (!event) continue;
    const json::Value* method = event->find("method");
    if (!method || !method->is_string() || method->text() != "Page.screencastFrame") continue;
    // Starts out as success; handle_frame() changes it only when the link can no longer send.
    tavlin::Result<void> failure;
    handle_frame(link, *event, session, width, height, on_frame, failure);
    if (!failure) return failure;
  }
  return {};
}

}  // namespace tavlin_media::browser

namespace tavlin_media::input::builds {

// Streams the page into the runtime and returns only when the stream ends, so it occupies the
// calling thread for the input's lifetime. The kind must hold a Browser, since the pointer is
// dereferenced unchecked.
Result<void> browser(const InputPtr& runtime, const SourceKind& kind) {
  const auto& page = *kind.get_if<kinds::Browser>();
  // The callback holds only a weak reference, so it does not keep the runtime alive by itself.
  std::weak_ptr<InputRuntime> weak = runtime;
  return browser::BrowserSource::run(page.url, page.transparent, runtime->width(), runtime->height(),
                                     runtime->stop_flag(), [weak](Frame frame) {
                                       // A frame that arrives after the runtime is gone is
                                       // dropped.
                                       if (auto alive = weak.lock())
                                         alive->set_frame(share(std::move(frame)));
                                     });
}

}  // namespace tavlin_media::input::builds
