/*
 * Polls YouTube, Facebook and Bluesky over HTTP for new comments or posts. Each source is a
 * coroutine that repeats one round: fetch, parse, stop on an error, deliver, pause. A converter
 * per service turns a JSON item into a model::Incoming whose key identifies it from one round to
 * the next. The first page of a run only marks its keys as seen, and later pages are pushed oldest
 * first. After every fetch and pause the task is checked before anything else is done, and a
 * stopped task ends the run with an error result.
 */
#include "tavlin_social/sources/polled.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tavlin/log.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin_social/avatars/avatars.hpp"
#include "tavlin_social/sources/endpoints.hpp"
#include "tavlin_social/sources/fetch.hpp"

namespace tavlin_4::sources {

namespace json = tavlin::json;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Null is accepted at the start and at every step, so calls can be nested and a missing part
// simply ends in null.
const json::Value* at(const json::Value* v, std::initializer_list<std::string_view> path) {
  for (auto key : path) {
    if (!v) return nullptr;
    v = v->find(key);
  }
  return v;
}

std::optional<std::string> text(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->text();
}

// Used where an empty string should count as absent, such as picture addresses and names that have
// a fallback.
std::optional<std::string> non_empty(const json::Value* v) {
  auto t = text(v);
  if (!t || t->empty()) return std::nullopt;
  return t;
}

// Null for a missing value, another type or an empty array, which `at` takes as a start.
const json::Value* first_item(const json::Value* v) {
  if (!v || !v->is_array() || v->items().empty()) return nullptr;
  return &v->items().front();
}

// The key of an item: the prefix and its id, or when it has none the prefix,
// "h:" and a hash of the author id and the text, so that id-less items do
// not all share one key.
std::string key_for(std::string_view prefix, const std::optional<std::string>& id,
                    const model::Incoming& in) {
  // Prefix "yt:" and id "abc" give "yt:abc". An empty id is treated like a missing one.
  if (id && !id->empty()) return fmt::format("{}{}", prefix, *id);
  std::string basis = in.user;
  // The line break keeps the two parts apart: user "ab" with text "c" and user "a" with text "bc"
  // would otherwise hash the same bytes.
  basis.push_back('\n');
  basis.append(in.text);
  return fmt::format("{}h:{:016x}", prefix, avatars::fnv1a(basis));
}

// The body as JSON whatever the status, or the decoding error.
tavlin::Result<json::Value> read_json(const tavlin_net::HttpResponse& reply) {
  // The status is left to the callers, because an error answer can carry a message in its JSON.
  auto v = json::parse(reply.body);
  if (!v) return tavlin::fail("error decoding response body: {}", v.error().to_string());
  return v;
}

// With redirect_error a cancelled wait sets `ec` instead of throwing. The caller isn't told how
// the wait ended, so it has to check the task afterwards.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

enum class Order { OldestFirst, NewestFirst };

// Marks all keys seen (first answer of a run) or pushes all items, oldest
// first.
bool deliver(const Task& task, model::Platform platform, const json::Value* array, bool first, Order order,
             model::Incoming (*make)(const json::Value&)) {
  // An answer without the array is not an error; the result then only tells whether the task is
  // still live.
  if (!array || !array->is_array()) return task.live();
  // Pointers into the parsed answer, which has to outlive this call; the items themselves are not
  // copied.
  std::vector<const json::Value*> items;
  for (const auto& v : array->items()) items.push_back(&v);
  if (order == Order::NewestFirst) std::reverse(items.begin(), items.end());
  if (first) {
    std::vector<std::string> keys;
    keys.reserve(items.size());
    // The whole record is made just for its key, since the key of an item without an id depends on
    // its user and text.
    for (auto* v : items) keys.push_back(make(*v).key);
    return task.mark_seen_all(std::move(keys));
  }
  for (auto* v : items) {
    // A refused push ends the delivery, and the callers end the run on false.
    if (!task.push(platform, make(*v))) return false;
  }
  return true;
}

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

tavlin::Result<void> stopped() { return tavlin::fail("stopped"); }

}  // namespace

