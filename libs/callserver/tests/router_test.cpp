/*
 * Calls the router directly, without sockets, and compares status, content type and body with
 * their sources: the web files on disk, the compiled-in catalogues and the language list. Tests
 * that call respond build their own router over a new hub, so no state passes between them.
 * Expected bodies are read at run time, so an edited page or translation needs no change here,
 * while paths, statuses and the number of languages are written out.
 */
#include "call_server/web.hpp"

#include <gtest/gtest.h>

#include "tavlin/files.hpp"
#include "tavlin/json.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_i18n/languages.hpp"

namespace call_server {
namespace {

Router make_router() { return Router(Hub::make()); }

// EXPECT and not ASSERT, because a failing ASSERT returns without a value and so compiles only in
// a void function. An unreadable file is recorded as a failure and gives an empty string, and the
// caller's comparison still runs.
std::string source_file(const char* name) {
  auto text = tavlin::files::read_file(std::string(TAVLIN_SOURCE_DIR) + "/libs/callserver/web/" + name);
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

TEST(Router, PageFilesAreServedByteForByte) {
  Router r = make_router();
  const std::tuple<const char*, const char*, const char*> files[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/guest.js", "guest.js", "text/javascript; charset=utf-8"},
      {"/guest.css", "guest.css", "text/css; charset=utf-8"},
  };
  for (const auto& [path, file, type] : files) {
    Response res = r.respond(Method::Get, path);
    EXPECT_EQ(res.status, 200u) << path;
    EXPECT_EQ(res.content_type, type) << path;
    EXPECT_EQ(res.body_view(), source_file(file)) << path;
    // Two empty texts would compare equal above, so an empty page is ruled out on its own.
    EXPECT_FALSE(res.body_view().empty());
  }
  // The query of an invite link does not change the page.
  EXPECT_EQ(r.respond(Method::Get, "/?r=room&s=2&t=tok").body_view(), source_file("index.html"));
}

// An unknown path wins over a wrong method: Other on / gives 405, but on /nope 404. Escapes must
// decode to valid UTF-8: no character contains the byte ff, and C3 needs a continuation byte after
// it, which 28 is not, so both give 400 and not 404.
TEST(Router, StatusTable) {
  Router r = make_router();
  struct Case {
    Method method;
    const char* target;
    unsigned status;
  };
  const Case cases[] = {
      {Method::Head, "/", 200},
      {Method::Other, "/", 405},
      {Method::Other, "/locales/en", 405},
      {Method::Get, "/index.html", 404},
      {Method::Get, "/nope", 404},
      {Method::Other, "/nope", 404},
      {Method::Get, "/guest.js/", 404},
      {Method::Get, "/locales/", 404},
      {Method::Get, "/locales/.json", 404},
      {Method::Get, "/locales/en/x", 404},
      {Method::Get, "/ws", 426},  // no upgrade headers: refused, the hub never sees it
      {Method::Get, "/locales/%ff", 400},
      {Method::Get, "/locales/%C3%28", 400},
  };
  for (const auto& c : cases) {
    Response res = r.respond(c.method, c.target);
    EXPECT_EQ(res.status, c.status) << c.target;
    if (c.status == 404) {
      EXPECT_TRUE(res.body_view().empty()) << c.target;
      EXPECT_TRUE(res.content_type.empty()) << c.target;
    }
    if (c.status == 405) {
      EXPECT_TRUE(res.allow_get_head);
    }
  }
}

// The name is percent-decoded before the lookup (%74 is t) and loses its .json ending, twice over
// in pt.json.json. The match is case-sensitive, ending included, and has no fallback: pt-BR does
// not give pt.
TEST(Router, Catalogues) {
  Router r = make_router();
  ASSERT_TRUE(tavlin_i18n::catalogue_json("pt"));
  const std::string pt(*tavlin_i18n::catalogue_json("pt"));
  for (const char* target :
       {"/locales/pt", "/locales/pt.json", "/locales/pt.json.json", "/locales/p%74.json"}) {
    Response res = r.respond(Method::Get, target);
    EXPECT_EQ(res.status, 200u) << target;
    EXPECT_EQ(res.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(res.body_view(), pt) << target;
  }
  for (const char* target : {"/locales/PT", "/locales/pt-BR", "/locales/xx.json", "/locales/pt.JSON"})
    EXPECT_EQ(r.respond(Method::Get, target).status, 404u) << target;
  // Every compiled-in catalogue, codes with hyphens and capitals too, is served as stored.
  size_t served = 0;
  for (std::string_view code : tavlin_i18n::catalogue_codes()) {
    Response res = r.respond(Method::Get, "/locales/" + std::string(code) + ".json");
    ASSERT_EQ(res.status, 200u) << code;
    EXPECT_EQ(res.body_view(), *tavlin_i18n::catalogue_json(code));
    ++served;
  }
  // An empty list of codes would let the loop above pass without checking anything.
  EXPECT_GT(served, 1u);
}

TEST(Router, LanguageList) {
  // The router is a temporary destroyed at the end of this statement, so the response must stay
  // readable without it.
  Response res = make_router().respond(Method::Get, "/languages.json");
  EXPECT_EQ(res.status, 200u);
  EXPECT_EQ(res.content_type, "application/json");
  std::string body(res.body_view());
  EXPECT_TRUE(body.starts_with(R"([{"code":"en","name":"English","rtl":false},{"code":"pt",)"))
      << body.substr(0, 80);
  auto list = tavlin::json::parse(body);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(body, tavlin::json::to_compact(*list));  // compact
  ASSERT_EQ(list->items().size(), 134u);
  EXPECT_EQ(list->items()[2].find("code")->text(), "es");
  // Each entry as the language list holds it (whose codes and directions
  // are checked with the list itself).
  const auto languages = tavlin_i18n::languages();
  // Must stop the test on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(languages.size(), list->items().size());
  size_t right_to_left = 0;
  for (size_t i = 0; i < languages.size(); ++i) {
    const auto& item = list->items()[i];
    ASSERT_EQ(item.members().size(), 3u);
    EXPECT_EQ(item.members()[0].key, "code");
    EXPECT_EQ(item.members()[1].key, "name");
    EXPECT_EQ(item.members()[2].key, "rtl");
    EXPECT_EQ(item.find("code")->text(), languages[i].code);
    EXPECT_EQ(item.find("name")->text(), languages[i].name);
    EXPECT_EQ(item.find("rtl")->as_bool(), languages[i].rtl) << languages[i].code;
    right_to_left += languages[i].rtl ? 1 : 0;
  }
  // With no right-to-left language in the list, the rtl comparison would never see a true value.
  EXPECT_GT(right_to_left, 0u);
}

TEST(Router, WebSocketPath) {
  EXPECT_TRUE(Router::is_websocket_path("/ws"));
  EXPECT_TRUE(Router::is_websocket_path("/ws?x=1"));
  EXPECT_FALSE(Router::is_websocket_path("/ws/"));
  EXPECT_FALSE(Router::is_websocket_path("/wss"));
}

}  // namespace
}  // namespace call_server
