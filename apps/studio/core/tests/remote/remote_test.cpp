/*
 * Exercises the remote control at two levels: helpers such as the query parser, the key check and
 * the JPEG encoder are called directly with tables of cases, and the HTTP server is driven over
 * real loopback sockets. The fixture's `start` must run before `port` or `ctx` is used, unless a
 * test builds its own context; it binds a free port, and `http` then sends one request per
 * connection. Functions that the server accepts end up in `ctx->actions`, which the tests drain to
 * see what was queued. Strokes instead go through a callback into the engine and are read back
 * under the drawing mutex. The mixer is switched off, so nothing but the test puts pictures into
 * the monitors.
 */
#include "tavlin_studio/remote/remote.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_1::remote {
namespace {

namespace asio = boost::asio;
using engine::actions::ActionKind;

// ---- decoding, functions and the password ------------------------------------------

TEST(RemoteQuery, DecodesTheApiQuery) {
  // An empty optional means the field was absent, which differs from present but empty:
  // `Function=&Input=0` gives the function "" and the input 0, while the empty query gives
  // neither.
  struct Case {
    std::string query;
    std::optional<std::string> function;
    std::optional<uint64_t> input;
    std::optional<std::string> value, key;
  };
  // Values are percent-decoded and `+` becomes a space before they are interpreted:
  // `Overlay+Input` is read as "Overlay Input", and `Input=%2B7` decodes to "+7", whose leading
  // plus the number parser accepts as 7. Field names are taken in capitalised or lower-case form.
  // Unknown fields are skipped even when repeated, as `other` is.
  const Case cases[] = {
      {"", {}, {}, {}, {}},
      {"Function=Cut", "Cut", {}, {}, {}},
      {"function=cut&input=3&value=%2B2&key=a%26b", "cut", 3, "+2", "a&b"},
      {"Function=Overlay+Input&Input=%2B7&other=1&other=2", "Overlay Input", 7, {}, {}},
      {"Function=&Input=0", "", 0, {}, {}},
      {"Input=18446744073709551615", {}, UINT64_MAX, {}, {}},
  };
  for (const auto& c : cases) {
    auto q = parse_api_query(c.query);
    ASSERT_TRUE(q.has_value()) << c.query;
    EXPECT_EQ(q->function, c.function) << c.query;
    EXPECT_EQ(q->input, c.input) << c.query;
    EXPECT_EQ(q->value, c.value) << c.query;
    EXPECT_EQ(q->key, c.key) << c.query;
  }
  // Both spellings of a name count as the same field, so `Function=Cut&function=Auto` is a
  // duplicate. The number cases cover the edges of an unsigned 64-bit value: a minus sign fails as
  // a bad digit rather than as out of range, and 18446744073709551616 is one more than the largest
  // value accepted above.
  const std::pair<std::string, std::string> failures[] = {
      {"Function=Cut&Function=Auto", "duplicate field `Function`"},
      {"Function=Cut&function=Auto", "duplicate field `Function`"},
      {"Input=1&input=2", "duplicate field `Input`"},
      {"key=a&key=b", "duplicate field `key`"},
      {"Input=two", "invalid digit found in string"},
      {"Input=-1", "invalid digit found in string"},
      {"Input=", "cannot parse integer from empty string"},
      {"Input=18446744073709551616", "number too large to fit in target type"},
      {"Function=%ff", "UTF-8"},
  };
  for (const auto& [query, want] : failures) {
    auto q = parse_api_query(query);
    ASSERT_FALSE(q.has_value()) << query;
    // A fragment is searched for, so the text around it may change without failing the test.
    EXPECT_NE(q.error().to_string().find(want), std::string::npos) << query << ": " << q.error().to_string();
  }
}

TEST(RemoteQuery, MapsFunctionNamesToActions) {
  using engine::actions::Action;
  // `want` without a value means that the name maps to no action, which the server answers with
  // status 400.
  struct Case {
    std::string function;
    std::optional<uint64_t> input;
    std::optional<std::string> value;
    std::optional<Action> want;
  };
  // Names match without regard to case but are not trimmed, so "CUT " is unknown. A missing or
  // zero input becomes 1 for `PreviewInput`. For overlays the value picks the channel and the
  // input is the source: input 3 with "+2" gives `overlay_toggle(2, 3)`, and the unreadable "abc"
  // falls back to channel 1. For `Stinger` a readable value beats the input, so 4 with "0" gives
  // 0, while "-1" cannot be read as unsigned and leaves 4.
  const Case cases[] = {
      {"CUT", {}, {}, Action::unit(ActionKind::Cut)},
      {"cut", {}, {}, Action::unit(ActionKind::Cut)},
      {"Transition", {}, {}, Action::unit(ActionKind::Auto)},
      {"fade", {}, {}, Action::unit(ActionKind::Auto)},
      {"FadeToBlack", {}, {}, Action::unit(ActionKind::FadeToBlack)},
      {"PreviewInput", {}, {}, Action::numbered(ActionKind::Preview, 1)},
      {"PreviewInput", 0, {}, Action::numbered(ActionKind::Preview, 1)},
      {"PreviewInput", 2, {}, Action::numbered(ActionKind::Preview, 2)},
      {"CutDirect", 4, {}, Action::numbered(ActionKind::QuickPlay, 4)},
      {"OverlayInput", 3, {}, Action::overlay_toggle(1, 3)},
      {"OverlayInput", 3, "abc", Action::overlay_toggle(1, 3)},
      {"OverlayInput", 3, "+2", Action::overlay_toggle(2, 3)},
      {"OverlayIn", 2, "3", Action::overlay_toggle(3, 2)},
      {"OverlayInputOut", {}, "4", Action::numbered(ActionKind::OverlayOff, 4)},
      {"Stinger", {}, "2", Action::numbered(ActionKind::Stinger, 2)},
      {"Stinger", 2, {}, Action::numbered(ActionKind::Stinger, 2)},
      {"Stinger", 4, "x", Action::numbered(ActionKind::Stinger, 4)},
      {"Stinger", 4, "0", Action::numbered(ActionKind::Stinger, 0)},
      {"Stinger", 4, "-1", Action::numbered(ActionKind::Stinger, 4)},
      {"StartStopRecording", {}, {}, Action::unit(ActionKind::ToggleRecord)},
      {"stream", {}, {}, Action::unit(ActionKind::ToggleStream)},
      {"StartStopMultiCorder", {}, {}, Action::unit(ActionKind::ToggleDirazUdezar)},
      {"NextPicture", 2, {}, Action::numbered(ActionKind::NextItem, 2)},
      {"previous", {}, {}, Action::numbered(ActionKind::PreviousItem, 1)},
      {"Play", 3, {}, Action::numbered(ActionKind::Play, 3)},
      {"Pause", 3, {}, Action::numbered(ActionKind::Pause, 3)},
      {"Restart", 3, {}, Action::numbered(ActionKind::Restart, 3)},
      {"Audio", 2, {}, Action::numbered(ActionKind::ToggleMute, 2)},
      {"MasterMute", {}, {}, Action::unit(ActionKind::MasterMute)},
      {"ClearDrawing", {}, {}, Action::unit(ActionKind::ClearDrawing)},
      {"Cutt", {}, {}, std::nullopt},
      {"", {}, {}, std::nullopt},
      {"CUT ", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(api_action(c.function, c.input, c.value), c.want) << c.function;
}

TEST(RemotePassword, ChecksTheKeyAndTheHeader) {
  using H = std::vector<tavlin_net::Header>;
  struct Case {
    std::string password;
    std::optional<std::string> key;
    H headers;
    bool want;
  };
  // An empty password admits requests with or without a key. Otherwise either place is enough: a
  // correct header wins over a wrong query key. The comparison is exact, so a missing last letter
  // or an extra space fails, while the header's name matches in either case. A password with
  // non-ASCII letters works as a query key but is refused in the header.
  const Case cases[] = {
      {"", {}, {}, true},
      {"", "anything", {}, true},
      {"s3cret", {}, {}, false},
      {"s3cret", "s3cret", {}, true},
      {"s3cret", "s3cre", {}, false},
      {"s3cret", "s3cret ", {}, false},
      {"s3cret", "wrong", {{"X-Tavlin-Key", "s3cret"}}, true},
      {"s3cret", {}, {{"x-tavlin-key", "s3cret"}}, true},
      {"s3cret", {}, {{"x-tavlin-key", "nope"}}, false},
      {"s3cret", {}, {{"x-other", "s3cret"}}, false},
      {"pässword", "pässword", {}, true},
      {"pässword", {}, {{"x-tavlin-key", "pässword"}}, false},
  };
  for (const auto& c : cases) {
    TextCell cell(c.password);
    EXPECT_EQ(authorised(cell, c.key, c.headers), c.want) << c.password << " / " << c.key.value_or("-");
  }
}

TEST(RemoteState, WritesTheStateCompactlyWithSortedKeys) {
  // Fields left alone show their defaults in the text: `program` is null and the flags are false.
  // `overlays[2] = 1` fills the third of eight slots, and the other slots are written as null so
  // that positions stay fixed. The second name contains quotes to show that they are escaped.
  StateSnapshot s;
  s.inputs = {{1, true, "Test pattern"}, {2, false, "Colour \"2\""}};
  s.preview = 2;
  s.overlays[2] = 1;
  s.stingers = std::vector<bool>(8, false);
  s.stingers[1] = true;
  s.recording = true;
  EXPECT_EQ(
      state_text(s),
      "{\"fadeToBlack\":false,\"inputs\":[{\"id\":1,\"muted\":true,\"name\":\"Test pattern\",\"number\":1},"
      "{\"id\":2,\"muted\":false,\"name\":\"Colour \\\"2\\\"\",\"number\":2}],"
      "\"overlays\":[null,null,1,null,null,null,null,null],\"preview\":2,\"program\":null,\"recording\":true,"
      "\"stingers\":[false,true,false,false,false,false,false,false],\"streaming\":false}");
}

TEST(RemoteSettingsChange, RestartsOnlyWhenTheListenerChanges) {
  using settings::RemoteSettings;
  const RemoteSettings base{true, 8090, ""};
  EXPECT_FALSE(needs_restart(base, base));
  EXPECT_TRUE(needs_restart(base, {false, 8090, ""}));
  EXPECT_TRUE(needs_restart(base, {true, 8091, ""}));
  EXPECT_TRUE(needs_restart(base, {true, 8090, "x"}));  // 127.0.0.1 to all interfaces
  // Both passwords are non-empty, so the listening address stays the same and the listener can
  // keep running. The new password reaches a running server through `ctx->password`, as
  // `StateAndFunctionsNeedTheKey` shows.
  EXPECT_FALSE(needs_restart({true, 8090, "a"}, {true, 8090, "b"}));
}

// ---- JPEG ---------------------------------------------------------------------------

struct Decoded {
  int width = 0, height = 0;
  // Three bytes per pixel in red, green, blue order, rows packed without padding, so the first
  // three bytes are the top left pixel.
  std::vector<uint8_t> rgb;
};

// Reads the header first, because the buffer can be sized only once width and height are known,
// then decompresses into it. A failure in either step gives nullopt, and the handle is destroyed
// on each way out.
std::optional<Decoded> decode(const std::string& bytes) {
  tjhandle h = tjInitDecompress();
  Decoded d;
  int sub = 0, cs = 0;
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(h, p, bytes.size(), &d.width, &d.height, &sub, &cs) != 0) {
    tjDestroy(h);
    return std::nullopt;
  }
  // The cast comes first so that the product is computed in `size_t` and not in `int`. A 64 by 36
  // picture needs 6912 bytes.
  d.rgb.resize(size_t(d.width) * d.height * 3);
  // The first 0 is the row pitch, which tells the library that rows are tightly packed, matching
  // the size reserved above.
  const int rc = tjDecompress2(h, p, bytes.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0);
  tjDestroy(h);
  if (rc != 0) return std::nullopt;
  return d;
}

TEST(RemoteJpeg, EncodesBaselineAtThePicturesSize) {
  auto frame = tavlin_media::share(tavlin_media::Frame::solid(64, 36, {200, 30, 40, 0}));
  auto bytes = jpeg(frame);
  ASSERT_TRUE(bytes.has_value());
  auto d = decode(*bytes);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->width, 64);
  EXPECT_EQ(d->height, 36);
  // Alpha 0 is dropped, not blended: the colour survives.
  EXPECT_NEAR(d->rgb[0], 200, 6);
  // JPEG is lossy, so the channels are compared with a margin. One pixel is enough because the
  // frame has a single colour.
  EXPECT_NEAR(d->rgb[1], 30, 6);
  EXPECT_NEAR(d->rgb[2], 40, 6);
  // In JPEG scan data a 0xFF byte is followed by a stuffed zero or a restart marker, so compressed
  // picture data cannot produce either of these two byte pairs by chance.
  EXPECT_NE(bytes->find("\xFF\xC0"), std::string::npos);  // baseline frame header
  EXPECT_EQ(bytes->find("\xFF\xC2"), std::string::npos);  // no progressive one

  // A missing frame yields no bytes instead of an error picture. The next case holds 255 bytes
  // where 8 by 8 pixels need 256, so the encoder has to compare the length with the dimensions
  // before it reads the last pixel.
  EXPECT_FALSE(jpeg(nullptr).has_value());
  tavlin_media::Frame shorty = tavlin_media::Frame::solid(8, 8, {1, 2, 3, 4});
  shorty.data.resize(8 * 8 * 4 - 1);
  EXPECT_FALSE(jpeg(tavlin_media::share(std::move(shorty))).has_value());
}

// ---- the server over HTTP -------------------------------------------------------------

struct Reply {
  // Stays 0 when no complete reply head arrived, which matches none of the statuses the tests
  // expect.
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Sends one request over a new connection, reads until the server closes it, and splits the raw
// text into status, headers and body. It blocks, so a test that needs requests in parallel runs it
// through `std::async`.
Reply http(uint16_t port, const std::string& method, const std::string& target,
           std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& body = {}) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  bool host = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    // A `Host` given by the caller replaces the default one, which lets a test pose as another
    // host name. The comparison is case-sensitive, so callers have to spell it exactly like this.
    host = host || k == "Host";
  }
  if (!host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // A POST states its length even when the body is empty, as for `/api/draw/clear`, so the server
  // knows where the request ends.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Asking the server to close matters: the read below ends at end of stream, and on a connection
  // kept alive it would go on waiting after the reply.
  req += "Connection: close\r\n\r\n" + body;
  // A refused request may be answered and closed before all of it is sent:
  // the answer is still there to read.
  boost::system::error_code ec;
  asio::write(s, asio::buffer(req), ec);
  std::string raw;
  // The normal end of this read is an end-of-file error in `ec`, so the code is not checked.
  // Whether a usable reply came is decided by looking for the end of the head.
  asio::read(s, asio::dynamic_buffer(raw), ec);
  Reply r;
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return r;
  // The status line starts with "HTTP/1.1 ", nine characters, so the three digits of the code
  // begin at index 9.
  r.status = unsigned(std::stoul(raw.substr(9, 3)));
  // Starts after the status line. The last header's line end is `head_end` itself, so the step
  // past it makes `pos` larger than `head_end` and the loop stops before the blank line.
  size_t pos = raw.find("\r\n") + 2;
  while (pos < head_end) {
    const auto eol = raw.find("\r\n", pos);
    const auto line = raw.substr(pos, eol - pos);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    // The cast to `unsigned char` is required because `std::tolower` is undefined for negative
    // values, which bytes above 127 may have as plain `char`.
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Skips the colon and the one space after it. If a name occurs twice, the later value replaces
    // the earlier one.
    r.headers[name] = line.substr(colon + 2);
    pos = eol + 2;
  }
  // The body is taken as received: chunked framing would not be removed, so the exact body
  // comparisons rely on the server sending plain content.
  r.body = raw.substr(head_end + 4);
  return r;
}

class RemoteServer : public ::testing::Test {
 protected:
  // Builds an engine and a server that share state. The password decides the address: empty means
  // loopback, anything else means all interfaces.
  void start(std::string password) {
    engine::EngineOptions options;
    options.run_mixer = false;
    eng = std::make_unique<engine::Engine>(engine::VideoSettings{640, 360, 30}, options);
    Remote r;
    r.engine = eng->shared();
    // The callbacks hold a raw pointer to the engine, which is why `TearDown` must stop the server
    // before it frees the engine.
    r.add_stroke = [e = eng.get()](engine::Stroke s) { return e->add_stroke(std::move(s)); };
    r.clear_drawing = [e = eng.get()] { e->clear_drawing(); };
    r.livelan_dir = lan.path();
    // Port 0 lets the system choose a free port, so runs side by side do not compete for a fixed
    // number. The port chosen is read back below.
    ctx = RemoteCtx::start({true, 0, std::move(password)}, std::move(r));
    // A bound port of 0 means that binding failed. A fatal assertion in a helper leaves just the
    // helper, so the calling test would continue with `port` still 0.
    ASSERT_NE(ctx->bound_port(), 0);
    port = ctx->bound_port();
  }
  void TearDown() override {
    ctx.reset();
    eng.reset();
  }
  // Returns a copy, so the lock is already released when a test inspects the strokes or sends its
  // next request.
  std::vector<engine::Stroke> strokes() {
    std::lock_guard lock(eng->shared()->drawing.mutex);
    return eng->shared()->drawing.data.strokes;
  }

