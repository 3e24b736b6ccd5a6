/*
 * Follows profile pictures from URL to cache: the file name derived from a URL, the limited
 * download, the crop and resize to a 128 pixel square, the guarded read from disk, the clean-up by
 * age, and the background task that joins these steps. A local HTTP server gives canned answers
 * and counts requests, so tests can also prove that no request was made. Downloads from it depend
 * on an environment switch set before the tests run.
 */
#include "tavlin_social/avatars/avatars.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tavlin_media/image.hpp"
#include "tavlin_social/runtime/runtime.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/http_server.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_4 {

namespace fs = std::filesystem;
using tavlin_media::Frame;

namespace {

// The fake picture server below listens on 127.0.0.1, which the fetch
// refuses unless this test switch is on.
const bool loopback_allowed = [] {
  ::setenv("TAVLIN_TEST_AVATAR_ALLOW_LOOPBACK", "1", 1);
  // The value is not used; initialising this constant runs the setenv call before the test bodies
  // start.
  return true;
}();

// Canned whole responses by path; 404 for any other path.
tavlin_test::HttpServer::Handler canned(std::map<std::string, std::string> answers) {
  // The handler owns the map, so the answers outlive the call that built them.
  return [answers = std::move(answers)](const std::string& path) {
    tavlin_test::HttpReply reply{404, "text/plain", ""};
    if (auto it = answers.find(path); it != answers.end()) reply.raw = it->second;
    return reply;
  };
}

// Without a length, the end of the body is marked only by the closed connection, so the client
// must count bytes as they arrive.
std::string ok(const std::string& body, bool with_length = true) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
  if (with_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "\r\n" + body;
}
std::string redirect(const std::string& to) {
  return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// 300 x 200: 50 red columns, 200 green, 50 blue.
Frame bands() {
  // The centre square of 300 x 200 is columns 50 to 249, exactly the green band; a crop that is
  // off by one column brings in red or blue.
  Frame f = Frame::make(300, 200);
  for (uint32_t y = 0; y < 200; ++y)
    for (uint32_t x = 0; x < 300; ++x) {
      uint8_t* p = f.row(y) + x * 4;
      p[0] = x < 50 ? 255 : 0;
      p[1] = x >= 50 && x < 250 ? 255 : 0;
      p[2] = x >= 250 ? 255 : 0;
      p[3] = 255;
    }
  return f;
}

std::string png_of(const Frame& f) {
  auto bytes = tavlin_media::image::encode_png(f);
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

TEST(SocialAvatars, FileNames) {
  // The published FNV-1a 64-bit values: empty input gives the offset basis, which catches a wrong
  // start value, and "a" also checks the xor and multiply step.
  EXPECT_EQ(avatars::fnv1a(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(avatars::fnv1a("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(avatars::file_name("a"), "af63dc4c8601ec8c.png");
  // Sixteen hex digits and ".png" make 20 characters, however long the URL is.
  EXPECT_EQ(avatars::file_name("https://x/a.png").size(), 20u);
  EXPECT_TRUE(avatars::valid_file_name("0123456789abcdef.png"));
  EXPECT_TRUE(avatars::valid_file_name("0123456789ABCDEF.png"));
  EXPECT_FALSE(avatars::valid_file_name("0123456789abcde.png"));
  EXPECT_FALSE(avatars::valid_file_name("0123456789abcdef.tmp"));
  // This name also has 20 characters and the right ending, so only the check for hex digits can
  // refuse it.
  EXPECT_FALSE(avatars::valid_file_name("../3456789abcdef.png"));
  auto dir = avatars::cache_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->filename(), "social-avatars");
  EXPECT_EQ(dir->parent_path().filename(), "tavlin");
}

TEST(SocialAvatars, NormaliseCropsCentreSquare) {
  // Both temporary strings live until the end of this statement, so the span stays valid during
  // the call.
  auto out = avatars::normalise(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(png_of(bands()).data()), png_of(bands()).size()));
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->width, 128u);
  ASSERT_EQ(out->height, 128u);
  // The corners must be pure green, so the resize may not blend in pixels from outside the crop.
  for (uint32_t y : {0u, 64u, 127u})
    for (uint32_t x : {0u, 64u, 127u}) EXPECT_EQ(out->pixel(x, y), (tavlin_media::Rgba{0, 255, 0, 255}));

  // 201 x 200 starts at column 0: the red first column shows at the left edge.
  Frame odd = Frame::solid(201, 200, {0, 0, 255, 255});
  // Red is set and blue cleared in the first pixel of each row; the rest stays blue.
  for (uint32_t y = 0; y < 200; ++y) odd.row(y)[0] = 255, odd.row(y)[2] = 0;
  auto o = avatars::normalise(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png_of(odd).data()), png_of(odd).size()));
  ASSERT_TRUE(o);
  // Going from 200 to 128 blends about one and a half source columns into each output column, so
  // the red is weakened by its blue neighbour and only a lower bound is checked.
  EXPECT_GT(o->pixel(0, 64)[0], 100);
  EXPECT_EQ(o->pixel(127, 64), (tavlin_media::Rgba{0, 0, 255, 255}));
}

TEST(SocialAvatars, NormaliseOnePixelAndErrors) {
  // The smallest picture has no neighbours to sample, so the filter has to reuse the one pixel at
  // every edge.
  auto one = png_of(Frame::solid(1, 1, {10, 200, 30, 255}));
  auto out =
      avatars::normalise(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(one.data()), one.size()));
  ASSERT_TRUE(out);
  for (uint32_t y = 0; y < 128; y += 9)
    for (uint32_t x = 0; x < 128; x += 9) EXPECT_EQ(out->pixel(x, y), (tavlin_media::Rgba{10, 200, 30, 255}));
  std::string junk = "not a picture at all";
  EXPECT_FALSE(avatars::normalise(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(junk.data()), junk.size())));
}

