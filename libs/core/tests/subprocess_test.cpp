/*
 * Starts real sh children through Subprocess and checks how their end is reported, what happens to
 * their process group, where their output goes and what environment they see. The children answer
 * through files in a temporary folder, a pipe or an exit code. Because they run at their own pace,
 * tests that signal or drop a child first poll for the pid its script writes.
 */
#include "tavlin/subprocess.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavlin::Subprocess;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  // A file that cannot be opened gives an empty string, which read_pid takes as not written yet.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The number a shell wrote into a file, once it is there.
pid_t read_pid(const fs::path& file) {
  std::string text;
  const bool written = tavlin_test::wait_for(
      [&] {
        // The shell creates the file before echo fills it, so only a closing newline shows that
        // the number is whole.
        text = slurp(file);
        return !text.empty() && text.back() == '\n';
      },
      2s, 10ms);
  return written ? static_cast<pid_t>(std::stol(text)) : -1;
}

bool gone(pid_t pid) {
  // Signal 0 delivers nothing and only checks the pid. A killed process counts as present until it
  // is reaped, hence the polling.
  return tavlin_test::wait_for([pid] { return ::kill(pid, 0) != 0; }, 2s, 10ms);
}

TEST(Subprocess, WaitReportsHowTheChildEnded) {
  struct Case {
    const char* script;
    std::chrono::milliseconds limit;
    bool stop;
    Subprocess::Ended how;
    int exit_code;
  };
  // A child killed by a signal still counts as Exited, but with -1 because it has no exit code.
  // The two sleeps end early for different reasons: the first passes its 200 ms limit, the second
  // finds the stop flag already set.
  const Case cases[] = {
      {"exit 0", 10s, false, Subprocess::Ended::Exited, 0},
      {"exit 3", 10s, false, Subprocess::Ended::Exited, 3},
      {"kill -9 $$", 10s, false, Subprocess::Ended::Exited, -1},
      {"sleep 30", 200ms, false, Subprocess::Ended::TimedOut, -1},
      {"sleep 30", 10s, true, Subprocess::Ended::Stopped, -1},
  };
  for (const auto& c : cases) {
    auto child = Subprocess::start({"sh", "-c", c.script}, {});
    ASSERT_TRUE(child) << child.error().to_string();
    std::atomic<bool> stop{c.stop};
    const auto begun = std::chrono::steady_clock::now();
    const auto outcome = child->wait(c.limit, &stop);
    EXPECT_EQ(outcome.how, c.how) << c.script;
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.script;
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s) << c.script;
    EXPECT_FALSE(child->running()) << c.script;
  }
}

TEST(Subprocess, DroppingKillsTheWholeGroup) {
  tavlin_test::TempDir dir("tavlin-subprocess-test");
  const fs::path pid_file = dir.path() / "helper.pid";
  pid_t helper = -1;
  {
    // The shell starts a helper of its own and waits for it.
    auto child = Subprocess::start({"sh", "-c", "sleep 30 & echo $! > " + pid_file.string() + "; wait"}, {});
    ASSERT_TRUE(child) << child.error().to_string();
    helper = read_pid(pid_file);
    ASSERT_GT(helper, 0);
    EXPECT_EQ(::getpgid(helper), child->pid());  // its own group, not ours
    EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
    EXPECT_FALSE(child->exited());
  }
  // The helper is the shell's child, not ours: killing the shell alone would leave the 30 s sleep
  // running past the two seconds gone() allows.
  EXPECT_TRUE(gone(helper));
}