  // Declared before `eng` and `ctx`, and so destroyed after them, since members go in reverse
  // order.
  tavlin_test::TempDir lan{"studio-lan"};
  std::unique_ptr<engine::Engine> eng;
  std::unique_ptr<RemoteCtx> ctx;
  uint16_t port = 0;
};

TEST_F(RemoteServer, WithoutPasswordListensOnLoopbackOnly) {
  start("");
  EXPECT_EQ(ctx->bound_address().to_string(), "127.0.0.1");
  EXPECT_EQ(ctx->url(), "http://localhost:" + std::to_string(port) + "/");
  EXPECT_EQ(http(port, "GET", "/api/state").status, 200);
  // With no password set, a key in the request is ignored rather than compared.
  EXPECT_EQ(http(port, "GET", "/api?Function=Cut&key=whatever").status, 200);
}

TEST_F(RemoteServer, WithPasswordListensEverywhereAndShowsTheKeyEncoded) {
  // The password contains `&` and `#` on purpose: left unencoded in the URL, the key would end
  // after the `a`. The host part of the URL is not compared, because it may differ between
  // machines.
  start("a&b#c");
  EXPECT_EQ(ctx->bound_address().to_string(), "0.0.0.0");
  auto url = ctx->url();
  ASSERT_TRUE(url.has_value());
  EXPECT_TRUE(url->starts_with("http://")) << *url;
  EXPECT_TRUE(url->ends_with(":" + std::to_string(port) + "/?key=a%26b%23c")) << *url;
  EXPECT_EQ(http(port, "GET", "/api/state?key=a%26b%23c").status, 200);
}

TEST_F(RemoteServer, FailedBindLeavesAContextWithoutAnAddress) {
  start("");
  engine::EngineOptions options;
  options.run_mixer = false;
  // Asks for the port that the first server already holds. `start` still returns a context, so
  // callers tell failure by port 0, the missing URL and the text in `failure()`.
  auto second = RemoteCtx::start({true, port, ""}, Remote{eng->shared(), {}, {}, {}, {}, {}, lan.path()});
  EXPECT_EQ(second->bound_port(), 0);
  EXPECT_FALSE(second->url().has_value());
  // The reason names the port and the system's word for it.
  EXPECT_NE(second->failure().find("port " + std::to_string(port)), std::string::npos) << second->failure();
  EXPECT_NE(second->failure().find("in use"), std::string::npos) << second->failure();
  EXPECT_EQ(ctx->failure(), "");
  // The action queue works without a listener, so code that drains it needs no special case for a
  // failed bind.
  second->actions->push(engine::actions::Action::unit(ActionKind::Cut));
  EXPECT_EQ(second->actions->drain().size(), 1u);
}

TEST_F(RemoteServer, StateAndFunctionsNeedTheKey) {
  start("s3cret");
  auto r = http(port, "GET", "/api/state");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "password required: add ?key=…");
  EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(r.headers["referrer-policy"], "no-referrer");