TEST(SocialAvatars, ResizeKeepsFlatColourAndSmoothsEdges) {
  Frame half = Frame::make(64, 64);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = half.row(y) + x * 4;
      p[0] = p[1] = p[2] = x < 32 ? 0 : 255;
      p[3] = 255;
    }
  // Doubling the width puts the edge between output columns 63 and 64. Column 63 must be a mix,
  // while columns 10 and 120 are far enough away to stay exact.
  Frame big = avatars::resize_catmull_rom(half, 128, 128);
  EXPECT_EQ(big.pixel(10, 10)[0], 0);
  EXPECT_EQ(big.pixel(120, 10)[0], 255);
  uint8_t mid = big.pixel(63, 10)[0];
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 255);
  // The resize itself does not keep the proportions; that is why normalise crops first. A flat
  // colour comes out unchanged, low alpha included.
  Frame small = avatars::resize_catmull_rom(Frame::solid(1000, 10, {7, 8, 9, 10}), 128, 128);
  EXPECT_EQ(small.pixel(77, 77), (tavlin_media::Rgba{7, 8, 9, 10}));
}

TEST(SocialAvatars, CleanUpByAge) {
  tavlin_test::TempDir dir("social-avatars-clean");
  // One reading of the clock serves both the file times and the clean-up, so the case exactly at
  // the limit does not drift.
  auto now = fs::file_time_type::clock::now();
  // The limit is inclusive: an age of exactly MAX_AGE stays, and one millisecond more goes.
  // Temporary files follow the same rule, and a time in the future counts as young.
  struct Case {
    const char* name;
    fs::file_time_type mtime;
    bool stays;
  } cases[] = {
      {"exact.png", now - avatars::MAX_AGE, true},
      {"older.png", now - avatars::MAX_AGE - std::chrono::seconds(1), false},
      {"leftover.tmp", now - avatars::MAX_AGE - std::chrono::milliseconds(1), false},
      {"future.png", now + std::chrono::hours(24), true},
      {"fresh.png", now - std::chrono::hours(1), true},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.path() / c.name) << "x";
    fs::last_write_time(dir.path() / c.name, c.mtime);
  }
  avatars::clean_up(dir.path(), now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), c.stays) << c.name;
}

