// The live link on its real port, 8089. Runs inside a private network
// namespace (see CMakeLists.txt), away from a running Titles.
#include "tavlin_titles/live/server.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <tavlin/json.hpp>
#include <tavlin_i18n/i18n.hpp>

#include "tavlin_test/wait.hpp"
#include "tavlin_titles/app/app.hpp"

namespace tavlin_5::live {
namespace {

// The port is fixed, so these tests cannot run side by side in one network namespace: the second
// app would fail to bind.
const std::string kUrl = "http://127.0.0.1:8089/api/title/current";

// One answer as libcurl delivered it. ok tells whether the transfer completed, whatever the
// status: a 404 has ok true, while a refused connection leaves ok false and status 0.
struct Reply {
  long status = 0;
  std::string body;
  std::string headers;
  bool ok = false;
};

// libcurl may call this several times for one reply, with data that has no terminating NUL, so it
// appends by length. Returning a count other than the one given would make libcurl abort the
// transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One keep-alive client.
struct Client {
  // The handle lives as long as the client, so later requests can reuse the connection. Its
  // options persist as well, which is why get sets them again each time.
  CURL* curl = curl_easy_init();
  ~Client() { curl_easy_cleanup(curl); }
  Reply get(const std::string& url, const char* method = "GET", const char* host = nullptr) {
    Reply r;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // NOBODY makes libcurl send HEAD and expect no body; naming HEAD as a custom method alone
    // would leave it waiting for one. The null on the next line clears a method set by an earlier
    // call.
    curl_easy_setopt(curl, CURLOPT_NOBODY, std::string(method) == "HEAD" ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(method) == "HEAD" ? nullptr : method);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    // A server that does not answer fails the request after 5 seconds instead of hanging the test.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    curl_slist* list = nullptr;
    std::string h = host ? std::string("Host: ") + host : std::string();
    if (host) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    r.ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    // libcurl keeps the pointer to the list, not a copy, so the list is unhooked before it is
    // freed. Without a host the list is null and libcurl sends the Host it takes from the URL.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    return r;
  }
};

// serve_live is left at its default, unlike in the harness, so that the app opens the real port.
// The machine's settings are not read and the language is fixed.
Options serving() {
  tavlin_i18n::set_language("en");
  Options o;
  o.read_settings = false;
  o.render_preview = false;
  return o;
}

TEST(TitlesLiveServer, FreshStartAnswers) {
  auto [app, task] = App::new_(serving());
  ASSERT_FALSE(app->server_error) << *app->server_error;
  Client c;
  Reply get = c.get(kUrl);
  ASSERT_TRUE(get.ok);
  EXPECT_EQ(get.status, 200);
  // The search is case-sensitive, so the header names are expected in lower case.
  EXPECT_NE(get.headers.find("cache-control: no-store"), std::string::npos) << get.headers;
  EXPECT_NE(get.headers.find("content-type: application/json"), std::string::npos) << get.headers;
  EXPECT_TRUE(get.body.starts_with(R"({"template":{"format":"tavlin-title-1",)")) << get.body;
  EXPECT_TRUE(get.body.ends_with(R"("visible":false,"shown_at_ms":null,"hidden_at_ms":null})")) << get.body;
  auto parsed = tavlin::json::parse(get.body);
  ASSERT_TRUE(parsed);
  // Nothing has been taken yet, but the link already serves the app's own template.
  EXPECT_EQ(*tavlin_media::read_template(*parsed->find("template")), app->template_);

  Reply head = c.get(kUrl, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_NE(head.headers.find("content-type: application/json"), std::string::npos);
  EXPECT_NE(head.headers.find("cache-control: no-store"), std::string::npos);

  EXPECT_EQ(c.get(kUrl, "POST").status, 405);
  Reply missing = c.get("http://127.0.0.1:8089/api/title");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());
  // A page on another name rebound to this machine is refused.
  EXPECT_EQ(c.get(kUrl, "GET", "titles.attacker.example:8089").status, 403);
  EXPECT_EQ(c.get(kUrl, "GET", "localhost:8089").status, 200);
}

TEST(TitlesLiveServer, PortInUseIsReportedAtOnce) {
  auto [first, t1] = App::new_(serving());
  ASSERT_FALSE(first->server_error);
  // Both apps are alive here, so the port is still held. The error must be set by the time new_
  // returns, without a message having to arrive first.
  auto [second, t2] = App::new_(serving());
  ASSERT_TRUE(second->server_error);
  EXPECT_NE(second->server_error->find("Address already in use"), std::string::npos) << *second->server_error;
  Client c;
  EXPECT_EQ(c.get(kUrl).status, 200);  // the first keeps answering
}

TEST(TitlesLiveServer, TakesAsReadersSeeThem) {
  auto [app, task] = App::new_(serving());
  ASSERT_FALSE(app->server_error);
  Client c;
  // The record's own flag (layers have a "visible" of their own).
  auto visible = [](const std::string& body) {
    // A body that does not parse or has no flag counts as not visible.
    auto v = tavlin::json::parse(body);
    return v && v->find("visible") && v->find("visible")->as_bool();
  };
  // An edit made off air stays out of the link until the next take publishes it.
  app->update(message::Rename{"edited off air"});
  EXPECT_EQ(c.get(kUrl).body.find("edited off air"), std::string::npos);
  app->update(message::Take{});
  Reply on = c.get(kUrl);
  EXPECT_TRUE(visible(on.body));
  EXPECT_NE(on.body.find("edited off air"), std::string::npos);
  // The closing brace ties the match to the end of the record, where this stamp is the last key:
  // null on air, a number once taken off.
  EXPECT_NE(on.body.find(R"("hidden_at_ms":null})"), std::string::npos);
  app->update(message::Take{});
  Reply off = c.get(kUrl);
  EXPECT_FALSE(visible(off.body));
  EXPECT_EQ(off.body.find(R"("hidden_at_ms":null})"), std::string::npos);

  // Many takes while a reader polls: the flag never disagrees with the
  // stamps.
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, seen{0};
  std::thread reader([&] {
    Client rc;
    while (!stop) {
      Reply r = rc.get(kUrl);
      // A failed request counts neither way; the lower limit on seen at the end makes sure enough
      // of them worked.
      if (!r.ok) continue;
      auto doc = tavlin::json::parse(r.body);
      if (!doc) {
        ++bad;
        continue;
      }
      bool v = doc->find("visible")->as_bool();
      bool shown = !doc->find("shown_at_ms")->is_null();
      bool hidden = !doc->find("hidden_at_ms")->is_null();
      // Only a start without an end is on air. A fresh record (no stamps) and an ended one (both)
      // must have the flag false.
      if (v != (shown && !hidden)) ++bad;
      ++seen;
    }
  });
  // Ends after 300 checked replies or 2000 takes, whichever comes first. The 2000 sleeps of 200 µs
  // last at least 0.4 s, in which the reader has to check more than 50 replies.
  for (int i = 0; i < 2000 && seen < 300; ++i) {
    app->update(message::Take{});
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(seen.load(), 50);
}

TEST(TitlesLiveServer, LaterFailureBecomesAMessage) {
  // The callback may run on another thread, so the list is locked. Both objects are declared
  // before the app and so outlive it and the callback that refers to them.
  std::mutex mutex;
  std::vector<Message> posted;
  Options o = serving();
  o.post = [&](Message m) {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(m));
  };
  auto [app, task] = App::new_(o);
  ASSERT_TRUE(app->server);
  // The listener fails after a good start. The failure arrives through post as a message, and
  // update turns it into server_error.
  app->server->break_listener();
  tavlin_test::wait_for(
      [&] {
        std::lock_guard lock(mutex);
        return !posted.empty();
      },
      std::chrono::seconds(2), std::chrono::milliseconds(10));
  std::lock_guard lock(mutex);
  // If the wait above ran out, the list is empty and the test stops here, before posted[0] is
  // read.
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<message::ServerFailed>(posted[0]));
  app->update(std::move(posted[0]));
  ASSERT_TRUE(app->server_error);
  EXPECT_FALSE(app->server_error->empty());
}

}  // namespace
}  // namespace tavlin_5::live
