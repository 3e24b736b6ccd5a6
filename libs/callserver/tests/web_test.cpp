/*
 * Runs the hub behind real sockets and checks what clients see: joining, relaying, limits,
 * timeouts, shutdown, plain HTTP and TLS. Tests mostly start a TestServer, connect a host and then
 * guests, and compare the exact JSON frames that arrive. Frames are read in order, so a notice
 * left unread would be taken for the answer to a later step; the joining helpers therefore read
 * theirs before returning. Limits are set small per test to keep the waits short.
 */
#include "call_server/web.hpp"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "net_helpers.hpp"

namespace call_server::test {
namespace {

// Opens slots 0 and 1 with tokens a and b, which the guest joins below must match. The empty
// ice_servers list comes back to guests in guest-ready.
const std::string kHostJoin =
    R"({"type":"host-join","room":"r","secret":"s","slots":[{"slot":0,"token":"a"},{"slot":1,"token":"b"}],"ice_servers":[]})";
// Doubled braces are fmt's escape for a single one. Token and name are inserted without JSON
// escaping, so pass plain text without quotes or backslashes.
std::string guest_join(int slot, std::string_view token, std::string_view name = "G") {
  return fmt::format(R"({{"type":"guest-join","room":"r","slot":{},"token":"{}","name":"{}"}})", slot, token,
                     name);
}

// A host that has joined room "r".
std::unique_ptr<PlainClient> joined_host(uint16_t port) {
  auto host = connect_ws(port);
  host->send(kHostJoin);
  host->next();
  return host;
}

// Guest slot 0 joined to `host`'s room, its ready and the host's notice read.
std::unique_ptr<PlainClient> joined_guest(uint16_t port, PlainClient& host, int receive_buffer = 0) {
  // A receive_buffer other than 0 is for tests that need a guest whose socket fills early.
  auto g = connect_ws(port, "/ws", "", receive_buffer);
  g->send(guest_join(0, "a"));
  g->next();
  host.next();
  return g;
}

TEST(Serve, HostAndTwoGuestsMeetOverWebSockets) {
  TestServer server;
  auto host = connect_ws(server.port());
  host->send(kHostJoin);
  ASSERT_EQ(host->next(), R"({"type":"host-ready"})");

  auto a = connect_ws(server.port());
  a->send(guest_join(0, "a", "Ana"));
  EXPECT_EQ(a->next(), R"({"type":"guest-ready","ice_servers":[],"host_online":true})");
  EXPECT_EQ(host->next(), R"({"type":"guest-joined","slot":0,"name":"Ana"})");
  auto b = connect_ws(server.port());
  b->send(guest_join(1, "b", "Bo"));
  b->next();
  EXPECT_EQ(host->next(), R"({"type":"guest-joined","slot":1,"name":"Bo"})");

  // In a host's message the slot names the receiving guest, so this reaches b and not a.
  host->send(R"({"type":"signal","slot":1,"payload":{"kind":"offer","sdp":"v=0\r\n"}})");
  EXPECT_EQ(b->next(), R"({"type":"signal","slot":1,"payload":{"kind":"offer","sdp":"v=0\r\n"}})");
  // A guest cannot speak for another slot: a sends slot 1, and the host gets it as slot 0, the
  // sender's own, with the text trimmed.
  a->send(R"({"type":"chat","slot":1,"text":" hello "})");
  EXPECT_EQ(host->next(), R"({"type":"chat","slot":0,"text":"hello"})");

  // Order is kept through the queues: many frames arrive as sent.
  for (int i = 0; i < 200; ++i) host->send(fmt::format(R"({{"type":"signal","slot":0,"payload":{}}})", i));
  // The payload is the counter, so a lost, doubled or swapped frame shows up as the wrong number.
  // All 200 are sent before the first is read, which lets them pile up on the way.
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(a->next(), fmt::format(R"({{"type":"signal","slot":0,"payload":{}}})", i));

  b.reset();  // the TCP connection drops without a close handshake
  EXPECT_EQ(host->next(), R"({"type":"guest-left","slot":1})");
  host.reset();
  EXPECT_EQ(a->next(), R"({"type":"host-left"})");
}

TEST(Serve, FramesTheHubCannotReadAndFramesItIgnores) {
  TestServer server;
  auto c = connect_ws(server.port());
  // Had this been taken as a join, host-ready would arrive before the error expected below.
  c->send_binary(kHostJoin);  // binary: ignored
  c->send("not json");
  EXPECT_EQ(c->next(), R"({"type":"error","code":"bad-message"})");
  c->send(kHostJoin);  // still open
  EXPECT_EQ(c->next(), R"({"type":"host-ready"})");
}

TEST(Serve, MessageOverTheLimitEndsTheConnectionAndTheHostLeaves) {
  TestServer server;
  auto host = joined_host(server.port());
  auto g = joined_guest(server.port(), *host);

  // Exactly at the limit is read (and answered, it is no message).
  std::string at_limit = R"({"type":"chat","slot":0,"text":")";
  // Fills the text so that the whole frame has the limit's size: the opening part is 32 bytes and
  // the closing quote and brace are 2, which leaves MAX_MESSAGE_BYTES - 34 for the x's.
  at_limit += std::string(MAX_MESSAGE_BYTES - at_limit.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), MAX_MESSAGE_BYTES);
  host->send(at_limit);
  // The frame passes the size limit, but the chat text is then cut to 1000 characters.
  EXPECT_EQ(g->next(), R"({"type":"chat","slot":0,"text":")" + std::string(1000, 'x') + "\"}");

  host->send(std::string(MAX_MESSAGE_BYTES + 1, ' '));
  EXPECT_TRUE(host->ends_within(3s));
  EXPECT_EQ(g->next(), R"({"type":"host-left"})");
}

