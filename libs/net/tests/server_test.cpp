/*
 * Starts real servers on free ports and talks to them through curl for ordinary requests and
 * through raw sockets where the exact bytes or their timing matter. TestService supplies the
 * answers, and TestServer runs a Server with it on two threads and stops it when the test ends.
 * The first tests pin down answers and wire format; the later ones lower one limit at a time and
 * check that a client which floods, stalls or hoards is cut off while others are still served.
 * fresh_bodies_alive is shared by the service and the tests, and tells how much answer memory the
 * server still holds.
 */
#include "tavlin_net/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/ssl.hpp>

#include "clients.hpp"

namespace tavlin_net {
namespace {

using namespace std::chrono_literals;
using namespace net_test;

// 17 bytes long, which is the Content-Length that the tests expect for /hello.
const std::string kHello = R"({"hello":"world"})";
// Answers refer to this and to kHello by string_view without copying, which holds because both
// live until the program ends.
const std::string kBig(1 << 20, 'x');

// Answer bodies of 1 MiB: one shared by every answer, and fresh ones whose
// live count shows what the server still holds.
const Response::SharedBody kSharedBig = std::make_shared<const std::string>(1 << 20, 's');
// Atomic because server threads change it while the test thread reads it. It has to be back at 0
// after a test that uses /fresh, or the next one starts with a wrong count.
std::atomic<int> fresh_bodies_alive{0};
Response::SharedBody fresh_body() {
  ++fresh_bodies_alive;
  // The deleter runs when the last reference goes, so the count falls at the moment the server
  // lets go of the body and not when the answer is made.
  return Response::SharedBody(new std::string(1 << 20, 'f'), [](const std::string* p) {
    --fresh_bodies_alive;
    delete p;
  });
}

// The paths differ in how the body is held and how long the answer takes: /hello and /big view
// constants, /shared hands out one shared body, /fresh allocates a new one per request, and /slow
// answers late.
class TestService : public Service {
 public:
  std::optional<uint64_t> body_limit(const Request& r, const Limits& limits) const override {
    // A small limit that the tests lean on: 100 bytes sent to /echo are too many, while the
    // declared 50 bytes of kUnfinished are accepted and then waited for.
    if (r.path() == "/echo") return 64;
    return limits.body_bytes;
  }
  asio::awaitable<Response> respond(Request r) override {
    // This comes before any path is looked at, since a body over the limit is not there to be
    // echoed. The refusal is plain text, "Payload Too Large" and a newline, 18 bytes.
    if (r.body_too_large) co_return refusal(413);
    // HEAD builds the same answer as GET, body included. The tests expect the server to leave the
    // body out on the wire and still announce its 17 bytes.
    if (r.path() == "/hello" && (r.method == "GET" || r.method == "HEAD")) {
      Response res(200);
      res.set("Content-Type", "application/json").set("X-Test", "yes");
      res.body = std::string_view(kHello);
      co_return res;
    }
    if (r.path() == "/echo" && r.method == "POST") {
      Response res(200);
      res.set("Content-Type", "text/plain");
      // The separator stays even without a query, so the body "hi" comes back as "hi|".
      res.body = r.body + "|" + std::string(r.query());
      co_return res;
    }
    if (r.path() == "/slow") {
      // The wait suspends the coroutine and leaves its thread free, so two threads can have many
      // /slow requests pending at once.
      asio::steady_timer t(co_await asio::this_coro::executor, 200ms);
      co_await t.async_wait(asio::use_awaitable);
      Response res(200);
      res.body = std::string_view("slow");
      co_return res;
    }
    if (r.path() == "/big") {
      Response res(200);
      res.body = std::string_view(kBig);
      co_return res;
    }
    if (r.path() == "/shared" || r.path() == "/fresh") {
      Response res(200);
      res.body = r.path() == "/shared" ? kSharedBig : fresh_body();
      co_return res;
    }
    if (r.path() == "/nothing") co_return Response(204);
    co_return Response(404);
  }
};

// Owns everything a running server needs. The io_context is declared first because the work guard
// and the server use it, and so it is destroyed after them.
class TestServer {
 public:
  explicit TestServer(Limits limits = {}, bool tls = false, const char* bind = "127.0.0.1")
      : work_(asio::make_work_guard(ioc_)) {
    std::shared_ptr<asio::ssl::context> ctx;
    if (tls) {
      // Made once for the whole run and shared by the TLS servers, so that tests which start
      // several do not pay for a new key each time.
      static const Pem pem = make_certificate();
      auto made = tls_context(pem.certificate, pem.key, Alpn::H2AndHttp11);
      EXPECT_TRUE(made) << made.error().to_string();
      ctx = *made;
    }
    // Port 0 lets the system choose a free port, so servers can run side by side; port() asks the
    // bound socket which one it got.
    auto s = Server::bind(ioc_.get_executor(), tcp::endpoint(asio::ip::make_address(bind), 0),
                          std::make_shared<TestService>(), limits, ctx);
    EXPECT_TRUE(s) << s.error().to_string();
    server_ = *s;
    asio::co_spawn(ioc_, server_->serve(), [](std::exception_ptr, tavlin::Error) {});
    // Two threads run the same context, so handlers of different connections may run at the same
    // time, as may the coroutines of TestService.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~TestServer() {
    // The order matters: the server stops while the threads still run its handlers, then the
    // reference and the work guard go, and ioc_.stop() makes run() return even if a timer or read
    // is pending. Joining comes last, before the members the threads use are destroyed. A test may
    // have called stop() already, so a second call has to do no harm.
    server_->stop();
    server_.reset();
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  uint16_t port() const { return server_->local_endpoint().port(); }
  Server& server() { return *server_; }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::shared_ptr<Server> server_;
  std::vector<std::thread> threads_;
};

// A plain and a TLS server, so each mode has its own.
struct Servers {
  TestServer plain{Limits{}, false};
  TestServer tls{Limits{}, true};
  uint16_t port(Mode m) const { return m == Mode::H2Tls || m == Mode::Http1Tls ? tls.port() : plain.port(); }
};

// One table of requests goes through four modes, and status, headers and body must agree in all of
// them. The 204 is expected without a Content-Length and the 404 with "0"; HEAD has an empty body
// but the length of the GET answer.
TEST(Server, SameAnswersOverEveryVersion) {
  Servers servers;
  struct Case {
    const char* method;
    const char* path;
    std::string extra;
    int status;
    const char* content_type;
    std::string body;
    const char* content_length;
  } cases[] = {
      {"GET", "/hello", "", 200, "application/json", kHello, "17"},
      {"HEAD", "/hello", "", 200, "application/json", "", "17"},
      {"POST", "/echo?a=1", "--data-binary abc", 200, "text/plain", "abc|a=1", "7"},
      {"POST", "/echo", "--data-binary " + std::string(100, 'z'), 413, "text/plain; charset=utf-8",
       "Payload Too Large\n", "18"},
      {"GET", "/missing", "", 404, "", "", "0"},
      {"GET", "/nothing", "", 204, "", "", ""},
      {"GET", "/big", "", 200, "", kBig, "1048576"},
  };
  for (Mode mode : {Mode::Http1, Mode::H2c, Mode::H2Tls, Mode::Http1Tls}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode_name(mode)) + " " + c.method + " " + c.path);
      Reply r = curl(mode, servers.port(mode), c.method, c.path, c.extra);
      EXPECT_EQ(r.version, mode == Mode::H2c || mode == Mode::H2Tls ? "2" : "1.1");
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.header("content-type"), c.content_type);
      EXPECT_EQ(r.header("content-length"), c.content_length);
      EXPECT_EQ(r.body.size(), c.body.size());
      // Compared as a plain condition so that a mismatch does not print a body of 1 MiB; the sizes
      // checked before it give the first hint.
      EXPECT_TRUE(r.body == c.body);
      if (c.path == std::string("/hello")) {
        EXPECT_EQ(r.header("x-test"), "yes");
      }
    }
  }
}

