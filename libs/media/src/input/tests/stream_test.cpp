// A network-stream input against a GStreamer SRT sender on 127.0.0.1 that
// the test kills and starts again.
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

std::vector<std::string> sender(int port) {
  return {"gst-launch-1.0",
          "-q",
          "videotestsrc",
          "is-live=true",
          "!",
          "video/x-raw,width=320,height=240,framerate=15/1",
          "!",
          "x264enc",
          "tune=zerolatency",
          "speed-preset=ultrafast",
          "key-int-max=15",
          "!",
          "mpegtsmux",
          "!",
          "srtsink",
          "uri=srt://127.0.0.1:" + std::to_string(port) + "?mode=listener",
          "wait-for-connection=false"};
}

TEST(StreamTest, ReconnectsAfterTheSenderComesBack) {
  ASSERT_TRUE(tavlin_media::init_gstreamer());
  const int port = tavlin_test::free_port(tavlin_test::Protocol::Udp);
  ASSERT_GT(port, 0);
  auto first = std::make_unique<test::Child>(sender(port));
  ASSERT_TRUE(first->running());

  auto input = InputRuntime::start(kinds::Stream{"srt://127.0.0.1:" + std::to_string(port)}, 160, 90);
  EXPECT_TRUE(input->live_stream());
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() != nullptr; }, 15s))
      << "no picture; error: " << input->error().value_or("none");
  EXPECT_EQ(input->latest_frame()->width, 160u);

  // The sender dies: the input notices, keeps its last picture and retries.
  first->kill();
  // Pictures stop: the same picture for a whole second.
  FramePtr last = input->latest_frame();
  auto same_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for(
      [&] {
        auto now = input->latest_frame();
        if (now != last) {
          last = now;
          same_since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - same_since > 1s;
      },
      15s))
      << "pictures stop";
  EXPECT_TRUE(last) << "the last picture stays";
  // Down for a while: several reconnection attempts fail (srtsrc retries by
  // itself and reports errors that end up on the bus).
  std::this_thread::sleep_for(3s);

  test::Child second(sender(port));
  ASSERT_TRUE(wait_for(
      [&] {
        auto now = input->latest_frame();
        return now && now != last;
      },
      20s))
      << "no picture after the sender came back; error: " << input->error().value_or("none");
  EXPECT_TRUE(wait_for([&] { return !input->error().has_value(); }, 5s)) << "the error clears once it plays";
  input->stop();
  EXPECT_FALSE(input->pipeline());
}

}  // namespace
}  // namespace tavlin_media::input
