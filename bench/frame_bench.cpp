// Frame operations at 1920 x 1080 against references measured in the same
// run: pixman's OVER composite with a solid opacity mask (the same work as
// Frame::draw at an opacity), and memcpy of the same bytes. Each figure is
// measured on one thread (a task arena of 1) and on the process-wide pool.
// pixman runs on a thread of its own that never runs our pixel code, with
// the upper halves of the vector registers cleared first, so what it costs
// does not depend on what ran before it on the thread.
//
//   frame_bench [--quick]
#include <pixman.h>
#include <tbb/task_arena.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tavlin_media/frame.hpp"
#include "tavlin_media/pool.hpp"

#include "machine.hpp"

using tavlin_media::Frame;

namespace {

using Clock = std::chrono::steady_clock;

// Mean time of `inner` calls, in milliseconds per call.
double time_ms(int inner, const std::function<void()>& fn) {
  const auto t0 = Clock::now();
  for (int i = 0; i < inner; ++i) fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / inner;
}

Frame picture(uint32_t w, uint32_t h, uint32_t seed) {
  Frame f = Frame::make(w, h);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < f.data.size(); i += 4) {
    const uint32_t v = rng();
    // Mostly opaque with some translucent and clear pixels, as in real
    // overlays; colour channels never above alpha so the same bytes are
    // also valid premultiplied input for pixman.
    const uint8_t a = (v & 7) == 0 ? 0 : (v & 7) == 1 ? uint8_t(v >> 24) : 255;
    f.data[i] = uint8_t(((v >> 3) & 255) * a / 255);
    f.data[i + 1] = uint8_t(((v >> 11) & 255) * a / 255);
    f.data[i + 2] = uint8_t(((v >> 19) & 255) * a / 255);
    f.data[i + 3] = a;
  }
  return f;
}

#if defined(__x86_64__)
__attribute__((target("avx"))) void zero_upper() { _mm256_zeroupper(); }
void clean_vector_state() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx")) zero_upper();
}
#else
void clean_vector_state() {}
#endif

// Runs fn on a new thread in a clean vector state and waits for it.
double on_clean_thread(const std::function<double()>& fn) {
  double out = 0;
  std::thread([&] {
    clean_vector_state();
    out = fn();
  }).join();
  return out;
}