TEST(Server, Http1WireFormat) {
  TestServer server;
  Raw a(server.port());
  // Both requests go out in one write. The second asks for the connection to be closed, which lets
  // read() run to the end and the comparison cover the header order and every byte between the two
  // answers.
  a.send(
      "GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(a.read(),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Test: yes\r\nContent-Length: 17\r\n\r\n" +
                kHello + "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(a.closed);
  Raw old(server.port());
  // An HTTP/1.0 client that asks for nothing gets one answer and a closed connection, with the
  // version echoed and no Connection header.
  old.send("GET /hello HTTP/1.0\r\n\r\n");
  std::string reply = old.read();
  EXPECT_TRUE(reply.starts_with("HTTP/1.0 200 OK\r\n")) << reply;
  EXPECT_EQ(reply.find("Connection"), std::string::npos) << reply;
  EXPECT_TRUE(old.closed);
  Raw cont(server.port());
  cont.send("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  // The client waits here as a real one would: the interim answer has to arrive before a body byte
  // is sent, and the real answer comes after "hi".
  EXPECT_EQ(cont.read("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  cont.send("hi");
  EXPECT_TRUE(cont.read("hi|").ends_with("\r\n\r\nhi|"));
}

// Requests sent back to back in one write are answered in order, each as
// it would be alone, whatever their bodies and however long each takes.
TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
  TestServer server;
  const std::string hello_answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Test: yes\r\nContent-Length: 17\r\n\r\n";
  // Takes the length from the body, so "k|i=7" gives Content-Length 5 and "k|i=123" gives 7.
  auto echo_answer = [](const std::string& body) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n\r\n{}",
                       body.size(), body);
  };
  // The steps mix the ways a request can end: without a body, with a declared length, and in
  // chunks, where "xy" and "z" join to "xyz". /slow stands third, so the quick ones after it would
  // overtake it if answers were sent as soon as they were ready.
  struct Step {
    std::string request, answer;
  } steps[] = {
      {"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", hello_answer + kHello},
      {"POST /echo?a=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", echo_answer("abc|a=1")},
      {"GET /slow HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow"},
      {"HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n", hello_answer},
      {"POST /echo?b=2 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\nxy\r\n1\r\nz\r\n0\r\n\r\n",
       echo_answer("xyz|b=2")},
      {"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"},
      {"GET /missing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
  };
  std::string requests, answers;
  for (const auto& step : steps) {
    requests += step.request;
    answers += step.answer;
  }
  // Enough of them that they span several reads of the server.
  for (int i = 0; i < 200; ++i) {
    requests += fmt::format("POST /echo?i={} HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nk", i);
    answers += echo_answer(fmt::format("k|i={}", i));
  }
  // The last request closes the connection, so that read() ends when the server is done and does
  // not have to run into its time limit.
  requests += "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  answers +=
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Test: yes\r\nContent-Length: 17\r\n"
      "Connection: close\r\n\r\n" +
      kHello;
  Raw client(server.port());
  ASSERT_TRUE(client.send(requests));
  // One comparison of the whole stream catches a lost, doubled or swapped answer as well as a
  // stray byte between two of them.
  EXPECT_EQ(client.read(), answers);
  EXPECT_TRUE(client.closed);
}

TEST(Server, RefusalsOfTheLayer) {
  Limits limits;
  limits.header_bytes = 4096;
  TestServer plain(limits), tls(limits, true);
  // The field has 6000 bytes of value against a cap of 4096, so it alone breaks the limit whatever
  // curl adds.
  const std::string big = "-H " + shell_quote("X-Big: " + std::string(6000, 'a'));
  for (Mode mode : {Mode::Http1, Mode::H2c, Mode::H2Tls}) {
    SCOPED_TRACE(mode_name(mode));
    Reply r = curl(mode, mode == Mode::H2Tls ? tls.port() : plain.port(), "GET", "/hello", big);
    EXPECT_EQ(r.status, 431);
    EXPECT_EQ(r.body, "Request Header Fields Too Large\n");
  }
  Raw garbage(plain.port());
  garbage.send("NONSENSE\r\n\r\n");
  EXPECT_TRUE(garbage.read().starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // A declared body over the cap is refused before it is sent.
  Raw declared(plain.port());
  // No body byte follows the head, so the 413 can rest on the declared length alone: 100000
  // against the 64 that /echo allows.
  declared.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
  std::string reply = declared.read();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply;
  EXPECT_TRUE(declared.closed);
}

// A request whose body never comes: the connection has a request in flight.
const std::string kUnfinished = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\nab";

TEST(Server, ConnectionsPerAddressAndInTotal) {
  Limits limits;
  limits.max_connections_per_address = 3;
  limits.max_connections = 5;
  // Bound to every address, so loopback clients count per address too.
  TestServer server(limits, false, "0.0.0.0");
  std::vector<std::unique_ptr<Raw>> held;
  // Each holder sends its unfinished request with the first, so it is
  // busy (no room is made by closing it) by the time the first is answered.
  const std::string busy = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n" + kUnfinished;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Raw>(server.port(), 2s));
    held.back()->send(busy);
    EXPECT_NE(held.back()->read(kHello), "");
  }
  Raw fourth(server.port(), 2s);
  fourth.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  // The refused connection gets no status line at all; it is just closed.
  EXPECT_EQ(fourth.read(), "");
  EXPECT_TRUE(fourth.closed);
  // Another address still gets in, up to the total.
  Raw other(server.port(), 2s, "127.0.0.2");
  other.send(busy);
  EXPECT_NE(other.read(kHello).find(kHello), std::string::npos);
  Raw other2(server.port(), 2s, "127.0.0.3");
  other2.send(busy);
  EXPECT_NE(other2.read(kHello).find(kHello), std::string::npos);
  Raw over_total(server.port(), 2s, "127.0.0.4");
  over_total.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(over_total.read(), "");
  // A place is given back when its connection ends.
  held.pop_back();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(curl(Mode::H2c, server.port(), "GET", "/hello").status, 200);
}

TEST(Server, BindErrorComesBackAtOnce) {
  TestServer server;
  // This context is not run, so the error has to come from bind itself and not from a handler
  // later on.
  asio::io_context ioc;
  auto second =
      Server::bind(ioc.get_executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()),
                   std::make_shared<TestService>());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "Address already in use");
  // The failed attempt must leave the server that owns the port untouched.
  EXPECT_EQ(curl(Mode::Http1, server.port(), "GET", "/hello").status, 200);
}

