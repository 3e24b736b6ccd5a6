/*
 * Tests the file helpers against a real folder: atomic writes, symbolic links, stale temporaries,
 * bounded reads, files set aside and the folder lookups. The fixture gives each test an empty dir_
 * and removes it afterwards. Several tests list the folder's names after a write, since a
 * forgotten temporary would show up there and nowhere else. Some fork children, to have a writer
 * killed midway or a process number that is no longer in use.
 */
#include "tavlin/files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;
namespace files = tavlin::files;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes running at the same time apart; the removal below
    // clears what an earlier run with the same number left.
    dir_ = fs::temp_directory_path() / ("tavlin-files-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Keeps just the permission bits, dropping the file type. If stat fails the zeroed struct gives
  // 0, which matches none of the modes expected here.
  return st.st_mode & 0777;
}

TEST_F(FilesTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  // Nothing creates "sub" beforehand, so atomic_write has to make the parent folder itself.
  auto path = dir_ / "sub" / "settings.json";
  ASSERT_TRUE(files::atomic_write(path, "first version, long"));
  // The second text is shorter, so writing over the old bytes in place without truncating would
  // leave a tail and fail the comparison.
  ASSERT_TRUE(files::atomic_write(path, "second"));
  EXPECT_EQ(*files::read_file(path), "second");
  int entries = 0;
  for (auto& e : fs::directory_iterator(path.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(FilesTest, PrivateModeIs0600EvenWhenReplacingAnOpenFile) {
  auto path = dir_ / "keys.json";
  { std::ofstream(path) << "old"; }
  ::chmod(path.c_str(), 0644);
  // The file exists with mode 0644, so this fails if the old mode is carried over to the
  // replacement.
  ASSERT_TRUE(files::atomic_write(path, "secret", {.private_mode = true}));
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(FilesTest, FailedRenameKeepsTheOldContentAndRemovesTheTemporary) {
  // A folder where the file should be: the rename fails even for root.
  auto path = dir_ / "settings.json";
  fs::create_directories(path);
  // A file inside makes the folder non-empty and lets the test check that its content survives.
  std::ofstream(path / "inside") << "old";
  auto r = files::atomic_write(path, "new");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("settings.json"), std::string::npos);
  EXPECT_EQ(*files::read_file(path / "inside"), "old");
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "temporary file left behind";
}

// The names in a folder.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// For every row the link itself must stay unchanged while the file at its end gets the bytes and
// the private mode.
TEST_F(FilesTest, WritingThroughASymbolicLinkReplacesTheLinkedFile) {
  struct Case {
    const char* name;
    const char* link;        // the link's path under dir_
    const char* link_text;   // what it points at
    const char* target;      // the file that must receive the bytes, under dir_
    const char* chain_link;  // an optional second link the first points through
    const char* chain_text;
  };
  const Case cases[] = {
      {"absolute link in the same folder", "a/settings.json", "", "a/real.json", nullptr, nullptr},
      {"relative link into another folder", "a/settings.json", "../b/real.json", "b/real.json", nullptr,
       nullptr},
      {"chain of two links", "a/settings.json", "hop.json", "b/real.json", "a/hop.json", "../b/real.json"},
      {"link to a file not yet made", "a/settings.json", "../b/new.json", "b/new.json", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    const fs::path link = dir_ / c.link, target = dir_ / c.target;
    // An empty link_text selects the target's absolute path, which depends on dir_ and so cannot
    // stand in the table.
    const std::string text = *c.link_text ? c.link_text : target.string();
    // The target of that one row must be missing, so that the write creates it through the
    // dangling link.
    if (std::string(c.name) != "link to a file not yet made") std::ofstream(target) << "old";
    fs::create_symlink(text, link);
    if (c.chain_link) fs::create_symlink(c.chain_text, dir_ / c.chain_link);
    // Taken after the links are made, so they count as expected names and anything extra is a
    // leftover.
    const auto before_a = names_in(dir_ / "a"), before_b = names_in(dir_ / "b");

    ASSERT_TRUE(files::atomic_write(link, "new", {.private_mode = true}));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), text);
    EXPECT_EQ(*files::read_file(target), "new");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(mode_of(target), 0600u);
    std::set<std::string> want_b = before_b;
    want_b.insert(target.filename().string());
    // Both folders are checked because a temporary could be left beside the link or beside the
    // target. The target's name is added since the write may have created it; inserting a name
    // already there changes nothing.
    EXPECT_EQ(names_in(dir_ / "a"), target.parent_path() == dir_ / "a" ? [&] {
      auto w = before_a;
      w.insert(target.filename().string());
      return w;
    }() : before_a);
    if (target.parent_path() == dir_ / "b") {
      EXPECT_EQ(names_in(dir_ / "b"), want_b);
    }
  }
  // A link that leads back to itself names no file: an error, and the link
  // stays as it was.
  fs::create_symlink("loop.json", dir_ / "loop.json");
  const auto looped = files::atomic_write(dir_ / "loop.json", "new");
  ASSERT_FALSE(looped);
  EXPECT_NE(looped.error().to_string().find("loop.json"), std::string::npos);
  EXPECT_EQ(fs::read_symlink(dir_ / "loop.json"), fs::path("loop.json"));
}

// Writers killed at any point of a write: the file holds one whole version,
// and once the next write has run no temporary file is left (each held a
// full copy of the bytes).
TEST_F(FilesTest, WritersKilledMidWriteLeaveNoTemporaries) {
  const fs::path path = dir_ / "settings.json";
  // The versions differ in letter and length, 1 MiB against 4 MiB, so a mixed or cut file equals
  // neither.
  const std::string old_bytes(1 << 20, 'o'), new_bytes(4 << 20, 'n');
  ASSERT_TRUE(files::atomic_write(path, old_bytes, {.private_mode = true}));
  // Forty rounds, with delays from 200 to 27500 microseconds in steps of 700, spread the kills
  // over different stages of a write.
  for (int kill_after_us = 200; kill_after_us < 200 + 40 * 700; kill_after_us += 700) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child loops until it is killed and so does not return into the test framework.
      for (;;) (void)files::atomic_write(path, new_bytes, {.private_mode = true});
    }
    ::usleep(useconds_t(kill_after_us));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The limit of 8 MiB leaves room for the 4 MiB version.
    const auto now = files::read_file(path, 8 << 20);
    ASSERT_TRUE(now);
    // Either version is right: a child killed early may not have replaced the file yet.
    EXPECT_TRUE(*now == old_bytes || *now == new_bytes) << "a torn file of " << now->size() << " bytes";
  }
  // This write has to clear what the killed children left, as the next check allows a single name.
  ASSERT_TRUE(files::atomic_write(path, "last", {.private_mode = true}));
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"settings.json"});
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(FilesTest, OnlyTemporariesOfGoneWritersAreRemoved) {
  // A process that has exited: its pid names no process.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  // _exit skips the exit handlers and buffered output that the child inherited from the test
  // process.
  if (gone == 0) ::_exit(0);
  // Until it is reaped, the exited child is a zombie and its number still names a process.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), alive = std::to_string(::getpid());
  const std::set<std::string> kept = {
      ".settings.json.tmp-" + alive + "-2f",  // a write under way in a live process
      ".other.json.tmp-" + dead + "-3",       // another file's
      ".settings.json.tmp-x-4",               // not a writer's name
      "notes.txt",
  };
  for (const auto& n : kept) std::ofstream(dir_ / n) << "x";
  // Differs from the kept names in having both this file's prefix and a dead writer's number, so
  // it alone must go.
  std::ofstream(dir_ / (".settings.json.tmp-" + dead + "-1f")) << "stale copy";
  ASSERT_TRUE(files::atomic_write(dir_ / "settings.json", "data"));
  auto want = kept;
  want.insert("settings.json");
  EXPECT_EQ(names_in(dir_), want);
}

