/*
 * Checks the path of outside data into a title: text is parsed as CSV or JSON into a table, the
 * table's columns are mapped to the template's fields, and the chosen row fills the values. The
 * loading tests read real files and a small local web server, including inputs over the size and
 * time limits. The last group runs the application itself, where connecting, stepping, timers and
 * late results meet.
 */
#include "tavlin_titles/datasource/datasource.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <tavlin_media/template_presets.hpp>

#include "support/harness.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_titles/app/app.hpp"

namespace tavlin_5 {
namespace {

using datasource::Table;
using Rows = std::vector<std::vector<std::string>>;

// A small HTTP/1.0 server on 127.0.0.1 for the loads: /csv answers a table,
// /slow waits 12 s before answering, /big sends a body over 32 MiB, anything
// else is 404.
class TestServer {
 public:
  // Public, so that a test can change the table between two loads. The space before the 3 is
  // deliberate: cells keep their spaces.
  std::string csv = "team;score\nred; 3\nblue;5\n";
  TestServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system pick a free one; getsockname then reads it back
    // for url().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, since serve() uses the listening socket set up above.
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    // Set before the joins, because the /slow answer looks at it every 100 ms and would otherwise
    // hold up the end for its full 12 s. The accepting thread is joined before the client threads,
    // as it is the one that adds to their list.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& t : clients_) t.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // One thread per connection, so a slow answer does not keep the next request waiting.
      clients_.emplace_back([this, c] { answer(c); });
    }
  }
  void answer(int c) {
    char buf[4096];
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    std::string req(buf, n > 0 ? size_t(n) : 0);
    // Cuts the path out of a request line such as "GET /csv HTTP/1.1": it skips the four
    // characters of "GET " and stops at the next space.
    std::string path = req.substr(4, req.find(' ', 4) - 4);
    // Repeats because send may take just part of the data. It returns false once the client has
    // gone, and MSG_NOSIGNAL keeps that from ending the test process with a signal.
    auto send_all = [&](std::string_view s) {
      while (!s.empty()) {
        ssize_t w = ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
        if (w <= 0) return false;
        s.remove_prefix(size_t(w));
      }
      return true;
    };
    if (path == "/csv") {
      send_all("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(csv.size()) + "\r\n\r\n" + csv);
    } else if (path == "/slow") {
      for (int i = 0; i < 120 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // No length is announced, so closing the connection marks the end of the body.
      send_all("HTTP/1.0 200 OK\r\n\r\na\n");
    } else if (path == "/big") {
      send_all("HTTP/1.0 200 OK\r\n\r\n");
      std::string chunk(1 << 20, 'a');
      // Thirty-three pieces of 1 MiB pass the limit by one. The loop ends early when the client
      // hangs up.
      for (int i = 0; i < 33 && send_all(chunk); ++i) {
      }
    } else {
      send_all("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }
    ::close(c);
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> clients_;
};

TEST(TitlesCsv, DelimiterFromTheFirstLine) {
  struct Case {
    std::string text;
    std::vector<std::string> header;
  };
  // The delimiter shows in how the first line splits: the cells, not only
  // their count, tell which one won (a tie of ',' and ';' goes to ';').
  Case cases[] = {{"a;b,c\n", {"a", "b,c"}},
                  {"a,b;c;d\n", {"a,b", "c", "d"}},
                  {"a,b,c;d\n", {"a", "b", "c;d"}},
                  {"a,b\tx\ty\n", {"a,b", "x", "y"}},
                  {"\nx\ty,z\n", {"x", "y,z"}}};
  // In the last case the empty first line is skipped, and the tie of tab and comma goes to the
  // tab.
  for (auto& c : cases) {
    Table t = datasource::parse_csv(c.text);
    EXPECT_EQ(t.header, c.header) << c.text;
  }
}

// Within quotes a doubled quote stands for one, and delimiters and line breaks are plain text. A
// quote in the middle of a cell is an ordinary character, and text after a closing quote joins the
// cell, so "ab"c reads abc. Rows whose cells are all blank are dropped.
TEST(TitlesCsv, CellsAndRows) {
  Table t =
      datasource::parse_csv("h1,h2\n\"x, \"\"quoted\"\" y\",ab\"c\n\"ab\"c,\"line\nbreak\"\n;;;\n\n , \n");
  EXPECT_EQ(t.header, (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(t.rows, (Rows{{"x, \"quoted\" y", "ab\"c"}, {"abc", "line\nbreak"}, {";;;"}}));
  // Header names are trimmed but cells are not, so " 3" keeps its space. The last row counts
  // without a line break.
  t = datasource::parse_csv(" team ,score\r\nred, 3\r\nblue,5");
  EXPECT_EQ(t.header, (std::vector<std::string>{"team", "score"}));
  EXPECT_EQ(t.rows, (Rows{{"red", " 3"}, {"blue", "5"}}));
  // With ';' as delimiter the second line is four empty cells and is dropped; in the comma table
  // above it was one cell with text.
  t = datasource::parse_csv("a;b\n;;;\n");
  EXPECT_TRUE(t.rows.empty());
  EXPECT_EQ(datasource::parse_csv(""), Table{});
  t = datasource::parse_csv("a,\"unclosed\nstill");
  EXPECT_EQ(t.header, (std::vector<std::string>{"a", "unclosed\nstill"}));
}

TEST(TitlesJson, Tables) {
  struct Case {
    std::string text;
    std::vector<std::string> header;
    Rows rows;
  };
  // Objects give a header of all their keys in sorted order, with an empty cell for null or a
  // missing key. Arrays use their first row as header, and short rows stay short. A table may lie
  // deeper inside an object. Leading byte order marks are skipped, and "42", starting with neither
  // bracket nor brace, is read as CSV.
  Case cases[] = {
      {R"([{"b":1,"a":2},{"c":null,"a":"x"}])", {"a", "b", "c"}, {{"2", "1", ""}, {"x", "", ""}}},
      {R"([["team","score"],["red",3],["blue"]])", {"team", "score"}, {{"red", "3"}, {"blue"}}},
      {R"({"meta":{"rows":[["a"],["1"]]},"items":[1,2]})", {"a"}, {{"1"}}},
      {R"([{"v":3.0,"w":1e2,"x":true,"y":[1, {"k": "v"}],"z":-0.5}])",
       {"v", "w", "x", "y", "z"},
       {{"3.0", "100.0", "true", R"([1,{"k":"v"}])", "-0.5"}}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF \n[[\"a\"]]", {"a"}, {}},
      {"42", {"42"}, {}},
  };
  for (auto& c : cases) {
    auto r = datasource::parse_text(c.text);
    // Index 0 is the table and 1 the error text. The error is read just when the check fails, so
    // std::get<1> does not throw on success.
    ASSERT_EQ(r.index(), 0u) << c.text << ": " << std::get<1>(r);
    EXPECT_EQ(std::get<0>(r).header, c.header) << c.text;
    EXPECT_EQ(std::get<0>(r).rows, c.rows) << c.text;
  }
  for (const char* text : {"[]", "{}", "[1,2]"})
    EXPECT_EQ(std::get<1>(datasource::parse_text(text)), "no table found in the JSON") << text;
  auto bad = datasource::parse_text("\n\n{a,b\n1,2");
  ASSERT_EQ(bad.index(), 1u);
  EXPECT_NE(std::get<1>(bad).find("line 1"), std::string::npos) << std::get<1>(bad);
}

// Names are compared without case and outer spaces. One match is enough to stay with names, so
// "subtitle" is left out; with no match at all, fields take columns by position until either runs
// out.
TEST(TitlesMapping, ByNameElseByPosition) {
  Table t;
  t.header = {"NAME", " Title "};
  t.rows = {{"n", "t"}, {"only"}};
  auto m = t.mapping({"title", "subtitle"});
  EXPECT_EQ(m, (std::vector<std::pair<std::string, size_t>>{{"title", 1}}));
  t.header = {"a", "b", "c"};
  EXPECT_EQ(t.mapping({"title", "subtitle"}),
            (std::vector<std::pair<std::string, size_t>>{{"title", 0}, {"subtitle", 1}}));
  t.header = {"x"};
  EXPECT_EQ(t.mapping({"title", "subtitle", "extra"}).size(), 1u);
  t.header = {};
  EXPECT_TRUE(t.mapping({"title"}).empty());
  t.header = {"a", "b"};
  // Row 1 has a single cell, so the field mapped to the second column gets an empty text.
  auto v = t.values(1, t.mapping({"f", "g"}));
  EXPECT_EQ(v.at("f"), "only");
  EXPECT_EQ(v.at("g"), "");
}

TEST(TitlesLoad, FilesAndTheirLimits) {
  const tavlin_test::TempDir temp("titles-data");
  const fs::path& dir = temp.path();
  std::ofstream(dir / "a.csv") << "x,y\n1,2\n";
  {
    // The block closes the stream, so all 33 MiB are written before the load.
    std::ofstream big(dir / "big.csv");
    std::string line(1 << 20, 'a');
    for (int i = 0; i < 33; ++i) big << line;
  }
  std::ofstream(dir / "bad.csv") << "a,\xff\n";
  auto ok = datasource::load(datasource::SourceKind::File, (dir / "a.csv").string());
  ASSERT_EQ(ok.index(), 0u);
  EXPECT_EQ(std::get<0>(ok).rows, (Rows{{"1", "2"}}));
  EXPECT_EQ(datasource::load(datasource::SourceKind::File, (dir / "big.csv").string()).index(), 1u);
  EXPECT_EQ(datasource::load(datasource::SourceKind::File, (dir / "bad.csv").string()).index(), 1u);
  EXPECT_EQ(datasource::load(datasource::SourceKind::File, (dir / "none.csv").string()).index(), 1u);
}

TEST(TitlesLoad, WebAddresses) {
  TestServer server;
  auto ok = datasource::load(datasource::SourceKind::Url, "  " + server.url("/csv") + " ");
  ASSERT_EQ(ok.index(), 0u) << std::get<1>(ok);
  EXPECT_EQ(std::get<0>(ok).header, (std::vector<std::string>{"team", "score"}));
  auto missing = datasource::load(datasource::SourceKind::Url, server.url("/nothing"));
  ASSERT_EQ(missing.index(), 1u);
  EXPECT_NE(std::get<1>(missing).find("404"), std::string::npos) << std::get<1>(missing);
  auto big = datasource::load(datasource::SourceKind::Url, server.url("/big"));
  ASSERT_EQ(big.index(), 1u);
  EXPECT_NE(std::get<1>(big).find("32 MiB"), std::string::npos) << std::get<1>(big);
  auto ftp = datasource::load(datasource::SourceKind::Url, "ftp://127.0.0.1/x");
  EXPECT_EQ(ftp.index(), 1u);
  // The server would answer after 12 s, so a failure between 9 and 12 s shows that the loader gave
  // up by itself.
  auto start = std::chrono::steady_clock::now();
  auto slow = datasource::load(datasource::SourceKind::Url, server.url("/slow"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(slow.index(), 1u);
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(12));
}

// The two fields carry the names of the test server's columns, so they are mapped by name.
Template team_template() {
  Template t;
  t.name = "Score";
  t.layers.push_back(tavlin_media::text_layer("a", "team", "T", 40, {0, 0, 100, 50}, false,
                                              {255, 255, 255, 255}, tavlin_media::Align::Start));
  t.layers.push_back(tavlin_media::text_layer("b", "score", "S", 40, {0, 50, 100, 50}, false,
                                              {255, 255, 255, 255}, tavlin_media::Align::Start));
  return t;
}

TEST(TitlesDataSource, RowsFillTheFieldsAndReachTheLiveLink) {
  TestServer server;
  testing::Harness h;
  h.app->set_template(team_template(), std::nullopt);
  // On air first, so that the values of each row also have to arrive at the live link.
  h.send(message::Take{});
  h.send(message::DataUrl{server.url("/csv")});
  h.send(message::DataConnect{});
  ASSERT_FALSE(h.app->data_error) << *h.app->data_error;
  EXPECT_EQ(h.app->data_row, 0u);
  EXPECT_EQ(h.app->data_table.rows.size(), 2u);
  EXPECT_EQ(h.app->values.at("team"), "red");
  EXPECT_EQ(h.app->values.at("score"), " 3");
  h.send(message::DataStep{1});
  EXPECT_EQ(h.app->values.at("team"), "blue");
  EXPECT_EQ(h.app->live->snapshot().values.at("team"), "blue");
  // Stepping wraps at both ends: from row 1 of 2 forward to row 0, then back to row 1.
  h.send(message::DataStep{1});
  EXPECT_EQ(h.app->data_row, 0u);
  h.send(message::DataStep{-1});
  EXPECT_EQ(h.app->data_row, 1u);
  // A failing address keeps the table and row.
  h.send(message::DataUrl{server.url("/gone")});
  h.send(message::DataConnect{});
  ASSERT_TRUE(h.app->data_error);
  EXPECT_EQ(h.app->data_table.rows.size(), 2u);
  EXPECT_EQ(h.app->data_row, 1u);
  // The scheme is matched in lower case, so this address is refused with a hint and not loaded.
  h.send(message::DataUrl{"HTTP://x"});
  h.send(message::DataConnect{});
  EXPECT_EQ(h.app->data_error, "Enter an address starting with http:// or https://");
}

TEST(TitlesDataSource, ResultsOfAnOlderSourceAreDropped) {
  testing::Harness h;
  h.app->set_template(team_template(), std::nullopt);
  h.send(message::DataUrl{"http://127.0.0.1:9/x"});
  h.app->data_url = "http://127.0.0.1:9/x";
  // Start a load but hold its result back, then clear the source.
  Task pending = h.app->update(message::DataConnect{});
  // update() hands back the load as a task, and nothing has run it yet, so the application is
  // waiting for its result.
  EXPECT_TRUE(h.app->data_loading);
  h.send(message::DataClear{});
  EXPECT_FALSE(h.app->data_loading);
  Table t;
  t.header = {"team"};
  t.rows = {{"late"}};
  // Carries the generation before the current one, as a load started before the clear would. It
  // has to be dropped, or old data would overwrite the fields.
  h.send(message::DataLoaded{t, false, h.app->data_generation - 1});
  EXPECT_TRUE(h.app->data_table.rows.empty());
  EXPECT_NE(h.app->values.at("team"), "late");
  h.run(std::move(pending));  // the real (failed) result of the old source
  EXPECT_FALSE(h.app->data_error);
}

TEST(TitlesDataSource, TimerStepsAndReloads) {
  TestServer server;
  testing::Harness h;
  h.app->set_template(team_template(), std::nullopt);
  h.send(message::DataUrl{server.url("/csv")});
  h.send(message::DataConnect{});
  h.send(message::DataAutoNext{true});
  h.send(message::DataAutoSecs{"2"});
  // 1.5 s is short of the 2 s interval; the 600 ms added below make 2.1 s and bring the step.
  h.advance(std::chrono::milliseconds(1500));
  h.send(message::DataTick{});
  EXPECT_EQ(h.app->data_row, 0u);
  h.advance(std::chrono::milliseconds(600));
  h.send(message::DataTick{});
  EXPECT_EQ(h.app->data_row, 1u);
  h.send(message::DataAutoNext{false});
  h.send(message::DataAutoSecs{"0.5"});
  server.csv = "team;score\nred;1\nblue;2\ngreen;3\n";
  h.send(message::DataPoll{true});
  h.send(message::DataPollSecs{"abc"});
  h.advance(std::chrono::seconds(30));
  h.send(message::DataTick{});
  EXPECT_EQ(h.app->data_table.rows.size(), 2u);  // unusable interval: nothing
  // No further time passes. The 30 s gone by already exceed the new interval, so the next tick
  // reloads at once.
  h.send(message::DataPollSecs{" 10 "});
  h.send(message::DataTick{});
  EXPECT_EQ(h.app->data_table.rows.size(), 3u);
  EXPECT_EQ(h.app->data_row, 1u);  // kept
}

// Lowering just the ASCII letters would leave the accented and Greek capitals unequal. The column
// nobody asks for is skipped, so the second field gets index 2.
TEST(TitlesMapping, NamesMatchWithUnicodeCaseFolding) {
  Table t{{"TÍTULO", "STRASSE", "Ωmega"}, {{"a", "b", "c"}}};
  auto m = t.mapping({"título", "ωMEGA"});
  EXPECT_EQ(m, (std::vector<std::pair<std::string, size_t>>{{"título", 0}, {"ωMEGA", 2}}));
}

TEST(TitlesDataSource, PastedAddressesAreTrimmedOfUnicodeWhiteSpace) {
  testing::Harness h;
  // Holds a no-break space, an ideographic space and an em space, which a trim limited to ASCII
  // would leave in the address.
  h.send(message::DataUrl{"\u00a0\u3000http://127.0.0.1:9/d.json\u2003\n"});
  h.send(message::DataConnect{});
  ASSERT_TRUE(h.app->data_source);
  EXPECT_EQ(h.app->data_source->text, "http://127.0.0.1:9/d.json");
}

TEST(TitlesDataSource, AnEmptyTableDoesNotStopTheReload) {
  // The first load fails (no file yet), so the table is empty while the
  // next-row timer keeps falling due; the reload still comes on time.
  tavlin_test::TempDir dir{"titles-data"};
  fs::path file = dir.path() / "later.csv";
  testing::Harness h;
  h.app->set_template(team_template(), std::nullopt);
  h.send(message::DataFilePicked{file});
  ASSERT_TRUE(h.app->data_error);
  EXPECT_TRUE(h.app->data_table.rows.empty());
  h.send(message::DataAutoNext{true});
  h.send(message::DataAutoSecs{"1"});
  h.send(message::DataPoll{true});
  h.send(message::DataPollSecs{"3"});
  // Created after the failed first load, so a table can come from the timed reload alone.
  std::ofstream(file) << "team;score\nred;1\nblue;2\n";
  // The row step falls due each second and the reload at 3 s, on the same tick. A step without
  // rows must not use up that tick.
  for (int i = 0; i < 4; ++i) {
    h.advance(std::chrono::milliseconds(1000));
    h.send(message::DataTick{});
  }
  EXPECT_FALSE(h.app->data_error);
  EXPECT_EQ(h.app->data_table.rows.size(), 2u);
}

}  // namespace
}  // namespace tavlin_5
