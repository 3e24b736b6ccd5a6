// Screen capture under a private Xvfb display and computer sound through a
// private PulseAudio server with a null sink.
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/input.hpp"
#include "test_util.hpp"

namespace tavlin_media::input {
namespace {

using tavlin_test::wait_for;
using namespace std::chrono_literals;

class CaptureTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The tests that call make_screen_source or
  // make_system_audio_source directly never start an InputRuntime, so GStreamer must be
  // initialised here before they look up any element.
  static void SetUpTestSuite() { ASSERT_TRUE(tavlin_media::init_gstreamer()); }
};

// Asks the shell, because `command -v` is built into it; exit status 0 means the program is on the
// PATH. The name goes into the command unquoted, so it must be a plain word.
bool have_program(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Reads one line from `fd` within `timeout`.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The deadline is checked between polls of at most 50 ms, so a silent writer can hold the caller
  // only slightly longer than `timeout`. A poll that times out or fails is simply tried again.
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    // Reading one byte at a time leaves whatever follows the newline in the pipe. A result of 0
    // means every write end is closed, so no more can come.
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  // On a timeout or end of file this is whatever arrived, perhaps half a line or nothing; the
  // caller takes an empty string as failure.
  return line;
}

TEST_F(CaptureTest, ScreenCapturesAnXvfbDisplay) {
  ASSERT_TRUE(have_program("Xvfb")) << "Xvfb is in scripts/install-deps";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // -displayfd: Xvfb picks a free display and writes its number to stdout.
  test::Child xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, fds[1]);
  // This process must drop its own write end. While it stays open, the pipe never reports end of
  // file, and an Xvfb that exits early would cost the full 10 s.
  close(fds[1]);
  const std::string display = read_line(fds[0], 10s);
  close(fds[0]);
  ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
  // Must be set before the input starts, because the X source takes its display from the
  // environment. A reported number of 99 becomes ":99".
  setenv("DISPLAY", (":" + display).c_str(), 1);

  auto input = InputRuntime::start(kinds::Screen{}, 320, 180);
  // An error also ends the wait, so a failed start shows its message on the next line instead of
  // running into the timeout.
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() != nullptr || input->error(); }, 10s));
  ASSERT_FALSE(input->error()) << *input->error();
  const FramePtr frame = input->latest_frame();
  EXPECT_EQ(frame->width, 320u);
  EXPECT_EQ(frame->height, 180u);
  EXPECT_EQ(frame->pixel(160, 90)[3], 255);
  EXPECT_FALSE(input->has_audio()) << "screen capture has no sound";
  // The picture keeps coming (a live source, not one snapshot).
  EXPECT_TRUE(wait_for([&] { return input->latest_frame() != frame; }, 3s));
  auto pipeline = input->pipeline();
  ASSERT_TRUE(pipeline);
  // The capture is stopped while its display still runs; `xvfb` goes out of scope only when the
  // test returns.
  input->stop();
  unsetenv("DISPLAY");
}

TEST_F(CaptureTest, ScreenSourceFallsBackInOrder) {
  // The first factory does not exist, so the search has to move on to the second candidate and
  // apply that one's properties.
  const std::vector<ElementCandidate> second_only = {{"tavlin-no-such-src", {}},
                                                     {"videotestsrc", {{"pattern", "ball"}}}};
  auto source = make_screen_source(second_only);
  ASSERT_TRUE(source);
  EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(source->get())), "videotestsrc");
  // Starts at a value that no pattern has, so the 18 below must have been read from the element.
  gint pattern = -1;
  g_object_get(source->get(), "pattern", &pattern, nullptr);
  EXPECT_EQ(pattern, 18) << "properties are set from their texts";

  const std::vector<ElementCandidate> none = {{"tavlin-no-a", {}}, {"tavlin-no-b", {}}};
  auto missing = make_screen_source(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "no screen capture element available");

  // The real list starts with ximagesrc, without damage events.
  auto first = make_screen_source(screen_candidates());
  ASSERT_TRUE(first) << "gstreamer1.0-x provides ximagesrc";
  EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(first->get())), "ximagesrc");
  // Starts as TRUE, which is also the element's own default, so FALSE can only come from the
  // candidate's property list.
  gboolean damage = TRUE;
  g_object_get(first->get(), "use-damage", &damage, nullptr);
  EXPECT_FALSE(damage);
}

