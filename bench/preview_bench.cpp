// The comment desk's preview picture: one forced render of each look at
// 640 x 360 (a lower third with a profile picture, a bubble, a ticker with
// ten queued comments), against a memcpy of one 1920 x 1080 RGBA frame in
// the same run. The ratio is the copy time over the slowest render: 0.5
// means a render costs at most two frame copies.
//
//   preview_bench [--quick]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavlin_social/render/preview.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace render = tavlin_4::render;
namespace model = tavlin_4::model;
namespace style = tavlin_4::style;

// Best of `rounds` means of `inner` calls, in milliseconds per call.
double best_ms(int rounds, int inner, const std::function<void()>& fn) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    for (int i = 0; i < inner; ++i) fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / inner);
  }
  return best;
}

model::Comment comment(uint64_t id, std::string author, std::string text) {
  model::Comment c;
  c.id = id;
  c.platform = model::Platform(id % 7);
  c.author = std::move(author);
  c.text = std::move(text);
  c.avatar = "https://pictures.example/" + std::to_string(id) + ".png";
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) quick |= std::string_view(argv[i]) == "--quick";
  const int rounds = quick ? 3 : 10, inner = quick ? 5 : 20;

  render::warm_up();
  render::Pictures pictures;
  auto picture = std::make_shared<render::Frame>(render::Frame::solid(128, 128, {200, 120, 40, 255}));
  std::optional<model::Comment> on_air =
      comment(1, "Ana Lima 😀", "What a goal! Can you show the replay from the other side of the pitch?");
  pictures[*on_air->avatar] = picture;
  std::vector<model::Comment> queue;
  for (uint64_t i = 0; i < 10; ++i)
    queue.push_back(
        comment(10 + i, "Viewer " + std::to_string(i), "queued comment number " + std::to_string(i)));

  struct Look {
    const char* name;
    style::Kind kind;
  } looks[] = {{"lower third + avatar", style::Kind::LowerThird},
               {"bubble", style::Kind::Bubble},
               {"ticker, 10 queued", style::Kind::Ticker}};
  double slowest = 0;
  for (const auto& look : looks) {
    style::OverlayStyle s;
    s.kind = look.kind;
    const render::Inputs in{s, on_air, queue, pictures};
    size_t sink = 0;
    // Every call renders: the key is not consulted.
    const double ms = best_ms(rounds, inner, [&] { sink += render::draw(in).data[0]; });
    std::printf("render %-22s %8.3f ms (%zu)\n", look.name, ms, sink % 2);
    slowest = std::max(slowest, ms);
  }

  std::vector<uint8_t> src(size_t(1920) * 1080 * 4, 7), dst(src.size());
  const double copy = best_ms(rounds, inner, [&] {
    std::memcpy(dst.data(), src.data(), src.size());
    src[size_t(dst[17])] ^= 1;  // keeps the copy from being elided
  });
  std::printf("memcpy 1920x1080 RGBA        %8.3f ms\n", copy);
  std::printf("ratio: preview_vs_copy %.2f goal 0.5\n", slowest > 0 ? copy / slowest : 0.0);
  return 0;
}
