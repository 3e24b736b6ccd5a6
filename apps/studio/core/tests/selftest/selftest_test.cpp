#include "tavlin_studio/selftest/selftest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "../fakes.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_1 {
namespace {

namespace fs = std::filesystem;
namespace output = tavlin_media::output;
using engine::testing::FakeInput;
using State = output::OutputStatus::State;

// An output whose life the test scripts: the state it reaches once started,
// the state a stop leads to, and what the "file" holds after stopping.
struct Script {
  // Entered on the first push. Leaving it at Starting makes an output that accepts frames but
  // never goes live.
  State running = State::Running;
  State after_stop = State::Stopped;
  // Copied into the status on both transitions, so one text serves a failure while running and one
  // while stopping.
  std::string fail_text;
  // Empty still creates the file, with zero bytes, which is how a stop that reports success can
  // leave a useless recording.
  std::string written = "mdat";
  bool refuse = false;
};

class ScriptedOutput : public engine::OutputHandle {
 public:
  ScriptedOutput(output::OutputTarget t, Script s) : target_(std::move(t)), script_(std::move(s)) {}
  void push(const engine::FramePtr&, std::span<const float>) override {
    std::lock_guard l(m_);
    // Only a push in Starting changes the state, so frames that arrive after stop() cannot bring a
    // stopped output back to Running.
    if (st_.state == State::Starting) st_ = {script_.running, script_.fail_text};
  }
  void stop() override {
    std::lock_guard l(m_);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the status says the output has stopped. A Stream target writes nothing.
    if (auto* r = std::get_if<output::target::Record>(&target_)) std::ofstream(r->path) << script_.written;
    st_ = {script_.after_stop, script_.fail_text};
  }
  Status status() const override {
    std::lock_guard l(m_);
    return st_;
  }
  const output::OutputTarget& target() const override { return target_; }
  engine::Instant started() const override { return start_; }
  // Returns at once whatever the timeout, so a script that stays in Stopping is reported as still
  // stopping.
  Status wait_finished(std::chrono::milliseconds) const override { return status(); }

