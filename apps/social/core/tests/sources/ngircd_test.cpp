// The IRC connector, inside the connector tasks, against a real ngircd on
// 127.0.0.1 (plain and TLS with a certificate from a test CA).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "fake_peer.hpp"
#include "tavlin/subprocess.hpp"
#include "tavlin_social/runtime/runtime.hpp"
#include "tavlin_social/sources/frame.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_test/test_ca.hpp"
#include "tavlin_test/wait.hpp"

namespace s = tavlin_4::sources;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Returns a connected socket that the caller must close, or -1 with nothing left open. A refused
// connection is an ordinary answer here: the start-up wait calls this until both ports accept.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

using tavlin_test::free_port;
using tavlin_test::wait_for;

// One server serves all cases that run in the same process, through the static members. Set-up
// writes the certificates and the configuration, starts the server and returns once both ports
// accept.
class Ngircd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = fs::temp_directory_path() / fmt::format("tavlin-ngircd-{}", ::getpid());
    fs::create_directories(dir_);
    auto d = [](const char* name) { return (dir_ / name).string(); };
    // Comes before the server starts. The TLS cases later name ca.pem from this directory as the
    // extra root.
    ASSERT_TRUE(tavlin_test::make_test_ca().write_to(dir_));
    plain_ = free_port();
    tls_ = free_port();
    std::ifstream in(fs::path(TAVLIN_SOURCES_TEST_DIR) / "ngircd.conf");
    std::string conf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto put = [&](std::string_view key, const std::string& value) {
      // Replaces each place where the key occurs and stops when none is left. A value must not
      // contain its own key, or the loop would not end.
      for (size_t at; (at = conf.find(key)) != std::string::npos;) conf.replace(at, key.size(), value);
    };
    put("@PLAIN@", std::to_string(plain_));
    put("@TLS@", std::to_string(tls_));
    put("@DIR@", dir_.string());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server reads it.
    std::ofstream(d("ngircd.conf")) << conf;
    // Group and others may pass through the directory but not list it. A server that runs under
    // another user can then still reach files in it by name.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    tavlin::Subprocess::Options o;
    o.stderr_path = dir_ / "ngircd.log";
    o.stdout_path = dir_ / "ngircd.out";
    // With -n the server stays in the foreground, so the process held here is the server itself
    // and not a parent that has already left.
    auto p = tavlin::Subprocess::start({"ngircd", "-n", "-f", d("ngircd.conf")}, o);
    ASSERT_TRUE(p) << p.error().to_string();
    server_ = new tavlin::Subprocess(std::move(*p));
    // Starting the process does not mean that it listens yet. Each try opens both ports and closes
    // what it got; for the TLS port this checks the TCP connection only, without a handshake.
    ASSERT_TRUE(wait_for(
        [] {
          int a = connect_to(plain_), b = connect_to(tls_);
          if (a >= 0) ::close(a);
          if (b >= 0) ::close(b);
          return a >= 0 && b >= 0;
        },
        30s))
        << "ngircd did not start";
  }
  static void TearDownTestSuite() {
    // The server object goes first because its configuration and logs lie in the directory removed
    // next. If set-up failed early the pointer is still null, which delete accepts.
    delete server_;
    server_ = nullptr;
    std::error_code ec;
    // With the error code given, a failed removal does not throw out of the tear-down.
    fs::remove_all(dir_, ec);
  }

  static inline fs::path dir_;
  static inline uint16_t plain_ = 0, tls_ = 0;
  static inline tavlin::Subprocess* server_ = nullptr;
};

// A second client that joins `channel` and says `text` once asked to.
class Speaker {
 public:
  // Returns only once the client is in the channel. It waits for reply 001, the welcome, before it
  // joins, and for 366, the end of the name list, after that; say() can then be called at once.
  Speaker(uint16_t port, std::string channel) : fd_(connect_to(port)), conn_(fd_) {
    // The nick carries the last three digits of the process id: 12345 gives speaker345.
    conn_.send(fmt::format("NICK speaker{}\r\nUSER s 0 * :s\r\n", ::getpid() % 1000));
    conn_.until(":irc.test 001 ");
    conn_.send(fmt::format("JOIN {}\r\n", channel));
    conn_.until(":irc.test 366 ");
  }
  ~Speaker() {
    conn_.send("QUIT :bye\r\n");
    ::close(fd_);
  }
  // The colon before the text lets it contain spaces; without it the text would end at the first
  // one.
  void say(const std::string& channel, const std::string& text) {
    conn_.send(fmt::format("PRIVMSG {} :{}\r\n", channel, text));
  }

 private:
  // Must stay above conn_, which is built from it: members are initialised in the order of
  // declaration.
  int fd_;
  fake::Conn conn_;
};

// False also while the slot does not exist yet, so it can be polled from the moment the sources
// are started.
bool connected(const tavlin_4::model::StateHandle& st, size_t slot) {
  std::lock_guard lock(st->mutex);
  return st->state.statuses.size() > slot &&
         st->state.statuses[slot] == tavlin_4::model::SourceStatus(tavlin_4::model::Connected{});
}

