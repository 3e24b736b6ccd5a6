// Vovevi's capture path under load, each figure beside a reference measured
// in the same run:
//  - eight JPEG encoders (1920x1080, 60 fps, quality 85) fed moving
//    test-pattern pictures as fast as they take them: pictures per second
//    and CPU cores used, beside TurboJPEG tjCompress2 (4:2:0) of the same
//    pictures on every core;
//  - one disk part fed 1080p-sized records up to syncfs, beside
//    dd conv=fsync of the same number of bytes.
// The feeders wait while an encoder has more than a few pictures in flight,
// so no picture is dropped and the figure is the encoders' throughput.
//
//   replay_bench [--quick]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <turbojpeg.h>

#include "tavlin_media/gstreamer.hpp"
#include "tavlin_replay/jpeg/encoder.hpp"
#include "tavlin_replay/store/camera_store.hpp"
#include "tavlin_test/frames.hpp"

#include "machine.hpp"

namespace {

using namespace tavlin_3;
using tavlin_media::Frame;
using tavlin_media::FramePtr;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// RUSAGE_SELF adds up user and system time of all threads in the process, so the difference of two
// readings covers everything that ran in between, feeder threads included.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `cores` is CPU seconds divided by wall seconds: 30 CPU seconds spent in 10 seconds of wall time
// give 3.0. `cpu_per_picture` is in seconds, and main prints it in milliseconds.
struct Rate {
  double pictures_per_sec = 0;
  double cores = 0;
  double cpu_per_picture = 0;
};

// Gives each encoder its own store and feeder thread, and reads progress back from the stores
// rather than from the encoders. `frames` must not be empty, as its size is used as a divisor.
Rate run_encoders(const std::vector<FramePtr>& frames, double secs) {
  constexpr int kEncoders = 8;
  std::vector<store::StorePtr> stores;
  std::vector<std::unique_ptr<jpeg::Encoder>> encoders;
  for (int i = 0; i < kEncoders; ++i) {
    stores.push_back(std::make_shared<store::CameraStore>(16));
    auto e = jpeg::Encoder::create(1920, 1080, 60, 85, stores.back());
    if (!e) {
      fmt::print(stderr, "encoder: {}\n", e.error().to_string());
      std::exit(1);
    }
    encoders.push_back(std::move(*e));
  }
  std::atomic<bool> stop{false};
  const double cpu0 = cpu_seconds();
  const auto start = Clock::now();
  std::vector<std::thread> feeders;
  for (int i = 0; i < kEncoders; ++i) {
    // `i` is captured by value because the loop changes it while the threads run; the rest is
    // captured by reference and has to outlive the joins below.
    feeders.emplace_back([&, i] {
      for (uint64_t t = 0; !stop.load(); ++t) {
        // At most six pictures in flight: the encoder's source holds eight.
        while (!stop.load()) {
          auto newest = stores[i]->newest(0);
          // The first six pictures go in unchecked. After that, picture 10 waits until picture 4
          // is stored (4 + 6 >= 10), which leaves at most pictures 5 to 10 in flight.
          if (t < 6 || (newest && *newest + 6 >= t)) break;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // `t` is also the index the wait above looks for in the store. The offset starts the
        // encoders on different pictures: at t = 0 encoder 1 takes frame 7 and encoder 2 frame 14,
        // wrapping at the end of the list.
        encoders[i]->push(t, frames[(t + i * 7) % frames.size()]);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  uint64_t stored = 0;
  // Indices start at 0, so a newest index of 599 counts as 600 pictures.
  for (auto& s : stores) stored += s->newest(0).value_or(0) + 1;
  // Wall and CPU time are read before `stop` is set, so finishing the last pictures and joining
  // the threads stay out of the figures.
  const double wall = seconds_since(start);
  const double cpu = cpu_seconds() - cpu0;
  stop = true;
  // Feeders push into `encoders`, so they must all have ended before the vector is cleared.
  for (auto& f : feeders) f.join();
  encoders.clear();
  return Rate{double(stored) / wall, cpu / wall, cpu / double(stored)};
}

// Each thread has its own compressor handle and output buffer and walks the same pictures from a
// different start; only the counter and the stop flag are written across threads.
Rate run_turbojpeg(const std::vector<FramePtr>& frames, double secs) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> done{0};
  const double cpu0 = cpu_seconds();
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      tjhandle tj = tjInitCompress();
      // With a null buffer and no TJFLAG_NOREALLOC, TurboJPEG allocates the output itself and
      // grows it when needed. Later calls reuse it, and it has to be released with tjFree.
      unsigned char* out = nullptr;
      unsigned long len = 0;
      for (uint64_t t = w; !stop.load(); ++t) {
        const Frame& f = *frames[t % frames.size()];
        tjCompress2(tj, f.data.data(), int(f.width), 0, int(f.height), TJPF_RGBA, &out, &len, TJSAMP_420, 85,
                    0);
        done.fetch_add(1);
      }
      tjFree(out);
      tjDestroy(tj);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  const uint64_t pictures = done.load();
  const double wall = seconds_since(start);
  const double cpu = cpu_seconds() - cpu0;
  stop = true;
  for (auto& w : workers) w.join();
  return Rate{double(pictures) / wall, cpu / wall, cpu / double(pictures)};
}

// Seconds for one disk part to write `count` records of `size` bytes and
// have them on disk (syncfs).
double written_secs = 0;  // of the last run_disk, before syncfs

// `count` must be at least 1, because the last wait looks for record `count - 1`.
double run_disk(const fs::path& dir, uint32_t count, size_t size) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = uint8_t(rng());
  store::Bytes block = store::make_bytes(bytes);
  store::DiskOptions opt;
  opt.fps = 60;
  opt.disk_minutes = 60;
  auto made = store::CameraStore::with_disk(4, dir / "cam", opt);
  if (!made) {
    fmt::print(stderr, "disk: {}\n", made.error().to_string());
    std::exit(1);
  }
  store::StorePtr s = std::move(*made);
  // Tells whether record `i` is in the index of ring 0, taking that ring's lock for the lookup.
  // The loops below use it to follow the writer's progress.
  auto indexed = [&](uint64_t i) {
    std::lock_guard lock(s->disk_index()->ring_locks[0]);
    return s->disk_index()->rings[0].exact(i).has_value();
  };
  const auto start = Clock::now();
  // Record 1000 is put only once record 600 is indexed. A quick run has 400 records, so its
  // highest index is 399 and it never waits here.
  for (uint64_t i = 0; i < count; ++i) {
    // Keep the writer's channel from overflowing: a full channel drops.
    while (i >= 400 && !indexed(i - 400)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    s->put(0, i, block);
  }
  while (!indexed(count - 1)) std::this_thread::sleep_for(std::chrono::microseconds(100));
  written_secs = seconds_since(start);
  // syncfs flushes the whole file system that holds the descriptor, so opening the directory is
  // enough to reach the records.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ::syncfs(fd);
  ::close(fd);
  const double secs = seconds_since(start);
  // The store is released after the time is taken, so closing it is not counted.
  s.reset();
  return secs;
}

// conv=fsync makes dd flush once at the end, so its time also includes getting the data to disk.
double run_dd(const fs::path& dir, uint32_t count, size_t size) {
  const std::string cmd = fmt::format("dd if=/dev/zero of='{}' bs={} count={} conv=fsync status=none",
                                      (dir / "dd.bin").string(), size, count);
  const auto start = Clock::now();
  int rc = std::system(cmd.c_str());
  const double secs = seconds_since(start);
  if (rc != 0) fmt::print(stderr, "dd failed\n");
  fs::remove(dir / "dd.bin");
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (auto started = tavlin_media::init_gstreamer(); !started) {
    fmt::print(stderr, "replay_bench: {}\n", started.error().to_string());
    return 1;
  }
  const double secs = quick ? 2.0 : 10.0;
  // The pictures are made before any timing starts, and both encoder runs use the same set.
  auto frames = tavlin_test::pattern_frames(1920, 1080, quick ? 30 : 120, 60);

  bench::print_threads(
      fmt::format("8 replay encoders with their own threads; TurboJPEG on {}; disk writer 1, dd 1",
                  std::max(1u, std::thread::hardware_concurrency())));
  bench::Stolen stolen;
  // The two runs must follow one another: both read the CPU time of the whole process and would
  // count each other's work if they overlapped.
  Rate ours = run_encoders(frames, secs);
  Rate ref = run_turbojpeg(frames, secs);
  fmt::print("jpeg::Encoder x8 1080p q85: {:.1f} pictures/s, {:.2f} cores, {:.2f} ms CPU per picture\n",
             ours.pictures_per_sec, ours.cores, ours.cpu_per_picture * 1e3);
  fmt::print(
      "tjCompress2 4:2:0 q85 on {} threads: {:.1f} pictures/s, {:.2f} cores, {:.2f} ms CPU per picture\n",
      std::thread::hardware_concurrency(), ref.pictures_per_sec, ref.cores, ref.cpu_per_picture * 1e3);

  // A writable array, since mkdtemp replaces the X characters in place.
  char tmpl[] = "/var/tmp/replay-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  // At 256000 bytes each, 2400 records make 614.4 MB and 400 make 102.4 MB.
  const uint32_t records = quick ? 400 : 2400;
  const size_t size = 250 * 1024;  // about one 1080p JPEG
  double disk = run_disk(dir, records, size);
  double dd = run_dd(dir, records, size);
  fs::remove_all(dir);
  fmt::print(
      "disk part: {} records of {} bytes in {:.2f} s ({:.0f} MB/s; {:.2f} s before syncfs); "
      "dd conv=fsync: {:.2f} s ({:.0f} MB/s)\n",
      records, size, disk, records * size / disk / 1e6, written_secs, dd, records * size / dd / 1e6);

  stolen.print();
  // 480 is eight encoders times 60 pictures per second; 600 pictures per second would print 1.25.
  fmt::print("ratio: replay_capture_realtime {:.2f} goal 1.0\n", ours.pictures_per_sec / 480.0);
  // The reference is on top because less CPU per picture is better: 10 ms against 12.5 ms gives
  // 0.80.
  fmt::print("ratio: replay_encode_vs_turbojpeg {:.2f} goal 0.8\n",
             ref.cpu_per_picture / ours.cpu_per_picture);
  // These are times for the same number of bytes, so 1.4 s for dd against 2.0 s for the disk part
  // gives 0.70.
  fmt::print("ratio: replay_disk_vs_dd {:.2f} goal 0.7\n", dd / disk);
  return 0;
}