  r = http(port, "GET", "/api/state?key=s3cret");
  EXPECT_EQ(r.status, 200);
  // Until a state has been set, the server answers an empty object, not an error.
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(r.headers["content-type"], "application/json");
  EXPECT_EQ(r.headers["cache-control"], "no-store");

  StateSnapshot s;
  s.inputs = {{1, true, "Test pattern"}, {2, false, "Colour"}};
  ctx->state->set(state_text(s));
  r = http(port, "GET", "/api/state", {{"x-tavlin-key", "s3cret"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.starts_with(
      R"({"fadeToBlack":false,"inputs":[{"id":1,"muted":true,"name":"Test pattern","number":1})"))
      << r.body;
  // /api without a function answers the state too.
  EXPECT_EQ(http(port, "GET", "/api?key=s3cret").body, state_text(s));
  EXPECT_EQ(http(port, "GET", "/api/?key=s3cret").body, state_text(s));

  EXPECT_EQ(http(port, "GET", "/api?Function=Cut").status, 401);
  // The refused request must leave no trace in the queue. Draining here also makes the later
  // comparison start from an empty one.
  EXPECT_TRUE(ctx->actions->drain().empty());

  r = http(port, "GET", "/api?Function=CUT&key=s3cret");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Function completed successfully.");
  http(port, "GET", "/api?Function=PreviewInput&Input=2&key=s3cret");
  http(port, "GET", "/api?Function=cut", {{"x-tavlin-key", "s3cret"}});
  http(port, "GET", "/api?Function=OverlayInput&Input=1&Value=3&key=s3cret");
  using engine::actions::Action;
  // Actions come out in the order in which they arrived, and that order is fixed because `http`
  // returns only after the reply. In the last request Value 3 is the channel and Input 1 the
  // source, hence `overlay_toggle(3, 1)`.
  EXPECT_EQ(ctx->actions->drain(),
            (std::vector<Action>{Action::unit(ActionKind::Cut), Action::numbered(ActionKind::Preview, 2),
                                 Action::unit(ActionKind::Cut), Action::overlay_toggle(3, 1)}));

  // Password changes take effect on the next request.
  ctx->password->set("n3w");
  EXPECT_EQ(http(port, "GET", "/api/state?key=s3cret").status, 401);
  EXPECT_EQ(http(port, "GET", "/api/state?key=n3w").status, 200);
}

TEST_F(RemoteServer, RefusalsComeInTheirOrder) {
  start("s3cret");
  struct Case {
    std::string method, target;
    unsigned status;
    std::string body_start;
  };
  // The query is parsed before the key is checked: `Function=Cut&Input=two` carries no key and
  // still gets 400, not 401. Unknown paths and wrong methods are also answered without asking for
  // a key, with an empty body.
  const Case cases[] = {
      {"GET", "/api?Function=Cutt&key=s3cret", 400, "unknown function Cutt"},
      {"GET", "/api?Function=&key=s3cret", 400, "unknown function "},
      {"GET", "/api?Function=Cut&Input=two", 400, "Failed to deserialize query string"},
      {"GET", "/api?Function=Cut&Function=Auto", 400, "Failed to deserialize query string"},
      {"GET", "/api/state?key=a&key=b", 400, "Failed to deserialize query string"},
      {"GET", "/nope", 404, ""},
      {"GET", "/api/draw", 405, ""},
      {"POST", "/", 405, ""},
      {"POST", "/api/state?key=s3cret", 405, ""},
      {"GET", "/snapshot/input/1/x", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = http(port, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_TRUE(r.body.starts_with(c.body_start)) << c.target << ": " << r.body;
    // An empty `body_start` is a prefix of any text, so the check above would accept a body where
    // none is expected. Those rows need this exact comparison.
    if (c.body_start.empty()) {
      EXPECT_EQ(r.body, "") << c.target;
    }
    EXPECT_EQ(r.headers["referrer-policy"], "no-referrer") << c.target;
  }
  EXPECT_EQ(http(port, "GET", "/api?Function=Cutt&key=s3cret").body, "unknown function Cutt");
  EXPECT_TRUE(ctx->actions->drain().empty());

  // The page itself needs no key even though a password is set, and HEAD gives its status without
  // the body.
  auto head = http(port, "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(RemoteServer, ForeignSitesAndNamesAreRefused) {
  start("");
  const std::string p = std::to_string(port);
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  };
  // `localhost` and literal addresses are accepted as host, with IPv6 in brackets, and other names
  // are refused with or without a port. `127.0.0.1.evil.example` begins like an address but is a
  // name, so the host has to be judged as a whole and not by its start.
  const Case cases[] = {
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},   {{{"Sec-Fetch-Site", "same-origin"}}, 200},
      {{{"Sec-Fetch-Site", "none"}}, 200},         {{{"Host", "evil.example:" + p}}, 403},
      {{{"Host", "evil.example"}}, 403},           {{{"Host", "localhost:" + p}}, 200},
      {{{"Host", "192.168.1.20:" + p}}, 200},      {{{"Host", "[::1]:" + p}}, 200},
      {{{"Host", "127.0.0.1.evil.example"}}, 403},
  };
  for (const auto& c : cases) {
    for (const char* target : {"/", "/api?Function=Cut"}) {
      auto r = http(port, "GET", target, c.headers);
      EXPECT_EQ(r.status, c.status) << c.headers[0].first << ": " << c.headers[0].second << " " << target;
      if (c.status == 403) {
        EXPECT_EQ(r.body, "");
      }
    }
  }
  // Only the two allowed /api calls were queued.
  EXPECT_EQ(ctx->actions->drain().size(), 5u);
  char name[256] = {};
  // Passing one byte less than the size of the zeroed buffer keeps a terminator in place even if
  // the name is cut short. The machine's own name is accepted as host as well.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(http(port, "GET", "/", {{"Host", std::string(name) + ":" + p}}).status, 200);
}

TEST_F(RemoteServer, ServesSnapshots) {
  start("s3cret");
  // Before there is a program picture the answer is 503, meaning not yet, whereas an input without
  // a picture gets 404 further down.
  EXPECT_EQ(http(port, "GET", "/snapshot/program.jpg?key=s3cret").status, 503);
  {
    // Stands in for the mixer by placing the pictures directly. The inner scope releases the
    // monitor mutex before the next request is sent.
    auto& m = eng->shared()->monitors;
    std::lock_guard lock(m.mutex);
    m.data.program = tavlin_media::share(tavlin_media::Frame::solid(640, 360, {10, 20, 200, 255}));
    m.data.thumbnails[5] = tavlin_media::share(tavlin_media::Frame::solid(224, 126, {0, 255, 0, 255}));
  }
  EXPECT_EQ(http(port, "GET", "/snapshot/program.jpg").status, 401);
  // The extra `t` field does not disturb the request, because unknown query fields are skipped.
  auto r = http(port, "GET", "/snapshot/program.jpg?key=s3cret&t=1");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "image/jpeg");
  EXPECT_EQ(r.headers["cache-control"], "no-store");
  auto d = decode(r.body);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->width, 640);
  EXPECT_EQ(d->height, 360);
  EXPECT_NEAR(d->rgb[2], 200, 8);

  // Three spellings of input 5: the `.jpg` ending may be repeated or missing, and `%2B5` decodes
  // to "+5". The size of 224 by 126 proves that the thumbnail was sent and not the program
  // picture.
  for (const char* target : {"/snapshot/input/5.jpg.jpg", "/snapshot/input/5", "/snapshot/input/%2B5.jpg"}) {
    r = http(port, "GET", std::string(target) + "?key=s3cret");
    ASSERT_EQ(r.status, 200) << target;
    d = decode(r.body);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->width, 224);
    EXPECT_EQ(d->height, 126);
  }
  EXPECT_EQ(http(port, "GET", "/snapshot/input/5.jpg").status, 401);
  // With the right key, an unreadable id, an input without a picture, an empty id and 0 all give
  // 404. Without the key the same kind of path gave 401 above, so the key is checked first.
  for (const char* target :
       {"/snapshot/input/abc", "/snapshot/input/6.jpg", "/snapshot/input/", "/snapshot/input/0"})
    EXPECT_EQ(http(port, "GET", std::string(target) + "?key=s3cret").status, 404) << target;
}

