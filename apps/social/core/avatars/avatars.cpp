/*
 * Turns picture addresses queued in the shared state into square PNG files on disk and decoded
 * frames in memory. The run loop drains the queue and passes each address to fetch on the blocking
 * executor. There an existing cache file is decoded, or the picture is downloaded, cropped,
 * resized, encoded and written. The state's mutex is held only to take the queue or to store a
 * finished picture, never across a co_await. Errors travel back as Result values to the loop,
 * which logs them and skips that address from then on.
 */
#include "tavlin_social/avatars/avatars.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "tavlin/files.hpp"
#include "tavlin/log.hpp"
#include "tavlin_media/image.hpp"
#include "tavlin_net/http_client.hpp"
#include "tavlin_social/runtime/runtime.hpp"
#include "tavlin_social/text/text.hpp"

namespace tavlin_4::avatars {

namespace fs = std::filesystem;
using tavlin_media::Frame;

namespace {
// A profile picture never needs more; this bounds the decoder's allocation
// (16 Mpx is 64 MiB of RGBA) for hostile headers.
constexpr uint64_t MAX_PIXELS = uint64_t(4096) * 4096;

spdlog::logger& log() { return tavlin::log::logger("tavlin_4::avatars"); }
}  // namespace

// Nothing is returned when the base folder is empty, and run then ends before its loop.
std::optional<fs::path> cache_dir() {
  auto base = tavlin::files::cache_dir();
  if (base.empty()) return std::nullopt;
  return base / "tavlin" / "social-avatars";
}

uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Iterating as unsigned char keeps bytes above 0x7F from being sign-extended before the XOR. The
  // multiplication wraps modulo 2^64, as the hash needs.
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Zero padding makes each name 16 + 4 = 20 characters, the length valid_file_name insists on: a
// hash of 0xab gives 00000000000000ab.png.
std::string file_name(std::string_view address) { return fmt::format("{:016x}.png", fnv1a(address)); }

bool valid_file_name(std::string_view name) {
  // The length test comes first, so the loop below can index 16 characters without a bounds check.
  if (name.size() != 20 || !name.ends_with(".png")) return false;
  for (size_t i = 0; i < 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// ---- resizing ---------------------------------------------------------------

namespace {
// The kernel is 1 at 0, falls to 0 at 1 and 2, and dips below zero in between: at 1.5 it gives
// -0.0625. Weighted sums can therefore leave 0..255, which to_byte handles.
double catmull_rom(double x) {
  x = std::fabs(x);
  if (x < 1.0) return 1.5 * x * x * x - 2.5 * x * x + 1.0;
  if (x < 2.0) return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
  return 0.0;
}

// weights[k] belongs to source position first + k, so one destination position reads a contiguous
// run of the source.
struct Tap {
  uint32_t first;
  std::vector<float> weights;
};

// Filter taps for each destination position: the kernel widened by the
// reduction factor when shrinking, weights normalised to sum 1.
std::vector<Tap> taps(uint32_t src, uint32_t dst) {
  std::vector<Tap> out(dst);
  double ratio = double(src) / double(dst);
  // When enlarging, the ratio is below 1 and the scale stays 1, so the kernel keeps its reach of
  // two source pixels. From 256 to 128 the scale is 2 and the reach 4, which averages enough
  // pixels to limit aliasing.
  double scale = std::max(ratio, 1.0);
  double support = 2.0 * scale;
  for (uint32_t x = 0; x < dst; ++x) {
    // Positions are measured at pixel centres, hence the halves. For 256 to 128, x = 0 has its
    // centre at 1.0 and its range -3..5 is clipped to 0..5, giving five weights.
    double centre = (x + 0.5) * ratio;
    int64_t left = std::max<int64_t>(0, int64_t(std::floor(centre - support)));
    int64_t right = std::min<int64_t>(src, int64_t(std::ceil(centre + support)));
    Tap& t = out[x];
    t.first = uint32_t(left);
    double sum = 0;
    for (int64_t i = left; i < right; ++i) {
      double w = catmull_rom((double(i) + 0.5 - centre) / scale);
      t.weights.push_back(float(w));
      sum += w;
    }
    // Clipping at the borders and sampling the kernel leave a sum other than 1. Dividing by it
    // keeps a flat colour unchanged up to the edge.
    if (sum != 0)
      for (auto& w : t.weights) w = float(w / sum);
  }
  return out;
}

// Rounds before clamping, so -3.2 becomes 0 and 260.4 becomes 255 instead of wrapping in the cast.
uint8_t to_byte(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }
}  // namespace

Frame resize_catmull_rom(const Frame& src, uint32_t width, uint32_t height) {
  Frame out = Frame::make(width, height);
  // Also keeps taps from being called with a zero destination size, which it divides by.
  if (src.empty() || out.empty()) return out;
  // Horizontal pass into floats, then vertical pass into bytes.
  auto hx = taps(src.width, width);
  // Holds the new width at the old height. Floats keep fractions and out-of-range values until the
  // second pass, so rounding and clamping happen once.
  std::vector<float> mid(size_t(width) * src.height * 4);
  for (uint32_t y = 0; y < src.height; ++y) {
    const uint8_t* row = src.row(y);
    for (uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      const Tap& t = hx[x];
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* p = row + size_t(t.first + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      float* m = &mid[(size_t(y) * width + x) * 4];
      for (int c = 0; c < 4; ++c) m[c] = acc[c];
    }
  }
  auto vy = taps(src.height, height);
  for (uint32_t y = 0; y < height; ++y) {
    const Tap& t = vy[y];
    uint8_t* row = out.row(y);
    for (uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const float* m = &mid[(size_t(t.first + k) * width + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * m[c];
      }
      for (int c = 0; c < 4; ++c) row[size_t(x) * 4 + c] = to_byte(acc[c]);
    }
  }
  return out;
}

tavlin::Result<Frame> normalise(std::span<const uint8_t> bytes) {
  auto decoded = tavlin_media::image::decode_any(bytes, MAX_PIXELS);
  if (!decoded) return std::unexpected(decoded.error());
  const Frame& f = *decoded;
  uint32_t m = std::min(f.width, f.height);
  if (m == 0) return tavlin::fail("empty image");
  // A 301x200 picture gives m = 200, left = 50 and top = 0; the odd spare column is cut from the
  // right.
  uint32_t left = (f.width - m) / 2, top = (f.height - m) / 2;
  auto square = Frame::try_make(m, m);
  if (!square) return std::unexpected(square.error());
  for (uint32_t y = 0; y < m; ++y)
    std::memcpy(square->row(y), f.row(top + y) + size_t(left) * 4, size_t(m) * 4);
  return resize_catmull_rom(*square, SIZE, SIZE);
}

// ---- clean-up ---------------------------------------------------------------

void clean_up(const fs::path& dir, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  // No name filter is applied, so old .tmp leftovers of write_then_rename go too.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // A separate error code per entry lets one unreadable entry be skipped without ending the
    // walk.
    std::error_code e;
    auto mtime = it->last_write_time(e);
    if (e) continue;
    // The first comparison keeps entries whose time stamp lies ahead of now.
    if (now > mtime && now - mtime > MAX_AGE) fs::remove(it->path(), e);
  }
}

// ---- download ---------------------------------------------------------------

namespace {
bool test_allows_loopback() {
  const char* v = std::getenv("TAVLIN_TEST_AVATAR_ALLOW_LOOPBACK");
  return v && std::string_view(v) == "1";
}
}  // namespace

tavlin::Result<std::vector<uint8_t>> download(const std::string& url) {
  tavlin_net::HttpClient client({.total_time = std::chrono::seconds(15),
                                 .max_body_bytes = MAX_BODY_BYTES,
                                 .user_agent = "Mozilla/5.0 Tavlin-social",
                                 .max_redirects = 5,
                                 .public_only = true,
                                 .allow_loopback = test_allows_loopback()});
  auto body = client.get(url);
  if (!body) {
    // The size limit gets its own wording; other failures pass on the client's text.
    if (body.error().kind == tavlin_net::HttpFailure::TooLarge) return tavlin::fail("picture too large");
    return tavlin::fail("{}", body.error().text);
  }
  return std::vector<uint8_t>(body->begin(), body->end());
}

// ---- cache ------------------------------------------------------------------

namespace {
// The bytes go to a sibling file first and the rename replaces the final name in one step, so a
// reader of that name never sees a half-written picture.
tavlin::Result<void> write_then_rename(const fs::path& file, std::span<const uint8_t> bytes) {
  fs::path tmp = file;
  tmp.replace_extension(".tmp");
  // O_TRUNC discards what an interrupted earlier write may have left under the same temporary
  // name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return tavlin::fail("could not create {}: {}", tmp.string(), std::strerror(errno));
  size_t done = 0;
  // write may accept fewer bytes than asked, so the loop continues from the count already written.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return tavlin::fail("could not write {}: {}", tmp.string(), std::strerror(err));
    }
    done += size_t(n);
  }
  // close can report a delayed write error, so it is checked before the rename publishes the file.
  if (::close(fd) != 0) return tavlin::fail("could not write {}: {}", tmp.string(), std::strerror(errno));
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) return tavlin::fail("could not rename {}: {}", tmp.string(), ec.message());
  return {};
}
}  // namespace

tavlin::Result<std::string> read_cache_file(const fs::path& file) {
  constexpr uint64_t kMaxBytes = MAX_BODY_BYTES * 4;
  // O_NONBLOCK: a FIFO planted under a cache name must not hold the open.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return tavlin::fail("could not open {}: {}", file.string(), std::strerror(errno));
  // Closes the descriptor on each failure path after a successful open.
  auto fail_closed = [&](std::string_view why) -> tavlin::Result<std::string> {
    ::close(fd);
    return tavlin::fail("could not read {}: {}", file.string(), why);
  };
  struct stat st {};
  // Asks the open descriptor, not the path, so the checks apply to the very file that is read.
  if (::fstat(fd, &st) != 0) return fail_closed(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail_closed("not a regular file");
  if (uint64_t(st.st_size) > kMaxBytes) return fail_closed("file too large");
  std::string out;
  out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_closed(std::strerror(errno));
    if (n == 0) break;
    // Checked again while reading because the file may grow after fstat.
    if (out.size() + size_t(n) > kMaxBytes) return fail_closed("file too large");
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

tavlin::Result<tavlin_media::FramePtr> fetch(const std::string& url, const fs::path& file) {
  std::error_code ec;
  (void)fs::symlink_status(file, ec);
  // A missing file sets ec and leads to the download. Links are not followed here, so even a
  // dangling link counts as present and is then refused by read_cache_file.
  if (!ec) {
    auto bytes = read_cache_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    auto frame = tavlin_media::image::decode_any(
        std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), MAX_PIXELS);
    if (!frame) return std::unexpected(frame.error());
    return tavlin_media::share(std::move(*frame));
  }
  auto body = download(url);
  if (!body) return std::unexpected(body.error());
  auto frame = normalise(*body);
  if (!frame) return std::unexpected(frame.error());
  auto png = tavlin_media::image::encode_png(*frame);
  if (!png) return std::unexpected(png.error());
  // The picture is returned only once its file exists, since run publishes the path along with it.
  if (auto w = write_then_rename(file, *png); !w) return std::unexpected(w.error());
  return tavlin_media::share(std::move(*frame));
}

boost::asio::awaitable<void> run(model::StateHandle state, boost::asio::any_io_executor blocking,
                                 Options options) {
  auto dir = options.dir ? options.dir : cache_dir();
  if (!dir) co_return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) co_return;
  fs::permissions(*dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  // Operations are made in their own statements: g++ 12 may destroy
  // temporaries of a co_await full-expression twice.
  auto cleaning = tavlin_4::run_blocking(blocking, [d = *dir] {
    clean_up(d, fs::file_time_type::clock::now());
    return 0;
  });
  // Waiting here means the clean-up has finished before any fetch writes to the folder.
  co_await std::move(cleaning);

  std::unordered_set<std::string> failed;  // addresses that failed once in this run
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(ex);
  for (;;) {
    std::vector<std::string> batch;
    {
      std::lock_guard lock(state->mutex);
      // Swapping empties the shared queue in constant time, so the lock is not held during
      // downloads.
      batch.swap(state->state.avatar_queue);
    }
    for (auto& url : batch) {
      if (failed.contains(url)) continue;
      fs::path file = *dir / file_name(url);
      auto job = tavlin_4::run_blocking(blocking, [url, file] { return fetch(url, file); });
      auto picture = co_await std::move(job);
      if (picture) {
        // Built before locking to keep the locked section short.
        std::string path = text::valid(file.string());
        std::lock_guard lock(state->mutex);
        state->state.set_avatar(url, path, std::move(*picture));
      } else {
        log().debug("avatar {}: {}", url, picture.error().to_string());
        failed.insert(url);
      }
    }
    // The pause starts after the batch is finished, so a slow batch delays the next look at the
    // queue.
    timer.expires_after(options.cycle);
    // as_tuple delivers a timer error as a value, which is dropped, instead of throwing out of the
    // loop.
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

}  // namespace tavlin_4::avatars
