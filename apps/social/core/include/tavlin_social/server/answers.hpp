#pragma once
// The JSON bodies of the overlay server, written with tavlin::json::Writer.
// Every object has its members in ascending byte order of their keys; texts
// are never null (a missing value is ""). All functions read the state and
// must be called with its lock held.
#include <string>
#include <vector>

#include "tavlin_social/model/state.hpp"
#include "tavlin_social/style/style.hpp"

namespace tavlin_4::server {

style::Rgb platform_colour(model::Platform p);
// The `platform` text of the answers (the display label).
std::string_view platform_text(model::Platform p);

// Who asks: a peer on another machine never gets local file paths.
struct Audience {
  bool local = true;
};

// The comment object.
void write_comment(tavlin::json::Writer& w, const model::State& s, const model::Comment& c, Audience who);
std::string comment_json(const model::State& s, const model::Comment& c, Audience who = {});

std::string current_json(const model::State& s, Audience who = {});
std::string queue_json(const model::State& s, Audience who = {});
std::string feed_json(const model::State& s, Audience who = {});
std::string poll_json(const model::State& s);

// The on-air comment, then the queue without entries of the on-air id.
std::vector<const model::Comment*> ticker_list(const model::State& s);

// "/avatar/<file name>" for a cached picture path, or "".
std::string image_local(const std::optional<std::string>& avatar_path);

inline constexpr size_t FEED_ANSWER_MAX = 150;

}  // namespace tavlin_4::server