TEST_F(RemoteServer, DrawsStrokesThroughTheEngine) {
  start("s3cret");
  const std::string stroke = R"({"points":[[0.1,0.5],[0.9,0.5]],"color":[255,0,0,255],"width":0.024})";
  const std::pair<std::string, std::string> json_type{"Content-Type", "application/json"};
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    unsigned status;
    std::string body_start;
  };
  // The rows pin the order of the checks: query, key, content type, JSON syntax, then shape. The
  // second row is wrong in several ways and reports the query; the third has the wrong type and no
  // key and reports the key. Broken JSON is 400, while valid JSON of the wrong shape is 422: a
  // point with one number, a colour with three parts, a channel of 256, or an array at the top.
  const Case cases[] = {
      {"/api/draw", {json_type}, stroke, 401, "password required"},
      {"/api/draw?key=a&key=b",
       {{"Content-Type", "text/plain"}},
       "x",
       400,
       "Failed to deserialize query string"},
      {"/api/draw", {{"Content-Type", "text/plain"}}, stroke, 401, "password required"},
      {"/api/draw?key=s3cret",
       {{"Content-Type", "text/plain"}},
       stroke,
       415,
       "Expected request with `Content-Type: application/json`"},
      {"/api/draw?key=s3cret", {json_type}, "{\"points\":", 400, "Failed to parse the request body as JSON"},
      {"/api/draw?key=s3cret",
       {json_type},
       R"({"color":[255,0,0,255],"width":0.01})",
       422,
       "Failed to deserialize the JSON body into the target type: missing field `points`"},
      {"/api/draw?key=s3cret",
       {json_type},
       R"({"points":[[0.1]],"color":[255,0,0,255],"width":0.01})",
       422,
       "Failed to deserialize the JSON body"},
      {"/api/draw?key=s3cret",
       {json_type},
       R"({"points":[],"color":[255,0,0],"width":0.01})",
       422,
       "Failed to deserialize the JSON body"},
      {"/api/draw?key=s3cret",
       {json_type},
       R"({"points":[],"color":[256,0,0,1],"width":0.01})",
       422,
       "Failed to deserialize the JSON body"},
      {"/api/draw?key=s3cret", {json_type}, "[]", 422, "Failed to deserialize the JSON body"},
  };
  for (const auto& c : cases) {
    auto r = http(port, "POST", c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_TRUE(r.body.starts_with(c.body_start)) << c.body << ": " << r.body;
  }
  // None of the refused requests may have reached the engine.
  EXPECT_TRUE(strokes().empty());

  // Spaces between the brackets are legal JSON, so it is the length of a little over 2 MiB that is
  // refused here and not the syntax.
  const std::string big = "{\"points\":[" + std::string(2 * 1024 * 1024, ' ') + "]}";
  EXPECT_EQ(http(port, "POST", "/api/draw?key=s3cret", {json_type}, big).status, 413);

  auto r = http(port, "POST", "/api/draw", {json_type, {"x-tavlin-key", "s3cret"}}, stroke);
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  ASSERT_EQ(strokes().size(), 1u);
  EXPECT_EQ(strokes()[0].color, (std::array<uint8_t, 4>{255, 0, 0, 255}));
  {
    std::lock_guard lock(eng->shared()->drawing.mutex);
    const auto& layer = eng->shared()->drawing.data.layer;
    ASSERT_TRUE(layer);
    // The stroke runs along half the height, from a tenth to nine tenths of the width. On 640 by
    // 360 its middle is row 180, column 320, which is pixel 115520 and byte 462080 at four bytes
    // per pixel.
    const uint8_t* px = layer->data.data() + (size_t(180) * 640 + 320) * 4;  // the middle of the line
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[3], 255);
  }

  // More points than a stroke may hold: accepted, nothing stored.
  std::string many = "{\"points\":[";
  for (int i = 0; i < 4097; ++i) many += std::string(i ? "," : "") + "[0.5,0.5]";
  many += "],\"color\":[0,0,255,255],\"width\":1.0}";
  // A media type ending in `+json` is accepted like plain `application/json`. The answer is 204
  // even though the engine keeps nothing, so the stroke count below is what shows the difference.
  EXPECT_EQ(
      http(port, "POST", "/api/draw?key=s3cret", {{"Content-Type", "application/stroke+json"}}, many).status,
      204);
  EXPECT_EQ(strokes().size(), 1u);

  EXPECT_EQ(http(port, "POST", "/api/draw/clear").status, 401);
  // The refused clear must leave the stroke in place; otherwise the 204 that follows would prove
  // nothing.
  EXPECT_EQ(strokes().size(), 1u);
  EXPECT_EQ(http(port, "POST", "/api/draw/clear?key=s3cret").status, 204);
  EXPECT_TRUE(strokes().empty());
}

