/*
 * Follows one RSS or Atom feed in a coroutine that polls until its task stops or something fails.
 * Each round fetches the address, lets parse_feed turn the bytes into a Feed, and walks the items
 * from last to first. An item becomes a key built from the address and the item's id, and later
 * rounds push the same items again under the same keys. In the first round, items beyond the first
 * five are only marked as seen. Parsing touches no shared state; the link to the rest of the
 * program runs through the task.
 */
#include "tavlin_social/sources/rss.hpp"

#include <fmt/format.h>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tavlin/utf8.hpp"
#include "tavlin_social/sources/fetch.hpp"

namespace tavlin_4::sources {

namespace {

// Drops a namespace prefix, so "media:thumbnail" and "thumbnail" compare equal. The view points
// into the node's name and must not outlive the document.
std::string_view local_name(const char* name) {
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Searching resumes behind the inserted text, so a replacement is not scanned again. An empty from
// would match at every position and never end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

// The value of an attribute without a namespace prefix, or nothing.
std::optional<std::string> plain_attribute(pugi::xml_node node, std::string_view name) {
  // The full name is compared: "media:url" does not count as "url". An attribute that is present
  // but empty gives an empty string, not nothing.
  for (auto a : node.attributes()) {
    if (std::string_view(a.name()) == name) return std::string(a.value());
  }
  return std::nullopt;
}

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

// Looks at direct children only and returns the first match in document order, or a null node. A
// null element is fine too, since pugixml gives it no children.
pugi::xml_node child(pugi::xml_node element, std::string_view name) {
  for (auto c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
  }
  return {};
}

std::string text_of(pugi::xml_node element, std::string_view name) {
  auto c = child(element, name);
  if (!c) return {};
  auto first = c.first_child();
  // Only the first child node counts. An element that opens with markup, as XHTML content in Atom
  // does, therefore gives an empty string.
  if (!first || (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata)) return {};
  return std::string(tavlin::utf8::trim(first.value()));
}

// Tags go first and entities second, so an escaped "&lt;b&gt;" survives as the visible text "<b>".
// A '<' that is never closed drops everything after it.
std::string strip_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (char c : text) {
    if (in_tag) {
      if (c == '>') {
        in_tag = false;
        // The space keeps words apart: "one<br>two" becomes "one two". Surplus spaces vanish in
        // the collapse below.
        out.push_back(' ');
      }
    } else if (c == '<') {
      in_tag = true;
    } else {
      out.push_back(c);
    }
  }
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  replace_all(out, "&apos;", "'");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  // This must come last. Decoded earlier, "&amp;lt;" would turn into "&lt;" and then into "<", one
  // level too far.
  replace_all(out, "&amp;", "&");
  // Collapse Unicode white space.
  std::string collapsed;
  collapsed.reserve(out.size());
  std::string_view rest = out;
  size_t i = 0;
  bool pending_space = false;
  while (i < rest.size()) {
    char32_t c = 0;
    size_t len = tavlin::utf8::decode(rest, i, c);
    // A length of 0 means no character could be decoded here; without the step of one byte the
    // loop would stand still.
    if (len == 0) {
      len = 1;
      c = 0xFFFD;  // not white space; copy the byte as it is
    }
    if (tavlin::utf8::is_white_space(c)) {
      // The space is written only when another character follows, and not at the start, so both
      // ends come out trimmed.
      pending_space = !collapsed.empty();
    } else {
      if (pending_space) collapsed.push_back(' ');
      pending_space = false;
      collapsed.append(rest.substr(i, len));
    }
    i += len;
  }
  return collapsed;
}

tavlin::Result<Feed> parse_feed(std::string_view text) {
  pugi::xml_document doc;
  // No parse_doctype: a DOCTYPE is skipped and its entities never expanded;
  // only the five XML entities and character references are decoded.
  auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return tavlin::fail("{} at offset {}", parsed.description(), parsed.offset);
  pugi::xml_node root = doc.document_element();
  bool atom = local_name(root.name()) == "feed";
  // In RSS the title and usually the items sit in a channel element; in Atom the root itself plays
  // that part.
  pugi::xml_node feed_el = atom ? root : child(root, "channel");
  if (!feed_el) return tavlin::fail("not an RSS or Atom feed");

  Feed feed;
  feed.title = strip_html(text_of(feed_el, "title"));
  if (atom) {
    feed.picture = non_empty(text_of(root, "icon"));
    if (!feed.picture) feed.picture = non_empty(text_of(root, "logo"));
  } else {
    auto image = child(feed_el, "image");
    // RSS 1.0 puts image and item beside the channel rather than inside it, hence the second look
    // at the root here and when collecting items.
    if (!image) image = child(root, "image");
    if (image) feed.picture = non_empty(text_of(image, "url"));
  }

  std::vector<pugi::xml_node> items;
  auto collect = [&](pugi::xml_node parent, std::string_view name) {
    // The limit is tested against the shared list, so both RSS passes together stay within
    // FEED_ITEMS_MAX.
    for (auto c = parent.first_child(); c && items.size() < FEED_ITEMS_MAX; c = c.next_sibling()) {
      if (c.type() == pugi::node_element && local_name(c.name()) == name) items.push_back(c);
    }
  };
  if (atom) {
    collect(root, "entry");
  } else {
    collect(feed_el, "item");
    collect(root, "item");
  }

  for (auto item : items) {
    FeedItem out;
    out.title = strip_html(text_of(item, "title"));
    // Items without a title show their body text instead. Absent elements add nothing to the
    // joined string.
    if (out.title.empty()) {
      out.title =
          strip_html(text_of(item, "description") + text_of(item, "summary") + text_of(item, "content"));
    }
    std::string link;
    if (atom) {
      if (auto l = child(item, "link")) link = plain_attribute(l, "href").value_or("");
    } else {
      link = text_of(item, "link");
    }
    // The first non-empty candidate wins: guid (RSS), id (Atom), the link, and last the title,
    // which changes the identity whenever it is edited.
    for (const std::string& candidate : {text_of(item, "guid"), text_of(item, "id"), link, out.title}) {
      if (!candidate.empty()) {
        out.id = candidate;
        break;
      }
    }
    if (atom) {
      if (auto a = child(item, "author")) out.author = strip_html(text_of(a, "name"));
    } else {
      std::string creator = text_of(item, "creator");
      out.author = strip_html(creator.empty() ? text_of(item, "author") : creator);
    }
    // Takes the first element with a plain url whose type, if given, is an image. An enclosure of
    // "audio/mpeg" is passed over, and so is Atom's own content element when it has no url.
    for (auto c = item.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      auto n = local_name(c.name());
      if (n != "content" && n != "thumbnail" && n != "enclosure") continue;
      auto url = plain_attribute(c, "url");
      if (!url) continue;
      auto type = plain_attribute(c, "type");
      if (type && !type->starts_with("image/")) continue;
      out.picture = *url;
      break;
    }
    feed.items.push_back(std::move(out));
  }
  return feed;
}

// The address is held by value in the coroutine's frame, but task is a reference and must outlive
// the coroutine.
boost::asio::awaitable<tavlin::Result<void>> rss(std::string url_text, const Task& task) {
  std::string url(tavlin::utf8::trim(url_text));
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    co_return tavlin::fail("the link must start with https://");
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  bool first = true;
  for (;;) {
    HttpRequest req;
    req.url = url;
    req.headers = {"accept: application/rss+xml, application/atom+xml, application/xml, text/xml"};
    auto reply = co_await fetch(task, std::move(req));
    // The task may have been stopped while the fetch was suspended. Asking before looking at the
    // reply reports "stopped" rather than a network error.
    if (!task.live()) co_return tavlin::fail("stopped");
    if (!reply) co_return std::unexpected(reply.error());
    if (reply->status >= 400 && reply->status <= 599)
      co_return tavlin::fail("HTTP status client or server error ({})", reply->status);
    auto feed = parse_feed(tavlin::utf8::lossy(reply->body));
    if (!feed) co_return std::unexpected(feed.error());
    // Connected is announced only after a feed has been parsed, not merely on an HTTP answer.
    if (!task.set_status(model::Connected{})) co_return tavlin::fail("stopped");
    // Counting down this way is safe for an unsigned index and for an empty list. Feeds usually
    // list the newest first, so the oldest is pushed first.
    for (size_t i = feed->items.size(); i-- > 0;) {
      const FeedItem& item = feed->items[i];
      std::string key = fmt::format("rss:{}:{}", url, item.id);
      bool ok;
      // With 8 items in the first round, indexes 7, 6 and 5 are marked and 4 to 0 are pushed,
      // which keeps a long backlog out.
      if (first && i >= 5) {
        ok = task.mark_seen(std::move(key));
      } else {
        model::Incoming in;
        in.key = std::move(key);
        // Without an author the feed's title stands in as the user, and username stays empty so
        // the title is not given twice.
        in.user = item.author.empty() ? feed->title : item.author;
        in.author = in.user;
        in.username = item.author.empty() ? std::string() : feed->title;
        in.text = item.title;
        if (feed->picture) in.avatar = *feed->picture;
        in.photo = item.picture;
        ok = task.push(model::Platform::Rss, std::move(in));
      }
      if (!ok) co_return tavlin::fail("stopped");
    }
    first = false;
    timer.expires_after(task.limits.rss_every);
    boost::system::error_code ec;
    // The error goes into ec instead of being thrown; the check of the task below decides whether
    // to go on.
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (!task.live()) co_return tavlin::fail("stopped");
  }
}

}  // namespace tavlin_4::sources
