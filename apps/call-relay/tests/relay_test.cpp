// The relay program run as users run it, talked to by real clients: its own
// command line and exit codes, curl for the HTTP rules, openssl s_client for
// the certificate and ALPN, WebSocket clients for the hub.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "call_server/web.hpp"
#include "tavlin/embed.hpp"
#include "tavlin/subprocess.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_test/shell.hpp"
#include "tavlin_test/wait.hpp"
#include "tavlin_test/ws_client.hpp"

namespace tavlin_call_relay {
namespace {

using namespace tavlin_test;

// A file that cannot be opened reads as empty text, so output that was never written compares
// equal to "". Binary mode keeps the bytes as they were written.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A temporary file name for one output stream of one run.
std::string temp_path(const char* what) {
  // The counter grows with each call, so the two files of one relay have different numbers; the
  // process id keeps test programs running side by side apart.
  static int seq = 0;
  return fmt::format("{}/relay-test-{}-{}-{}", testing::TempDir(), getpid(), ++seq, what);
}

// One run of the relay program with standard output and error in files.
class Relay {
 public:
  // The program's path goes in front of the arguments as its first word. If the start fails,
  // process_ stays as it was built by default and the tests notice by their waits and comparisons.
  explicit Relay(std::vector<std::string> args) : out_(temp_path("out")), err_(temp_path("err")) {
    args.insert(args.begin(), TAVLIN_RELAY_BIN);
    tavlin::Subprocess::Options options;
    options.stdout_path = out_;
    options.stderr_path = err_;
    if (auto started = tavlin::Subprocess::start(args, options)) process_ = std::move(*started);
  }
  // The program is stopped before its output files are removed. Leaving a scope therefore also
  // ends the relay that was started in it.
  ~Relay() {
    process_.terminate(5s);
    unlink(out_.c_str());
    unlink(err_.c_str());
  }

  // The exit status, once the program ends within the time; -1 if it is
  // still running then (it goes on running).
  int wait_exit(std::chrono::milliseconds timeout = 10s) {
    // The status is kept after the first successful wait, so later calls return it without waiting
    // on the process again.
    if (status_) return *status_;
    if (!tavlin_test::wait_for([&] { return process_.exited(); }, timeout, 10ms)) return -1;
    status_ = process_.wait(5s, nullptr).exit_code;
    return *status_;
  }
  // Waits until standard error holds `text`.
  bool wait_log(std::string_view text, std::chrono::milliseconds timeout = 10s) {
    // The whole file is read again at each try, so a line that arrives in pieces is found once it
    // is complete.
    return tavlin_test::wait_for([&] { return err().find(text) != std::string::npos; }, timeout, 10ms);
  }
  bool wait_port(uint16_t port) { return tavlin_test::wait_for_tcp(port, 5s); }
  std::string out() const { return read_all(out_); }
  std::string err() const { return read_all(err_); }

