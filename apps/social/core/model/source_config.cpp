/*
 * Converts the settings of a comment source to and from JSON and makes a one-line summary of them.
 * A source is stored as an object with one member, whose key names the variant and whose value
 * holds that variant's fields, as in {"Kick":{"channel":"abc"}}. Fields<T> describes the string
 * fields of each type once, and both the reader and the writer walk that description. A new kind
 * of source therefore needs a name in VARIANTS, a Fields specialisation, a case in
 * source_from_json and a branch in summary.
 */
#include "tavlin_social/model/source_config.hpp"

#include <array>
#include <string_view>

#include "tavlin/util.hpp"

namespace tavlin_4::model {

namespace json = tavlin::json;

namespace {
// The order must be that of the alternatives in SourceConfig: write_json indexes this array with
// config.index(), and the case numbers in source_from_json are positions in it.
constexpr std::array<std::string_view, 7> VARIANTS = {"Twitch", "YouTube", "Facebook", "Bluesky",
                                                      "Kick",   "Rss",     "Irc"};

// Field names and member pointers of each variant, in declared order.
template <class T>
struct Fields;
template <>
struct Fields<TwitchSource> {
  static constexpr std::array<std::string_view, 1> names = {"channel"};
  static auto refs(TwitchSource& s) { return std::array{&s.channel}; }
};
template <>
struct Fields<YouTubeSource> {
  // names[i] belongs to the pointer at refs[i]. Swapping one list without the other would store
  // the key under the video's name and read it back the same way.
  static constexpr std::array<std::string_view, 2> names = {"video", "api_key"};
  static auto refs(YouTubeSource& s) { return std::array{&s.video, &s.api_key}; }
};
template <>
struct Fields<FacebookSource> {
  static constexpr std::array<std::string_view, 2> names = {"live_video_id", "access_token"};
  static auto refs(FacebookSource& s) { return std::array{&s.live_video_id, &s.access_token}; }
};
template <>
struct Fields<BlueskySource> {
  static constexpr std::array<std::string_view, 1> names = {"query"};
  static auto refs(BlueskySource& s) { return std::array{&s.query}; }
};
template <>
struct Fields<KickSource> {
  static constexpr std::array<std::string_view, 1> names = {"channel"};
  static auto refs(KickSource& s) { return std::array{&s.channel}; }
};
template <>
struct Fields<RssSource> {
  static constexpr std::array<std::string_view, 1> names = {"url"};
  static auto refs(RssSource& s) { return std::array{&s.url}; }
};
template <>
struct Fields<IrcSource> {
  static constexpr std::array<std::string_view, 2> names = {"server", "channel"};
  static auto refs(IrcSource& s) { return std::array{&s.server, &s.channel}; }
};

// Reads the fields of one variant into a fresh T. The name serves only the error texts;
// source_from_json has already chosen T by it.
template <class T>
tavlin::Result<SourceConfig> read_variant(const json::Value& v, std::string_view name) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, fmt::format("struct variant {}", name)));
  // Record::open skips unknown members and refuses a field given twice.
  auto record =
      TAVLIN_TRY(json::Record::open(v, fmt::format("struct variant {}", name), Fields<T>::names, 0));
  T out;
  // These point into out, so out may be moved away only after the loop has filled it.
  auto refs = Fields<T>::refs(out);
  for (size_t i = 0; i < refs.size(); ++i)
    *refs[i] = TAVLIN_TRY(json::need<std::string>(record, Fields<T>::names[i]));
  return SourceConfig(std::move(out));
}
}  // namespace

std::string summary(const SourceConfig& config) {
  return std::visit(tavlin::overloaded{
                        [](const TwitchSource& s) {
                          // Leading '#' signs are stripped before one is added, so "news", "#news"
                          // and "##news" all read "#news". A channel that is empty or only '#'
                          // signs gives "#".
                          size_t start = s.channel.find_first_not_of('#');
                          return "#" + (start == std::string::npos ? std::string() : s.channel.substr(start));
                        },
                        [](const IrcSource& s) { return s.channel + " @ " + s.server; },
                        [](const YouTubeSource& s) { return s.video; },
                        [](const FacebookSource& s) { return s.live_video_id; },
                        [](const BlueskySource& s) { return s.query; },
                        [](const KickSource& s) { return s.channel; },
                        [](const RssSource& s) { return s.url; },
                    },
                    config);
}

void write_json(json::Writer& w, const SourceConfig& config) {
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        // refs takes a mutable reference because the reader writes through it; the copy lets the
        // writer use it on a const config.
        auto copy = s;
        auto refs = Fields<T>::refs(copy);
        // Two objects are opened here, the outer one and the variant's, hence the two end calls
        // after the fields.
        w.object().key(VARIANTS[config.index()]).object();
        for (size_t i = 0; i < refs.size(); ++i) w.key(Fields<T>::names[i]).string(*refs[i]);
        w.end().end();
      },
      config);
}

tavlin::Result<SourceConfig> source_from_json(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "enum SourceConfig"));
  const auto& members = v.members();
  // An empty object names no source, and two members would leave the choice open, so both are
  // refused.
  if (members.size() != 1)
    return std::unexpected(json::error_at(v.position(), "expected a single-member object"));
  const auto& m = members.front();
  // One past the last name stands for "not found" and leads to the default case below.
  size_t index = VARIANTS.size();
  for (size_t i = 0; i < VARIANTS.size(); ++i)
    if (VARIANTS[i] == m.key) index = i;
  switch (index) {
    case 0:
      return read_variant<TwitchSource>(m.value, m.key);
    case 1:
      return read_variant<YouTubeSource>(m.value, m.key);
    case 2:
      return read_variant<FacebookSource>(m.value, m.key);
    case 3:
      return read_variant<BlueskySource>(m.value, m.key);
    case 4:
      return read_variant<KickSource>(m.value, m.key);
    case 5:
      return read_variant<RssSource>(m.value, m.key);
    case 6:
      return read_variant<IrcSource>(m.value, m.key);
    default:
      return std::unexpected(json::error_at(
          m.key_position,
          fmt::format("unknown variant `{}`, expected {}", m.key, json::expected_names(VARIANTS))));
  }
}

}  // namespace tavlin_4::model
