/*
 * Checks the saved settings file from text to disk. saved_text and parse_saved are tested as a
 * pair on strings; load_saved adds the handling of missing and broken files, and save_to with
 * wait_saves covers writing in the background. One test runs this same program as a child and
 * kills it while it saves, to show that the file holds one whole text or the other.
 */
#include "tavlin_replay/settings/saved.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tavlin/files.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_3::settings {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, which exact comparisons need. A file that can't be
// opened gives an empty string, not an error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The test framework builds a new fixture object for each test, so each one works in a folder of
// its own.
class SavedFile : public ::testing::Test {
 protected:
  tavlin_test::TempDir temp{"replay-saved"};
  // Must stay below temp: members are initialised in declaration order, and this one reads temp.
  fs::path dir = temp.path();
};

TEST_F(SavedFile, GoldenTextAndRoundTrip) {
  Saved s;
  s.cameras.emplace_back("Camera 1", tavlin_media::SourceKind());
  auto text = saved_text(s);
  ASSERT_TRUE(text) << text.error().to_string();
  // The comparison is byte for byte, so a change in key order, indentation or a default value also
  // needs a new golden file.
  EXPECT_EQ(*text, read(fs::path(TAVLIN_SOURCE_DIR) /
                        "apps/replay/core/tests/settings/golden/replay-settings.json"));
  auto back = parse_saved(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->settings, s.settings);
  ASSERT_EQ(back->cameras.size(), 1u);
  EXPECT_EQ(back->cameras[0].first, "Camera 1");
  // Writing the parsed value again must give the same text, which also covers fields not compared
  // one by one above.
  EXPECT_EQ(saved_text(*back).value(), *text);
  Saved empty;
  EXPECT_NE(saved_text(empty).value().find("\"cameras\": [],"), std::string::npos);
}

// Missing keys take defaults, unknown keys are ignored at the top level and inside settings, and a
// blank address counts as missing.
TEST_F(SavedFile, LenientKeysAndDefaults) {
  struct Case {
    std::string text;
    uint32_t fps;
    uint32_t width;
    std::string url_a;
    playlist::Transition transition;
  } cases[] = {
      {R"({})", 30, 1280, "srt://:9200?mode=listener", playlist::Transition::Fade},
      {R"({"settings":{"fps":25}})", 25, 1280, "srt://:9200?mode=listener", playlist::Transition::Fade},
      {R"({"transition":"Cut","zzz":[1,2],"settings":{"width":640,"extra":true}})", 30, 640,
       "srt://:9200?mode=listener", playlist::Transition::Cut},
      {R"({"output_url":"   "})", 30, 1280, "srt://:9200?mode=listener", playlist::Transition::Fade},
      {R"({"output_url":"srt://10.0.0.2:9000"})", 30, 1280, "srt://10.0.0.2:9000",
       playlist::Transition::Fade},
      // Values the engine cannot run with take their defaults, the rest stays.
      {R"({"settings":{"fps":0,"width":9000,"height":100},"transition":"Cut"})", 30, 1280,
       "srt://:9200?mode=listener", playlist::Transition::Cut},
  };
  for (const auto& c : cases) {
    auto s = parse_saved(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().to_string();
    EXPECT_EQ(s->settings.fps, c.fps) << c.text;
    EXPECT_EQ(s->settings.width, c.width) << c.text;
    EXPECT_EQ(s->output_url, c.url_a) << c.text;
    EXPECT_EQ(s->output_url_b, "srt://:9201?mode=listener");
    EXPECT_EQ(s->transition, c.transition) << c.text;
  }
  EXPECT_EQ(parse_saved(R"({"settings":{"fps":0,"height":100}})")->settings.height, 100u);
}

// A value of the wrong type or form rejects the whole file, unlike fps 0, which is a proper number
// and just gets its default. The list also covers 4294967296, one more than 32 bits can hold,
// repeated keys, text after the end, a cut-off file and a byte that isn't valid UTF-8.
TEST_F(SavedFile, BadFilesGiveAllDefaultsAndAreKeptAside) {
  const char* bad[] = {
      R"({"settings":{"fps":-1}})",
      R"({"settings":{"fps":29.97}})",
      R"({"settings":{"fps":4294967296}})",
      R"({"settings":{"disk":"yes"}})",
      R"({"two_channels":true,"two_channels":false})",
      R"({"settings":{"fps":25,"fps":30}})",
      R"({"transition":"Dissolve"})",
      R"({"cameras":[["only a name"]]})",
      R"({"cameras":[["cam","NoSuchKind"]]})",
      R"({"cameras":[[1,"TestPattern"]]})",
      R"({"cameras":[["cam","TestPattern"]]} x)",
      R"({"settings":)",
      R"([])",
      "{\"output_url\":\"\xff\"}",
  };
  int n = 0;
  for (const char* text : bad) {
    EXPECT_FALSE(parse_saved(text)) << text;
    // Each text gets its own folder, so the count of files kept aside below can be exactly one.
    fs::path file = dir / ("bad-" + std::to_string(n++)) / "replay-settings.json";
    fs::create_directories(file.parent_path());
    // The camera and the false two_channels in front differ from the defaults. If anything read
    // before the error were kept, the checks below would show it.
    std::ofstream(file, std::ios::binary)
        << R"({"cameras":[["kept?","TestPattern"]],"two_channels":false,)" << text;
    Saved s = load_saved(file);
    EXPECT_TRUE(s.cameras.empty()) << text;
    EXPECT_TRUE(s.two_channels);
    EXPECT_EQ(s.settings, ReplaySettings{});
    EXPECT_FALSE(fs::exists(file));
    int aside = 0;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      // The bool from starts_with adds 0 or 1, so this counts the matching names.
      aside += e.path().filename().string().starts_with("replay-settings.json.invalid-");
    }
    EXPECT_EQ(aside, 1) << text;
  }
  // A missing file is not an error: it simply gives the defaults.
  EXPECT_EQ(load_saved(dir / "missing.json").output_url, "srt://:9200?mode=listener");
}

