#pragma once
// The feed connector: RSS 2.0, RSS 1.0 and Atom documents fetched every
// minute, items as comments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <pugixml.hpp>

#include "tavlin/error.hpp"
#include "tavlin_social/sources/task.hpp"

namespace tavlin_4::sources {

struct FeedItem {
  std::string id;
  std::string title;
  std::string author;
  std::optional<std::string> picture;
  friend bool operator==(const FeedItem&, const FeedItem&) = default;
};

struct Feed {
  std::string title;
  std::vector<FeedItem> items;  // document order
  std::optional<std::string> picture;
};

// Items read from one document at most; the rest are ignored.
inline constexpr size_t FEED_ITEMS_MAX = 10'000;

// Reads a feed document. Only the five XML entities and character
// references are decoded; a document type declaration is skipped, never
// expanded.
tavlin::Result<Feed> parse_feed(std::string_view text);
// The first child element whose local name (prefix dropped) is `name`.
pugi::xml_node child(pugi::xml_node element, std::string_view name);
// The trimmed first text (or CDATA) node of child(element, name), or "".
std::string text_of(pugi::xml_node element, std::string_view name);
// Tags dropped (each as one space), seven entities decoded, white space
// collapsed.
std::string strip_html(std::string_view text);

// Runs until a fetch fails; always an error.
boost::asio::awaitable<tavlin::Result<void>> rss(std::string url, const Task& task);

}  // namespace tavlin_4::sources
