// The connector tasks: status slots, warnings, the pause, stopping.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "fake_peer.hpp"
#include "tavlin/log.hpp"
#include "tavlin_social/runtime/runtime.hpp"
#include "tavlin_social/sources/frame.hpp"
#include "tavlin_test/log_capture.hpp"
#include "tavlin_test/wait.hpp"

namespace s = tavlin_4::sources;
using namespace std::chrono_literals;

namespace {

using tavlin_test::wait_for;

// Copies the list under the lock, so a test can index the result while the tasks go on writing to
// the state.
std::vector<tavlin_4::model::SourceStatus> statuses(const tavlin_4::model::StateHandle& st) {
  std::lock_guard lock(st->mutex);
  return st->state.statuses;
}

const tavlin_4::model::SourceStatus CONNECTING = tavlin_4::model::Connecting{};

// A blank channel name fails before any network use, so attempts follow each other at the pace of
// the pause alone.
TEST(ConnectorTasks, ConfigErrorIsReportedAfterEveryPause) {
  tavlin_test::LogCapture warnings("tavlin_4::sources");
  // The pattern yields level, logger name and message, so a whole line can be compared, the
  // source's index included.
  warnings.set_pattern("%l|%n|%v");
  tavlin_4::Runtime rt;
  auto state = tavlin_4::model::make_state();
  s::Limits limits;
  limits.pause = 100ms;
  s::Sources sources(rt.executor(), rt.blocking(), state, limits);
  // The baseline is read before restart, since other code may already have counted changes on a
  // new state.
  uint64_t before = 0;
  {
    std::lock_guard lock(state->mutex);
    before = state->state.changes;
  }
  sources.restart({{true, tavlin_4::model::IrcSource{"127.0.0.1:6667", " "}}});
  ASSERT_TRUE(wait_for([&] {
    auto st = statuses(state);
    return !st.empty() &&
           st[0] == tavlin_4::model::SourceStatus(tavlin_4::model::Failed{"channel name is empty"});
  }));
  // Three warnings mean at least two pauses have been followed by a new attempt.
  ASSERT_TRUE(wait_for([&] { return warnings.formatted().size() >= 3; }));
  sources.stop();
  uint64_t after = 0;
  {
    std::lock_guard lock(state->mutex);
    after = state->state.changes;
  }
  // The Connecting flash is too short to poll, so count the status writes:
  // the tasks write only Connecting or Failed, restart and stop one change
  // each. Every logged attempt wrote Connecting before it failed, and all
  // but perhaps the last wrote its Failed: with W attempts, between 2W - 1
  // and 2W + 1 writes. A task that went back to Failed without Connecting
  // after a pause would write about W.
  const uint64_t w = warnings.formatted().size();
  // The 2 taken off are the changes of restart and stop. With 3 warnings and a counter that went
  // from 0 to 8, writes is 6, inside the range 5 to 7; a task that skipped Connecting would give
  // about 3. As w is at least 3 here, 2 * w - 1 cannot wrap below zero.
  const uint64_t writes = after - before - 2;
  EXPECT_GE(writes, 2 * w - 1) << w << " attempts";
  EXPECT_LE(writes, 2 * w + 1) << w << " attempts";
  for (const auto& l : warnings.formatted()) {
    EXPECT_EQ(l, "warning|tavlin_4::sources|source 0: channel name is empty");
  }
}

// A lone "#" between blanks must count as an empty name, and the second warning shows that the
// task tries again after it.
TEST(ConnectorTasks, EmptyTwitchChannelFailsEveryAttempt) {
  tavlin_test::LogCapture warnings("tavlin_4::sources");
  warnings.set_pattern("%l|%n|%v");
  tavlin_4::Runtime rt;
  auto state = tavlin_4::model::make_state();
  s::Limits limits;
  limits.pause = 100ms;
  s::Sources sources(rt.executor(), rt.blocking(), state, limits);
  sources.restart({{true, tavlin_4::model::TwitchSource{" # "}}});
  ASSERT_TRUE(wait_for([&] { return warnings.formatted().size() >= 2; }));
  sources.stop();
  for (const auto& l : warnings.formatted())
    EXPECT_EQ(l, "warning|tavlin_4::sources|source 0: channel name is empty");
}

TEST(ConnectorTasks, PauseSpacesTheAttempts) {
  tavlin_test::LogCapture warnings("tavlin_4::sources");
  warnings.set_pattern("%l|%n|%v");
  tavlin_4::Runtime rt;
  auto state = tavlin_4::model::make_state();
  s::Limits limits;
  limits.pause = 400ms;
  s::Sources sources(rt.executor(), rt.blocking(), state, limits);
  sources.restart({{true, tavlin_4::model::IrcSource{"h:", "#a"}}});
  std::this_thread::sleep_for(1000ms);
  sources.stop();
  // Attempts at 0, 400 and 800 ms: three, not more.
  auto n = warnings.formatted().size();
  // The lower bound leaves room for a slow machine. The upper one catches a pause that is cut
  // short: a fourth attempt is not due before 1200 ms, and the tasks are stopped at about 1000 ms.
  EXPECT_GE(n, 2u);
  EXPECT_LE(n, 3u);
}

TEST(ConnectorTasks, SlotsFollowPositionsInTheList) {
  tavlin_test::LogCapture warnings("tavlin_4::sources");
  warnings.set_pattern("%l|%n|%v");
  tavlin_4::Runtime rt;
  auto state = tavlin_4::model::make_state();
  s::Limits limits;
  limits.pause = 50ms;
  s::Sources sources(rt.executor(), rt.blocking(), state, limits);
  // The disabled entry sits between two enabled ones that fail with different texts, so a slot
  // counted among the enabled sources alone would show up as a wrong index.
  sources.restart({
      {true, tavlin_4::model::IrcSource{"irc.example.org", ""}},
      {false, tavlin_4::model::IrcSource{"h:", "#a"}},
      {true, tavlin_4::model::IrcSource{"h:", "#a"}},
  });
  const tavlin_4::model::SourceStatus empty_channel = tavlin_4::model::Failed{"channel name is empty"};
  const tavlin_4::model::SourceStatus bad_server = tavlin_4::model::Failed{"invalid server"};
  ASSERT_TRUE(wait_for([&] {
    auto st = statuses(state);
    return st.size() == 3 && st[0] == empty_channel && st[2] == bad_server;
  }));
  // About four more pauses of 50 ms pass, which gives both tasks time to retry and would expose a
  // write to the slot between them.
  std::this_thread::sleep_for(200ms);
  auto st = statuses(state);
  // No task runs for the disabled entry, so its slot keeps the value it was given at restart.
  EXPECT_EQ(st[1], CONNECTING);
  sources.stop();
  size_t zero = 0, two = 0;
  // Each warning must name index 0 or 2 with the text that belongs to it; a line from source 1 or
  // a mixed-up pair fails the test.
  for (const auto& l : warnings.formatted()) {
    if (l == "warning|tavlin_4::sources|source 0: channel name is empty")
      ++zero;
    else if (l == "warning|tavlin_4::sources|source 2: invalid server")
      ++two;
    else
      ADD_FAILURE() << l;
  }
  EXPECT_GE(zero, 2u);
  EXPECT_GE(two, 2u);
}

// Six tasks with a pause of 20 ms make it likely that stop() meets some of them in the middle of
// an attempt.
TEST(ConnectorTasks, StoppedTasksWriteNothing) {
  tavlin_4::Runtime rt;
  auto state = tavlin_4::model::make_state();
  s::Limits limits;
  limits.pause = 20ms;
  s::Sources sources(rt.executor(), rt.blocking(), state, limits);
  std::vector<std::pair<bool, tavlin_4::model::SourceConfig>> list;
  for (int i = 0; i < 6; ++i) list.push_back({true, tavlin_4::model::IrcSource{"h:", "#a"}});
  sources.restart(list);
  ASSERT_TRUE(wait_for([&] { return statuses(state).size() == 6; }));
  sources.stop();
  uint64_t changes;
  {
    // stop() has to leave the list empty by the time it returns; the counter is read under the
    // same lock, so both values belong to one moment.
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->state.statuses.empty());
    changes = state->state.changes;
  }
  // Ten pauses long, so a task that survived stop() would have written by now.
  std::this_thread::sleep_for(200ms);
  // Declared after sources, this lock is released before the sources are destroyed at the end of
  // the test.
  std::lock_guard lock(state->mutex);
  EXPECT_TRUE(state->state.statuses.empty());
  EXPECT_EQ(state->state.changes, changes);
}