TEST(SocialAvatars, CacheFilesAreReadOnlyWhenRegularAndNotLinked) {
  tavlin_test::TempDir dir("social-avatars-serve");
  tavlin_test::TempDir elsewhere("social-avatars-serve-secret");
  std::ofstream(elsewhere.path() / "secret.txt") << "private";
  std::ofstream(dir.path() / "0000000000000001.png") << "picture";
  fs::create_symlink(elsewhere.path() / "secret.txt", dir.path() / "0000000000000002.png");
  fs::create_symlink(dir.path() / "0000000000000001.png",
                     dir.path() / "0000000000000003.png");  // even inside
  // A link whose target does not exist.
  fs::create_symlink(dir.path() / "missing", dir.path() / "0000000000000004.png");
  fs::create_directory(dir.path() / "0000000000000005.png");
  // Opening a FIFO for reading normally blocks until someone opens it for writing, so an ordinary
  // open would hang here.
  ASSERT_EQ(::mkfifo((dir.path() / "0000000000000006.png").c_str(), 0600), 0);
  {
    std::ofstream big(dir.path() / "0000000000000007.png");
    // The limit for a cache file is four times that of a download; seeking past the end makes such
    // a size without writing the data.
    big.seekp(std::streamoff(avatars::MAX_BODY_BYTES * 4));
    big << 'x';  // one byte over the limit, the rest a hole
  }
  // Number 8 is never created and covers a missing file.
  struct Case {
    const char* name;
    const char* bytes;  // nullptr: refused
  } cases[] = {
      {"0000000000000001.png", "picture"}, {"0000000000000002.png", nullptr},
      {"0000000000000003.png", nullptr},   {"0000000000000004.png", nullptr},
      {"0000000000000005.png", nullptr},   {"0000000000000006.png", nullptr},  // must not wait for a writer
      {"0000000000000007.png", nullptr},   {"0000000000000008.png", nullptr},
  };
  for (const auto& c : cases) {
    auto got = avatars::read_cache_file(dir.path() / c.name);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().to_string();
      EXPECT_EQ(*got, c.bytes);
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }
  // Loading a cached picture goes through the same door: a planted link to
  // a real picture is not loaded.
  auto png = tavlin_media::image::encode_png(Frame::solid(2, 2, {1, 2, 3, 255}));
  ASSERT_TRUE(png);
  std::ofstream(elsewhere.path() / "real.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  fs::create_symlink(elsewhere.path() / "real.png", dir.path() / "0000000000000009.png");
  // Names under .invalid do not resolve, so the download cannot succeed either; a picture could
  // come only from following the link.
  EXPECT_FALSE(avatars::fetch("https://example.invalid/a.png", dir.path() / "0000000000000009.png"));
}

TEST(SocialAvatars, DownloadLimitsAndRedirects) {
  std::string exact(avatars::MAX_BODY_BYTES, 'x');
  tavlin_test::HttpServer http(canned({
      {"/exact", ok(exact)},
      {"/over", "HTTP/1.1 200 OK\r\nContent-Length: 5242881\r\nConnection: close\r\n\r\nshort"},
      {"/unsized", ok(exact + "y", false)},
      {"/hop", redirect("/exact")},
      {"/loop", redirect("/loop")},
      {"/to-private", redirect("http://10.0.0.1/x")},
      {"/to-metadata", redirect("http://169.254.169.254/latest")},
      {"/to-file", redirect("file:///etc/passwd")},
  }));
  auto good = avatars::download(http.url("/exact"));
  ASSERT_TRUE(good) << good.error().to_string();
  EXPECT_EQ(good->size(), avatars::MAX_BODY_BYTES);
  // The body is only "short", so the refusal has to come from the announced 5242881 bytes, one
  // more than 5 MiB.
  EXPECT_EQ(avatars::download(http.url("/over")).error().to_string(), "picture too large");
  // Here no length is announced, and the limit is passed only by the last byte received.
  EXPECT_EQ(avatars::download(http.url("/unsized")).error().to_string(), "picture too large");
  EXPECT_TRUE(avatars::download(http.url("/hop")));
  EXPECT_FALSE(avatars::download(http.url("/loop")));
  EXPECT_LE(http.requests("/loop"), 6);  // the first request and at most 5 redirects
  EXPECT_FALSE(avatars::download(http.url("/missing")));
  // Redirect targets are checked as well as the first URL. The message is searched for a part, as
  // it may hold more than these words.
  for (const char* path : {"/to-private", "/to-metadata"}) {
    auto r = avatars::download(http.url(path));
    ASSERT_FALSE(r) << path;
    EXPECT_NE(r.error().to_string().find("address not allowed"), std::string::npos) << r.error().to_string();
  }
  // Other schemes are refused both as a redirect target and as the first URL.
  EXPECT_FALSE(avatars::download(http.url("/to-file")));
  EXPECT_FALSE(avatars::download("ftp://127.0.0.1/x"));
}

TEST(SocialAvatars, LoopbackRefusedWithoutTestSwitch) {
  tavlin_test::HttpServer http(canned({{"/exact", ok("abc")}}));
  // This success shows that the server answers, so the later refusal can only be due to the
  // switch.
  ASSERT_TRUE(avatars::download(http.url("/exact")));
  // Unsets the variable until the reset, which puts it back for the tests that follow. The switch
  // has to be read on each download for this to have an effect.
  std::optional<tavlin_test::ScopedEnv> off(std::in_place, "TAVLIN_TEST_AVATAR_ALLOW_LOOPBACK", std::nullopt);
  auto r = avatars::download(http.url("/exact"));
  off.reset();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("address not allowed"), std::string::npos);
  EXPECT_EQ(http.requests("/exact"), 1);  // the refused attempt never reached the server
}