TEST(Server, StopClosesListenerAndConnections) {
  TestServer server;
  // Both connections have been answered and sit idle when the server stops: one with HTTP/1.1, one
  // with HTTP/2. Reading the answers first proves that they were established.
  Raw h1(server.port(), 3s);
  h1.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(h1.read(kHello), "");
  Raw h2(server.port(), 3s);
  h2.send(kPreface + frame(kSettings, 0, 0, "") +
          frame(kHeaders, kEndHeaders | kEndStream, 1, get_block("/hello")));
  EXPECT_NE(h2.read(kHello).find(kHello), std::string::npos);
  auto start = std::chrono::steady_clock::now();
  server.server().stop();
  // These reads have limits of 3 s, and the bound below is 2.5 s, so running into a limit cannot
  // pass for a close.
  h1.read();
  std::string rest = h2.read();
  EXPECT_TRUE(h1.closed);
  EXPECT_TRUE(h2.closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  bool goaway = false;
  // HTTP/2 clients are told before the close: a GOAWAY frame has to be among the last frames.
  for (auto [type, id] : frame_types(rest)) goaway |= type == kGoaway;
  EXPECT_TRUE(goaway);
  // Status 0 is what curl reports here when it gets no answer, as the listener is gone.
  EXPECT_EQ(curl(Mode::Http1, server.port(), "GET", "/hello").status, 0);
}

TEST(Server, StreamsAreAnsweredConcurrently) {
  TestServer server;
  Raw c(server.port(), 3s);
  std::string bytes = kPreface + frame(kSettings, 0, 0, "");
  // Client streams have odd numbers, so 1 to 39 makes twenty requests.
  for (uint32_t id = 1; id <= 39; id += 2)
    bytes += frame(kHeaders, kEndHeaders | kEndStream, id, get_block("/slow"));
  auto start = std::chrono::steady_clock::now();
  c.send(bytes);
  std::string got;
  size_t answers = 0;
  while (answers < 20) {
    std::string more = c.read_some();
    // An empty read means the connection closed or the time ran out; without this the loop would
    // not end when an answer is missing.
    if (more.empty()) break;
    got += more;
    // frame_types gets the whole buffer each time, since a frame may be split between two reads,
    // so the count starts over too. The body "slow" is expected in one DATA frame per answer.
    answers = 0;
    for (auto [type, id] : frame_types(got)) answers += type == kData;
  }
  EXPECT_EQ(answers, 20u);
  // Twenty answers of 200 ms each, at once rather than one after another.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// ---- abuse: each case ends the abuser and the server goes on serving others ----

struct Abuse {
  const char* name;
  // A function, so that the bytes of a case are built when its turn comes.
  std::function<std::string()> bytes;  // after the preface and SETTINGS
};

// The frames are valid one by one, apart from the last case, and become abuse by their number.
// Header and data floods use empty frames, which add no bytes and so cannot be caught by a size
// limit.
TEST(Server, Http2AbuseEndsTheConnection) {
  Abuse cases[] = {
      {"reset flood",
       [] {
         std::string b;
         // Opens and cancels 1000 streams. Each is reset right after its HEADERS, so few are open
         // at any moment and a cap on open streams alone would not stop this.
         for (uint32_t id = 1; id < 2000; id += 2)
           b += frame(kHeaders, kEndHeaders, id, get_block("/slow")) + rst(id);
         return b;
       }},
      {"ping flood",
       [] {
         std::string b;
         for (int i = 0; i < 2000; ++i) b += frame(kPing, 0, 0, std::string(8, 'p'));
         return b;
       }},
      {"settings flood",
       [] {
         std::string b;
         for (int i = 0; i < 2000; ++i) b += frame(kSettings, 0, 0, "");
         return b;
       }},
      {"empty continuation flood",
       [] {
         // END_HEADERS is missing, so the header block stays open and the empty CONTINUATION
         // frames may legally follow without end.
         std::string b = frame(kHeaders, 0, 1, get_block("/hello"));
         for (int i = 0; i < 5000; ++i) b += frame(kContinuation, 0, 1, "");
         return b;
       }},
      {"empty data flood",
       [] {
         // END_STREAM is missing, so the request still waits for its body while the empty frames
         // arrive.
         std::string b = frame(kHeaders, kEndHeaders, 1, get_block("/hello"));
         for (int i = 0; i < 5000; ++i) b += frame(kData, 0, 1, "");
         return b;
       }},
      {"garbage after the preface", [] { return std::string(1000, '\xff'); }},
  };
  // The same server goes through all cases, so damage done by one would show in the requests that
  // follow.
  TestServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw abuser(server.port(), 3s);
    abuser.send(kPreface + frame(kSettings, 0, 0, "") + c.bytes());
    std::string got = abuser.read();
    EXPECT_TRUE(abuser.closed);
    // Ended early: nowhere near one answer per abusive frame.
    EXPECT_LT(frame_types(got).size(), 300u);
    // A new client on its own connection is answered as usual: the abuse costs its sender the
    // connection and nobody else.
    EXPECT_EQ(curl(Mode::H2c, server.port(), "GET", "/hello").status, 200);
  }
}

// The same frames are fine under the caps and end the connection over them.
TEST(Server, Http2RateCapsAreTheServers) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"resets",
       [] {
         // Twenty streams opened and reset, stream 1 to 39: twice the cap of 10 and far below the
         // cap of 1000. The twenty pings below stand in the same relation to both.
         std::string b;
         for (uint32_t id = 1; id < 40; id += 2)
           b += frame(kHeaders, kEndHeaders, id, get_block("/slow")) + rst(id);
         return b;
       }()},
      {"pings",
       [] {
         std::string b;
         for (int i = 0; i < 20; ++i) b += frame(kPing, 0, 0, std::string(8, 'p'));
         return b;
       }()},
  };
  // Both limits get the same value, and the same bytes are sent under each, so the limit alone
  // decides between an answer and a close.
  for (uint32_t cap : {10u, 1000u}) {
    Limits limits;
    limits.h2_resets_per_second = cap;
    limits.h2_control_frames_per_second = cap;
    TestServer server(limits);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(cap));
      Raw client(server.port(), 1s);
      // The request at the end is answered only while the connection lives.
      client.send(kPreface + frame(kSettings, 0, 0, "") + c.bytes +
                  frame(kHeaders, kEndHeaders | kEndStream, 101, get_block("/hello")));
      // The final request uses stream 101 because stream numbers must rise on a connection and 39
      // may already be taken.
      std::string got = client.read(kHello);
      EXPECT_EQ(got.find(kHello) != std::string::npos, cap == 1000u);
      if (cap == 10u) {
        EXPECT_TRUE(client.closed);
      }
    }
  }
}