// Strokes are drawn away from the server's two workers: with more draws in
// flight than there are workers, all stuck in the engine, the state still
// answers, and each draw answers once its stroke is in.
TEST_F(RemoteServer, StateAnswersWhileStrokesAreDrawn) {
  // Holds each drawing callback until `go` is set, so the test decides when the engine stops being
  // busy.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> entered{0}, added{0};
  Remote r;
  // Captures the counters by reference. The futures in `draws` are declared later and wait in
  // their destructors, so the requests have finished before the counters go out of scope.
  r.add_stroke = [&](engine::Stroke) {
    ++entered;
    released.wait();
    ++added;
    return true;
  };
  ctx = RemoteCtx::start({true, 0, ""}, std::move(r));
  port = ctx->bound_port();
  ASSERT_NE(port, 0);
  const std::string stroke = R"({"points":[[0.1,0.5],[0.9,0.5]],"color":[255,0,0,255],"width":0.02})";
  std::vector<std::future<Reply>> draws;
  // Three draws outnumber the two workers, so if drawing occupied a worker, none would be left for
  // the state request.
  for (int i = 0; i < 3; ++i)
    draws.push_back(std::async(std::launch::async, [&] {
      return http(port, "POST", "/api/draw", {{"Content-Type", "application/json"}}, stroke);
    }));
  EXPECT_TRUE(tavlin_test::wait_for([&] { return entered.load() >= 1; }));
  auto state = std::async(std::launch::async, [&] { return http(port, "GET", "/api/state"); });
  // The outcome is only stored here and asserted after `go.set_value()`. A fatal assertion before
  // the release would leave the test while callbacks still wait, and the destructors of the async
  // futures would then block forever.
  const bool answered = state.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_EQ(entered.load(), 1) << "strokes are drawn one at a time";
  go.set_value();
  ASSERT_TRUE(answered) << "the state waited for the drawing";
  EXPECT_EQ(state.get().status, 200u);
  for (auto& d : draws) EXPECT_EQ(d.get().status, 204u);
  EXPECT_EQ(added.load(), 3);
  EXPECT_EQ(entered.load(), 3);
}

