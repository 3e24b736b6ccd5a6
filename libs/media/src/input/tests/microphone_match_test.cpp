#include "tavlin_media/devices.hpp"

#include <gtest/gtest.h>

namespace tavlin_media::devices {
namespace {

using Words = std::vector<std::string>;

TEST(DeviceWords, SplitLowerCaseAndDropShortAndStopWords) {
  struct Case {
    std::string name;
    Words words;
  };
  const std::vector<Case> cases = {
      {"HD Live Cam X10", {"live", "cam", "x10"}},
      {"USB Video Camera (v4l2) The Webcam", {}},
      {"Built-in Audio Analog Stereo", {"built", "analog", "stereo"}},
      {"BRIO_4K:Stream#2", {"brio", "stream"}},
      {"Kamera Ärzte Straße", {"kamera", "ärzte", "straße"}},  // non-ASCII letters are letters
      {"ÄB Go", {"äb"}},  // the length counts bytes: "äb" is 3 in UTF-8, "go" only 2
  };
  for (const auto& c : cases) EXPECT_EQ(name_words(c.name), c.words) << c.name;
}

TEST(DeviceWords, PicksTheMicrophoneSharingMostWords) {
  EXPECT_EQ(best_microphone("HD Live Cam X10", {"Built-in Audio Analog Stereo", "Live Cam X10 Mono"}),
            "Live Cam X10 Mono");
  // Repeated words count each time.
  EXPECT_EQ(best_microphone("Brio Cam", {"Cam Brio", "Brio Brio Brio"}), "Brio Brio Brio");
  // Ties: the later one wins.
  EXPECT_EQ(best_microphone("Logi Brio", {"Brio Left", "Brio Right"}), "Brio Right");
  // No shared word, only stop words, or no microphones: nothing.
  EXPECT_EQ(best_microphone("HD Live Cam X10", {"Built-in Audio Analog Stereo"}), std::nullopt);
  EXPECT_EQ(best_microphone("USB Video Camera", {"USB Audio", "Video Camera Mic"}), std::nullopt);
  EXPECT_EQ(best_microphone("HD Live Cam X10", {}), std::nullopt);
}

}  // namespace
}  // namespace tavlin_media::devices