struct Row {
  std::string name;
  double one = 0, pool = 0;  // ms per call
};

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int reps = quick ? 8 : 40, inner = quick ? 3 : 10;
  const uint32_t W = 1920, H = 1080;
  const size_t bytes = size_t(W) * H * 4;

  const Frame src = picture(W, H, 1);
  const Frame small = picture(1280, 720, 2);
  const Frame other = picture(W, H, 3);
  Frame dst = picture(W, H, 4);
  std::vector<uint8_t> copy_to(bytes);

  pixman_image_t* p_src = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, int(W), int(H),
      const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(src.data.data())), int(W * 4));
  std::vector<uint8_t> pix_dst(dst.data);
  pixman_image_t* p_dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, int(W), int(H),
                                                   reinterpret_cast<uint32_t*>(pix_dst.data()), int(W * 4));
  const pixman_color_t opacity{0, 0, 0, uint16_t(0.8 * 0xFFFF)};
  pixman_image_t* p_mask = pixman_image_create_solid_fill(&opacity);

  auto pool_memcpy = [&] {
    tavlin_media::for_rows(0, H, size_t(W) * 8, [&](uint32_t y) {
      std::memcpy(copy_to.data() + size_t(y) * W * 4, src.data.data() + size_t(y) * W * 4, size_t(W) * 4);
    });
  };

  struct Op {
    std::string name;
    std::function<void()> fn;
    bool own_thread = false;  // a reference: timed on a clean thread of its own
  };
  std::vector<Frame> tiles(8, Frame::make(480, 270));
  Frame half_kept = Frame::make(W / 2, H / 2);
  const Frame tile_src = picture(480, 270, 7), tile_in = picture(640, 360, 8);
  auto keep = [](const Frame& f) {
    if (f.data[5] == 1) std::puts("");  // the result is used
  };
  const std::vector<Op> ops = {
      {"memcpy 1920x1080x4", pool_memcpy},
      {"Frame::draw opacity 0.8",
       [&] {
         dst.draw(src, {0, 0, 1, 1}, 0.8f);
       }},
      {"pixman OVER, solid mask 0.8",
       [&] {
         pixman_image_composite32(PIXMAN_OP_OVER, p_src, p_mask, p_dst, 0, 0, 0, 0, 0, 0, int(W), int(H));
       },
       true},
      {"Frame::draw 1280x720 stretched",
       [&] {
         dst.draw(small, {0, 0, 1, 1}, 0.8f);
       }},
      {"Frame::dissolve t=0.37", [&] { dst.dissolve(other, 0.37f); }},
      {"Frame::darken 0.3", [&] { dst.darken(0.3f); }},
      // Scaling reads the 1920x1080 source (the memcpy's bytes) into a new frame.
      {"Frame::scaled -> 960x540", [&] { keep(src.scaled(960, 540)); }},
      {"Frame::scaled -> 1280x720", [&] { keep(src.scaled(1280, 720)); }},
      // What scaled -> 960x540 is made of: a new frame, and the halving.
      {"Frame::make 960x540", [&] { keep(Frame::make(960, 540)); }},
      {"Frame::scale_into kept 960x540", [&] { src.scale_into(half_kept); }},
      {"Frame::scaled 1280x720 -> 1920x1080", [&] { keep(small.scaled(W, H)); }},
      // A multiview's worth of small work, as the mixer does every tick:
      // eight kept 480x270 tiles, against copying the same tile bytes.
      {"memcpy 8 tiles 480x270",
       [&] {
         for (Frame& t : tiles) std::memcpy(t.data.data(), tile_src.data.data(), t.data.size());
       }},
      {"Frame::scale_into 8 x 1920x1080 -> 480x270",
       [&] {
         for (Frame& t : tiles) src.scale_into(t);
       }},
      {"Frame::draw 8 x 640x360 into 480x270 rects",
       [&] {
         for (int i = 0; i < 8; ++i)
           dst.draw(tile_in, {0.25f * float(i % 4), 0.25f * float(i / 4), 0.25f, 0.25f}, 1.0f);
       }},
  };
  // Rounds interleave all operations so that the references and the
  // operations see the same machine load; each figure is the best round.
  std::vector<Row> rows;
  for (const Op& op : ops) rows.push_back({op.name, 1e30, 1e30});
  bench::Stolen stolen;
  tbb::task_arena single(1);
  for (const Op& op : ops) {  // warm caches and the pool
    if (op.own_thread) {
      on_clean_thread([&] { return time_ms(1, op.fn); });
      continue;
    }
    op.fn();
    single.execute(op.fn);
  }
  for (int r = 0; r < reps; ++r)
    for (size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].own_thread) {
        // Single-threaded either way: the same figure in both columns.
        const double ms = on_clean_thread([&] { return time_ms(inner, ops[i].fn); });
        rows[i].one = std::min(rows[i].one, ms);
        rows[i].pool = std::min(rows[i].pool, ms);
        continue;
      }
      rows[i].one = std::min(rows[i].one, time_ms(inner, [&] { single.execute(ops[i].fn); }));
      rows[i].pool = std::min(rows[i].pool, time_ms(inner, ops[i].fn));
    }
  const Row& memcpy_row = rows[0];
  const Row& draw_row = rows[1];
  const Row& pixman_row = rows[2];
  const Row& dissolve_row = rows[4];
  const Row& half_row = rows[6];

  std::printf("%-40s %12s %12s %14s\n", "operation (output 1920x1080)", "1 thread ms", "pool ms",
              "pool GB/s");
  for (const Row& r : rows)
    std::printf("%-40s %12.3f %12.3f %14.2f\n", r.name.c_str(), r.one, r.pool,
                double(bytes) / (r.pool * 1e6));
  bench::print_threads("pool column " + std::to_string(tbb::this_task_arena::max_concurrency()) +
                       ", 1-thread column 1 (a task arena of 1), pixman 1 in both");
  stolen.print();

  pixman_image_unref(p_src);
  pixman_image_unref(p_dst);
  pixman_image_unref(p_mask);

  // ours / reference, as throughput: higher is better.
  std::printf("ratio: draw_vs_pixman_1t %.3f goal 1.0\n", pixman_row.one / draw_row.one);
  std::printf("ratio: draw_vs_memcpy_pool %.3f goal 0.5\n", memcpy_row.pool / draw_row.pool);
  std::printf("ratio: dissolve_vs_memcpy_pool %.3f goal 0.5\n", memcpy_row.pool / dissolve_row.pool);
  std::printf("ratio: scaled_half_vs_memcpy_pool %.3f goal 0.5\n", memcpy_row.pool / half_row.pool);
  // Small calls: the fixed cost of a call (tables, scheduling) shows here.
  return 0;
}
