#include "playlist.hpp"

#include <gtest/gtest.h>

#include "step_channel.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/image.hpp"
#include "tavlin_media/input.hpp"
#include "test_util.hpp"

namespace tavlin_media::input {
namespace {

using tavlin_test::wait_for;
using test::Media;
using namespace std::chrono_literals;

class PlaylistTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(tavlin_media::init_gstreamer()); }
};

void write_png(const fs::path& path, Rgba colour) {
  auto bytes = image::encode_png(Frame::solid(64, 36, colour));
  ASSERT_TRUE(bytes);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes->data(), 1, bytes->size(), f);
  std::fclose(f);
}

TEST_F(PlaylistTest, PictureItemsAreKnownByTheirExtensionInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"/a/b.png", true},  {"/a/B.PNG", true},   {"c.Jpg", true},     {"d.jpeg", true},
      {"e.bmp", true},     {"f.GIF", true},      {"g.webp", true},    {"h.tar", false},
      {"noext", false},    {"/x/.png", false},   {"clip.mp4", false}, {"dots.png.mp4", false},
      {"x.tar.png", true}, {"/dir.png/", false},
  };
  for (const auto& [path, picture] : cases) EXPECT_EQ(playlist::is_picture_item(path), picture) << path;
}

TEST_F(PlaylistTest, PositionsWrapToANonNegativeItem) {
  const std::tuple<int64_t, size_t, size_t> cases[] = {{0, 3, 0},  {4, 3, 1},  {-1, 3, 2},
                                                       {-3, 3, 0}, {-4, 3, 2}, {7, 1, 0}};
  for (const auto& [p, count, item] : cases)
    EXPECT_EQ(playlist::item_at(p, count), item) << p << " of " << count;
}

TEST_F(PlaylistTest, StepChannelClosesWithItsLastSenderAndDropsStepsAfterItsReceiver) {
  StepSender sender;
  auto channel = StepChannel::open(sender);
  StepSender copy = sender;
  copy(2);
  sender(-1);
  EXPECT_EQ(channel->try_receive(), 2);
  auto next = channel->receive_for(10ms);
  EXPECT_EQ(next.status, StepChannel::Status::Step);
  EXPECT_EQ(next.step, -1);
  EXPECT_EQ(channel->receive_for(10ms).status, StepChannel::Status::Timeout);
  sender = nullptr;
  EXPECT_EQ(channel->receive_for(10ms).status, StepChannel::Status::Timeout) << "a copy still sends";
  copy = nullptr;
  EXPECT_EQ(channel->receive_for(1s).status, StepChannel::Status::Closed);

  StepSender late;
  auto gone = StepChannel::open(late);
  gone.reset();
  late(1);  // nobody listens: dropped, no effect
}

TEST_F(PlaylistTest, TwoPicturesAndAClipStepLoopAndEndOnce) {
  test::TempDir dir;
  write_png(dir / "red.png", {255, 0, 0, 255});
  write_png(dir / "BLUE.PNG", {0, 0, 255, 255});
  const kinds::Playlist list{{dir / "red.png", dir / "BLUE.PNG", Media::mp4_h264_aac()}, 0, false};
  auto input = InputRuntime::start(list, 160, 90);
  auto colour = [&] {
    FramePtr f = input->latest_frame();
    return f ? f->pixel(80, 45) : Rgba{};
  };
  ASSERT_TRUE(wait_for([&] { return input->item_count() == 3 && colour() == Rgba{255, 0, 0, 255}; }, 2s));
  EXPECT_EQ(input->item_index(), 0u);
  EXPECT_FALSE(input->pipeline()) << "a picture plays no pipeline";

  // image_secs 0 holds each picture 1 s.
  const auto red_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for([&] { return input->item_index() == 1u; }, 2s));
  const auto held = std::chrono::steady_clock::now() - red_at;
  EXPECT_GT(held, 800ms);
  EXPECT_LT(held, 1500ms);
  ASSERT_TRUE(wait_for(
      [&] {
        return colour() == Rgba{0, 0, 255, 255};
      },
      1s))
      << "upper-case PNG is a picture";

  ASSERT_TRUE(wait_for([&] { return input->item_index() == 2u; }, 2s));
  ASSERT_TRUE(wait_for([&] { return input->pipeline() != nullptr && input->has_audio(); }, 3s))
      << "the clip plays";
  EXPECT_FALSE(input->take_ended());

  // The clip lasts 2 s; then the list ends once and waits.
  ASSERT_TRUE(wait_for([&] { return input->take_ended(); }, 5s));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(input->take_ended()) << "ended is set once";
  EXPECT_EQ(input->item_index(), 2u);

  // +1 after the end starts again at the first item.
  input->step(1);
  ASSERT_TRUE(wait_for([&] { return input->item_index() == 0u && colour() == Rgba{255, 0, 0, 255}; }, 2s));
  // -1 on the first item goes back to the clip; a step during the clip moves on at once.
  input->step(-1);
  ASSERT_TRUE(wait_for([&] { return input->item_index() == 2u; }, 2s));
  std::this_thread::sleep_for(300ms);
  input->step(-1);
  ASSERT_TRUE(wait_for([&] { return input->item_index() == 1u && colour() == Rgba{0, 0, 255, 255}; }, 2s));

  // Stopping ends the loop, which then lets go of the runtime.
  std::weak_ptr<InputRuntime> weak = input;
  input->stop();
  input.reset();
  EXPECT_TRUE(wait_for([&] { return weak.expired(); }, 1s));
}