 private:
  std::string out_, err_;
  tavlin::Subprocess process_;
  std::optional<int> status_;
};

// Standard error is compared as a whole, so each refusal has to come before the relay logs its
// start line. That holds for bad arguments and for bad address text, as both are checked before
// anything is logged.
TEST(RelayProgram, CommandLineTextsAndExitCodes) {
  const std::string usage = "tavlin-call-relay [--listen ADDR:PORT] [--self-signed]\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // "--listen --self-signed" passes the argument parser, because the flag is taken as the address;
  // the failure comes from the address syntax.
  const Case cases[] = {
      {{"-h"}, 0, usage, ""},
      {{"--help", "--bogus"}, 0, usage, ""},
      {{"--bogus", "-h"}, 1, "", "Error: unknown argument --bogus\n"},
      {{"--listen=127.0.0.1:1"}, 1, "", "Error: unknown argument --listen=127.0.0.1:1\n"},
      {{"8090"}, 1, "", "Error: unknown argument 8090\n"},
      {{"--listen", "--self-signed"}, 1, "", "Error: invalid socket address syntax\n"},
      {{"--listen", "localhost:8090"}, 1, "", "Error: invalid socket address syntax\n"},
  };
  for (const auto& c : cases) {
    Relay relay(c.args);
    EXPECT_EQ(relay.wait_exit(), c.status) << c.args[0];
    EXPECT_EQ(relay.out(), c.out) << c.args[0];
    EXPECT_EQ(relay.err(), c.err) << c.args[0];
  }
}

TEST(RelayProgram, BusyPortLogsTheStartThenFails) {
  asio::io_context ioc;
  // Port 0 lets the system choose a free port. The acceptor holds it through both runs, so the
  // relay's own bind has to fail.
  tcp::acceptor taken(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string addr = fmt::format("127.0.0.1:{}", taken.local_endpoint().port());
  for (bool https : {false, true}) {
    std::vector<std::string> args = {"--listen", addr};
    if (https) args.push_back("--self-signed");
    Relay relay(args);
    EXPECT_EQ(relay.wait_exit(), 1);
    std::string err = relay.err();
    const std::string line =
        fmt::format("Tavlin 2 relay on {} ({})", addr, https ? "https, self-signed" : "http");
    EXPECT_NE(err.find(line), std::string::npos) << err;
    // The newline in front shows that the error stands on a line of its own, after the log line.
    // The log line is only searched for, so whatever the logger puts around it does not matter.
    EXPECT_TRUE(err.ends_with("\nError: Address already in use\n")) << err;
    EXPECT_LT(err.find(line), err.find("Error: "));
    EXPECT_EQ(relay.out(), "");
  }
}

TEST(RelayProgram, ListenAsTheLastArgumentKeepsTheDefault) {
  // The flag comes first so that --listen is the last word and has no value to take.
  Relay relay({"--self-signed", "--listen"});
  // The line is written before binding, whether or not 8090 is free here.
  EXPECT_TRUE(relay.wait_log("Tavlin 2 relay on 127.0.0.1:8090 (https, self-signed)"));
}

TEST(RelayProgram, IPv6Address) {
  const uint16_t port = free_port();
  Relay relay({"--listen", fmt::format("[::1]:{}", port)});
  EXPECT_TRUE(relay.wait_log(fmt::format("Tavlin 2 relay on [::1]:{} (http)", port)));
  // Serving, or (on a machine without IPv6 loopback) a bind error.
  bool served = false;
  // Each failed try waits up to 10 ms for the program to end, which is also the pause between
  // tries. A result of -1 means it is still running, so the loop goes on; an exit status ends it
  // early.
  for (int i = 0; i < 300 && !served; ++i) {
    served = tavlin_test::run(fmt::format(
                 "curl -s -o /dev/null -w '%{{http_code}}' 'http://[::1]:{}/guest.css'", port)) == "200";
    if (!served && relay.wait_exit(10ms) >= 0) break;
  }
  EXPECT_TRUE(served || relay.err().find("Error: ") != std::string::npos);
}

// One plain HTTP relay shared by the tests of this suite. Its hub lives as long as the suite, so
// rooms made by one test can still be there for the next; use a room name of your own in a new
// test.
class RunningRelay : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = free_port();
    relay_ = new Relay({"--listen", fmt::format("127.0.0.1:{}", port_)});
    ASSERT_TRUE(relay_->wait_port(port_)) << relay_->err();
  }
  static void TearDownTestSuite() {
    // Deleting the object stops the program and removes its output files.
    delete relay_;
    relay_ = nullptr;
  }
  static uint16_t port_;
  static Relay* relay_;
};
uint16_t RunningRelay::port_ = 0;
Relay* RunningRelay::relay_ = nullptr;

struct CurlResult {
  int status = 0;
  std::string headers;
  std::string body;
};

// Runs curl through the shell. The options are put in unquoted, so one string may hold several
// words; the URL is in single quotes, so "?" and "&" in a path reach curl untouched. Headers and
// body go to files, which leaves only the status code on standard output.
CurlResult curl(uint16_t port, const std::string& options, const std::string& path) {
  std::string headers = temp_path("headers");
  std::string body = temp_path("body");
  std::string code =
      tavlin_test::run(fmt::format("curl -s -o '{}' -D '{}' -w '%{{http_code}}' {} 'http://127.0.0.1:{}{}'",
                                   body, headers, options, port, path));
  // Without an answer curl prints 000, which becomes status 0 and matches no expected status.
  CurlResult r{std::atoi(code.c_str()), read_all(headers), read_all(body)};
  unlink(headers.c_str());
  unlink(body.c_str());
  return r;
}

std::string header(const CurlResult& r, std::string_view name) {
  std::istringstream in(r.headers);
  std::string line;
  while (std::getline(in, line)) {
    // The length is tested first, so the index of the colon is inside the line. The colon test
    // keeps "Content" from matching "Content-Type".
    if (line.size() > name.size() + 1 && strncasecmp(line.c_str(), name.data(), name.size()) == 0 &&
        line[name.size()] == ':') {
      std::string v = line.substr(name.size() + 1);
      while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
      return v;
    }
  }
  return "<none>";
}

TEST_F(RunningRelay, HttpRulesSeenByCurl) {
  // The expected bodies come from the same embedded files and catalogues that are linked into this
  // test, so changing the page or a translation needs no change here.
  auto page = std::string(tavlin::find_embedded(call_server::guest_files(), "index.html")->data);
  auto script = std::string(tavlin::find_embedded(call_server::guest_files(), "guest.js")->data);
  const std::string pt(*tavlin_i18n::catalogue_json("pt"));

  // The query is for the page's script; the route must answer as it does for a plain "/".
  CurlResult get = curl(port_, "", "/?r=a&s=0&t=b");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(header(get, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(get.body, page);

  // A HEAD request must announce the length of the whole page although no body follows.
  CurlResult head = curl(port_, "-I", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header(head, "Content-Length"), std::to_string(page.size()));
  EXPECT_EQ(head.body, head.headers);  // curl -I writes the headers as its output: nothing else came

  CurlResult js = curl(port_, "", "/guest.js");
  EXPECT_EQ(header(js, "Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body, script);
  EXPECT_EQ(header(curl(port_, "", "/guest.css"), "Content-Type"), "text/css; charset=utf-8");
  CurlResult langs = curl(port_, "", "/languages.json");
  EXPECT_EQ(header(langs, "Content-Type"), "application/json");
  EXPECT_TRUE(langs.body.starts_with(R"([{"code":"en","name":"English","rtl":false})"));
  // No caching, compression or cross-origin headers.
  EXPECT_EQ(header(langs, "Cache-Control"), "<none>");
  EXPECT_EQ(header(langs, "Access-Control-Allow-Origin"), "<none>");

  // The ".json" ending is optional and may even be repeated; the three names must give the same
  // catalogue.
  for (const char* path : {"/locales/pt", "/locales/pt.json", "/locales/pt.json.json"}) {
    CurlResult loc = curl(port_, "", path);
    EXPECT_EQ(loc.status, 200) << path;
    EXPECT_EQ(header(loc, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(loc.body, pt) << path;
  }
  struct Refusal {
    const char* options;
    const char* path;
    int status;
  };
  // Language codes are case-sensitive, so "PT" is as unknown as "xx". "%ff" stands for a byte that
  // cannot occur in UTF-8 and is expected to give 400, not the 404 of an unknown language.
  for (const Refusal& r : {Refusal{"", "/locales/PT.json", 404}, Refusal{"", "/locales/xx", 404},
                           Refusal{"", "/nope", 404}, Refusal{"-X POST", "/", 405},
                           Refusal{"-X DELETE", "/languages.json", 405}, Refusal{"", "/locales/%ff", 400}}) {
    CurlResult res = curl(port_, r.options, r.path);
    EXPECT_EQ(res.status, r.status) << r.options << " " << r.path;
    // Only a 404 has to be bare, with no body and no content type; for 405 and 400 the status
    // alone is checked.
    if (r.status == 404) {
      EXPECT_EQ(res.body, "") << r.path;
      EXPECT_EQ(header(res, "Content-Type"), "<none>") << r.path;
    }
  }
  // /ws without the upgrade headers never reaches the hub.
  CurlResult ws = curl(port_, "", "/ws");
  // Any client error will do; the exact status is left open.
  EXPECT_GE(ws.status, 400);
  EXPECT_LT(ws.status, 500);
}

// The same as curl, but with the whole URL given, so that the caller can choose HTTPS and another
// port.
CurlResult curl_url(const std::string& options, const std::string& url) {
  std::string headers = temp_path("headers");
  std::string body = temp_path("body");
  std::string code = tavlin_test::run(
      fmt::format("curl -s -o '{}' -D '{}' -w '%{{http_code}}' {} '{}'", body, headers, options, url));
  CurlResult r{std::atoi(code.c_str()), read_all(headers), read_all(body)};
  unlink(headers.c_str());
  unlink(body.c_str());
  return r;
}

// Every route answers the same status, headers and body whether asked over
// HTTP/1.1, HTTP/2 with prior knowledge, or HTTP/2 over TLS.
TEST_F(RunningRelay, EveryRouteAlikeOverEachHttpVersion) {
  const uint16_t tls_port = free_port();
  // A second relay is needed because one program serves either HTTP or HTTPS, and the shared one
  // serves HTTP.
  Relay tls({"--self-signed", "--listen", fmt::format("127.0.0.1:{}", tls_port)});
  ASSERT_TRUE(tls.wait_port(tls_port)) << tls.err();
  const std::string plain = fmt::format("http://127.0.0.1:{}", port_);
  const std::string secure = fmt::format("https://127.0.0.1:{}", tls_port);
  struct Route {
    const char* options;
    const char* path;
  } routes[] = {{"", "/"},
                {"", "/?r=a&s=0"},
                {"", "/guest.js"},
                {"", "/guest.css"},
                {"", "/languages.json"},
                {"", "/locales/pt"},
                {"", "/locales/pt.json"},
                {"", "/locales/xx"},
                {"", "/locales/%ff"},
                {"", "/nope"},
                {"-X POST", "/"},
                {"-X DELETE", "/languages.json"},
                {"-I", "/"},
                {"-I", "/nope"},
                {"", "/ws"}};
  // `base` points to one of the two address texts above, so those must outlive this table. The -k
  // option makes curl accept a certificate that no authority has signed.
  struct Version {
    const char* options;
    const std::string* base;
    const char* status_line;
  } versions[] = {{"--http2-prior-knowledge", &plain, "HTTP/2 "},
                  {"--http2 -k", &secure, "HTTP/2 "},
                  {"--http1.1 -k", &secure, "HTTP/1.1 "}};
  for (const Route& r : routes) {
    // The plain HTTP/1.1 answer is the reference for the other versions. This test checks only
    // that the answers agree; which answer is right is checked in HttpRulesSeenByCurl.
    CurlResult want = curl_url(fmt::format("--http1.1 {}", r.options), plain + r.path);
    // Without this check two failed requests, both with empty results, would pass as equal.
    ASSERT_TRUE(want.headers.starts_with("HTTP/1.1 ")) << want.headers;
    for (const Version& v : versions) {
      SCOPED_TRACE(fmt::format("{} {} {}", v.options, r.options, r.path));
      CurlResult got = curl_url(fmt::format("{} {}", v.options, r.options), *v.base + r.path);
      EXPECT_TRUE(got.headers.starts_with(v.status_line)) << got.headers;
      EXPECT_EQ(got.status, want.status);
      // With -I the body file holds the response head, whose first line differs between versions.
      // It is therefore compared with the headers of the same answer and not with the reference.
      if (r.options == std::string("-I"))
        EXPECT_EQ(got.body, got.headers);  // curl -I writes the head as its output: no body came
      else
        EXPECT_TRUE(got.body == want.body);
      for (const char* name : {"Content-Type", "Content-Length", "Allow", "Cache-Control"})
        EXPECT_EQ(header(got, name), header(want, name)) << name;
    }
  }
}

// Follows one call from joining to leaving: the host opens a room with a slot, the guest enters
// with that slot's token, a signal is passed on, and the guest goes.
TEST_F(RunningRelay, HostAndGuestMeetThroughTheProgram) {
  auto host = connect_ws(port_);
  host->send(
      R"({"type":"host-join","room":"prog","secret":"s","slots":[{"slot":0,"token":"t"}],"ice_servers":[{"urls":["stun:stun.example:19302"]}]})");
  // The host must be confirmed before the guest joins, because the guest's answer below is
  // expected to say that the host is online.
  ASSERT_EQ(host->next(), R"({"type":"host-ready"})");
  auto guest = connect_ws(port_);
  guest->send(R"({"type":"guest-join","room":"prog","slot":0,"token":"t","name":"Ana"})");
  EXPECT_EQ(
      guest->next(),
      R"({"type":"guest-ready","ice_servers":[{"urls":["stun:stun.example:19302"]}],"host_online":true})");
  // The host learns the slot and the name; the token is not passed on.
  EXPECT_EQ(host->next(), R"({"type":"guest-joined","slot":0,"name":"Ana"})");
  guest->send(R"({"type":"signal","slot":0,"payload":{"kind":"restart"}})");
  EXPECT_EQ(host->next(), R"({"type":"signal","slot":0,"payload":{"kind":"restart"}})");
  // Dropping the client sends no leave message of its own protocol; the hub has to notice the
  // closed connection and tell the host.
  guest.reset();
  EXPECT_EQ(host->next(), R"({"type":"guest-left","slot":0})");
}

// ---- HTTPS ---------------------------------------------------------------------

std::string s_client(uint16_t port, const std::string& options) {
  return tavlin_test::run(fmt::format(
      "timeout 10 openssl s_client -connect 127.0.0.1:{} -servername localhost {} </dev/null 2>&1", port,
      options));
}

TEST(RelayProgram, HttpsWithASelfSignedCertificate) {
  const uint16_t port = free_port();
  std::string first_fingerprint;
  {
    // Lives only inside this block, so that its port is free again for the second relay below.
    Relay relay({"--self-signed", "--listen", fmt::format("127.0.0.1:{}", port)});
    ASSERT_TRUE(relay.wait_port(port)) << relay.err();
    EXPECT_NE(relay.err().find(fmt::format("Tavlin 2 relay on 127.0.0.1:{} (https, self-signed)", port)),
              std::string::npos);

    // ALPN: "h2" first, then "http/1.1".
    EXPECT_NE(s_client(port, "-alpn h2,http/1.1").find("ALPN protocol: h2"), std::string::npos);
    // The client names http/1.1 first and still gets h2: the server's order decides.
    EXPECT_NE(s_client(port, "-alpn http/1.1,h2").find("ALPN protocol: h2"), std::string::npos);
    EXPECT_NE(s_client(port, "-alpn http/1.1").find("ALPN protocol: http/1.1"), std::string::npos);
    // With no protocol in common the handshake goes on without ALPN and is not refused.
    EXPECT_NE(s_client(port, "-alpn spdy/3").find("No ALPN negotiated"), std::string::npos);
    // curl speaks HTTP/2 when offered, HTTP/1.1 when asked to.
    EXPECT_EQ(
        tavlin_test::run(fmt::format("curl -sk --http2 -o /dev/null -w '%{{http_version}} %{{http_code}}' "
                                     "https://127.0.0.1:{}/",
                                     port)),
        "2 200");
    EXPECT_EQ(
        tavlin_test::run(fmt::format("curl -sk --http1.1 -o /dev/null -w '%{{http_version}} %{{http_code}}' "
                                     "https://127.0.0.1:{}/",
                                     port)),
        "1.1 200");
    // TLS 1.2 and 1.3, nothing older.
    EXPECT_NE(s_client(port, "-tls1_3").find("New, TLSv1.3, Cipher is TLS_"), std::string::npos);
    // The ECDSA cipher goes with the elliptic curve key that the certificate check below expects.
    EXPECT_NE(s_client(port, "-tls1_2").find("New, TLSv1.2, Cipher is ECDHE-ECDSA-"), std::string::npos);
    // The lowered security level lets openssl itself offer TLS 1.1. Without it the client could
    // refuse on its own, and the test would say nothing about the server.
    EXPECT_EQ(s_client(port, "-tls1_1 -cipher ALL:@SECLEVEL=0").find("Cipher is ECDHE"), std::string::npos);

    // Error output is dropped here, since only the certificate on standard output should reach the
    // second openssl.
    const std::string cert = tavlin_test::run(fmt::format(
        "timeout 10 openssl s_client -connect 127.0.0.1:{} -servername localhost </dev/null 2>/dev/null | "
        "openssl x509 -noout -text -fingerprint -sha256",
        port));
    for (const char* part :
         {"Public Key Algorithm: id-ecPublicKey", "NIST CURVE: P-256", "ecdsa-with-SHA256", "DNS:localhost",
          "Not Before: Jan  1 00:00:00 1975 GMT", "Not After : Jan  1 00:00:00 4096 GMT"})
      EXPECT_NE(cert.find(part), std::string::npos) << part << "\n" << cert;
    // Kept outside the block for comparison with the certificate of the next start.
    first_fingerprint = cert.substr(cert.find("Fingerprint="));

    std::string code = tavlin_test::run(
        fmt::format("curl -sk -o /dev/null -w '%{{http_code}}' https://127.0.0.1:{}/", port));
    EXPECT_EQ(code, "200");

    // The hub must also be reachable by WebSocket over TLS. An empty secret and an empty slot list
    // are accepted for a room.
    auto host = connect_wss(port);
    host->send(R"({"type":"host-join","room":"tls","secret":"","slots":[],"ice_servers":[]})");
    EXPECT_EQ(host->next(), R"({"type":"host-ready"})");
  }
  // A new certificate at every start.
  Relay again({"--self-signed", "--listen", fmt::format("127.0.0.1:{}", port)});
  ASSERT_TRUE(again.wait_port(port)) << again.err();
  const std::string cert = tavlin_test::run(fmt::format(
      "timeout 10 openssl s_client -connect 127.0.0.1:{} </dev/null 2>/dev/null | openssl x509 -noout "
      "-fingerprint -sha256",
      port));
  // Checked first because substr throws when the text is not found.
  ASSERT_NE(cert.find("Fingerprint="), std::string::npos);
  EXPECT_NE(cert.substr(cert.find("Fingerprint=")), first_fingerprint);
}

}  // namespace
}  // namespace tavlin_call_relay
