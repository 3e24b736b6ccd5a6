/*
 * Pins, character for character, the GStreamer launch text that pipeline_text builds for
 * recordings, RTMP and SRT streams, HLS folders, NDI and a V4L2 device, along with the wording and
 * precedence of its errors. The tests launch no pipeline: a lookup made by machine() stands in for
 * the installed elements, so the encoder choice does not depend on the host. Expected texts are
 * assembled from shared fragments, which changes to a common branch must keep in step. The HLS
 * cases do touch the disk, because building their text creates the folder. The last tests call the
 * URL, description and JSON helpers directly.
 */
#include "tavlin_media/output_pipeline.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace tavlin_media::output;
using output_test::machine;

// Size and rate here must agree with k720. The fragment stops at videoconvert because the pixel
// format depends on the target: I420 before x264enc, UYVY for NDI, YUY2 for the camera.
const std::string kV720 =
    "appsrc name=vsrc is-live=true format=time do-timestamp=false "
    "caps=video/x-raw,format=RGBA,width=1280,height=720,framerate=30/1,pixel-aspect-ratio=1/1 "
    "! queue max-size-time=2000000000 ! videoconvert";
// Stops before any output format, so an encoder, NDI's F32LE caps or a fakesink can follow it.
const std::string kA =
    "appsrc name=asrc is-live=true format=time do-timestamp=false "
    "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! queue ! audioconvert ! "
    "audioresample";
// The bitrate is k720's 4500 kbit/s. A key frame at least every 60 frames means every 2 s at 30
// fps, equal to the target-duration=2 expected for HLS.
const std::string kX264 = "x264enc bitrate=4500 tune=zerolatency speed-preset=veryfast key-int-max=60";
const std::string kFdk = "fdkaacenc bitrate=160000";

// Both encoded branches end in `mux.`, a reference by name to an element that appears only later
// in the text, so `tail` must contain a muxer with name=mux. HLS, NDI and the camera link
// differently and spell out their whole text instead.
std::string muxed(const std::string& tail) {
  return kV720 + " ! video/x-raw,format=I420 ! " + kX264 +
         " ! video/x-h264,profile=main ! h264parse config-interval=-1 ! queue ! mux. " + kA + " ! " + kFdk +
         " ! aacparse ! queue ! mux. " + tail;
}

// Baseline for nearly all cases; with a delay of 0 the expected texts hold no delay queue.
const OutputSettings k720{
    .width = 1280, .height = 720, .fps = 30, .bitrate_kbps = 4500, .delay_secs = 0, .encoder = Encoder::Cpu};

// Works on a copy, so the shared baseline keeps its zero delay.
OutputSettings delayed(uint32_t secs) {
  OutputSettings s = k720;
  s.delay_secs = secs;
  return s;
}