TEST(Serve, KickedGuestGetsACloseFrame) {
  TestServer server;
  auto host = joined_host(server.port());
  auto g = connect_ws(server.port());
  g->send(guest_join(0, "a"));
  g->next();
  host->send(R"({"type":"kick","slot":0,"reject":true})");
  EXPECT_EQ(g->next(), R"({"type":"rejected"})");
  Got end = g->recv(3s);
  // Beast reports closed after a close frame from the other side, whereas a bare TCP drop gives
  // another error. The rejected message has to be delivered before that frame.
  EXPECT_EQ(end.error, websocket::error::closed);
  EXPECT_EQ(g->stream().reason().code, websocket::close_code::normal);
}

TEST(Serve, ConnectionsThatNeverJoinAreClosed) {
  HubLimits limits;
  limits.join_timeout = 300ms;
  TestServer server(limits);
  auto idle = connect_ws(server.port());
  auto host = connect_ws(server.port());
  host->send(kHostJoin);
  host->next();
  EXPECT_TRUE(idle->ends_within(3s));
  // The joined one stays.
  Got g = host->recv(600ms);
  EXPECT_TRUE(g.timed_out);
}

TEST(Serve, SlowReaderIsDroppedNotBuffered) {
  HubLimits limits;
  // Room for about five of the 200,000-byte frames below; the 40 sent come to 8 MB.
  limits.max_queued_bytes = 1 << 20;
  TestServer server(limits);
  auto host = joined_host(server.port());
  auto g = joined_guest(server.port(), *host, /*receive_buffer=*/4096);
  // 8 MB towards a guest that does not read (and has a small receive
  // buffer): socket buffers fill, then the 1 MB queue, then the guest is
  // dropped and the host told.
  constexpr int kFrames = 40;
  const std::string frame = R"({"type":"signal","slot":0,"payload":")" + std::string(200000, 'p') + "\"}";
  for (int i = 0; i < kFrames; ++i) host->send(frame);
  EXPECT_EQ(host->next(10s), R"({"type":"guest-left","slot":0})");
  // The guest may still read what had already left the queue, so the count can be above zero but
  // must stay below the number sent.
  int received = 0;
  while (g->recv(2s).ok()) ++received;
  EXPECT_LT(received, kFrames);
}

TEST(Serve, ConnectionsPerAddressAreCapped) {
  ServeLimits limits;
  limits.max_connections_per_address = 3;
  TestServer server({}, limits, TestServer::Kind::Http, "0.0.0.0");
  std::vector<std::unique_ptr<PlainClient>> open;
  for (int i = 0; i < 3; ++i) open.push_back(connect_ws(server.port()));
  EXPECT_THROW(connect_ws(server.port()), boost::system::system_error);
  // Another loopback address is another client.
  auto other = connect_ws(server.port(), "/ws", "127.0.0.2");
  other->send(kHostJoin);
  EXPECT_EQ(other->next(), R"({"type":"host-ready"})");
  // A place comes free when a connection ends.
  open.pop_back();
  // The server notices the closed connection on its own threads a little later, so the connect is
  // retried up to 100 times, 20 ms apart, about 2 s in all.
  for (int i = 0; i < 100; ++i) {
    try {
      auto again = connect_ws(server.port());
      SUCCEED();
      return;
    } catch (const boost::system::system_error&) {
      std::this_thread::sleep_for(20ms);
    }
  }
  FAIL() << "the freed place was not given back";
}

TEST(Serve, ShutdownEndsEveryConnection) {
  TestServer server;
  auto host = joined_host(server.port());
  auto g = joined_guest(server.port(), *host);
  // Stops the hub but not the io_context, so the server's threads keep running for the checks
  // below. The destructor calls shutdown again, so a second call has to be harmless.
  server.hub().shutdown();
  EXPECT_TRUE(host->ends_within(3s));
  EXPECT_TRUE(g->ends_within(3s));
  EXPECT_TRUE(wait_for([&] { return server.hub().room_count() == 0; }, 1s));
  // New connections end at once.
  auto late = connect_ws(server.port());
  EXPECT_TRUE(late->ends_within(3s));
}

