/*
 * Checks the settings file and the template library on a real file system inside a temporary home.
 * Home redirects the environment variables that the paths are derived from, so it has to exist
 * before a Harness or App is built and to outlive it. The library tests then follow one path: a
 * folder is chosen, names are made fit for files and free of clashes, templates are saved, and a
 * scan lists them with thumbnails. The app tests drive this through messages and read the results
 * from the app's fields.
 */
#include "tavlin_titles/library/library.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <tavlin/files.hpp>
#include <tavlin_media/template.hpp>

#include "support/harness.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_titles/app/app.hpp"

namespace tavlin_5 {
namespace {

using testing::Harness;

// A private HOME and configuration folder for one test.
// Everything it changes comes back when the test ends.
struct Home {
  // The order of these members matters: path is taken from dir, and the variables are set from
  // path. They are undone in reverse, so the environment is restored while the folder still
  // exists.
  tavlin_test::TempDir dir{"titles-home"};
  const fs::path path = dir.path();
  tavlin_test::ScopedEnv home{"HOME", path.string()};
  tavlin_test::ScopedEnv config_home{"XDG_CONFIG_HOME", (path / "config").string()};
  // Unset, so that the documents folder is found through HOME and not through the environment of
  // the machine running the tests.
  tavlin_test::ScopedEnv documents{"XDG_DOCUMENTS_DIR", std::nullopt};
  Home() { fs::create_directory(path / "Documents"); }
};

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the next read. An existing file is replaced.
  std::ofstream(p) << text;
}

// A null library means the default folder under Documents, and saving must keep it null and not
// write that folder out. The saved text is compared exactly, including indentation and the lack of
// a final newline, while loading also accepts the compact form.
TEST(TitlesSettings, DefaultsAndTheFileForm) {
  Home home;
  EXPECT_EQ(library::settings_path(), home.path / "config" / "tavlin" / "titles.json");
  library::Settings s;
  EXPECT_EQ(s.library_dir(), home.path / "Documents" / "Tavlin Titles");
  ASSERT_TRUE(s.save());
  std::string text = *tavlin::files::read_file(*library::settings_path());
  EXPECT_EQ(text, "{\n  \"library\": null\n}");
  s.library = "/srv/titles";
  ASSERT_TRUE(s.save());
  EXPECT_EQ(*tavlin::files::read_file(*library::settings_path()), "{\n  \"library\": \"/srv/titles\"\n}");
  auto loaded = library::load_settings();
  EXPECT_EQ(loaded.settings, s);
  EXPECT_FALSE(loaded.warning);
  write(*library::settings_path(), R"({"library": null})");
  EXPECT_FALSE(library::load_settings().settings.library);
}

TEST(TitlesSettings, UnreadableFileIsKeptAsideWithANotice) {
  Home home;
  fs::path file = *library::settings_path();
  write(file, "{ not json");
  Options o;
  o.render_preview = false;
  o.serve_live = false;
  // The app is built directly because loading happens during start-up. The broken file must be
  // renamed, not deleted, and the app goes on with default settings.
  auto [app, task] = App::new_(o);
  EXPECT_FALSE(app->settings.library);
  ASSERT_TRUE(app->notice);
  EXPECT_NE(app->notice->first.find("titles.json.invalid-"), std::string::npos) << app->notice->first;
  EXPECT_FALSE(fs::exists(file));
  size_t aside = 0;
  for (auto& e : fs::directory_iterator(file.parent_path()))
    aside += e.path().filename().string().starts_with("titles.json.invalid-");
  EXPECT_EQ(aside, 1u);
}

TEST(TitlesSettings, FailedSaveIsShown) {
  Home home;
  // The configuration folder is a file: nothing can be written under it.
  write(home.path / "config" / "tavlin", "x");
  Harness h;
  h.send(message::LibraryFolderPicked{home.path / "lib"});
  // The choice stays in force for this session even though it could not be written.
  EXPECT_EQ(h.app->settings.library, home.path / "lib");
  ASSERT_TRUE(h.app->notice);
  EXPECT_NE(h.app->notice->first.find("titles.json"), std::string::npos) << h.app->notice->first;
}

TEST(TitlesLibrary, FolderDialogStartsInTheLibrary) {
  Home home;
  Harness h;
  h.send(message::LibraryFolderPicked{home.path / "shows"});
  h.send(message::PickLibraryFolder{});
  // The harness records dialog requests, so the test can read the start folder without a window.
  ASSERT_EQ(h.dialogs.size(), 1u);
  EXPECT_EQ(h.dialogs[0].kind, tavlin_ui::FileDialogKind::PickFolder);
  EXPECT_EQ(h.dialogs[0].start_folder, home.path / "shows");
}

// Characters not allowed in file names become underscores one for one, and a blank name becomes
// "title". Numbering starts at 2, so with "title" and "title 2" taken the next is "title 3".
TEST(TitlesLibrary, FreePath) {
  Home home;
  fs::path d = home.path;
  EXPECT_EQ(library::free_path(d, "News: 10/12").filename(), "News_ 10_12.tvtitle");
  EXPECT_EQ(library::free_path(d, "   ").filename(), "title.tvtitle");
  write(d / "title.tvtitle", "");
  write(d / "title 2.tvtitle", "");
  EXPECT_EQ(library::free_path(d, "title").filename(), "title 3.tvtitle");
  EXPECT_EQ(library::safe_name("a*b?c|d<e>f\"g\\h"), "a_b_c_d_e_f_g_h");
}

TEST(TitlesLibrary, ScanListsTemplatesInNameOrder) {
  Home home;
  fs::path d = home.path / "lib";
  auto t = tavlin_media::Template::default_();
  ASSERT_TRUE(t.save(d / "b.tvtitle"));
  // The extension matches in any letter case. The JSON file below is left out for its extension,
  // and ".tvtitle" because a name that is only a leading dot and text has no extension.
  ASSERT_TRUE(t.save(d / "A.TVTITLE"));
  write(d / "c.json", *t.to_pretty());
  write(d / ".tvtitle", *t.to_pretty());
  write(d / "broken.tvtitle", "{");
  auto entries = library::scan(d);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "A");
  EXPECT_EQ(entries[1].name, "b");
  // A template that cannot be read is still listed, but without a thumbnail.
  EXPECT_EQ(entries[2].name, "broken");
  ASSERT_TRUE(entries[0].thumbnail);
  // Thumbnails are an eighth of the 1920 x 1080 canvas on each side.
  EXPECT_EQ(entries[0].thumbnail->width, 240u);
  EXPECT_EQ(entries[0].thumbnail->height, 135u);
  // The checkerboard's lighter cell at the top left, where the preset draws
  // nothing.
  EXPECT_EQ(entries[0].thumbnail->pixel(0, 0), (tavlin_media::Rgba{56, 60, 70, 255}));
  // Eight pixels to the right the next, darker cell has begun.
  EXPECT_EQ(entries[0].thumbnail->pixel(8, 0), (tavlin_media::Rgba{44, 48, 56, 255}));
  EXPECT_FALSE(entries[2].thumbnail);
  EXPECT_TRUE(library::scan(home.path / "missing").empty());
}