 private:
  output::OutputTarget target_;
  Script script_;
  engine::Instant start_ = engine::Clock::now();
  mutable std::mutex m_;
  Status st_;
};

struct Run {
  // Neither 0 nor 1, so it cannot pass for a real result.
  int code = -1;
  std::string out, err;
  std::vector<output::OutputTarget> started;
};

Run run(const output::OutputTarget& target, Script script) {
  Run r;
  // Shared because the hook is moved away with the options: a vector captured by value would fill
  // up out of this function's reach.
  auto started = std::make_shared<std::vector<output::OutputTarget>>();
  engine::EngineOptions o;
  o.start_input = [](const tavlin_media::SourceKind& kind, uint32_t, uint32_t) {
    return std::make_shared<FakeInput>(kind);
  };
  o.start_output = [script, started](output::OutputTarget t, const engine::OutputSettings& s)
      -> tavlin::Result<std::shared_ptr<engine::OutputHandle>> {
    // EXPECT rather than ASSERT, because ASSERT returns void and this lambda has to return a
    // Result.
    EXPECT_EQ(s.width, 1280u);
    EXPECT_EQ(s.height, 720u);
    EXPECT_EQ(s.bitrate_kbps, 4000u);
    EXPECT_EQ(s.encoder, output::Encoder::Cpu);
    // Noted before the refusal check and before t is moved from, so a refused start is listed too.
    started->push_back(t);
    if (script.refuse)
      return std::unexpected(tavlin::Error("stream address must begin with rtmp://").context("start output"));
    return std::shared_ptr<engine::OutputHandle>(std::make_shared<ScriptedOutput>(std::move(t), script));
  };
  // Keeps each run short. The "never stopped" case expects "200 ms" in its message, so a change
  // here can change that text.
  selftest::Timing timing{std::chrono::milliseconds(20), 10, std::chrono::milliseconds(10), 20};
  std::ostringstream out, err;
  r.code = selftest::run(target, out, err, std::move(o), timing);
  r.out = out.str();
  r.err = err.str();
  r.started = *started;
  return r;
}

class SelftestTest : public ::testing::Test {
 protected:
  tavlin_test::TempDir temp{"studio-selftest"};
  // Refers into temp, so temp has to stay declared first: members are initialised in declaration
  // order.
  const fs::path& dir = temp.path();
};

TEST_F(SelftestTest, ARecordingThatRanAndStoppedPassesWithOneLine) {
  const auto file = dir / "a.mp4";
  auto r = run(output::target::Record{file, output::Container::Mp4}, {});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // regex_match must cover the whole output, so a second line would fail the test. The two
  // measured figures vary from run to run and are matched by shape only.
  const std::regex line("selftest ok: Record \\{ path: \"" + file.string() +
                        "\", container: Mp4 \\} \\([0-9]+\\.[0-9] fps, [0-9]+\\.[0-9] ms per frame\\)\n");
  EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
  ASSERT_EQ(r.started.size(), 1u);
}

TEST_F(SelftestTest, FailuresGiveOneLineOnStandardErrorAndCodeOne) {
  struct Case {
    const char* name;
    Script script;
    std::string err;
  };
  // Each script names just the fields that differ from a good run; the others keep their defaults.
  const Case cases[] = {
      {"refused", {.refuse = true}, "selftest: start output: stream address must begin with rtmp://\n"},
      {"failed while running",
       {.running = State::Failed, .fail_text = "disk full"},
       "selftest failed: disk full\n"},
      {"failed while stopping", {.after_stop = State::Failed, .fail_text = "mux"}, "selftest failed: mux\n"},
      {"never live", {.running = State::Starting}, "selftest failed: the output never went live\n"},
      {"never stopped",
       {.after_stop = State::Stopping},
       "selftest failed: the output did not stop within 200 ms\n"},
      {"empty file", {.written = ""}, "selftest failed: the recording is empty\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one path. Opening it for writing truncates it, so the "empty file" case does
    // not see bytes left by the case before.
    auto r = run(output::target::Record{dir / "b.mp4", output::Container::Mp4}, c.script);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(SelftestTest, AStreamKeyNeverReachesTheLine) {
  const std::string key = "live_4711_secret";
  auto r = run(output::target::Stream{"srt://127.0.0.1:9000", key}, {});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find(key), std::string::npos) << r.out;
  // The expected prefix ends at the quote that opens the key, leaving free what is printed in its
  // place.
  EXPECT_TRUE(r.out.starts_with("selftest ok: Stream { url: \"srt://127.0.0.1:9000\", key: \"")) << r.out;
  ASSERT_EQ(r.started.size(), 1u);
  EXPECT_EQ(std::get<output::target::Stream>(r.started[0]).key, key);  // the output itself gets it
}

TEST(SelftestTarget, OnlyTheExactFirstArgumentCounts) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(selftest::target(Args{}), std::nullopt);
  EXPECT_EQ(selftest::target(Args{"--selftest-recordx"}), std::nullopt);
  EXPECT_EQ(selftest::target(Args{"--Selftest-record"}), std::nullopt);
  EXPECT_EQ(selftest::target(Args{"x", "--selftest-record"}), std::nullopt);
  EXPECT_EQ(selftest::target(Args{"--selftest-record"}),
            output::OutputTarget(output::target::Record{"selftest.mp4", output::Container::Mp4}));
  // The second argument replaces the default path, and arguments after it are ignored.
  EXPECT_EQ(selftest::target(Args{"--selftest-record", "/t/x.mp4", "extra"}),
            output::OutputTarget(output::target::Record{"/t/x.mp4", output::Container::Mp4}));
  // A missing address still selects the stream self-test, with empty strings, instead of falling
  // through to the interface.
  EXPECT_EQ(selftest::target(Args{"--selftest-stream"}),
            output::OutputTarget(output::target::Stream{"", ""}));
  EXPECT_EQ(selftest::target(Args{"--selftest-stream", "srt://h:1", "k", "more"}),
            output::OutputTarget(output::target::Stream{"srt://h:1", "k"}));
}

}  // namespace
}  // namespace tavlin_1
