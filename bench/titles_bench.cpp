// Two hot paths of Titles, each beside a reference measured in the same run:
//
//  - PNG sequence export of the "Lower third" preset at 1920 x 1080 (render,
//    encode, write each frame) in frames per second, beside libspng encoding
//    the same frames alone (already rendered, into memory). Goal: 80 % of the
//    bare encoder's rate.
//  - the live link's GET /api/title/current in requests per second with 64
//    keep-alive connections (wrk), beside nginx with one worker serving the
//    same bytes from a file. Goal: half of nginx's rate.
//
// The sides of each comparison take turns, three rounds each (who goes first
// alternates), and each side's best round counts.
//
//   titles_bench [--quick]
#include <signal.h>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tavlin_media/template_presets.hpp>
#include <tavlin_media/template_render.hpp>

#include "tavlin_test/nginx.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_titles/app/app.hpp"
#include "tavlin_titles/export/png.hpp"
#include "tavlin_titles/live/server.hpp"
#include "tavlin_titles/timeline/timeline.hpp"

#include <tbb/task_arena.h>

#include "machine.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t spng_encode(const tavlin_media::Frame& frame) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = frame.width;
  ihdr.height = frame.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx, &ihdr);
  spng_encode_image(ctx, frame.data.data(), frame.data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t len = 0;
  int err = 0;
  void* buf = spng_get_png_buffer(ctx, &len, &err);
  std::free(buf);
  spng_ctx_free(ctx);
  return len;
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// wrk's "Requests/sec: 12345.67"; 0 when it did not run.
double wrk_rate(uint16_t port, bool quick) {
  std::string out = run("wrk -t 2 -c 64 -d " + std::string(quick ? "2" : "8") +
                        "s http://127.0.0.1:" + std::to_string(port) + "/api/title/current 2>&1");
  size_t at = out.find("Requests/sec:");
  if (at == std::string::npos) {
    std::fprintf(stderr, "wrk: %s\n", out.c_str());
    return 0;
  }
  if (out.find("Non-2xx") != std::string::npos) std::fprintf(stderr, "wrk: %s\n", out.c_str());
  return std::atof(out.c_str() + at + 13);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  for (int i = 1; i < argc; ++i) quick = quick || std::string(argv[i]) == "--quick";
  tavlin_media::Template t = tavlin_media::presets().at(0).second;
  auto values = t.default_values();
  auto counts = tavlin_5::timeline::sequence_counts(t);
  std::printf("preset \"%s\": %llu frames per export\n", t.name.c_str(), (unsigned long long)counts.total());

  // The same frames, rendered once, for the encoder alone.
  std::vector<tavlin_media::Frame> frames;
  for (uint64_t i = 0; i < counts.total(); ++i) {
    float s = float(i) / 30.0f;
    tavlin_media::Timing timing;
    timing.since_shown = s;
    if (i >= counts.in_frames) timing.since_hidden = s - counts.hold;
    frames.push_back(tavlin_media::template_::render_timeline(t, values, 1920, 1080, timing));
  }

  fs::path dir = fs::temp_directory_path() / ("titles-bench-" + std::to_string(::getpid()));
  const int rounds = quick ? 1 : 3;
  bench::print_threads("export " + std::to_string(tbb::this_task_arena::max_concurrency()) +
                       " (the render pool), libspng 1; live link 1, nginx 1 worker, wrk 2");
  bench::Stolen stolen;
  double export_fps = 0, spng_fps = 0;
  for (int r = 0; r < rounds; ++r) {
    bool failed = false;
    bench::in_turn(
        r,
        [&] {
          fs::remove_all(dir);
          fs::create_directories(dir);
          auto start = Clock::now();
          auto result = tavlin_5::export_::export_sequence(t, values, dir, 0);
          double took = seconds_since(start);
          if (result.index() != 0) {
            std::fprintf(stderr, "export failed: %s\n", std::get<1>(result).c_str());
            failed = true;
            return;
          }
          export_fps = std::max(export_fps, double(std::get<0>(result)) / took);
        },
        [&] {
          auto start = Clock::now();
          size_t bytes = 0;
          for (const auto& f : frames) bytes += spng_encode(f);
          double took = seconds_since(start);
          spng_fps = std::max(spng_fps, double(frames.size()) / took);
          failed = failed || bytes == 0;
        });
    if (failed) return 1;
  }
  fs::remove_all(dir);
  std::printf("export: %.2f frames/s, libspng alone: %.2f frames/s\n", export_fps, spng_fps);

  // The live link, on a port of its own choosing.
  ::signal(SIGPIPE, SIG_IGN);
  auto link = std::make_shared<tavlin_5::live::LiveLink>(
      tavlin_5::live::Live{t, values, true, 1'700'000'000'000, std::nullopt});
  auto server = tavlin_5::live::LiveServer::start(link, 0, {});
  if (!server) {
    std::fprintf(stderr, "live link: %s\n", to_string(server.error()).c_str());
    return 1;
  }
  std::string body = *tavlin_5::live::live_json(link->snapshot());
  // nginx, one worker, serving `body` at /api/title/current from a file.
  const tavlin_test::TempDir nginx_dir("titles-bench-nginx");
  tavlin_test::Nginx nginx;
  if (!tavlin_test::start_nginx(nginx, {.work = nginx_dir.path(),
                                        .url_path = "/api/title/current",
                                        .body = body,
                                        .headers = {"cache-control no-store"},
                                        .http_extra = "open_file_cache max=10;"})) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  double ours = 0, theirs = 0;
  for (int r = 0; r < rounds; ++r) {
    double a = 0, b = 0;
    bench::in_turn(
        r, [&] { a = wrk_rate((*server)->port(), quick); }, [&] { b = wrk_rate(nginx.port, quick); });
    std::printf("round %d: live link %.0f requests/s, nginx %.0f requests/s\n", r + 1, a, b);
    ours = std::max(ours, a);
    theirs = std::max(theirs, b);
  }
  stolen.print("during the rounds");
  std::printf("live link: %.0f requests/s, nginx (1 worker): %.0f requests/s, %zu-byte body\n", ours, theirs,
              body.size());
  std::printf("ratio: export_vs_spng %.3f goal 0.8\n", export_fps / spng_fps);
  std::printf("ratio: live_link_vs_nginx %.3f goal 0.5\n", theirs > 0 ? ours / theirs : 0.0);
  return 0;
}
