/*
 * Pins down how the studio settings are read from and written to JSON. A missing top-level key
 * takes its default and an unknown one is ignored, but a malformed value rejects the whole file,
 * which is then moved aside while the defaults are used. Saving makes a file only its owner can
 * read, and a failed save leaves the old file as it was. Most tests build an AppSettings, pass it
 * through from_json, save_to or load_settings_from, and compare whole objects, so a change in an
 * unrelated field shows up too.
 */
#include "tavlin_studio/settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tavlin/files.hpp"
#include "tavlin/json.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_1::settings {
namespace {

namespace json = tavlin::json;

TEST(Settings, DefaultsHoldTheDocumentedValues) {
  auto d = AppSettings::make_default();
  EXPECT_EQ(d.video, (engine::VideoSettings{1280, 720, 30}));
  EXPECT_EQ(d.bitrate_kbps, 4500u);
  EXPECT_EQ(d.transition, engine::TransitionKind::Fade);
  EXPECT_EQ(d.transition_ms, 800u);
  // An ASSERT, since the loop below indexes five entries.
  ASSERT_EQ(d.destinations.size(), 5u);
  const Platform order[] = {Platform::YouTube, Platform::Twitch, Platform::Facebook, Platform::Kick,
                            Platform::CustomRtmp};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(d.destinations[i].platform, order[i]);
    EXPECT_FALSE(d.destinations[i].enabled);
    EXPECT_TRUE(d.destinations[i].key.empty());
  }
  EXPECT_EQ(d.stingers.size(), 8u);
  EXPECT_EQ(d.remote, (RemoteSettings{true, 8090, ""}));
  EXPECT_EQ(d.virtual_camera, "/dev/video10");
  EXPECT_EQ(d.ndi_name, "Tavlin");
  EXPECT_EQ(d.record_folder, d.dirazudezar_folder);
}