TEST_F(SavedFile, TellsWhereABadFileWasKept) {
  const fs::path file = dir / "told" / "replay-settings.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "{ not json";
  std::optional<fs::path> kept;
  load_saved(file, &kept);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(fs::exists(*kept));
  EXPECT_EQ(kept->parent_path(), file.parent_path());
  EXPECT_TRUE(kept->filename().string().starts_with("replay-settings.json.invalid-")) << *kept;
  // The path is filled in just when a file was set aside; a missing file leaves it empty.
  std::optional<fs::path> none;
  load_saved(dir / "missing.json", &none);
  EXPECT_FALSE(none);
}

// Covers sources written as an object with fields as well as by bare name. The text has to match
// the writer's layout exactly, since it is compared with the output as a whole.
TEST_F(SavedFile, OtherSourceFormsRoundTrip) {
  const std::string text = R"({
  "settings": {
    "width": 1920,
    "height": 1080,
    "fps": 60,
    "buffer_secs": 30,
    "jpeg_quality": 70,
    "disk": true,
    "disk_minutes": 5,
    "cache_dir": "/data/cache"
  },
  "cameras": [
    [
      "Colour",
      {
        "Color": {
          "rgba": [
            1,
            2,
            3,
            255
          ]
        }
      }
    ],
    [
      "Net",
      {
        "Stream": {
          "url": "srt://10.1.1.1:9000?passphrase=secretsecret"
        }
      }
    ],
    [
      "Net",
      "Screen"
    ]
  ],
  "output_url": "srt://:9200?mode=listener&passphrase=abcdefghij",
  "output_url_b": "rtmp://x/y",
  "two_channels": false,
  "transition": "Cut"
})";
  auto s = parse_saved(text);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->cameras.size(), 3u);  // two cameras of one name both kept
  EXPECT_EQ(saved_text(*s).value(), text);
}

TEST_F(SavedFile, SavesInOrderPrivatelyAndReportsFailures) {
  fs::path file = dir / "deep" / "tavlin" / "replay-settings.json";
  Saved s;
  // The same object is changed and saved 40 times without waiting. Finding 40 at the end shows
  // that a later save isn't overtaken by an earlier one.
  for (uint32_t fps = 1; fps <= 40; ++fps) {
    s.settings.fps = fps;
    s.save_to(file);
  }
  // Saves finish in the background, so the file may be read or its error checked just after this
  // wait.
  wait_saves();
  auto back = parse_saved(read(file));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->settings.fps, 40u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file can hold stream passphrases, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(last_save_error());
  fs::path blocked = dir / "file";
  std::ofstream(blocked) << "x";
  s.save_to(blocked / "replay-settings.json");  // parent is a file
  wait_saves();
  EXPECT_TRUE(last_save_error());
  // A good save clears the error left by the failed one, so last_save_error tells about the latest
  // state and not about the past.
  s.save_to(file);
  wait_saves();
  EXPECT_FALSE(last_save_error());
}