TEST_F(FilesTest, WriteIntoAFileInPlaceOfAFolderFails) {
  auto blocker = dir_ / "blocker";
  std::ofstream(blocker) << "x";
  // The parent of the target is a regular file, so no folder can be made there.
  EXPECT_FALSE(files::atomic_write(blocker / "a.json", "data"));
}

TEST_F(FilesTest, KeepAsideMovesTheFileAndNeverOverwrites) {
  auto path = dir_ / "social-settings.json";
  std::ofstream(path) << "{broken";
  auto first = files::keep_aside(path);
  ASSERT_TRUE(first);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(first->filename().string().starts_with("social-settings.json.invalid-"));
  // The same name is set aside twice in quick succession; the second call must choose a new name
  // and leave the first copy's content alone.
  std::ofstream(path) << "{broken again";
  auto second = files::keep_aside(path);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*files::read_file(*first), "{broken");
}

TEST_F(FilesTest, ReadFileRefusesLargeAndSpecialFiles) {
  auto path = dir_ / "big";
  std::ofstream(path) << std::string(100, 'x');
  // The limit is inclusive: 100 bytes are refused at 99 and accepted at 100.
  EXPECT_FALSE(files::read_file(path, 99));
  EXPECT_TRUE(files::read_file(path, 100));
  EXPECT_FALSE(files::read_file(dir_));
  EXPECT_FALSE(files::read_file(dir_ / "missing"));
  // A FIFO nobody writes to is refused at once instead of blocking.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  auto fifo = files::read_file(dir_ / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().to_string().find("not a regular file"), std::string::npos);
}

TEST_F(FilesTest, FoldersFollowTheEnvironment) {
  ::setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  fs::create_directories(dir_ / "cfg");
  // The comment line must be skipped, and both the quotes and $HOME must be resolved to reach the
  // expected folder.
  std::ofstream(dir_ / "cfg" / "user-dirs.dirs") << "# comment\nXDG_VIDEOS_DIR=\"$HOME/Filmer\"\n";
  EXPECT_EQ(files::config_dir(), dir_ / "cfg");
  EXPECT_EQ(files::videos_dir(), files::home_dir() / "Filmer");
  auto priv = files::private_dir("tavlin-test");
  ASSERT_TRUE(priv);
  EXPECT_EQ(*priv, dir_ / "tavlin-test");
  // The folder is new here, so its 0700 mode comes from private_dir.
  EXPECT_EQ(mode_of(*priv), 0700u);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(FilesTest, PrivateDirRefusesAFileInItsPlace) {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  std::ofstream(dir_ / "taken") << "x";
  // An existing path is not enough: it has to be a folder.
  EXPECT_FALSE(files::private_dir("taken"));
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