TEST(Server, ThousandStreamsAtOnceAreRefusedBeyondTheCap) {
  TestServer server;
  Raw c(server.port(), 3s);
  std::string bytes = kPreface + frame(kSettings, 0, 0, "");
  // The HEADERS lack END_STREAM, so the requests stay unfinished and their streams stay open, up
  // to 1000 of them unless the server refuses some.
  for (uint32_t id = 1; id < 2000; id += 2) bytes += frame(kHeaders, kEndHeaders, id, get_block("/hello"));
  c.send(bytes);
  std::string got = c.read();
  size_t refused_or_goaway = 0;
  // Either reaction counts: a reset for the single stream or a GOAWAY for the connection.
  for (auto [type, id] : frame_types(got)) refused_or_goaway += type == kRst || type == kGoaway;
  EXPECT_GT(refused_or_goaway, 0u);
  EXPECT_EQ(curl(Mode::H2c, server.port(), "GET", "/hello").status, 200);
}

TEST(Server, SlowClientsAreClosed) {
  Limits limits;
  // The idle limit is much longer than the others, and the close has to come in under 2 s, so it
  // must be the request limit of 300 ms that ends these clients.
  limits.request_timeout = 300ms;
  limits.write_timeout = 300ms;
  limits.idle_timeout = 2s;
  TestServer server(limits);
  // The same two stalls in both protocols. For HTTP/2 the head stays open because END_HEADERS is
  // missing, and the body because END_STREAM is.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"http/1.1 head never finished", "GET /hello HTTP/1.1\r\nHost: x\r\nX-Slow: "},
      {"http/1.1 body never finished", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\nab"},
      {"h2 header block never finished",
       kPreface + frame(kSettings, 0, 0, "") + frame(kHeaders, 0, 1, get_block("/hello"))},
      {"h2 body never finished",
       kPreface + frame(kSettings, 0, 0, "") + frame(kHeaders, kEndHeaders, 1, get_block("/hello"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw slow(server.port(), 5s);
    auto start = std::chrono::steady_clock::now();
    slow.send(c.bytes);
    // Another client is served while the slow one still hangs, so a stalled request does not hold
    // up the server.
    EXPECT_EQ(curl(Mode::H2c, server.port(), "GET", "/hello").status, 200);
    slow.read();
    EXPECT_TRUE(slow.closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

TEST(Server, ClientThatStopsReadingIsClosed) {
  Limits limits;
  limits.write_timeout = 300ms;
  TestServer server(limits);
  for (bool h2 : {false, true}) {
    SCOPED_TRACE(h2 ? "h2" : "http/1.1");
    Raw reader_gone(server.port(), 5s);
    std::string bytes;
    if (h2) {
      // A large window so flow control does not stop the server first.
      std::string settings("\x00\x04\x7f\xff\xff\xff", 6);
      // Setting 4 is the initial stream window, raised to 0x7fffffff, the largest allowed. Frame
      // type 8 is WINDOW_UPDATE: it adds 0x7fff0000 to the connection's initial 65535, which makes
      // exactly 0x7fffffff; one more would be a flow control error.
      bytes =
          kPreface + frame(kSettings, 0, 0, settings) + frame(8, 0, 0, std::string("\x7f\xff\x00\x00", 4));
      // Streams 1 to 119 are sixty requests, as many as the HTTP/1.1 branch sends. At 1 MiB each,
      // both ask for 60 MiB, more than socket buffers are expected to take in.
      for (uint32_t id = 1; id < 120; id += 2)
        bytes += frame(kHeaders, kEndHeaders | kEndStream, id, get_block("/big"));
    } else {
      for (int i = 0; i < 60; ++i) bytes += "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    reader_gone.send(bytes);
    // Five times the write limit without reading. The server must meanwhile fill the buffers, make
    // no progress and give up.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(curl(Mode::Http1, server.port(), "GET", "/hello").status, 200);
    // Once reading again, the client finds the connection ended before
    // everything it asked for arrived.
    std::string got = reader_gone.read();
    EXPECT_TRUE(reader_gone.closed);
    // Bytes already in the socket buffers can still be read after the close, so some data is fine;
    // 50 of the 60 MiB would mean that the server had kept sending.
    EXPECT_LT(got.size(), 50u << 20);
  }
}

TEST(Server, IdleConnectionsAreClosed) {
  Limits limits;
  limits.idle_timeout = 300ms;
  TestServer server(limits);
  for (bool h2 : {false, true}) {
    Raw idle(server.port(), 5s);
    // The HTTP/2 client has sent no request at all and the HTTP/1.1 client has finished one. Both
    // count as idle.
    idle.send(h2 ? kPreface + frame(kSettings, 0, 0, "") : "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    auto start = std::chrono::steady_clock::now();
    idle.read();
    EXPECT_TRUE(idle.closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

// ---- clients that hold answers or places ----

// DATA payload bytes per stream in a stream of server frames.
std::map<uint32_t, size_t> data_bytes(std::string_view bytes) {
  std::map<uint32_t, size_t> out;
  // A frame starts with 9 bytes: three of length, one of type, one of flags and four of stream
  // number. The length bytes 00 40 00 mean a payload of 16384. The casts to uint8_t keep bytes
  // from 0x80 up from turning negative.
  while (bytes.size() >= 9) {
    uint32_t len = (uint8_t(bytes[0]) << 16) | (uint8_t(bytes[1]) << 8) | uint8_t(bytes[2]);
    // The top bit of the stream number is reserved and masked out.
    uint32_t stream = ((uint8_t(bytes[5]) & 0x7f) << 24) | (uint8_t(bytes[6]) << 16) |
                      (uint8_t(bytes[7]) << 8) | uint8_t(bytes[8]);
    // The last frame may be cut off where reading stopped; it is not counted, not even in part.
    if (bytes.size() < 9 + len) break;
    if (bytes[3] == 0) out[stream] += len;
    bytes.remove_prefix(9 + len);
  }
  return out;
}

// SETTINGS_INITIAL_WINDOW_SIZE = 0: no stream may be sent a body byte.
const std::string kZeroWindow = kPreface + frame(kSettings, 0, 0, std::string("\x00\x04\x00\x00\x00\x00", 6));

// Complete GET requests on consecutive odd streams, starting at 1, so a count of 20 ends at stream
// 39. They fit at the start of a connection, because the numbers begin anew on each call.
std::string gets(const char* path, int count) {
  std::string b;
  for (int i = 0; i < count; ++i)
    b += frame(kHeaders, kEndHeaders | kEndStream, 1 + 2 * static_cast<uint32_t>(i), get_block(path));
  return b;
}

// A TLS client offering only h2 that writes what it is given and reads
// only when asked.
class TlsRaw {
 public:
  explicit TlsRaw(uint16_t port) : ctx_(asio::ssl::context::tls_client), stream_(ioc_, ctx_) {
    // The ALPN list has a length byte before each name, so this is the single entry "h2". It must
    // be set before the handshake, which is when it is sent.
    static const unsigned char alpn[] = {2, 'h', '2'};
    SSL_set_alpn_protos(stream_.native_handle(), alpn, sizeof alpn);
    boost::system::error_code ec;
    stream_.lowest_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    timeval tv{4, 0};
    ::setsockopt(stream_.lowest_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!ec) stream_.handshake(asio::ssl::stream_base::client, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  void send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(stream_, asio::buffer(bytes), ec);
  }
  // True when the server closed before the time limit.
  bool read_until_closed() {
    std::array<char, 16384> buf;
    for (;;) {
      boost::system::error_code ec;
      stream_.read_some(asio::buffer(buf), ec);
      // Data is thrown away until a read fails. A close counts in three forms: an orderly TLS
      // shutdown, a TCP close without one, and a reset. Other errors give false.
      if (ec)
        return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
               ec == asio::error::connection_reset;
    }
  }

 private:
  asio::io_context ioc_;
  asio::ssl::context ctx_;
  asio::ssl::stream<tcp::socket> stream_;
};

// Waiting answers count against the connection's budget: constant and
// shared bodies are held once, fresh ones each; over the budget the answer
// is a small 503. Opening the window afterwards shows which got through.
TEST(Server, Http2AnswersWaitingForWindowAreBudgeted) {
  Limits limits;
  // Room for two bodies of 1 MiB. Twenty /fresh answers would need twenty, so two get through and
  // eighteen turn into a 503.
  limits.h2_answer_bytes = 2u << 20;
  TestServer server(limits);
  struct Case {
    const char* path;
    size_t full_bodies;  // of 20
  } cases[] = {{"/big", 20}, {"/shared", 20}, {"/fresh", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Raw client(server.port(), 2s);
    // With a window of 0 no body byte may leave, so the twenty answers have to wait in the server
    // together and their memory adds up.
    client.send(kZeroWindow + gets(c.path, 20));
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(fresh_bodies_alive.load(), 2);
    // Open every window: the held bodies go out in full.
    client.send(frame(kSettings, 0, 0, std::string("\x00\x04\x7f\xff\xff\xff", 6)) +
                frame(8, 0, 0, std::string("\x7f\xff\x00\x00", 4)));
    auto sizes = data_bytes(client.read());
    size_t full = 0;
    // A stream that carried exactly 1 MiB got its real answer; a refused one carries the 20 bytes
    // of the 503 text.
    for (auto [stream, n] : sizes) full += n == (1u << 20);
    EXPECT_EQ(full, c.full_bodies);
    if (std::string(c.path) == "/fresh") {
      size_t refused = 0;
      for (auto [stream, n] : sizes) refused += n == std::string_view("Service Unavailable\n").size();
      EXPECT_EQ(refused, 18u);
    }
  }
  // Bodies that were sent or refused are both gone by now, so nothing outlives its answer.
  EXPECT_EQ(fresh_bodies_alive.load(), 0);
}

// A client that never opens its window is closed once no byte has gone
// out for the write limit, and what its answers held is freed.
TEST(Server, Http2ZeroWindowClientIsClosedAndItsAnswersFreed) {
  Limits limits;
  limits.write_timeout = 500ms;
  // Far less than the 100 MiB that each client asks for, and the four clients have a budget each,
  // so up to 32 bodies may wait in total.
  limits.h2_answer_bytes = 8u << 20;
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "h2" : "h2c");
    TestServer server(limits, tls);
    std::vector<std::unique_ptr<Raw>> clients;
    std::vector<std::unique_ptr<TlsRaw>> tls_clients;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
      if (tls) {
        tls_clients.push_back(std::make_unique<TlsRaw>(server.port()));
        tls_clients.back()->send(kZeroWindow + gets("/fresh", 100));
      } else {
        clients.push_back(std::make_unique<Raw>(server.port(), 4s));
        clients.back()->send(kZeroWindow + gets("/fresh", 100));
      }
    }
    // Shorter than the write limit of 500 ms, so the connections still live and hold their answers
    // when the count is taken. The check for more than 0 guards against passing because nothing
    // was held.
    std::this_thread::sleep_for(200ms);
    // Each holds at most its budget (8 bodies of 1 MiB), not 100.
    EXPECT_GT(fresh_bodies_alive.load(), 0);
    EXPECT_LE(fresh_bodies_alive.load(), 4 * 10);  // plus a few answers being made
    for (auto& c : clients) {
      c->read();
      EXPECT_TRUE(c->closed);
    }
    for (auto& c : tls_clients) EXPECT_TRUE(c->read_until_closed());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // The client may see the close a little before the server has destroyed the last answers.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fresh_bodies_alive.load(), 0);
    EXPECT_EQ(curl(tls ? Mode::H2Tls : Mode::H2c, server.port(), "GET", "/hello").status, 200);
  }
}

// When a cap is reached, the connection idle the longest makes room; one
// with a request in flight never does.
TEST(Server, FullCapsCloseTheLongestIdleConnection) {
  const std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  // holders fill one cap exactly: three from one address, or four from different addresses for the
  // total. The newcomer is one more and forces the server to choose.
  struct Case {
    const char* name;
    std::vector<const char*> holders;  // in the order they connect
    bool h2_first;                     // the first holder speaks h2c
    const char* newcomer;
  } cases[] = {
      {"per address", {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, false, "127.0.0.1"},
      {"per address, h2c idle", {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, true, "127.0.0.1"},
      {"in total", {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, false, "127.0.0.6"},
  };
  Limits limits;
  limits.max_connections_per_address = 3;
  limits.max_connections = 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(limits, false, "0.0.0.0");
    std::vector<std::unique_ptr<Raw>> holders;
    for (size_t i = 0; i < c.holders.size(); ++i) {
      holders.push_back(std::make_unique<Raw>(server.port(), 1s, c.holders[i]));
      if (i == 0 && c.h2_first) {
        holders.back()->send(kPreface + frame(kSettings, 0, 0, "") +
                             frame(kHeaders, kEndHeaders | kEndStream, 1, get_block("/hello")));
      } else {
        holders.back()->send(get);
      }
      EXPECT_NE(holders.back()->read(kHello).find(kHello), std::string::npos);
      // Spaces the idle times apart, so holder 0 is clearly the one idle the longest.
      std::this_thread::sleep_for(20ms);
    }
    // The second holder has a request in flight: it stays whatever its age.
    holders[1]->send(kUnfinished);
    // Answered although the cap was reached, which means that somebody had to go. Below, holder 0
    // is closed, holder 1 survives as busy, and holder 2 is still answered because one place was
    // enough.
    Raw newcomer(server.port(), 2s, c.newcomer);
    newcomer.send(get);
    EXPECT_NE(newcomer.read(kHello).find(kHello), std::string::npos);
    holders[0]->read();
    EXPECT_TRUE(holders[0]->closed);
    holders[1]->read();
    // The read waits out its limit of 1 s, and the connection is still open after that.
    EXPECT_FALSE(holders[1]->closed);
    holders[2]->send(get);
    EXPECT_NE(holders[2]->read(kHello).find(kHello), std::string::npos);
  }
}

// One address with the default caps: its 64 keep-alive connections do not
// keep a new client out.
TEST(Server, SixtyFifthKeepAliveConnectionStillGetsIn) {
  TestServer server(Limits{}, false, "0.0.0.0");
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(std::make_unique<Raw>(server.port(), 2s));
    held.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(held.back()->read(kHello).find(kHello), std::string::npos);
  }
  for (Mode mode : {Mode::Http1, Mode::H2c})
    EXPECT_EQ(curl(mode, server.port(), "GET", "/hello").status, 200);
}

// A server bound to loopback holds its loopback clients to the total only.
TEST(Server, LoopbackServerHasNoPerAddressCapForLoopbackClients) {
  Limits limits;
  limits.max_connections_per_address = 3;
  limits.max_connections = 100;
  for (const char* bind : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(bind);
    TestServer server(limits, false, bind);
    std::vector<std::unique_ptr<Raw>> busy;
    for (int i = 0; i < 10; ++i) {
      busy.push_back(std::make_unique<Raw>(server.port(), 1s));
      // Unfinished requests keep the ten connections busy, so none can be closed to make room, and
      // the outcome depends on the cap alone.
      busy.back()->send(kUnfinished);
    }
    std::this_thread::sleep_for(100ms);
    const bool loopback_only = std::string(bind) == "127.0.0.1";
    // The clients are the same in both rounds and the address the server is bound to makes the
    // difference: ten are over the cap of 3, which applies when it is bound to 0.0.0.0.
    EXPECT_EQ(curl(Mode::Http1, server.port(), "GET", "/hello").status, loopback_only ? 200 : 0);
  }
}

// The head cap counts the whole head, however its fields are sized and
// however it arrives.
TEST(Server, HeadCapHoldsForTheWholeHead) {
  TestServer server;
  // Fills a head with fields of field_bytes each, plus line ends, as long as it stays within
  // total; the closing blank line adds 2. With 40 and 8300, the first two lines take 30 bytes and
  // 196 fields of 42 follow, 8264 in all. With 8000 it comes to 7970. The name takes 10 bytes, so
  // field_bytes must not be smaller or the subtraction wraps around.
  auto head_of = [](size_t field_bytes, size_t total) {
    std::string head = "GET /hello HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; head.size() + field_bytes + 2 <= total; ++i) {
      std::string name = fmt::format("X-F{:05}: ", i);
      head += name + std::string(field_bytes - name.size(), 'v') + "\r\n";
    }
    return head + "\r\n";
  };
  struct Case {
    const char* name;
    std::string head;
    size_t piece;  // bytes sent at a time, a pause between
    bool refused;
  } cases[] = {
      {"20 KB of small fields at once", head_of(40, 20000), 1 << 20, true},
      {"20 KB of small fields in pieces", head_of(40, 20000), 1000, true},
      {"20 KB of small fields a field at a time", head_of(40, 20000), 40, true},
      {"12 KB of mid fields in pieces", head_of(500, 12000), 3000, true},
      {"just over the cap in pieces", head_of(40, 8300), 4000, true},
      {"under the cap in pieces", head_of(40, 8000), 1000, false},
      {"under the cap at once", head_of(40, 8000), 1 << 20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw client(server.port(), 3s);
    // The results of send are not checked, since the server may refuse and close while pieces are
    // still on their way.
    for (size_t at = 0; at < c.head.size(); at += c.piece) {
      client.send(std::string_view(c.head).substr(at, c.piece));
      // The pause gives the server a chance to read each piece on its own, so the cap has to hold
      // across reads.
      if (c.piece < c.head.size()) std::this_thread::sleep_for(2ms);
    }
    std::string got = client.read(c.refused ? "\r\n\r\n" : kHello);
    EXPECT_TRUE(got.starts_with(c.refused ? "HTTP/1.1 431" : "HTTP/1.1 200")) << got.substr(0, 40);
  }
}

}  // namespace
}  // namespace tavlin_net