// Raw HTTP on one connection.
std::string http_exchange(uint16_t port, const std::string& request) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(s, asio::buffer(request));
  std::string reply;
  beast::error_code ec;
  char buf[4096];
  for (;;) {
    size_t n = s.read_some(asio::buffer(buf), ec);
    // Appended before the error is looked at; a failed read gives n = 0 and adds nothing.
    reply.append(buf, n);
    if (ec) break;
  }
  return reply;
}

TEST(Serve, HttpLimits) {
  ServeLimits limits;
  limits.request_timeout = 300ms;
  TestServer server({}, limits);
  std::string big_header = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n";
  EXPECT_TRUE(http_exchange(server.port(), big_header).starts_with("HTTP/1.1 431 "));
  std::string big_body =
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b');
  EXPECT_TRUE(http_exchange(server.port(), big_body).starts_with("HTTP/1.1 413 "));
  EXPECT_TRUE(http_exchange(server.port(), "GARBAGE\r\n\r\n").starts_with("HTTP/1.1 400 "));
  // A keep-alive connection is answered, then closed once idle (the read
  // above ends only when the server closes).
  auto start = std::chrono::steady_clock::now();
  std::string reply = http_exchange(server.port(), "GET /guest.css HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 "));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Two requests on one connection (keep-alive), the second with close.
  std::string two = http_exchange(server.port(),
                                  "GET /languages.json HTTP/1.1\r\nHost: x\r\n\r\nHEAD / HTTP/1.1\r\nHost: "
                                  "x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(two.find("HTTP/1.1 200 OK"), std::string::npos);
  // The first and last match differ only when the status line occurs twice, once per request.
  EXPECT_NE(two.rfind("HTTP/1.1 200 OK"), two.find("HTTP/1.1 200 OK"));
  // HEAD: the headers of GET, with the GET body's length, and no body.
  std::string head = http_exchange(server.port(), "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  const auto* page = tavlin::find_embedded(guest_files(), "index.html");
  EXPECT_NE(head.find(fmt::format("Content-Length: {}\r\n", page->data.size())), std::string::npos) << head;
}

TEST(Serve, BusyPortIsAnErrorAtOnce) {
  asio::io_context ioc;
  // Port 0 lets the system pick a free port, and this acceptor holds it for the whole test.
  tcp::acceptor taken(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::endpoint address = taken.local_endpoint();
  std::optional<std::string> http_error, https_error;
  asio::co_spawn(ioc, serve_http(address, Hub::make()),
                 [&](std::exception_ptr, tavlin::Error e) { http_error = e.to_string(); });
  asio::co_spawn(ioc, serve_https_self_signed(address, {"localhost"}, Hub::make()),
                 [&](std::exception_ptr, tavlin::Error e) { https_error = e.to_string(); });
  // Returns as soon as both coroutines have finished; 5 s is only the upper bound. A server still
  // running by then leaves its optional empty, and the comparison fails.
  ioc.run_for(5s);
  EXPECT_EQ(http_error, "Address already in use");
  EXPECT_EQ(https_error, "Address already in use");
}

TEST(Serve, HttpsServesWebSocketsAndEachServerHasItsOwnCertificate) {
  TestServer one({}, {}, TestServer::Kind::Https);
  TestServer two({}, {}, TestServer::Kind::Https);
  auto host = connect_wss(one.port());
  host->send(kHostJoin);
  EXPECT_EQ(host->next(), R"({"type":"host-ready"})");
  auto guest = connect_wss(one.port());
  guest->send(guest_join(1, "b", "Bo"));
  EXPECT_EQ(guest->next(), R"({"type":"guest-ready","ice_servers":[],"host_online":true})");
  EXPECT_EQ(host->next(), R"({"type":"guest-joined","slot":1,"name":"Bo"})");

  // SHA-256 digest of the certificate the server presented. The get1 call adds a reference, which
  // X509_free gives back.
  auto peer_cert = [](TlsClient& c) {
    X509* x = SSL_get1_peer_certificate(c.stream().next_layer().native_handle());
    unsigned char md[32];
    unsigned int n = 0;
    X509_digest(x, EVP_sha256(), md, &n);
    X509_free(x);
    return std::string(reinterpret_cast<char*>(md), n);
  };
  auto other = connect_wss(two.port());
  EXPECT_NE(peer_cert(*host), peer_cert(*other));
  // Equal within one server: the certificate belongs to the server and is not made anew per
  // connection.
  EXPECT_EQ(peer_cert(*host), peer_cert(*guest));
}

}  // namespace
}  // namespace call_server::test