// Encodes byte by byte, so a UTF-8 character becomes several escapes: "a b&é" gives
// "a+b%26%C3%A9". The loop variable is unsigned so that each escape has exactly two hex digits.
std::string form_encode(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Accepts a link or a bare id: "watch?v=abc&t=5" and "youtu.be/abc?t=5" both give "abc".
std::string youtube_video_id(std::string_view video) {
  std::string_view v = tavlin::utf8::trim(video);
  // Tried before the path markers, so a "v=" anywhere in the text decides the result.
  if (size_t at = v.find("v="); at != std::string_view::npos) {
    std::string_view rest = v.substr(at + 2);
    return std::string(rest.substr(0, rest.find_first_of("&#")));
  }
  for (std::string_view marker : {"youtu.be/", "/live/", "/shorts/", "/embed/"}) {
    if (size_t at = v.find(marker); at != std::string_view::npos) {
      std::string_view rest = v.substr(at + marker.size());
      return std::string(rest.substr(0, rest.find_first_of("/?&#")));
    }
  }
  // No known link form, so the trimmed text is taken as the id itself.
  return std::string(v);
}

// With a floor of 5000 ms, an interval of 7000 is used as it is and 3000 becomes 5000. A missing
// or non-integer interval, or one of a day or more (86,400,000 ms), gives the floor too.
std::chrono::milliseconds youtube_wait(const json::Value* interval, std::chrono::milliseconds floor) {
  if (interval && interval->is_number() && interval->is_integer_text()) {
    auto n = json::get_u64(*interval);
    if (n && *n > static_cast<uint64_t>(floor.count()) && *n < 86'400'000)
      return std::chrono::milliseconds(*n);
  }
  return floor;
}

model::Incoming youtube_message(const json::Value& item) {
  model::Incoming in;
  in.user = text(at(&item, {"authorDetails", "channelId"})).value_or("");
  in.author = text(at(&item, {"authorDetails", "displayName"})).value_or("");
  in.text = text(at(&item, {"snippet", "displayMessage"})).value_or("");
  in.avatar = non_empty(at(&item, {"authorDetails", "profileImageUrl"}));
  // Set last in each converter: key_for reads the user and text when there is no id.
  in.key = key_for("yt:", text(item.find("id")), in);
  return in;
}

model::Incoming facebook_comment(const json::Value& item) {
  model::Incoming in;
  in.user = text(at(&item, {"from", "id"})).value_or("");
  in.author = text(at(&item, {"from", "name"})).value_or("Facebook");
  in.text = text(item.find("message")).value_or("");
  in.avatar = non_empty(at(&item, {"from", "picture", "data", "url"}));
  // Stays empty, like the avatar, when the request asked for the fields without pictures.
  in.photo = non_empty(at(&item, {"attachment", "media", "image", "src"}));
  in.key = key_for("fb:", text(item.find("id")), in);
  return in;
}

model::Incoming bluesky_post(const json::Value& item) {
  model::Incoming in;
  in.user = text(at(&item, {"author", "did"})).value_or("");
  auto handle = non_empty(at(&item, {"author", "handle"}));
  auto display = non_empty(at(&item, {"author", "displayName"}));
  // The display name first, then the handle, then a fixed name. An empty display name counts as
  // missing.
  in.author = display ? *display : handle ? *handle : "Bluesky";
  if (handle) in.username = "@" + *handle;
  in.text = text(at(&item, {"record", "text"})).value_or("");
  in.avatar = non_empty(at(&item, {"author", "avatar"}));
  // The picture can sit in three places, and the first one that has it wins: the post's own
  // images, images nested under "media", then the preview of an external link.
  in.photo = non_empty(at(first_item(at(&item, {"embed", "images"})), {"thumb"}));
  if (!in.photo) in.photo = non_empty(at(first_item(at(&item, {"embed", "media", "images"})), {"thumb"}));
  if (!in.photo) in.photo = non_empty(at(&item, {"embed", "external", "thumb"}));
  // Posts are identified by their "uri" rather than an "id" field.
  in.key = key_for("bs:", text(item.find("uri")), in);
  return in;
}

// g++ 12 pairs the coroutine frame's allocation in asio's awaitable_frame
// with a different operator delete than the one it calls and warns
// -Wmismatched-new-delete on this function (a false positive: asio's frame
// allocates and frees through its own matching pair). Newer compilers do
// not warn.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// The strings are held by value in the coroutine frame, but `task` is a reference and must outlive
// the whole run.
asio::awaitable<tavlin::Result<void>> youtube(std::string video, std::string api_key_text, const Task& task) {
  std::string key(tavlin::utf8::trim(api_key_text));
  if (key.empty()) co_return tavlin::fail("YouTube API key is missing");
  std::string id = youtube_video_id(video);
  const std::string base = endpoint(Service::YouTube);

  // Requests are built before the co_await: g++ 12 destroys temporaries of
  // a co_await expression twice.
  HttpRequest lookup_request = get(fmt::format("{}/youtube/v3/videos?part=liveStreamingDetails&id={}&key={}",
                                               base, form_encode(id), form_encode(key)));
  auto lookup = co_await fetch(task, std::move(lookup_request));
  if (!task.live()) co_return stopped();
  if (!lookup) co_return std::unexpected(lookup.error());
  auto answer = read_json(*lookup);
  if (!answer) co_return std::unexpected(answer.error());
  // The message in the body decides here, not the HTTP status.
  if (auto message = text(at(&*answer, {"error", "message"}))) co_return tavlin::fail(*message);
  // No items, no streaming details and no chat id all end in the same null, and so in the one
  // error below.
  auto chat = text(at(first_item(answer->find("items")), {"liveStreamingDetails", "activeLiveChatId"}));
  if (!chat) co_return tavlin::fail("this video has no active live chat");
  // Reported once, when the chat has been found; the other two sources report it after each good
  // answer.
  if (!task.set_status(model::Connected{})) co_return stopped();

  // Serves two purposes: the place to read on from, and, while empty, the sign that the page is
  // still backlog.
  std::optional<std::string> token;
  for (;;) {
    std::string url =
        fmt::format("{}/youtube/v3/liveChat/messages?liveChatId={}&part=snippet,authorDetails&key={}", base,
                    form_encode(*chat), form_encode(key));
    if (token) url += "&pageToken=" + form_encode(*token);
    HttpRequest request = get(std::move(url));
    auto reply = co_await fetch(task, std::move(request));
    if (!task.live()) co_return stopped();
    if (!reply) co_return std::unexpected(reply.error());
    auto page = read_json(*reply);
    if (!page) co_return std::unexpected(page.error());
    if (auto message = text(at(&*page, {"error", "message"}))) co_return tavlin::fail(*message);
    // Without a token this is the backlog from before the run: only seen.
    if (!deliver(task, model::Platform::YouTube, page->find("items"), !token, Order::OldestFirst,
                 youtube_message))
      co_return stopped();
    // A page without a next token keeps the previous one, so the run neither starts over nor takes
    // new messages for backlog.
    if (auto next = text(page->find("nextPageToken"))) token = *next;
    // The service proposes the interval with each page, so the wait can change from round to
    // round.
    co_await pause(youtube_wait(page->find("pollingIntervalMillis"), task.limits.youtube_floor));
    if (!task.live()) co_return stopped();
  }
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

asio::awaitable<tavlin::Result<void>> facebook(std::string live_video_id, std::string access_token,
                                               const Task& task) {
  std::string token(tavlin::utf8::trim(access_token));
  if (token.empty()) co_return tavlin::fail("Facebook access token is missing");
  const std::string address = fmt::format("{}/v21.0/{}/comments", endpoint(Service::Facebook),
                                          form_encode(tavlin::utf8::trim(live_video_id)));
  static constexpr std::string_view FULL =
      "id,from{id,name,picture{url}},message,attachment{media{image{src}}}";
  static constexpr std::string_view PLAIN = "id,from{id,name},message";
  // Once switched to PLAIN it stays so for the rest of the run.
  std::string_view fields = FULL;
  bool first = true;
  for (;;) {
    HttpRequest request =
        get(fmt::format("{}?access_token={}&order=reverse_chronological&filter=stream&live_filter=no_filter&"
                        "fields={}&limit=50",
                        address, form_encode(token), form_encode(fields)));
    auto reply = co_await fetch(task, std::move(request));
    if (!task.live()) co_return stopped();
    if (!reply) co_return std::unexpected(reply.error());
    auto answer = read_json(*reply);
    if (!answer) co_return std::unexpected(answer.error());
    if (auto message = text(at(&*answer, {"error", "message"}))) {
      // An error on the plain fields is final. On the full fields any error message leads to one
      // more try, as the picture fields may be what was refused.
      if (fields == PLAIN) co_return tavlin::fail(*message);
      tavlin::log::logger("tavlin_4::sources").info("facebook: {}; retrying without pictures", *message);
      fields = PLAIN;
      // Goes round without a pause, which can happen only once per run. `first` is still true if
      // no page has been delivered, so the backlog is still only marked.
      continue;
    }
    if (!task.set_status(model::Connected{})) co_return stopped();
    // The request asks for reverse chronological order, so the page has to be turned round before
    // pushing.
    if (!deliver(task, model::Platform::Facebook, answer->find("data"), first, Order::NewestFirst,
                 facebook_comment))
      co_return stopped();
    first = false;
    co_await pause(task.limits.facebook_every);
    if (!task.live()) co_return stopped();
  }
}

asio::awaitable<tavlin::Result<void>> bluesky(std::string query, const Task& task) {
  std::string search(tavlin::utf8::trim(query));
  if (search.empty()) co_return tavlin::fail("search is empty");
  // The address has no page position: each round asks for the latest posts again, and the keys
  // tell old ones from new.
  const std::string url = fmt::format("{}/xrpc/app.bsky.feed.searchPosts?q={}&limit=30&sort=latest",
                                      endpoint(Service::Bluesky), form_encode(search));
  bool first = true;
  for (;;) {
    HttpRequest request = get(url);
    auto reply = co_await fetch(task, std::move(request));
    if (!task.live()) co_return stopped();
    if (!reply) co_return std::unexpected(reply.error());
    // Parsed before the status is checked, so a failed request can report the service's own
    // message. An error body that is not JSON gives the decoding error instead.
    auto answer = read_json(*reply);
    if (!answer) co_return std::unexpected(answer.error());
    if (reply->status < 200 || reply->status > 299) {
      if (auto message = text(answer->find("message"))) co_return tavlin::fail(*message);
      // Without a message the bare status number is the error text, such as "502".
      co_return tavlin::fail("{}", reply->status);
    }
    if (!task.set_status(model::Connected{})) co_return stopped();
    // Sorted by latest in the request, hence reversed here like the Facebook page.
    if (!deliver(task, model::Platform::Bluesky, answer->find("posts"), first, Order::NewestFirst,
                 bluesky_post))
      co_return stopped();
    first = false;
    co_await pause(task.limits.bluesky_every);
    if (!task.live()) co_return stopped();
  }
}

}  // namespace tavlin_4::sources
