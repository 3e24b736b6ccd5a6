#pragma once
// The profile-picture cache: each picture address becomes a 128x128 PNG in
// <cache>/tavlin/social-avatars named by the FNV-1a hash of the address, and
// a shared RGBA picture in model::State::avatar_cache.
//
// One task (run) takes the state's avatar_queue every 300 ms and fetches the
// addresses one at a time with tavlin_net::HttpClient (its address guard on)
// on the blocking pool. Addresses come
// from outside content, so the fetch refuses any connection (first or after
// a redirect, at most 5) to a loopback, private, link-local, unspecified or
// multicast address, caps the body at 5 MiB and the picture at 64 Mpx
// before decoding. TAVLIN_TEST_AVATAR_ALLOW_LOOPBACK=1 lets tests fetch from
// 127.0.0.1 and ::1 (nothing else).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "tavlin/error.hpp"
#include "tavlin_media/frame.hpp"
#include "tavlin_social/model/state.hpp"

namespace tavlin_4::avatars {

inline constexpr uint64_t MAX_BODY_BYTES = 5 * 1024 * 1024;
inline constexpr uint32_t SIZE = 128;
inline constexpr std::chrono::seconds MAX_AGE{2'592'000};  // 30 days

// <cache>/tavlin/social-avatars, or nothing without a cache folder.
std::optional<std::filesystem::path> cache_dir();

uint64_t fnv1a(std::string_view bytes);
// 16 lower-case hex digits of fnv1a(address) and ".png".
std::string file_name(std::string_view address);
// True for "<16 hex digits>.png" (either case), the only names served.
bool valid_file_name(std::string_view name);

// Decodes any supported picture, crops the centred square and resizes it to
// 128x128 with a Catmull-Rom filter.
tavlin::Result<tavlin_media::Frame> normalise(std::span<const uint8_t> bytes);
// Catmull-Rom resampling of an RGBA frame (exposed for tests).
tavlin_media::Frame resize_catmull_rom(const tavlin_media::Frame& src, uint32_t width, uint32_t height);

// Removes entries older than MAX_AGE (by modification time) from the
// folder; entries that cannot be read or removed are skipped.
void clean_up(const std::filesystem::path& dir, std::filesystem::file_time_type now);

// The bytes of one cache file, for the /avatar/ route and for loading a
// cached picture (blocking). The folder is shared with other programs of the
// user, so the file is opened without following a symbolic link and only a
// regular file of at most 4 x MAX_BODY_BYTES is read; anything else fails.
tavlin::Result<std::string> read_cache_file(const std::filesystem::path& file);

// Downloads the bytes of a picture address (blocking; 15 s in all).
tavlin::Result<std::vector<uint8_t>> download(const std::string& url);
// One picture into the cache: loads the file when it exists, else downloads,
// normalises and writes it (temporary name, then rename). Blocking.
tavlin::Result<tavlin_media::FramePtr> fetch(const std::string& url, const std::filesystem::path& file);

struct Options {
  std::optional<std::filesystem::path> dir;  // default: cache_dir()
  std::chrono::milliseconds cycle{300};
};

// The task body; returns only when its set-up fails.
boost::asio::awaitable<void> run(model::StateHandle state, boost::asio::any_io_executor blocking,
                                 Options options = {});

}  // namespace tavlin_4::avatars