// The two texts differ in length and in camera names, so a file cut short or mixed from both
// equals neither. Thousands of entries also make each save large enough for a kill to land inside
// it.
Saved big(char which) {
  Saved s;
  if (which == 'a') {
    s.cameras.assign(3000, {"A camera with a long name", tavlin_media::SourceKind()});
  } else {
    s.cameras.assign(2000, {"B", tavlin_media::SourceKind()});
  }
  return s;
}

// Run in a fresh child process by the test below: saves two texts in turn
// until killed, writing one byte to the descriptor in REPLAY_SAVE_PROGRESS
// after each save is on disk.
TEST(SaveLoop, Child) {
  const char* target = std::getenv("REPLAY_SAVE_LOOP");
  const char* progress = std::getenv("REPLAY_SAVE_PROGRESS");
  // In a normal run the variables are unset and the test skips itself; otherwise its endless loop
  // would never let the run finish.
  if (!target || !progress) GTEST_SKIP() << "only as a child";
  const int fd = std::atoi(progress);
  const Saved a = big('a'), b = big('b');
  for (int i = 0;; ++i) {
    (i % 2 ? a : b).save_to(target);
    // The byte is sent after this wait, so the parent counts finished saves and not mere requests.
    wait_saves();
    const char done = 1;
    if (::write(fd, &done, 1) != 1) ::_exit(3);
  }
}

// Reads the child's progress bytes until `count` saves are done; false when
// the child ended or stayed silent for 30 s.
bool wait_for_saves(int fd, int count) {
  for (int done = 0; done < count;) {
    pollfd p{fd, POLLIN, 0};
    // The 30 seconds apply to each wait for data, not to the whole count, so a slow child that
    // keeps saving is not given up.
    if (::poll(&p, 1, 30000) <= 0) return false;
    char bytes[64];
    ssize_t n = ::read(fd, bytes, std::min<size_t>(sizeof bytes, size_t(count - done)));
    // Zero means that every write end of the pipe is closed. The caller has to close its own copy
    // first, or a dead child would be noticed only by the timeout.
    if (n <= 0) return false;
    done += int(n);
  }
  return true;
}

TEST_F(SavedFile, KillDuringSaveLeavesOldOrNewWhole) {
  fs::path file = dir / "replay-settings.json";
  const std::string ta = saved_text(big('a')).value(), tb = saved_text(big('b')).value();
  // The file starts out whole, so even a kill during the child's first save has a complete old
  // text to leave behind.
  big('a').save_to(file);
  wait_saves();
  std::set<std::string> seen;
  for (int round = 0; round < 12; ++round) {
    // A new pipe for each round keeps bytes left over from a killed child out of the next count.
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      ::setenv("REPLAY_SAVE_LOOP", file.c_str(), 1);
      ::setenv("REPLAY_SAVE_PROGRESS", std::to_string(progress[1]).c_str(), 1);
      ::execl("/proc/self/exe", "replay_core_tests", "--gtest_filter=SaveLoop.Child", nullptr);
      ::_exit(127);
    }
    ::close(progress[1]);
    // Killed once both texts were written and a few more saves (one more
    // each round, so the kill lands after either text), whatever the load.
    const bool saving = wait_for_saves(progress[0], 2 + round);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(progress[0]);
    // Checked after the kill, the wait and the close, so a failure here leaves no running child or
    // open descriptor behind.
    ASSERT_TRUE(saving) << "round " << round << ": the child stopped saving";
    const std::string now = read(file);
    EXPECT_TRUE(now == ta || now == tb) << "round " << round << ": " << now.size() << " bytes";
    seen.insert(now);
  }
  EXPECT_EQ(seen.size(), 2u);  // the child really wrote both texts in turn
}

// The values of passphrase, streamid and key are hidden wherever they stand in the query. The
// whole name has to match, so nopassphrase is left alone, and the rest of the address stays as it
// was.
TEST(Redact, Addresses) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"srt://:9200?mode=listener", "srt://:9200?mode=listener"},
      {"srt://h:1?passphrase=abcdefghij&mode=caller", "srt://h:1?passphrase=***&mode=caller"},
      {"srt://h:1?mode=caller&passphrase=abcdefghij", "srt://h:1?mode=caller&passphrase=***"},
      {"srt://h:1?streamid=k1&key=zz", "srt://h:1?streamid=***&key=***"},
      {"srt://h:1?nopassphrase=x", "srt://h:1?nopassphrase=x"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_address(c.in), c.out);
}

}  // namespace
}  // namespace tavlin_3::settings