TEST(SocialAvatars, TaskFillsCacheOnceAndRemembersFailures) {
  tavlin_test::TempDir dir("social-avatars-task");
  tavlin_test::HttpServer http(canned({{"/pic.png", ok(png_of(bands()))}}));
  // Three cases for the task: one to download, one that gets a 404, and one whose file is already
  // in the cache.
  const std::string pic = http.url("/pic.png"), missing = http.url("/missing.png");
  const std::string cached = http.url("/never-fetched.png");
  // A picture already on disk is used as it is, without a download.
  auto stored = tavlin_media::image::encode_png(Frame::solid(128, 128, {1, 2, 3, 255}));
  std::ofstream(dir.path() / avatars::file_name(cached), std::ios::binary)
      .write(reinterpret_cast<const char*>(stored->data()), std::streamsize(stored->size()));

  auto state = model::make_state();
  {
    // The pictures are requested just by pushing comments that carry their URLs.
    std::lock_guard lock(state->mutex);
    for (const auto& url : {pic, missing, cached}) {
      model::Incoming in;
      in.key = url;
      in.author = "A";
      in.text = "t";
      in.avatar = url;
      state->state.push(model::Platform::Twitch, in);
    }
  }
  tavlin_4::Runtime runtime;
  avatars::Options options;
  options.dir = dir.path();
  // A short cycle keeps the waits below brief.
  options.cycle = std::chrono::milliseconds(20);
  boost::asio::co_spawn(runtime.executor(), avatars::run(state, runtime.blocking(), options),
                        boost::asio::detached);

  // The condition runs with the mutex held, so it must not lock it again; the lock is released
  // between attempts to let the task make progress.
  auto wait_for = [&](auto done) {
    return tavlin_test::wait_for(
        [&] {
          std::lock_guard lock(state->mutex);
          return done(state->state);
        },
        std::chrono::seconds(5));
  };
  // Two entries are expected for three URLs, because the failed one gets none; its request count
  // shows that it was tried.
  ASSERT_TRUE(wait_for([&](const model::State& s) {
    return s.avatar_cache.size() == 2 && http.requests("/missing.png") == 1;
  }));
  {
    std::lock_guard lock(state->mutex);
    auto& s = state->state;
    const auto& entry = s.avatar_cache.at(pic);
    EXPECT_EQ(entry.path, (dir.path() / avatars::file_name(pic)).string());
    ASSERT_TRUE(entry.picture);
    EXPECT_EQ(entry.picture->width, 128u);
    EXPECT_EQ(entry.picture->pixel(64, 64), (tavlin_media::Rgba{0, 255, 0, 255}));
    EXPECT_EQ(s.avatar_cache.at(cached).picture->pixel(5, 5), (tavlin_media::Rgba{1, 2, 3, 255}));
    for (const auto& c : s.feed) {
      if (c.avatar == pic) {
        EXPECT_EQ(c.avatar_path, entry.path);
      }
    }
    // Ask again for both: the cached one loads from disk, the failed one is dropped.
    s.avatar_queue = {pic, missing};
  }
  ASSERT_TRUE(wait_for([](const model::State& s) { return s.avatar_queue.empty(); }));
  // An empty queue shows only that the URLs were taken. Ten more cycles of 20 ms give an unwanted
  // second request time to reach the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(http.requests("/pic.png"), 1);
  EXPECT_EQ(http.requests("/missing.png"), 1);
  EXPECT_EQ(http.requests("/never-fetched.png"), 0);
  // The cache holds the normalised square, not the 300 x 200 picture that was served.
  auto png = tavlin_media::image::decode_file(dir.path() / avatars::file_name(pic));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 128u);
  // The first 16 characters are the hash; nothing may be left under the temporary name once the
  // picture is stored.
  EXPECT_FALSE(fs::exists(dir.path() / (avatars::file_name(pic).substr(0, 16) + ".tmp")));
  // The task uses the directory and the server, so it is stopped while both still exist.
  runtime.stop();
}

}  // namespace tavlin_4