TEST_F(PlaylistTest, ALoopingListStartsAgainWithoutEndingAndBrokenItemsMoveOn) {
  test::TempDir dir;
  write_png(dir / "a.png", {10, 200, 10, 255});
  const kinds::Playlist list{{dir / "a.png", dir / "missing.png", dir / "missing.mp4"}, 1, true};
  auto input = InputRuntime::start(list, 160, 90);
  ASSERT_TRUE(wait_for([&] { return input->item_index() == 1u; }, 2s));
  // The missing picture keeps the previous one and stores its error.
  ASSERT_TRUE(wait_for([&] { return input->error().has_value(); }, 1s));
  EXPECT_NE(input->error()->find("missing.png"), std::string::npos) << *input->error();
  EXPECT_EQ(input->latest_frame()->pixel(80, 45), (Rgba{10, 200, 10, 255}));
  // The media item that cannot play moves on, and the list starts again.
  ASSERT_TRUE(wait_for([&] { return input->item_index() == 2u; }, 2s));
  ASSERT_TRUE(wait_for([&] { return input->item_index() == 0u; }, 3s));
  EXPECT_FALSE(input->take_ended()) << "a looping list never ends";
  // -1 on the first item shows the last one.
  input->step(-1);
  EXPECT_TRUE(wait_for([&] { return input->item_index() == 2u; }, 1s));
}

TEST_F(PlaylistTest, AnEmptyListEndsItsLoopAtOnce) {
  auto input = InputRuntime::start(kinds::Playlist{{}, 5, false}, 32, 18);
  std::weak_ptr<InputRuntime> weak = input;
  input.reset();
  EXPECT_TRUE(wait_for([&] { return weak.expired(); }, 1s)) << "no loop holds the runtime";
}

TEST_F(PlaylistTest, APictureIsHeldForItsTimeAfterItHasLoaded) {
  // A picture that takes a while to decode is still shown for the whole
  // hold time: the time counts from when it is on screen.
  test::TempDir dir;
  {
    auto bytes = image::encode_png(Frame::solid(6000, 6000, Rgba{200, 10, 10, 255}));
    ASSERT_TRUE(bytes);
    std::FILE* f = std::fopen((dir / "big.png").c_str(), "wb");
    std::fwrite(bytes->data(), 1, bytes->size(), f);
    std::fclose(f);
  }
  write_png(dir / "small.png", {0, 0, 255, 255});
  auto probe = InputRuntime::start(kinds::Color{}, 160, 90);
  const auto decode_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(probe->load_picture(dir / "big.png"));
  const auto decode_time = std::chrono::steady_clock::now() - decode_start;
  const auto decode_ms = std::chrono::duration_cast<std::chrono::milliseconds>(decode_time).count();
  // Counted from before the decode, the hold would end at least this much
  // early (minus up to 100 ms of step wait); only then can the two differ.
  if (decode_time < 250ms)
    GTEST_SKIP() << "the picture decodes in " << decode_ms << " ms here, too fast to tell";

  auto input = InputRuntime::start(kinds::Playlist{{dir / "big.png", dir / "small.png"}, 1, false}, 160, 90);
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() != nullptr; }, 10s));
  const auto shown_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for([&] { return input->item_index() == 1u; }, 3s));
  const auto held = std::chrono::steady_clock::now() - shown_at;
  EXPECT_GT(held, 900ms) << "decoding took " << decode_ms << " ms";
  input->stop();
}

}  // namespace
}  // namespace tavlin_media::input