TEST_F(RemoteServer, ServesTheLanFolderOnly) {
  start("s3cret");
  std::ofstream(lan.path() / "live.m3u8") << "#EXTM3U\n#EXTINF:2.0,\nsegment00000.ts\n";
  std::ofstream(lan.path() / "segment00000.ts") << "TS";
  std::ofstream(lan.path() / "live.txt") << "no";
  fs::create_directories(lan.path() / "sub");
  std::ofstream(lan.path() / "sub" / "x.ts") << "hidden";
  std::ofstream(lan.path() / "..x.ts") << "dots";
  // Sits beside the folder and is named after it, so that `../<folder>-outside.ts` is a real path
  // and the request for it below is refused although the file exists.
  std::ofstream(lan.path().parent_path() / (lan.path().filename().string() + "-outside.ts")) << "outside";

  // The stream is as private as the program picture: it needs the key.
  EXPECT_EQ(http(port, "GET", "/livelan/live.m3u8").status, 401);
  EXPECT_EQ(http(port, "GET", "/livelan/segment00000.ts?key=wrong").status, 401);
  auto r = http(port, "GET", "/livelan/live.m3u8?key=s3cret");
  EXPECT_EQ(r.status, 200);
  // Segment lines carry the key, since a player resolving them drops the query.
  EXPECT_EQ(r.body, "#EXTM3U\n#EXTINF:2.0,\nsegment00000.ts?key=s3cret\n");
  EXPECT_EQ(r.headers["content-type"], "application/vnd.apple.mpegurl");
  EXPECT_EQ(r.headers["cache-control"], "no-store");
  r = http(port, "GET", "/livelan/segment00000.ts", {{"X-Tavlin-Key", "s3cret"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "TS");
  EXPECT_EQ(r.headers["content-type"], "video/mp2t");
  // Covers a wrong ending, a name starting with dots, a slash both plain and encoded, a missing
  // file, a NUL, a newline and an encoded step to the parent. They all get the same bare 404, so
  // the reply does not show which of these files exist.
  for (const std::string& name :
       std::vector<std::string>{"live.txt", "..x.ts", "sub%2Fx.ts", "sub/x.ts", "segment00001.ts", "x%00.ts",
                                "x%0A.ts", "%2E%2E%2F" + lan.path().filename().string() + "-outside.ts"}) {
    r = http(port, "GET", "/livelan/" + name + "?key=s3cret");
    EXPECT_EQ(r.status, 404) << name;
    EXPECT_EQ(r.body, "") << name;
  }
  // This file lies outside the temporary folder, so the test removes it by itself.
  fs::remove(lan.path().parent_path() / (lan.path().filename().string() + "-outside.ts"));
}

// Whoever can write into the folder cannot make the server read elsewhere
// or hang: links, FIFOs, folders and oversized files are all refused, and a
// FIFO with no writer does not hold the file thread.
TEST_F(RemoteServer, LanFilesAreRegularFilesOpenedWithoutFollowingLinks) {
  tavlin_test::TempDir elsewhere{"studio-lan-elsewhere"};
  std::ofstream(elsewhere.path() / "secret.ts") << "SECRET";
  fs::create_symlink(elsewhere.path() / "secret.ts", lan.path() / "link.ts");
  ASSERT_EQ(::mkfifo((lan.path() / "fifo.ts").c_str(), 0600), 0);
  fs::create_directories(lan.path() / "folder.ts");
  {
    std::ofstream big(lan.path() / "big.ts");
    big.seekp(std::streamoff(kMaxLanFileBytes));  // one byte past the cap, sparse
    big << 'x';
  }
  std::ofstream(lan.path() / "ok.ts") << "TS";
  start("");
  struct Case {
    const char* name;
    unsigned status;
  } cases[] = {{"link.ts", 404}, {"fifo.ts", 404}, {"folder.ts", 404}, {"big.ts", 404}, {"ok.ts", 200}};
  for (const auto& c : cases) {
    const auto r = http(port, "GET", std::string("/livelan/") + c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << c.name;
  }
  // The same again directly, with the cap in reach of a small file.
  EXPECT_EQ(read_lan_file(lan.path(), "ok.ts", 2), "TS");
  EXPECT_FALSE(read_lan_file(lan.path(), "ok.ts", 1).has_value());
  EXPECT_FALSE(read_lan_file(lan.path(), "fifo.ts").has_value());
  EXPECT_FALSE(read_lan_file(lan.path(), "../" + elsewhere.path().filename().string() + "/secret.ts"));
  // An empty folder path yields nothing, instead of turning the name into one relative to the
  // working directory.
  EXPECT_FALSE(read_lan_file({}, "ok.ts").has_value());
  // A linked folder is not followed either.
  fs::create_directory_symlink(lan.path(), elsewhere.path() / "lan-link");
  EXPECT_FALSE(read_lan_file(elsewhere.path() / "lan-link", "ok.ts").has_value());
}

TEST_F(RemoteServer, WithoutALanFolderNothingIsServed) {
  engine::EngineOptions options;
  options.run_mixer = false;
  // Built by hand because `start` would pass the fixture's folder, and this test needs a `Remote`
  // whose last field, the folder, is empty.
  eng = std::make_unique<engine::Engine>(engine::VideoSettings{640, 360, 30}, options);
  // A playlist in the temporary folder's fixed name, which anyone on the
  // machine could have made: never read.
  tavlin_test::TempDir tmp{"studio-lan-tmp"};
  // Points the temporary directory at a folder of the test's own, so the playlist planted there
  // would be found if the server fell back to that place.
  tavlin_test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  fs::create_directories(tmp.path() / "tavlin-livelan");
  std::ofstream(tmp.path() / "tavlin-livelan" / "live.m3u8") << "#EXTM3U\n";
  ctx = RemoteCtx::start({true, 0, ""}, Remote{eng->shared(), {}, {}, {}, {}, {}, {}});
  ASSERT_NE(ctx->bound_port(), 0);
  EXPECT_EQ(http(ctx->bound_port(), "GET", "/livelan/live.m3u8").status, 404);
}

TEST_F(RemoteServer, ServesThePages) {
  start("s3cret");
  struct Case {
    std::string path, title;
  };
  // The requests carry no key although a password is set: the pages are open, while the state,
  // pictures and stream behind them ask for it.
  for (const Case& c :
       {Case{"/", "Web controller"}, Case{"/telestrator", "Telestrator (draw on the program)"},
        Case{"/livelan", "LiveLAN"}}) {
    auto r = http(port, "GET", c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
    EXPECT_TRUE(r.body.starts_with("<!doctype html>\n<html lang=\"en\" dir=\"ltr\">"))
        << r.body.substr(0, 80);
    EXPECT_NE(r.body.find("<title>" + c.title + "</title>"), std::string::npos) << c.path;
    EXPECT_NE(r.body.find("<header><b>Tavlin</b> (Zezuvu) · " + c.title + "</header>"), std::string::npos);
    EXPECT_NE(r.body.find("const KEY = "), std::string::npos);
    EXPECT_NE(r.body.find("#15171c"), std::string::npos);       // the style sheet
    EXPECT_EQ(r.body.find("{{"), std::string::npos) << c.path;  // every label filled
  }
  auto r = http(port, "GET", "/");
  for (const char* label : {">Cut<", ">Auto<", "● Record<", "preview: \"Preview\"", "live: \"Live\""})
    EXPECT_NE(r.body.find(label), std::string::npos) << label;
  EXPECT_NE(http(port, "GET", "/telestrator").body.find(">Clear drawing<"), std::string::npos);
  EXPECT_NE(http(port, "GET", "/livelan").body.find("'/hls.min.js'"), std::string::npos);
  r = http(port, "GET", "/hls.min.js");
  // The script is checked only when it was built in. Otherwise the failure is recorded without
  // ending the test, and its message points to the likely cause.
  if (r.status == 200) {
    EXPECT_NE(r.body.find("1.5.20"), std::string::npos);
    EXPECT_EQ(r.headers["content-type"], "text/javascript; charset=utf-8");
  } else {
    ADD_FAILURE() << "hls.js was not embedded (node_modules missing)";
  }
}

}  // namespace
}  // namespace tavlin_1::remote

namespace tavlin_1::remote {
namespace {

TEST(RemotePages, FollowTheInterfaceLanguage) {
  struct Case {
    std::string code, html_start, title_key;
  };
  const Case cases[] = {
      {"ar", "<!doctype html>\n<html lang=\"ar\" dir=\"rtl\">", "studio.remote.controller"},
      {"de", "<!doctype html>\n<html lang=\"de\" dir=\"ltr\">", "studio.remote.controller"},
      {"en", "<!doctype html>\n<html lang=\"en\" dir=\"ltr\">", "studio.remote.controller"},
  };
  for (const auto& c : cases) {
    // The language outlives this call and shapes later pages, so the test sets it back to English
    // at the end; `ServesThePages` compares English labels.
    tavlin_i18n::set_language(c.code);
    const auto html = controller_page();
    EXPECT_TRUE(html.starts_with(c.html_start)) << c.code << ": " << html.substr(0, 60);
    EXPECT_NE(html.find("<title>" + tavlin_i18n::t(c.title_key) + "</title>"), std::string::npos) << c.code;
    EXPECT_NE(html.find(">" + tavlin_i18n::t("studio.transition.cut") + "<"), std::string::npos) << c.code;
  }
  // The checks in the loop compare the page with `t()`, so they would also pass if both fell back
  // to English. Looking for the English title in the German page rules that out.
  tavlin_i18n::set_language("de");
  EXPECT_EQ(controller_page().find("Web controller"), std::string::npos);  // translated, not English
  tavlin_i18n::set_language("en");
}

// A page served from another local port drives nothing and sees no
// picture; the server's own pages and plain clients keep working, and HEAD
// runs no function.
TEST_F(RemoteServer, PagesOfOtherOriginsAreRefusedAndHeadRunsNothing) {
  start("");
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  const std::string stroke = R"({"points":[[0.1,0.5],[0.9,0.5]],"color":[255,0,0,255],"width":0.02})";
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Either header is enough for a refusal: one row has just a foreign `Origin`, another just
  // `Sec-Fetch-Site: same-site`. A client that sends neither is let through, and the origin `null`
  // counts as foreign. The port is part of the origin, so the same address on 9999 is refused.
  struct Case {
    const char* name;
    Headers headers;
    bool refused;
  } cases[] = {
      {"plain client", {}, false},
      {"own page", {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, false},
      {"address typed in", {{"Sec-Fetch-Site", "none"}}, false},
      {"page on another port", {{"Origin", "http://127.0.0.1:9999"}}, true},
      {"image from another port", {{"Sec-Fetch-Site", "same-site"}}, true},
      {"form from another port",
       {{"Origin", "http://127.0.0.1:9999"}, {"Sec-Fetch-Site", "same-site"}},
       true},
      {"sandboxed page", {{"Origin", "null"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers json = c.headers;
    json.emplace_back("Content-Type", "application/json");
    const unsigned refused = 403;
    EXPECT_EQ(http(port, "GET", "/api?Function=FadeToBlack", c.headers).status, c.refused ? refused : 200u);
    EXPECT_EQ(http(port, "POST", "/api/draw", json, stroke).status, c.refused ? refused : 204u);
    // An accepted row has exactly one stroke here, and the clear request after it removes it
    // again, so the next row starts from none.
    EXPECT_EQ(strokes().size(), c.refused ? 0u : 1u);
    EXPECT_EQ(http(port, "POST", "/api/draw/clear", c.headers).status, c.refused ? refused : 204u);
    EXPECT_EQ(http(port, "GET", "/api/state", c.headers).status, c.refused ? refused : 200u);
    // No picture was placed, so an accepted request does not get 200 either. What is compared is
    // therefore whether the answer is 403.
    const unsigned picture = http(port, "GET", "/snapshot/program.jpg", c.headers).status;
    EXPECT_EQ(picture == refused, c.refused);
    EXPECT_EQ(http(port, "GET", "/snapshot/input/1.jpg", c.headers).status == refused, c.refused);
    // Draining in each pass keeps rows apart: one accepted FadeToBlack, or nothing after a
    // refusal.
    EXPECT_EQ(ctx->actions->drain().size(), c.refused ? 0u : 1u);
    // The pages themselves stay reachable (a link from elsewhere opens them).
    EXPECT_EQ(http(port, "GET", "/", c.headers).status, 200u);
  }
  auto head = http(port, "HEAD", "/api?Function=FadeToBlack");
  EXPECT_EQ(head.status, 200u);
  // HEAD announces the length that the matching GET would send, 32 bytes, although the function is
  // not run.
  EXPECT_EQ(head.headers["content-length"],
            std::to_string(std::string("Function completed successfully.").size()));
  // The function name is still looked up for HEAD, so an unknown one gives 400 just as with GET.
  EXPECT_EQ(http(port, "HEAD", "/api?Function=Nope").status, 400u);
  EXPECT_TRUE(ctx->actions->drain().empty());
}

}  // namespace
}  // namespace tavlin_1::remote