TEST(TitlesLibrary, SaveToLibraryTwiceWritesOneFile) {
  Home home;
  Harness h;
  h.app->template_.name = "Show";
  h.send(message::SaveToLibrary{});
  fs::path lib = home.path / "Documents" / "Tavlin Titles";
  EXPECT_EQ(h.app->path, lib / "Show.tvtitle");
  // The change in between gives the second save something new to write. Since the template's path
  // is already in the library, that file is overwritten and no "Show 2" appears.
  h.send(message::AddShape{});
  h.send(message::SaveToLibrary{});
  size_t files = 0;
  for (auto& e : fs::directory_iterator(lib)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  // The save rescanned the library.
  ASSERT_EQ(h.app->library_items.size(), 1u);
  EXPECT_EQ(h.app->library_items[0].name, "Show");
  EXPECT_FALSE(h.app->library_loading);
  // A template opened from elsewhere gets a new name in the library.
  auto other = home.path / "elsewhere" / "Show.tvtitle";
  ASSERT_TRUE(h.app->template_.save(other));
  // Opening moves the app's path outside the library, so the next save needs a free name there,
  // and "Show" is taken.
  h.send(message::Opened{other});
  h.send(message::SaveToLibrary{});
  EXPECT_EQ(h.app->path, lib / "Show 2.tvtitle");
}

// A trailing slash or a "." part makes no difference. Neither a shared beginning, as in /a/b and
// /a/bc, nor a parent folder counts as the same.
TEST(TitlesLibrary, SameFolderComparesComponents) {
  EXPECT_TRUE(library::same_folder("/a/b", "/a/b/"));
  EXPECT_TRUE(library::same_folder("/a/./b", "/a/b"));
  EXPECT_FALSE(library::same_folder("/a/b", "/a/bc"));
  EXPECT_FALSE(library::same_folder("/a", "/a/b"));
}

}  // namespace
}  // namespace tavlin_5