TEST(Settings, EmptyObjectGivesDefaultsAndTheSaveWritesSixteenKeysPrivately) {
  tavlin_test::TempDir dir{"studio-settings"};
  auto s = AppSettings::from_json("{}");
  ASSERT_TRUE(s) << to_string(s.error());
  EXPECT_EQ(*s, AppSettings::make_default());
  // Unknown keys are skipped whatever their shape, here an object with a list inside and a plain
  // number.
  auto unknown = AppSettings::from_json(R"({"colour": {"x": [1, 2]}, "zoom": 3})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, AppSettings::make_default());

  // The test does not create the "tavlin" folder, so the save has to.
  const fs::path path = dir.path() / "tavlin" / "studio-settings.json";
  ASSERT_TRUE(s->save_to(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries; 0600 is read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto text = tavlin::files::read_file(path);
  ASSERT_TRUE(text);
  auto root = json::parse(*text);
  ASSERT_TRUE(root);
  // Counts top-level keys, so adding or removing a setting means changing this number and the
  // test's name.
  EXPECT_EQ(root->members().size(), 16u);
  EXPECT_NE(text->back(), '\n');
  // Re-saving over a file someone opened up keeps it private.
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(s->save_to(path));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Completes the round trip with the text of the first save, read before the file was saved
  // again.
  auto back = AppSettings::from_json(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *s);
}

TEST(Settings, OneKeyOverridesItsDefaultOnly) {
  auto s = AppSettings::from_json(R"({"bitrate_kbps": 6000})");
  ASSERT_TRUE(s);
  auto expected = AppSettings::make_default();
  expected.bitrate_kbps = 6000;
  EXPECT_EQ(*s, expected);
}

TEST(Settings, StingerListKeepsItsLength) {
  // A given list replaces the default one instead of being merged into it: two entries give a size
  // of 2, not the default 8. The null keeps its place as an empty slot, so the clip stays at index
  // 1.
  auto s = AppSettings::from_json(R"({"stingers": [null, {"path": "/c/a.webm", "cut_point": 0.5}]})");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->stingers.size(), 2u);
  EXPECT_FALSE(s->stingers[0]);
  ASSERT_TRUE(s->stingers[1]);
  // 0.5 is exact in binary, so comparing floats with == is sound here.
  EXPECT_EQ(s->stingers[1]->cut_point, 0.5f);
}

TEST(Settings, RefusedFilesAreKeptAsideWithTheirBytes) {
  // Each row is refused for its own reason. Names are case-sensitive, so "fade" and "mp4" fail.
  // 4294967296 is 2^32, one more than 32 unsigned bits hold, and 65536 is one above the highest
  // port. A repeated key is refused even when both values agree. Nested objects must be complete,
  // unlike the top level: "video" without "fps" fails although {} alone is accepted.
  const std::vector<std::string> table = {
      R"({"transition": "fade"})",
      R"({"transition": "Dissolve"})",
      R"({"bitrate_kbps": -1})",
      R"({"bitrate_kbps": 4294967296})",
      R"({"video": {"width": 1280, "height": 720, "fps": 30}, "video": {"width": 1280, "height": 720, "fps": 30}})",
      R"({} trailing)",
      R"({"destinations": [{"enabled": true, "platform": "Twitch", "url": "rtmp://x"}]})",
      R"({"remote": {"enabled": true, "port": 8090}})",
      R"({"remote": {"enabled": true, "port": 65536, "password": ""}})",
      R"({"video": {"width": 1280, "height": 720}})",
      R"({"video": {"width": 1280, "height": 720, "fps": 0}})",
      R"({"video": {"width": 100000, "height": 720, "fps": 30}})",
      R"({"container": "mp4"})",
      R"({"shortcuts": [["Ctrl+1"]]})",
      R"([])",
  };
  for (const auto& text : table) {
    // A fresh folder for each row, so a file set aside earlier cannot be taken for this one's.
    tavlin_test::TempDir dir{"studio-settings"};
    const fs::path path = dir.path() / "studio-settings.json";
    { std::ofstream(path) << text; }
    auto loaded = load_settings_from(path);
    // One bad value discards the whole file; no good values are salvaged from it.
    EXPECT_EQ(loaded.settings, AppSettings::make_default()) << text;
    ASSERT_TRUE(loaded.problem) << text;
    ASSERT_TRUE(loaded.kept_aside) << text;
    // The original name is free again, so the next load finds no file and reports no problem.
    EXPECT_FALSE(fs::exists(path)) << text;
    EXPECT_EQ(*tavlin::files::read_file(*loaded.kept_aside), text);
  }
}

TEST(Settings, MissingFileIsSilentAndAGoodFileLoads) {
  tavlin_test::TempDir dir{"studio-settings"};
  // No file is the normal state before the first save, so it is not reported as a problem.
  auto none = load_settings_from(dir.path() / "studio-settings.json");
  EXPECT_FALSE(none.problem);
  EXPECT_FALSE(none.kept_aside);
  auto s = AppSettings::make_default();
  // Changes an enum, an action with arguments, one without, and a nested field, so the final
  // comparison covers more than defaults.
  s.transition = engine::TransitionKind::BarnDoor;
  s.shortcuts.push_back({"Ctrl+K", engine::actions::Action::overlay_toggle(1, 2)});
  s.midi.push_back({"note 60", engine::actions::Action::unit(engine::actions::ActionKind::Cut)});
  s.destinations[1].key = "live_abc";
  ASSERT_TRUE(s.save_to(dir.path() / "studio-settings.json"));
  auto loaded = load_settings_from(dir.path() / "studio-settings.json");
  EXPECT_FALSE(loaded.problem);
  EXPECT_EQ(loaded.settings, s);
}

TEST(Settings, NonUtf8FolderFailsTheSaveAndLeavesTheFile) {
  tavlin_test::TempDir dir{"studio-settings"};
  const fs::path path = dir.path() / "studio-settings.json";
  { std::ofstream(path) << "{}"; }
  auto s = AppSettings::make_default();
  // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF next; 0x28 is a plain
  // "(", so the text is invalid.
  s.record_folder = std::string("/home/\xc3\x28videos");
  auto saved = s.save_to(path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(to_string(saved.error()), "path contains invalid UTF-8 characters");
  // The old content must survive, so the error has to come before the existing file is truncated
  // or replaced.
  EXPECT_EQ(*tavlin::files::read_file(path), "{}");
}

TEST(Settings, SettingsPathFollowsTheConfigFolder) {
  tavlin_test::TempDir dir{"studio-settings"};
  // Has to outlive both settings_path() and save(), which look up the folder through this
  // variable.
  tavlin_test::ScopedEnv config_home("XDG_CONFIG_HOME", dir.string());
  auto p = settings_path();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dir.path() / "tavlin" / "studio-settings.json");
  // save() takes no path and must land where settings_path() points.
  ASSERT_TRUE(AppSettings::make_default().save());
  EXPECT_TRUE(fs::exists(*p));
}

TEST(Destination, NewGivesThePlatformsDefaults) {
  // The fields are enabled, platform, url and key: a new destination starts switched off and
  // without a key.
  EXPECT_EQ(Destination::make(Platform::Srt), (Destination{false, Platform::Srt, "srt://", ""}));
  EXPECT_EQ(Destination::make(Platform::Kick).url, "rtmps://");
  EXPECT_EQ(Destination::make(Platform::CustomRtmp).url, "rtmp://");
  EXPECT_TRUE(Destination::make(Platform::YouTube).url.starts_with("rtmp://"));
  EXPECT_TRUE(Destination::make(Platform::YouTube).url.ends_with("/live2"));
  EXPECT_TRUE(Destination::make(Platform::Facebook).url.ends_with(":443/rtmp/"));
  EXPECT_EQ(to_string(Platform::Srt), "SRT");
}

}  // namespace
}  // namespace tavlin_1::settings
