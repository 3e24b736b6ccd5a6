/*
 * Exercises the per-process session folders on a real file system with real processes. Names are
 * first parsed into numbers; the fixture then gives each test its own temporary root, where
 * folders are acquired, shared, released and swept. Forked children supply process ids that are
 * known to be alive or dead, which decides what a sweep may delete.
 */
#include "tavlin_replay/store/session.hpp"

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_3::store {
namespace {

// The whole rest of the name must be a number that fits 32 bits: 4294967295 passes, one more gives
// nullopt. A single leading plus is accepted, a space or minus is not.
TEST(Session, Number) {
  struct Case {
    const char* name;
    std::optional<uint32_t> n;
  } cases[] = {
      {"session-123", 123},
      {"session-+7", 7},
      {"session-", std::nullopt},
      {"session-x", std::nullopt},
      {"session-12a", std::nullopt},
      {"session-4294967295", 4294967295u},
      {"session-4294967296", std::nullopt},
      {"session--1", std::nullopt},
      {"session-+", std::nullopt},
      {"cam-0-2", std::nullopt},
      {"session- 5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(session_number(c.name), c.n) << c.name;
}

class SessionDirs : public ::testing::Test {
 protected:
  tavlin_test::TempDir temp{"replay-session"};
  fs::path root = temp.path();
};

TEST_F(SessionDirs, SweepKeepsLiveAndOddFoldersRemovesDeadOnes) {
  // A child holds a session like a running program, then is killed.
  int ready[2];
  // The child writes one byte after its acquire, so the parent's read blocks until the session is
  // held and the sweep can't run too early.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto use = SessionUse::acquire(root, uint32_t(::getpid()));
    char c = use ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  fs::path child_dir = session_dir(root, uint32_t(child));
  fs::create_directories(child_dir / "cam-0-2");

  // This folder is made by hand, without acquire; it must survive both sweeps because its number
  // is the pid of the running test.
  const uint32_t self = uint32_t(::getpid());
  fs::create_directories(session_dir(root, self) / "x");
  fs::create_directories(root / "session-1");  // no marker; pid 1 lives
  fs::create_directories(root / "session-");
  fs::create_directories(root / "session-abc");
  fs::create_directories(root / "session-99999999999");
  fs::create_directories(root / "other");

  sweep_stale_sessions(root);
  EXPECT_TRUE(fs::exists(child_dir / "cam-0-2"));  // running instance
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child must be reaped by waitpid first, since a killed but unreaped process still occupies
  // its pid. SIGKILL runs no destructors, so the folder is left for this sweep to remove.
  sweep_stale_sessions(root);
  EXPECT_FALSE(fs::exists(child_dir));
  for (const char* kept : {"session-1", "session-", "session-abc", "session-99999999999", "other"}) {
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  }
  EXPECT_TRUE(fs::exists(session_dir(root, self) / "x"));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(SessionDirs, FolderWithoutMarkerOfDeadProcessIsRemoved) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);  // this pid is gone now
  fs::create_directories(session_dir(root, uint32_t(child)) / "cam-1-3");
  sweep_stale_sessions(root);
  EXPECT_FALSE(fs::exists(session_dir(root, uint32_t(child))));
}

TEST_F(SessionDirs, SharedInProcessAndRemovedWhenEmpty) {
  const uint32_t self = uint32_t(::getpid());
  auto a = SessionUse::acquire(root / "cache", self);
  ASSERT_TRUE(a) << a.error().to_string();
  auto b = SessionUse::acquire(root / "cache", self);  // a new engine takes it over
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ((*a)->dir(), (*b)->dir());
  struct stat st {};
  ASSERT_EQ(::stat((*a)->dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root / "cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::path dir = (*a)->dir();
  // Drops only the first holder's share; the folder has to stay until the last one goes.
  a->reset();
  EXPECT_TRUE(fs::exists(dir));  // still used by b
  // Hands over the last share with a delay of 0.05 seconds: the folder must still exist right
  // after the call, then vanish while wait_for polls.
  SessionUse::release_later(std::move(*b), 0.05);
  EXPECT_TRUE(fs::exists(dir));
  EXPECT_TRUE(tavlin_test::wait_for([&] { return !fs::exists(dir); }));
}

TEST_F(SessionDirs, RootOpenToOthersIsRefused) {
  fs::create_directories(root / "open");
  ::chmod((root / "open").c_str(), 0777);
  auto use = SessionUse::acquire(root / "open", uint32_t(::getpid()));
  ASSERT_FALSE(use);
  EXPECT_NE(use.error().to_string().find("open to other users"), std::string::npos)
      << use.error().to_string();
  // A symlink is refused as root even though it leads to an existing directory.
  fs::create_symlink(root, root / "link");
  EXPECT_FALSE(SessionUse::acquire(root / "link", uint32_t(::getpid())));
}

}  // namespace
}  // namespace tavlin_3::store
