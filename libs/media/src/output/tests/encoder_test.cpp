/*
 * Pins down which encoder is chosen for a set of installed elements, the exact launch text
 * produced for it, and the JSON form of the encoder preference. Each selection case passes a
 * lookup built from element names, so the results do not depend on the plugins of the machine
 * running the tests. The video cases also capture the log, because falling back to another encoder
 * is reported there and not in the result.
 */
#include "tavlin_media/encoder.hpp"

#include <gtest/gtest.h>

#include "tavlin_test/log_capture.hpp"
#include "test_support.hpp"

namespace {

using namespace tavlin_media::output;
using output_test::machine;

struct VideoCase {
  const char* what;
  FactoryLookup has;
  Encoder preference;
  uint32_t fps;
  uint32_t kbps;
  std::string text;     // expected element text
  // Empty requires just that the log lacks "not available"; other messages may appear.
  std::string warning;  // expected warning, "" for none
};

TEST(VideoEncoder, PicksFirstInstalledCandidateOrFallsBack) {
  // Some rows name the lower-priority element first, such as qsvh264enc before vah264lpenc, to
  // show that the encoder's own ranking decides and not the order of the list. The expected
  // keyframe distance is two seconds of frames, 60 at 30 fps and 50 at 25, in step with the
  // two-second HLS segments. Bitrates stay in kbit/s except for openh264enc, which takes bit/s: in
  // its last row 5000000000 - 4294967296 leaves 705032704.
  const std::vector<VideoCase> cases = {
      {"cpu with x264", machine({"x264enc", "openh264enc"}), Encoder::Cpu, 30, 4500,
       "x264enc bitrate=4500 tune=zerolatency speed-preset=veryfast key-int-max=60", ""},
      {"cpu with only openh264: bit/s, no warning", machine({"openh264enc"}), Encoder::Cpu, 30, 4500,
       "openh264enc bitrate=4500000 gop-size=60", ""},
      {"nvidia missing falls back with warning", machine({"x264enc", "vah264enc"}), Encoder::Nvidia, 30, 4500,
       "x264enc bitrate=4500 tune=zerolatency speed-preset=veryfast key-int-max=60",
       "Nvidia encoder not available, using x264enc"},
      {"nvidia fallback to openh264", machine({"openh264enc"}), Encoder::Nvidia, 25, 3000,
       "openh264enc bitrate=3000000 gop-size=50", "Nvidia encoder not available, using openh264enc"},
      {"nvidia second candidate", machine({"x264enc", "nvcudah264enc"}), Encoder::Nvidia, 60, 6000,
       "nvcudah264enc bitrate=6000 gop-size=120 zerolatency=true", ""},
      {"nvidia first wins", machine({"nvd3d11h264enc", "nvh264enc"}), Encoder::Nvidia, 30, 6000,
       "nvh264enc bitrate=6000 gop-size=60 zerolatency=true", ""},
      {"va before qsv", machine({"qsvh264enc", "vah264lpenc"}), Encoder::IntelAmd, 30, 8000,
       "vah264lpenc bitrate=8000 key-int-max=60", ""},
      {"qsv", machine({"qsvh264enc", "vaapih264enc"}), Encoder::IntelAmd, 30, 8000,
       "qsvh264enc bitrate=8000 gop-size=60", ""},
      {"vaapi keyframe-period", machine({"vaapih264enc", "amfh264enc"}), Encoder::IntelAmd, 50, 8000,
       "vaapih264enc bitrate=8000 keyframe-period=100", ""},
      {"amf", machine({"amfh264enc"}), Encoder::IntelAmd, 30, 2500, "amfh264enc bitrate=2500 gop-size=60",
       ""},
      {"media foundation", machine({"mfh264enc", "x264enc"}), Encoder::System, 30, 4000,
       "mfh264enc bitrate=4000 gop-size=60 low-latency=true", ""},
      {"videotoolbox", machine({"vtenc_h264_hw"}), Encoder::System, 30, 4000,
       "vtenc_h264_hw bitrate=4000 max-keyframe-interval=60 realtime=true", ""},
      {"system missing falls back", machine({"x264enc"}), Encoder::System, 30, 4000,
       "x264enc bitrate=4000 tune=zerolatency speed-preset=veryfast key-int-max=60",
       "System encoder not available, using x264enc"},
      // 5000000 kbit/s * 1000 wraps in 32 bits as the element's property would.
      {"openh264 product in 32 bits", machine({"openh264enc"}), Encoder::Cpu, 30, 5000000,
       "openh264enc bitrate=705032704 gop-size=60", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Created anew for each case and before the call, so a warning from an earlier row cannot
    // satisfy or spoil this one.
    tavlin_test::LogCapture log("tavlin_media::output");
    auto text = video_encoder(c.preference, c.fps, c.kbps, c.has);
    // Must be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, c.text);
    if (c.warning.empty()) {
      EXPECT_EQ(log.text().find("not available"), std::string::npos) << log.text();
    } else {
      EXPECT_NE(log.text().find(c.warning), std::string::npos) << log.text();
    }
  }
}

TEST(VideoEncoder, FailsWithoutAnyH264Encoder) {
  for (Encoder e : {Encoder::Cpu, Encoder::Nvidia, Encoder::IntelAmd, Encoder::System}) {
    // The lookup offers an AAC and an H.265 encoder, so the failure shows that neither is mistaken
    // for H.264, whatever the preference.
    auto text = video_encoder(e, 30, 4500, machine({"avenc_aac", "vah265enc"}));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().to_string(), "no H.264 encoder installed");
  }
}

TEST(AudioEncoder, TakesCandidatesInOrder) {
  struct Case {
    FactoryLookup has;
    std::string text;
  };
  // Each of the first five rows pairs two neighbours in the ranking, so together they fix the
  // whole order: fdkaacenc, avenc_aac, voaacenc, faac, mfaacenc, vtenc_aac. The last two are
  // expected without a bitrate.
  const std::vector<Case> cases = {
      {machine({"avenc_aac", "fdkaacenc"}), "fdkaacenc bitrate=160000"},
      {machine({"voaacenc", "avenc_aac"}), "avenc_aac bitrate=160000"},
      {machine({"faac", "voaacenc"}), "voaacenc bitrate=160000"},
      {machine({"faac", "mfaacenc"}), "faac bitrate=160000"},
      {machine({"vtenc_aac", "mfaacenc"}), "mfaacenc"},
      {machine({"vtenc_aac"}), "vtenc_aac"},
  };
  for (const auto& c : cases) {
    auto text = audio_encoder(c.has);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
  auto none = audio_encoder(machine({"x264enc", "opusenc"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "no AAC encoder installed");
}

TEST(EncoderJson, ReadsNamesAndObjectFormAndRejectsOthers) {
  for (Encoder e : {Encoder::Cpu, Encoder::Nvidia, Encoder::IntelAmd, Encoder::System}) {
    // Checks the written text as well as the round trip, so a renamed encoder fails here even if
    // reading and writing still agree with each other.
    const auto json = tavlin::json::to_compact(encoder_to_json(e));
    EXPECT_EQ(json, "\"" + std::string(encoder_name(e)) + "\"");
    auto back = encoder_from_json(*tavlin::json::parse(json));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
  }
  // A variant may also be written as an object whose single member is the name with a null value.
  auto object = encoder_from_json(*tavlin::json::parse(R"({"IntelAmd": null})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(*object, Encoder::IntelAmd);

  // In turn: wrong letter case, an unknown name, a payload that is not null, and a value that is
  // neither string nor object.
  for (const char* bad : {R"("cpu")", R"("Gpu")", R"({"Cpu": 1})", "3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(encoder_from_json(*tavlin::json::parse(bad)));
  }
  auto unknown = encoder_from_json(*tavlin::json::parse(R"("Gpu")"));
  const std::string message = unknown.error().to_string();
  // The message must quote the rejected name and also list the accepted ones, with IntelAmd
  // standing for that list.
  EXPECT_NE(message.find("Gpu"), std::string::npos) << message;
  EXPECT_NE(message.find("`IntelAmd`"), std::string::npos) << message;
}

}  // namespace
