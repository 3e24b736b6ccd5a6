#include "tavlin/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
namespace files = tavlin::files;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  return st.st_mode & 0777;
}

TEST_F(FilesTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  auto path = dir_ / "sub" / "settings.json";
  ASSERT_TRUE(files::atomic_write(path, "first version, long"));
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
  {
    std::ofstream(path) << "old";
  }
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(files::atomic_write(path, "secret", {.private_mode = true}));
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(FilesTest, FailedRenameKeepsTheOldContentAndRemovesTheTemporary) {
  // A folder where the file should be: the rename fails even for root.
  auto path = dir_ / "settings.json";
  fs::create_directories(path);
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

TEST_F(FilesTest, WriteIntoAFileInPlaceOfAFolderFails) {
  auto blocker = dir_ / "blocker";
  std::ofstream(blocker) << "x";
  EXPECT_FALSE(files::atomic_write(blocker / "a.json", "data"));
}

TEST_F(FilesTest, KeepAsideMovesTheFileAndNeverOverwrites) {
  auto path = dir_ / "social-settings.json";
  std::ofstream(path) << "{broken";
  auto first = files::keep_aside(path);
  ASSERT_TRUE(first);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(first->filename().string().starts_with("social-settings.json.invalid-"));
  std::ofstream(path) << "{broken again";
  auto second = files::keep_aside(path);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*files::read_file(*first), "{broken");
}

TEST_F(FilesTest, ReadFileRefusesLargeAndSpecialFiles) {
  auto path = dir_ / "big";
  std::ofstream(path) << std::string(100, 'x');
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
  std::ofstream(dir_ / "cfg" / "user-dirs.dirs") << "# comment\nXDG_VIDEOS_DIR=\"$HOME/Filmer\"\n";
  EXPECT_EQ(files::config_dir(), dir_ / "cfg");
  EXPECT_EQ(files::videos_dir(), files::home_dir() / "Filmer");
  auto priv = files::private_dir("tavlin-test");
  ASSERT_TRUE(priv);
  EXPECT_EQ(*priv, dir_ / "tavlin-test");
  EXPECT_EQ(mode_of(*priv), 0700u);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(FilesTest, PrivateDirRefusesAFileInItsPlace) {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  std::ofstream(dir_ / "taken") << "x";
  EXPECT_FALSE(files::private_dir("taken"));
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