TEST(ConnectorTasks, RemovingASourceDropsItsConnection) {
  // A peer that lets the connector in and then says nothing: the task waits
  // on the network when the sources are restarted without it.
  std::atomic<bool> closed{false};
  // The flag is declared before the peer because the script writes to it and the peer's destructor
  // waits for the script to end.
  fake::Peer peer([&](fake::Conn& c) {
    c.until("USER ");
    c.send(":srv 001 me :hi\r\n");
    c.until("JOIN ");
    c.send(":srv 366 me #a :End\r\n");
    // hold returns when the connector closes its socket or after 5 s. The checks below allow 3 s,
    // so they pass only if the restart itself dropped the connection.
    c.hold(5s);
    closed = true;
  });
  tavlin_4::Runtime rt;
  auto state = tavlin_4::model::make_state();
  s::Sources sources(rt.executor(), rt.blocking(), state);
  sources.restart({{true, tavlin_4::model::IrcSource{fmt::format("irc://127.0.0.1:{}", peer.port()), "#a"}}});
  ASSERT_TRUE(wait_for([&] {
    auto st = statuses(state);
    return !st.empty() && st[0] == tavlin_4::model::SourceStatus(tavlin_4::model::Connected{});
  }));
  auto t0 = std::chrono::steady_clock::now();
  sources.restart({{false, tavlin_4::model::IrcSource{"h", "#a"}}});
  EXPECT_TRUE(wait_for([&] { return closed.load(); }, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  // With its only entry disabled, the list is empty, unlike a disabled entry beside enabled ones,
  // which keeps a slot.
  EXPECT_TRUE(statuses(state).empty());
}

}  // namespace