TEST(Subprocess, TerminateGivesTheChildItsChanceThenKills) {
  tavlin_test::TempDir dir("tavlin-subprocess-test");
  const fs::path out = dir.path() / "out.txt";
  const fs::path ready = dir.path() / "ready";
  Subprocess::Options options;
  options.null_output = true;  // the shell reports its killed sleep on stderr
  options.stdout_path = out;
  // Answers SIGTERM by writing a line and leaving.
  auto polite = Subprocess::start(
      {"sh", "-c",
       "trap 'echo cleaned; exit 0' TERM; echo $$ > " + ready.string() + "; while :; do sleep 0.05; done"},
      options);
  ASSERT_TRUE(polite);
  // The script sets its trap before it writes the file, so from here on SIGTERM runs the trap;
  // sent earlier, it would end the shell without the line.
  ASSERT_GT(read_pid(ready), 0);
  polite->terminate(5s);
  EXPECT_FALSE(polite->running());
  EXPECT_EQ(slurp(out), "cleaned\n");

  // Ignores SIGTERM: killed once the grace time is over.
  fs::remove(ready);
  auto stubborn = Subprocess::start(
      {"sh", "-c", "trap '' TERM; echo $$ > " + ready.string() + "; while :; do sleep 0.05; done"}, options);
  ASSERT_TRUE(stubborn);
  // The old file had to be removed first, or read_pid could return the polite shell's pid before
  // this trap is set.
  const pid_t pid = read_pid(ready);
  ASSERT_GT(pid, 0);
  const auto begun = std::chrono::steady_clock::now();
  stubborn->terminate(300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms);
  EXPECT_TRUE(gone(pid));
}

TEST(Subprocess, OutputFilesAndHandedDescriptors) {
  tavlin_test::TempDir dir("tavlin-subprocess-test");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  Subprocess::Options options;
  options.null_output = true;
  options.stderr_path = dir.path() / "err.txt";
  options.fds = {{pipe_fds[1], 5}};
  auto child = Subprocess::start({"sh", "-c", "echo to-null; echo to-file >&2; echo to-pipe >&5"}, options);
  ASSERT_TRUE(child);
  ::close(pipe_fds[1]);
  EXPECT_EQ(child->wait(10s, nullptr).exit_code, 0);
  char buf[64] = {};
  // With our write end closed and the child gone, an empty pipe reads as 0 instead of blocking.
  const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf - 1);
  ::close(pipe_fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "to-pipe\n");
  EXPECT_EQ(slurp(dir.path() / "err.txt"), "to-file\n");
}

TEST(Subprocess, EnvironmentEntriesReplaceOrAdd) {
  tavlin_test::TempDir dir("tavlin-subprocess-test");
  ::setenv("TAVLIN_SUBPROCESS_TEST_A", "inherited", 1);
  ::setenv("TAVLIN_SUBPROCESS_TEST_AB", "kept", 1);
  Subprocess::Options options;
  options.stdout_path = dir.path() / "out.txt";
  // The first entry must match a whole name: the variable ending in _AB begins with the same
  // letters and has to keep its inherited value.
  options.environment = {"TAVLIN_SUBPROCESS_TEST_A=mine", "TAVLIN_SUBPROCESS_TEST_NEW=added"};
  auto child = Subprocess::start(
      {"sh", "-c",
       "echo \"$TAVLIN_SUBPROCESS_TEST_A $TAVLIN_SUBPROCESS_TEST_AB $TAVLIN_SUBPROCESS_TEST_NEW\"; "
       "env | grep -c '^TAVLIN_SUBPROCESS_TEST_A='"},
      options);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(10s, nullptr).exit_code, 0);
  EXPECT_EQ(slurp(dir.path() / "out.txt"), "mine kept added\n1\n");
  ::unsetenv("TAVLIN_SUBPROCESS_TEST_A");
  ::unsetenv("TAVLIN_SUBPROCESS_TEST_AB");
}

TEST(Subprocess, ProgramsThatCannotStart) {
  EXPECT_EQ(Subprocess::start({}, {}).error().to_string(), "no program given");
  // The failed launch comes back as the error of start itself, not as an exit code from a child.
  auto missing = Subprocess::start({"tavlin-no-such-program"}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
  // Without the search the name is a path relative to here.
  Subprocess::Options direct;
  direct.search_path = false;
  EXPECT_FALSE(Subprocess::start({"sh", "-c", "exit 0"}, direct));
}

}  // namespace