TEST_F(CaptureTest, SystemAudioWithoutPulsesrcSaysSo) {
  auto missing = make_system_audio_source("tavlin-no-such-pulsesrc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().to_string(),
      "system audio capture is not available on this computer (on macOS install a loopback driver such as "
      "BlackHole and add it as a microphone)");
  auto real = make_system_audio_source();
  ASSERT_TRUE(real);
  // g_object_get hands out a new copy of a string property, which the caller has to free.
  gchar* device = nullptr;
  g_object_get(real->get(), "device", &device, nullptr);
  EXPECT_STREQ(device, "@DEFAULT_MONITOR@");
  g_free(device);
}

TEST_F(CaptureTest, SystemAudioRecordsWhatPlaysOnTheDefaultOutput) {
  test::TempDir dir;
  const std::string socket = (dir / "native").string();
  // Points the PulseAudio clients at the private socket, both the input in this process and the
  // player started later, which inherits the environment. The server learns the same path from its
  // module argument.
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);

  if (!have_program("pulseaudio")) {
    // No sound server can be had: the input fails to start, clearly.
    auto input = InputRuntime::start(kinds::SystemAudio{}, 64, 36);
    ASSERT_TRUE(wait_for([&] { return input->error().has_value(); }, 10s));
    EXPECT_EQ(*input->error(), "start input: Element failed to change its state");
    unsetenv("PULSE_SERVER");
    GTEST_SKIP() << "pulseaudio is not installed; only the failure was checked";
  }

  setenv("PULSE_RUNTIME_PATH", dir.path().c_str(), 1);
  // Copied into a string, because the setenv below may invalidate the pointer that getenv
  // returned.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", dir.path().c_str(), 1);  // the server's cookie and state stay in the folder
  // With -n the server loads no default script, only the modules named here. The null sink is
  // therefore the default output, and its monitor is what the input records. The idle time of -1
  // keeps the server running while no client is connected.
  test::Child server({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
                      "module-null-sink sink_name=tavlin_test", "-L",
                      "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
  setenv("HOME", home.c_str(), 1);
  // The socket file is the sign that the server is up. Starting the input earlier would make its
  // connection fail.
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(socket); }, 10s)) << "pulseaudio did not start";

  auto input = InputRuntime::start(kinds::SystemAudio{}, 64, 36);
  // Sound played to the default output: a 0.5 amplitude tone.
  test::Child player({"gst-launch-1.0", "-q", "audiotestsrc", "volume=0.5", "freq=440", "!", "pulsesink"});
  std::vector<float> mix(9600, 0.0f);
  float peak = 0.0f;
  const bool heard = wait_for(
      [&] {
        // Mixes only once a whole block of 9600 samples is queued, so the peak is never taken from
        // a partly filled buffer.
        if (input->queued_samples() < mix.size()) return false;
        // Each try begins with silence, so nothing mixed in by an earlier try is left in the
        // buffer.
        std::fill(mix.begin(), mix.end(), 0.0f);
        auto [left, right] = input->mix_audio(mix, 1.0f);
        peak = std::max(left, right);
        // The tone peaks at 0.5, so 0.4 leaves some margin. A block recorded before the player
        // began stays below it and leads to another try.
        return peak > 0.4f;
      },
      10s);
  EXPECT_TRUE(heard) << "peak " << peak << (input->error() ? " error " + *input->error() : std::string());
  EXPECT_FALSE(input->latest_frame()) << "sound only";
  // The two clients end before the server, so the input does not see its connection break.
  input->stop();
  player.kill();
  server.kill();
  unsetenv("PULSE_SERVER");
  unsetenv("PULSE_RUNTIME_PATH");
}

}  // namespace
}  // namespace tavlin_media::input
