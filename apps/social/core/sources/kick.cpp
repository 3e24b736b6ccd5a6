/*
 * Finds a channel's ids over HTTP, then reads its chat from a Pusher websocket until the task
 * stops or an error ends the run. The channel id is used to ask for connection credentials, the
 * chat room id to subscribe. The credentials are optional, since a configured key and a default
 * cluster stand in for them. On the socket the server's events set the order: the subscription
 * waits for the established connection, and chat events become comments that are pushed to the
 * task. The run has no successful end, so a plain stop is returned as an error too.
 */
#include "tavlin_social/sources/kick.hpp"

#include <cctype>

#include <fmt/format.h>

#include "tavlin/json.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin_social/sources/endpoints.hpp"
#include "tavlin_social/sources/fetch.hpp"
#include "tavlin_social/sources/polled.hpp"
#include "tavlin_social/sources/websocket.hpp"

namespace tavlin_4::sources {

namespace json = tavlin::json;

namespace {

// A null pointer and a value of another type both give nothing, so a lookup can be passed in
// unchecked.
std::optional<std::string> text(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->text();
}
std::optional<std::string> non_empty(const json::Value* v) {
  auto t = text(v);
  if (!t || t->empty()) return std::nullopt;
  return t;
}
// An id sent as a string, such as "123", is refused: only a JSON number counts.
std::optional<uint64_t> id_of(const json::Value* v) {
  if (!v || !v->is_number() || !v->is_integer_text()) return std::nullopt;
  auto n = json::get_u64(*v);
  if (!n) return std::nullopt;
  return *n;
}
const json::Value* at(const json::Value* v, std::initializer_list<std::string_view> path) {
  for (auto key : path) {
    if (!v) return nullptr;
    v = v->find(key);
  }
  return v;
}

// The cast to unsigned char matters: std::tolower is undefined for the negative values that bytes
// above 0x7F can have as plain char.
std::string lower(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// The cluster goes into the websocket address unescaped, so a dot, slash or colon must not get
// through: "us2" passes, "us2/x" does not.
bool host_label(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

std::string pong_message() {
  std::string out;
  json::Writer w(out);
  w.object().key("data").object().end().key("event").string("pusher:pong").end();
  return out;
}

// Takes the chat room id, not the channel id: 42 subscribes to "chatrooms.42.v2".
std::string subscribe_message(uint64_t chatroom) {
  std::string out;
  json::Writer w(out);
  w.object().key("data").object();
  w.key("auth").string("").key("channel").string(fmt::format("chatrooms.{}.v2", chatroom));
  w.end().key("event").string("pusher:subscribe").end();
  return out;
}

// A chat event as a comment, or nothing when it is not a usable message.
std::optional<model::Incoming> chat_comment(std::string_view data) {
  // The event's data is JSON text inside the JSON frame, hence a second parse. A failure here
  // drops one event and leaves the connection open.
  auto v = json::parse(data);
  if (!v) return std::nullopt;
  auto type = text(v->find("type"));
  if (!type || (*type != "message" && *type != "reply")) return std::nullopt;
  auto username = non_empty(at(&*v, {"sender", "username"}));
  auto sender = non_empty(at(&*v, {"sender", "slug"}));
  // The user is the slug, or the username when there is no slug; the author below prefers them the
  // other way round.
  if (!sender) sender = username;
  if (!sender) return std::nullopt;
  auto id = text(v->find("id"));
  auto content = text(v->find("content"));
  if (!id || !content) return std::nullopt;
  model::Incoming in;
  in.key = "kick:" + *id;
  in.user = lower(*sender);
  in.author = username ? *username : *sender;
  in.text = kick_text(*content);
  return in;
}

tavlin::Result<void> stopped() { return tavlin::fail("stopped"); }

}  // namespace

tavlin::Result<std::string> kick_slug(std::string_view channel) {
  std::string_view s = tavlin::utf8::trim(channel);
  while (s.ends_with('/')) s.remove_suffix(1);
  constexpr std::string_view host = "kick.com/";
  if (size_t at = s.rfind(host); at != std::string_view::npos) s = s.substr(at + host.size());
  s = s.substr(0, s.find_first_of("?/#"));
  while (s.starts_with('@')) s.remove_prefix(1);
  std::string out = lower(s);
  // Checked last, because the steps above can use up the whole input, as they do with "@".
  if (out.empty()) return tavlin::fail("channel name is empty");
  return out;
}

// Each emote marker becomes its name: "hi [emote:37:Kappa]!" gives "hi Kappa!".
std::string kick_text(std::string_view text) {
  std::string out;
  constexpr std::string_view open = "[emote:";
  for (;;) {
    size_t at = text.find(open);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    size_t close = text.find(']', at + open.size());
    if (close == std::string_view::npos) {
      // A marker that is never closed stays as typed; the text before it is already in `out`.
      out.append(text.substr(at));
      return out;
    }
    std::string_view inside = text.substr(at + open.size(), close - at - open.size());
    size_t colon = inside.find(':');
    // Without a second colon the whole inside is kept, so "[emote:37]" gives "37".
    out.append(colon == std::string_view::npos ? inside : inside.substr(colon + 1));
    text = text.substr(close + 1);
  }
  out.append(text);
  return out;
}

std::string kick_realtime_body(uint64_t channel_id) {
  std::string out;
  json::Writer w(out);
  w.object().key("capabilities").object().key("accepted_providers").array();
  w.object().key("provider").string("pusher").end();
  // Closes the array and then "capabilities", so that "client" becomes its sibling.
  w.end().end();
  w.key("client")
      .object()
      .key("id")
      .string(fmt::format("tavlin{}", channel_id))
      .key("type")
      .string("web")
      .end();
  w.end();
  return out;
}

// `channel` is held by value in the coroutine frame, while `task_in` is a reference that must
// still be valid when the coroutine first runs.
boost::asio::awaitable<tavlin::Result<void>> kick(std::string channel, const Task& task_in) {
  auto slug = kick_slug(channel);
  if (!slug) co_return std::unexpected(slug.error());
  // The connector's own HTTP client, for this call only.
  auto client = make_http_client({.user_agent = "Mozilla/5.0"});
  if (!client) co_return std::unexpected(client.error());
  // A copy, so that changing the HTTP client leaves the caller's task as it was.
  Task task = task_in;
  task.http = *client;
  const std::string base = endpoint(Service::Kick);

  // A numeric slug is looked up too: channel and chat room ids differ.
  HttpRequest lookup_request;
  lookup_request.url = fmt::format("{}/api/v2/channels/{}", base, form_encode(*slug));
  lookup_request.headers = {"accept: application/json"};
  auto lookup = co_await fetch(task, std::move(lookup_request));
  // Looked at before the result, so a fetch that fails while the task is stopping is reported as a
  // stop.
  if (!task.live()) co_return stopped();
  if (!lookup) co_return std::unexpected(lookup.error());
  if (lookup->status == 404) co_return tavlin::fail("channel not found");
  if (lookup->status >= 400 && lookup->status <= 599)
    co_return tavlin::fail("HTTP status client or server error ({})", lookup->status);
  auto found = json::parse(lookup->body);
  if (!found) co_return tavlin::fail("error decoding response body: {}", found.error().to_string());
  auto channel_id = id_of(found->find("id"));
  if (!channel_id) co_return tavlin::fail("channel not found");
  auto chatroom = id_of(at(&*found, {"chatroom", "id"}));
  if (!chatroom) co_return tavlin::fail("channel has no chat");

  // These two are replaced together or not at all, as a key belongs to its cluster.
  std::string key = task.services.kick_app_key;
  std::string cluster = "us2";
  HttpRequest realtime;
  realtime.url = fmt::format("{}/api/v1/realtime/channels/{}/chat/connection", base, *channel_id);
  realtime.headers = {"content-type: application/json"};
  realtime.post = kick_realtime_body(*channel_id);
  auto creds = co_await fetch(task, std::move(realtime));
  if (!task.live()) co_return stopped();
  // A failed request or an unreadable answer is not an error here: the values above stay in use.
  if (creds) {
    if (auto v = json::parse(creds->body)) {
      const json::Value* list = at(&*v, {"data", "connections"});
      if (list && list->is_array()) {
        for (const auto& c : list->items()) {
          // An entry without a provider compares unequal as well and is skipped.
          if (text(c.find("provider")) != "pusher") continue;
          auto k = non_empty(at(&c, {"credentials", "app_key"}));
          auto cl = non_empty(at(&c, {"credentials", "cluster"}));
          if (k && cl && host_label(*cl)) {
            key = *k;
            cluster = *cl;
          }
          // Only the first pusher entry counts, even when its credentials could not be used.
          break;
        }
      }
    }
  }

  std::string pusher = endpoint(Service::KickPusher);
  // 9 is the length of "{cluster}"; an endpoint without the placeholder is used as it is.
  if (size_t at = pusher.find("{cluster}"); at != std::string::npos) pusher.replace(at, 9, cluster);
  std::string url =
      fmt::format("{}/app/{}?protocol=7&client=js&version=8.4.0&flash=false", pusher, form_encode(key));
  auto opened = co_await open_websocket(std::move(url));
  if (!task.live()) co_return stopped();
  if (!opened) co_return std::unexpected(opened.error());
  auto& ws = **opened;

  for (;;) {
    auto message = co_await ws.read(task.limits.kick_read);
    if (!task.live()) co_return stopped();
    if (!message) co_return std::unexpected(message.error());
    if (!message->text) continue;
    auto frame = json::parse(message->data);
    // Unlike a bad chat payload, a frame that is not JSON ends the run.
    if (!frame) co_return std::unexpected(frame.error());
    // A frame without an event name becomes an empty string, matches no branch and is ignored.
    std::string event = text(frame->find("event")).value_or("");
    if (event == "pusher:ping") {
      std::string pong = pong_message();
      auto sent = co_await ws.send_text(std::move(pong));
      if (!sent) co_return std::unexpected(sent.error());
    } else if (event == "pusher:connection_established") {
      std::string subscribe = subscribe_message(*chatroom);
      auto sent = co_await ws.send_text(std::move(subscribe));
      if (!sent) co_return std::unexpected(sent.error());
    } else if (event == "pusher_internal:subscription_succeeded") {
      // Connected is reported only now, since an open socket alone does not yet deliver the chat.
      if (!task.set_status(model::Connected{})) co_return stopped();
    } else if (event == "pusher:error") {
      co_return tavlin::fail(text(at(&*frame, {"data", "message"})).value_or("Kick chat error"));
    } else if (event == "App\\Events\\ChatMessageEvent") {
      if (auto comment = chat_comment(text(frame->find("data")).value_or(""))) {
        if (!task.push(model::Platform::Kick, std::move(*comment))) co_return stopped();
      }
    }
  }
}

}  // namespace tavlin_4::sources