TEST(PipelineText, EveryTarget) {
  // Both AAC encoders are offered while the expected texts name fdkaacenc, so its preference over
  // avenc_aac is checked too.
  const auto has = machine({"x264enc", "fdkaacenc", "avenc_aac", "rtmp2sink", "ndisink"});
  // Has to be a writable place, unlike the made-up recording paths, since pipeline_text creates
  // this folder.
  const std::string hls_dir = output_test::scratch_dir("pipeline-hls").string();
  struct Case {
    const char* what;
    OutputTarget target;
    OutputSettings settings;
    std::string text;
  };
  // Times are in nanoseconds: 21600000000000 is 6 hours, and a delay of 3 s becomes 3000000000.
  // The delay of 5000000 s gives 5000000000000000, which needs 64-bit arithmetic. A delay queue
  // has its three size limits set to 0, meaning unlimited, as a full queue could otherwise block
  // before reaching its threshold. The byte FF is not valid UTF-8 and turns into EF BF BD, the
  // replacement character. Trailing slashes of an RTMP URL are dropped only when a key is
  // appended.
  const std::vector<Case> cases = {
      {"mp4", target::Record{"/rec/show.mp4", Container::Mp4}, k720,
       muxed("mp4mux reserved-max-duration=21600000000000 reserved-moov-update-period=1000000000 name=mux ! "
             "filesink location=\"/rec/show.mp4\"")},
      {"mkv", target::Record{"/rec/show.mkv", Container::Mkv}, k720,
       muxed("matroskamux max-cluster-duration=1000000000 name=mux ! filesink location=\"/rec/show.mkv\"")},
      {"path with quote and backslash", target::Record{"/rec/a \"b\" \\c.mkv", Container::Mkv}, k720,
       muxed("matroskamux max-cluster-duration=1000000000 name=mux ! filesink location=\"/rec/a \\\"b\\\" "
             "\\\\c.mkv\"")},
      {"path not valid UTF-8", target::Record{"/rec/\xFFz.mp4", Container::Mp4}, k720,
       muxed("mp4mux reserved-max-duration=21600000000000 reserved-moov-update-period=1000000000 name=mux ! "
             "filesink location=\"/rec/\xEF\xBF\xBDz.mp4\"")},
      {"rtmp with key", target::Stream{"rtmp://live.example/app", "abc"}, k720,
       muxed("flvmux name=mux streamable=true latency=300000000 ! queue ! "
             "rtmp2sink location=\"rtmp://live.example/app/abc\"")},
      {"rtmp trailing slashes", target::Stream{"rtmp://live.example/app//", "abc"}, k720,
       muxed("flvmux name=mux streamable=true latency=300000000 ! queue ! "
             "rtmp2sink location=\"rtmp://live.example/app/abc\"")},
      {"rtmp without key keeps slash", target::Stream{"rtmp://live.example/app/", ""}, k720,
       muxed("flvmux name=mux streamable=true latency=300000000 ! queue ! "
             "rtmp2sink location=\"rtmp://live.example/app/\"")},
      {"rtmps in capitals", target::Stream{"RTMPS://Live.Example:443/app", "k"}, k720,
       muxed("flvmux name=mux streamable=true latency=300000000 ! queue ! "
             "rtmp2sink location=\"RTMPS://Live.Example:443/app/k\"")},
      {"srt with key", target::Stream{"srt://10.0.0.2:9000", "abc"}, k720,
       muxed("mpegtsmux name=mux alignment=7 latency=300000000 ! "
             "srtsink uri=\"srt://10.0.0.2:9000?streamid=abc\" wait-for-connection=false")},
      {"srt key percent-encoded after existing query", target::Stream{"srt://h:9000?latency=200", "a&b=c d"},
       k720,
       muxed("mpegtsmux name=mux alignment=7 latency=300000000 ! "
             "srtsink uri=\"srt://h:9000?latency=200&streamid=a%26b%3Dc%20d\" wait-for-connection=false")},
      {"srt without key", target::Stream{"SRT://h:9000", ""}, k720,
       muxed("mpegtsmux name=mux alignment=7 latency=300000000 ! "
             "srtsink uri=\"SRT://h:9000\" wait-for-connection=false")},
      {"srt with delay", target::Stream{"srt://h:9000", ""}, delayed(3),
       muxed("mpegtsmux name=mux alignment=7 latency=300000000 ! queue max-size-buffers=0 max-size-bytes=0 "
             "max-size-time=0 min-threshold-time=3000000000 ! srtsink uri=\"srt://h:9000\" "
             "wait-for-connection=false")},
      {"rtmp with delay", target::Stream{"rtmp://h/app", "k"}, delayed(5000000),
       muxed("flvmux name=mux streamable=true latency=300000000 ! queue max-size-buffers=0 max-size-bytes=0 "
             "max-size-time=0 min-threshold-time=5000000000000000 ! queue ! rtmp2sink "
             "location=\"rtmp://h/app/k\"")},
      {"delay ignored by recordings", target::Record{"/r.mkv", Container::Mkv}, delayed(3),
       muxed("matroskamux max-cluster-duration=1000000000 name=mux ! filesink location=\"/r.mkv\"")},
      {"hls", target::Hls{hls_dir}, k720,
       "hlssink2 name=hls location=\"" + hls_dir + "/segment%05d.ts\" playlist-location=\"" + hls_dir +
           "/live.m3u8\" target-duration=2 max-files=10 playlist-length=6 " + kV720 +
           " ! video/x-raw,format=I420 ! " + kX264 + " ! video/x-h264,profile=main ! h264parse ! hls.video " +
           kA + " ! " + kFdk + " ! aacparse ! hls.audio"},
      {"ndi", target::Ndi{"Studio \"A\""}, k720,
       "ndisinkcombiner name=c ! ndisink ndi-name=\"Studio \\\"A\\\"\" " + kV720 +
           " ! video/x-raw,format=UYVY ! c.video " + kA + " ! audio/x-raw,format=F32LE ! c.audio"},
      {"virtual camera", target::VirtualCamera{"/dev/video10"}, k720,
       kV720 + " ! video/x-raw,format=YUY2 ! v4l2sink device=\"/dev/video10\" sync=false " + kA +
           " ! fakesink sync=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = pipeline_text(c.target, c.settings, has);
    // ASSERT leaves the whole test, so the dereference below never meets an error; a mere text
    // mismatch lets the remaining cases run.
    ASSERT_TRUE(text) << text.error().to_string();
    EXPECT_EQ(*text, c.text);
  }
}

// rtmpsink is not in this machine's list either, so the fallback is chosen without asking for it.
// Its ` live=1` belongs inside the quoted location, because librtmp reads options after a space in
// the URL.
TEST(PipelineText, RtmpsinkWhenRtmp2sinkIsMissing) {
  auto text = pipeline_text(target::Stream{"rtmp://h/app/", "key"}, k720, machine({"x264enc", "fdkaacenc"}));
  ASSERT_TRUE(text);
  EXPECT_TRUE(
      text->ends_with("flvmux name=mux streamable=true latency=300000000 ! queue ! "
                      "rtmpsink location=\"rtmp://h/app/key live=1\""))
      << *text;
}

// Several cases carry two faults at once, and the expected message shows which check wins: a
// missing encoder is reported before a bad URL. Missing NDI is reported even where the AAC encoder
// is absent as well.
TEST(PipelineText, ErrorsInTheirOrder) {
  const auto full = machine({"x264enc", "avenc_aac", "rtmp2sink"});
  const auto no_video = machine({"avenc_aac", "rtmp2sink", "ndisink"});
  const auto no_audio = machine({"x264enc", "rtmp2sink"});
  OutputSettings zero_fps = k720;
  zero_fps.fps = 0;
  OutputSettings zero_width = k720;
  zero_width.width = 0;
  OutputSettings huge = k720;
  // Each side fits in 32 bits, and even their product, 1.6e19, still fits below the 64-bit limit
  // of about 1.84e19. Multiplying further, by 4 bytes per pixel or 30 frames, overflows, so a
  // check of width times height alone would not catch this.
  huge.width = huge.height = 4000000000u;
  struct Case {
    const char* what;
    OutputTarget target;
    OutputSettings settings;
    FactoryLookup has;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"record without h264", target::Record{"/r.mp4"}, k720, no_video, "no H.264 encoder installed"},
      {"record without aac", target::Record{"/r.mp4"}, k720, no_audio, "no AAC encoder installed"},
      {"bad url without h264", target::Stream{"http://x", "k"}, k720, no_video, "no H.264 encoder installed"},
      {"bad url without aac", target::Stream{"http://x", "k"}, k720, no_audio, "no AAC encoder installed"},
      {"bad scheme", target::Stream{"http://x", "k"}, k720, full,
       "URL must start with rtmp://, rtmps:// or srt://"},
      {"five-byte srt:/", target::Stream{"srt:/", ""}, k720, full,
       "URL must start with rtmp://, rtmps:// or srt://"},
      {"empty url", target::Stream{"", "k"}, k720, full, "URL must start with rtmp://, rtmps:// or srt://"},
      {"ndi missing", target::Ndi{"x"}, k720, no_audio,
       "NDI is not installed (install the NDI runtime and the GStreamer NDI plugin)"},
      {"ndi missing with encoders", target::Ndi{"x"}, k720, full,
       "NDI is not installed (install the NDI runtime and the GStreamer NDI plugin)"},
      {"hls without h264", target::Hls{output_test::scratch_dir("pipeline-hls-noenc")}, k720, no_video,
       "no H.264 encoder installed"},
      {"frame rate 0", target::Record{"/r.mp4"}, zero_fps, full, "frame rate must be at least 1"},
      {"frame rate 0 on a camera", target::VirtualCamera{"/dev/video0"}, zero_fps, full,
       "frame rate must be at least 1"},
      {"width 0", target::Record{"/r.mp4"}, zero_width, full, "picture size must be at least 1 x 1"},
      {"size overflowing 64 bits", target::Record{"/r.mp4"}, huge, full,
       "picture size 4000000000 x 4000000000 at 30 fps is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = pipeline_text(c.target, c.settings, c.has);
    // The message dereferences text only when the assertion fails, which is exactly when it holds
    // a value.
    ASSERT_FALSE(text) << *text;
    EXPECT_EQ(text.error().to_string(), c.error);
  }
}

// Both targets take raw pictures and sound. The camera succeeds with an empty machine, so not even
// v4l2sink is required from the lookup.
TEST(PipelineText, NdiAndVirtualCameraNeedNoEncoder) {
  EXPECT_TRUE(pipeline_text(target::Ndi{"n"}, k720, machine({"ndisink"})));
  EXPECT_TRUE(pipeline_text(target::VirtualCamera{"/dev/video9"}, k720, machine({})));
}

TEST(PipelineText, HlsFolderIsCreatedOrItsErrorReported) {
  const auto dir = output_test::scratch_dir("pipeline-hls-make") / "a" / "b";
  // Two missing levels, a and b, must be created in one go. voaacenc as the only AAC encoder must
  // also be accepted.
  ASSERT_TRUE(pipeline_text(target::Hls{dir}, k720, machine({"x264enc", "voaacenc"})));
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  // A file where a folder must go: the system's error comes before the
  // missing encoders.
  const auto blocker = output_test::scratch_dir("pipeline-hls-blocked") / "file";
  { std::ofstream(blocker) << "x"; }
  auto text = pipeline_text(target::Hls{blocker / "sub"}, k720, machine({}));
  ASSERT_FALSE(text);
  // Searches for the system's wording only, leaving the rest of the message free to change.
  EXPECT_NE(text.error().to_string().find("Not a directory"), std::string::npos) << text.error().to_string();
}

// Each URL goes through both helpers whatever its scheme, since neither one checks it.
TEST(PipelineText, SrtUriAndRtmpLocation) {
  struct Case {
    std::string url, key, srt, rtmp;
  };
  // An empty key leaves the URL as it is. For SRT the separator is `?`, or `&` after an existing
  // query, or nothing after a bare `?`, and the parameter goes in front of a `#` fragment. The key
  // is percent-encoded byte by byte, so C3 A9 becomes %C3%A9. The RTMP form appends the key
  // unencoded after exactly one slash.
  const std::vector<Case> cases = {
      {"srt://h:1", "", "srt://h:1", "srt://h:1"},
      {"srt://h:1", "k", "srt://h:1?streamid=k", "srt://h:1/k"},
      {"srt://h:1?mode=caller", "#!::r=live/x,m=publish",
       "srt://h:1?mode=caller&streamid=%23%21%3A%3Ar%3Dlive%2Fx%2Cm%3Dpublish",
       "srt://h:1?mode=caller/#!::r=live/x,m=publish"},
      {"srt://h:1?", "k", "srt://h:1?streamid=k", "srt://h:1?/k"},
      {"srt://h:1#frag", "k", "srt://h:1?streamid=k#frag", "srt://h:1#frag/k"},
      {"rtmp://a/b///", "\xC3\xA9", "rtmp://a/b///?streamid=%C3%A9", "rtmp://a/b/\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.key);
    EXPECT_EQ(srt_uri(c.url, c.key), c.srt);
    EXPECT_EQ(rtmp_location(c.url, c.key), c.rtmp);
  }
}

// The mask is eight asterisks for a six-letter key, so it does not give away the length. An empty
// key stays visibly empty.
TEST(PipelineText, DescribeMasksTheKey) {
  EXPECT_EQ(describe(target::Stream{"rtmp://a/live", "sekrit"}),
            "Stream { url: \"rtmp://a/live\", key: \"********\" }");
  // A key that was also pasted into the URL must be masked there too.
  EXPECT_EQ(describe(target::Stream{"rtmp://a/live/sekrit", "sekrit"}),
            "Stream { url: \"rtmp://a/live/********\", key: \"********\" }");
  EXPECT_EQ(describe(target::Stream{"srt://a:1", ""}), "Stream { url: \"srt://a:1\", key: \"\" }");
  EXPECT_EQ(describe(target::Record{"/r/x.mkv", Container::Mkv}),
            "Record { path: \"/r/x.mkv\", container: Mkv }");
  EXPECT_EQ(describe(target::Hls{"/tmp/h"}), "Hls { dir: \"/tmp/h\" }");
  EXPECT_EQ(describe(target::Ndi{"N"}), "Ndi { name: \"N\" }");
  // Goes through the fmt formatter on the wrapping OutputTarget instead of describe, and must give
  // the same style of text.
  EXPECT_EQ(fmt::format("{}", OutputTarget{target::VirtualCamera{"/dev/video3"}}),
            "VirtualCamera { device: \"/dev/video3\" }");
}

TEST(ContainerJson, ReadsAndWrites) {
  EXPECT_EQ(tavlin::json::to_compact(container_to_json(Container::Mkv)), "\"Mkv\"");
  EXPECT_EQ(*container_from_json(*tavlin::json::parse("\"Mp4\"")), Container::Mp4);
  // Reading also accepts an object with the name as its key and null as its value, although
  // writing produces the plain string.
  EXPECT_EQ(*container_from_json(*tavlin::json::parse(R"({"Mkv":null})")), Container::Mkv);
  // Names are case-sensitive: lower-case mkv is refused, and the error lists the accepted
  // spellings.
  auto bad = container_from_json(*tavlin::json::parse("\"mkv\""));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("`Mp4` or `Mkv`"), std::string::npos) << bad.error().to_string();
}

}  // namespace