// Gives a copy of the error text made under the lock. No value means either that the slot is not
// there yet or that it is in another state.
std::optional<std::string> failed(const tavlin_4::model::StateHandle& st, size_t slot) {
  std::lock_guard lock(st->mutex);
  if (st->state.statuses.size() <= slot) return std::nullopt;
  if (auto f = std::get_if<tavlin_4::model::Failed>(&st->state.statuses[slot])) return f->text;
  return std::nullopt;
}

TEST_F(Ngircd, PlainChannelLineReachesTheFeed) {
  // Runtime, state and sources are declared in this order so that sources is destroyed first,
  // while the executors it was given still exist.
  tavlin_4::Runtime rt;
  auto state = tavlin_4::model::make_state();
  s::Sources sources(rt.executor(), rt.blocking(), state);
  // The channels come as one comma-separated text. "room" has no prefix and must be joined as
  // #room, where the speaker talks below.
  sources.restart(
      {{true, tavlin_4::model::IrcSource{fmt::format("irc://127.0.0.1:{}", plain_), "room, &other"}}});
  // The connector has to be in before the speaker talks, since the server does not repeat earlier
  // lines to those who join later.
  ASSERT_TRUE(wait_for([&] { return connected(state, 0); })) << failed(state, 0).value_or("(no failure)");
  Speaker speaker(plain_, "#room");
  speaker.say("#room", "hello from a real server");
  // The lock is taken anew for each try; holding it through the wait would keep the connector from
  // adding the line.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(state->mutex);
    return !state->state.feed.empty();
  }));
  std::lock_guard lock(state->mutex);
  const auto& c = state->state.feed.front();
  EXPECT_EQ(c.platform, tavlin_4::model::Platform::Irc);
  EXPECT_EQ(c.text, "hello from a real server");
  EXPECT_TRUE(c.author.starts_with("speaker"));
}

TEST_F(Ngircd, TlsTrustsOnlyTheTestCaWhenNamed) {
  const std::string server = fmt::format("ircs://127.0.0.1:{}", tls_);
  s::Limits quick;
  quick.pause = 200ms;
  // Starts with the variable unset, so a value from the surrounding environment cannot make the
  // first half connect.
  tavlin_test::ScopedEnv extra_ca("TAVLIN_TEST_EXTRA_CA", std::nullopt);
  {
    // The first half has its own runtime and sources, which end with this block before the
    // variable changes.
    tavlin_4::Runtime rt;
    auto state = tavlin_4::model::make_state();
    s::Sources sources(rt.executor(), rt.blocking(), state, quick);
    sources.restart({{true, tavlin_4::model::IrcSource{server, "#room"}}});
    ASSERT_TRUE(wait_for([&] { return failed(state, 0).has_value(); }));
    EXPECT_NE(failed(state, 0)->find("certificate verify failed"), std::string::npos) << *failed(state, 0);
  }
  // The same server must now be accepted. Only the named CA differs from the first half, so the
  // certificate check is what made that one fail.
  extra_ca.set((dir_ / "ca.pem").string());
  tavlin_4::Runtime rt;
  auto state = tavlin_4::model::make_state();
  s::Sources sources(rt.executor(), rt.blocking(), state, quick);
  sources.restart({{true, tavlin_4::model::IrcSource{server, "#tlsroom"}}});
  EXPECT_TRUE(wait_for([&] { return connected(state, 0); })) << failed(state, 0).value_or("(no failure)");
  sources.stop();
}

// The roots come from OpenSSL's default paths, read once; with none there
// (under ctest each case runs in a process of its own, so the store is
// built here) the test CA alone still connects.
TEST_F(Ngircd, TlsWithoutSystemRootsStillTrustsTheTestCa) {
  // OpenSSL takes these two variables in place of its built-in paths. Both point to places that do
  // not exist, so no system root is found, and both must be set before the first TLS connection of
  // the process.
  tavlin_test::ScopedEnv file("SSL_CERT_FILE", (dir_ / "absent" / "cert.pem").string());
  tavlin_test::ScopedEnv folder("SSL_CERT_DIR", (dir_ / "absent").string());
  tavlin_test::ScopedEnv extra_ca("TAVLIN_TEST_EXTRA_CA", (dir_ / "ca.pem").string());
  s::Limits quick;
  quick.pause = 200ms;
  tavlin_4::Runtime rt;
  auto state = tavlin_4::model::make_state();
  s::Sources sources(rt.executor(), rt.blocking(), state, quick);
  sources.restart({{true, tavlin_4::model::IrcSource{fmt::format("ircs://127.0.0.1:{}", tls_), "#noroots"}}});
  EXPECT_TRUE(wait_for([&] { return connected(state, 0); })) << failed(state, 0).value_or("(no failure)");
  sources.stop();
}

}  // namespace
