// The built tavlin-studio program end to end: the self-test switches, the UI
// script, the remote-control server of the running interface, recording and
// the LAN stream from a script, and MIDI from a FIFO. Each test runs the
// program on the offscreen platform with its own configuration folder and
// free loopback ports.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tavlin_test/http_clients.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_test/shell.hpp"
#include "tavlin_test/wait.hpp"

// POSIX leaves it to the program to declare this variable. Child copies the inherited environment
// from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Returns an empty string when the file cannot be opened, so output that was never created reads
// as no output.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One child process with its standard output and error in files. Killed (by
// its pid) when the test leaves it running.
class Child {
 public:
  // Starts the program at once. The inherited environment is laid down first and `env` over it;
  // the map keeps one value per name, so a variable set in the developer's shell cannot appear
  // twice. Standard input is inherited, while output and error go to files in `dir`, which must
  // exist.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const fs::path& dir)
      : out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      // Splits at the first "=", so a value may contain more of them: "A=b=c" becomes A with
      // "b=c".
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : env) all[k] = v;
    std::vector<std::string> envs;
    for (auto& [k, v] : all) envs.push_back(k + "=" + v);
    // These hold bare pointers into envs and a. Both string vectors must be complete before the
    // pointers are taken, because growing a vector moves its strings, and must live until
    // posix_spawn returns.
    std::vector<char*> envp, args;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = argv;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // O_TRUNC means a second child in the same folder overwrites the output of the first. Tests
    // that start several in a row read one child's output before starting the next.
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    started_ = Clock::now();
    // posix_spawn does not search PATH, so the first argument has to be a path. On failure pid_
    // stays -1, which makes wait() return nothing and the destructor do nothing.
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    // A child with an exit code has already been reaped, and its pid may belong to another process
    // by now, so it must not be signalled. Otherwise the waitpid after the kill keeps a zombie
    // from being left behind.
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  // The exit code, or nothing when the child still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    // Repeated calls return the stored code, because a reaped child cannot be waited for again.
    if (code_ || pid_ <= 0) return code_;
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        // This is when the poll noticed the exit, so it can be some 20 ms later than the exit
        // itself.
        ended_ = Clock::now();
        // Death by a signal is reported the way shells do it, as 128 plus the signal number:
        // SIGKILL, 9, gives 137. A crash therefore never looks like exit code 0 or 1.
        code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return code_;
      }
      std::this_thread::sleep_for(20ms);
    }
    // The child is left running after a timeout; a later wait() can go on, or the destructor ends
    // it.
    return std::nullopt;
  }
  // Meaningful only once wait() has returned a code, since ended_ is not set before that.
  std::chrono::milliseconds ran() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - started_);
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> code_;
  Clock::time_point started_, ended_;
};

// Splits without the line ends, and a final newline adds no empty entry: "a\nb\n" gives two lines.
// This lets a test check for exactly one line by size.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// What gst-discoverer-1.0 says about a media file.
std::string discover(const fs::path& file) {
  // Standard error is merged in, so a failed inspection explains itself in the test's message.
  return tavlin_test::run("gst-discoverer-1.0 " + tavlin_test::shell_quote(file.string()) + " 2>&1");
}

// Seconds of "Duration: 0:00:06.021" in a discoverer report; -1 without one.
double duration_secs(const std::string& report) {
  std::smatch m;
  // Without a match the result is -1, which fails any lower bound a test sets on the length.
  if (!std::regex_search(report, m, std::regex("Duration: (\\d+):(\\d+):(\\d+\\.\\d+)"))) return -1;
  // For 0:00:06.021 this is 0 * 3600 + 0 * 60 + 6.021 = 6.021.
  return std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
}

// Pixels are stored row by row without padding, three bytes each, so rgb holds width * height * 3
// bytes.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

// Returns nothing for bytes that are not a JPEG, such as an error page, so callers can poll a
// snapshot address until a picture arrives. Every way out after the handle is made destroys it.
std::optional<Picture> decode_jpeg(const std::string& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  tjhandle h = tjInitDecompress();
  Picture p;
  int sub = 0, cs = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The header is read first because the pixel buffer must be sized before decoding.
  if (tjDecompressHeader3(h, data, bytes.size(), &p.width, &p.height, &sub, &cs) != 0) {
    tjDestroy(h);
    return std::nullopt;
  }
  // The cast makes the whole product size_t, so a large picture does not overflow int.
  p.rgb.resize(size_t(p.width) * p.height * 3);
  // The 0 after the width is the pitch and asks for rows without padding, which red_pixels()
  // relies on when it steps by three bytes.
  const int rc = tjDecompress2(h, data, bytes.size(), p.rgb.data(), p.width, 0, p.height, TJPF_RGB, 0);
  tjDestroy(h);
  if (rc != 0) return std::nullopt;
  return p;
}

// Counts clearly red pixels. The limits are loose because JPEG is lossy and shifts colours a
// little: (240, 20, 15) counts, (200, 100, 0) does not because its green is not below 90.
size_t red_pixels(const Picture& p) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    if (p.rgb[i] > 180 && p.rgb[i + 1] < 90 && p.rgb[i + 2] < 90) ++n;
  return n;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run in parallel out of each other's folders.
    dir = fs::temp_directory_path() / ("studio-program-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(dir);
    fs::create_directories(dir / "config" / "tavlin");
    fs::create_directories(dir / "run");
    // The XDG rules require the runtime folder to be accessible to its owner only, mode 0700.
    fs::permissions(dir / "run", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The "midi" folder is named here but not created; a test that wants a device makes it before
  // starting the program.
  std::map<std::string, std::string> env(const std::string& script) const {
    return {{"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_RUNTIME_DIR", (dir / "run").string()},
            {"TAVLIN_UI_SCRIPT", script},
            {"TAVLIN_TEST_MIDI_DIR", (dir / "midi").string()},
            {"LANG", "C.UTF-8"}};
  }
  fs::path settings_file() const { return dir / "config" / "tavlin" / "studio-settings.json"; }
  // Call it before start(). The text has to be a complete, valid settings file, because one
  // refused value puts the whole file aside and the program would run on defaults.
  void write_settings(const std::string& json) const { std::ofstream(settings_file()) << json; }

  // Later sources win: `more` over env(), and env() over what the test process inherited.
  std::unique_ptr<Child> start(const std::vector<std::string>& args, const std::string& script = "",
                               const std::map<std::string, std::string>& more = {}) {
    std::vector<std::string> argv{TAVLIN_STUDIO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto e = env(script);
    for (auto& [k, v] : more) e[k] = v;
    return std::make_unique<Child>(argv, e, dir);
  }

  fs::path dir;
};

// ---- self-test ------------------------------------------------------------------

TEST_F(ProgramTest, SelftestRecordWritesSixSecondsOf720pH264AndAac) {
  const auto file = dir / "self.mp4";
  auto child = start({"--selftest-record", file.string()});
  // wait() gives an optional, so this fails on a timeout as well as on a nonzero code.
  ASSERT_EQ(child->wait(60s), 0) << child->err();
  const auto out = lines(child->out());
  ASSERT_EQ(out.size(), 1u) << child->out();
  // The prefix stops at the bracket, before the speed figures, which differ on each run.
  EXPECT_TRUE(out[0].starts_with("selftest ok: Record { path: \"" + file.string() + "\", container: Mp4 } ("))
      << out[0];
  const auto report = discover(file);
  EXPECT_NE(report.find("H.264"), std::string::npos) << report;
  EXPECT_NE(report.find("AAC"), std::string::npos) << report;
  EXPECT_NE(report.find("Width: 1280"), std::string::npos) << report;
  EXPECT_NE(report.find("Height: 720"), std::string::npos) << report;
  const double secs = duration_secs(report);
  // Six seconds are recorded; the sanitizer build on a busy machine drops
  // pictures at the start, so the file may come out a little short.
  EXPECT_GT(secs, 3.5) << report;
  EXPECT_LT(secs, 7.5) << report;
}

TEST_F(ProgramTest, SelftestFailuresExitOneWithoutASuccessLine) {
  struct Case {
    std::vector<std::string> args;
    std::string line_start;
  };
  // The first case has no address to stream to, the second a folder that does not exist. The
  // second start text has no colon, so it accepts both "selftest: " for a refused start and
  // "selftest failed: " for a later failure.
  const Case cases[] = {
      {{"--selftest-stream"}, "selftest: "},
      {{"--selftest-record", (dir / "missing" / "x.mp4").string()}, "selftest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto child = start(c.args);
    ASSERT_EQ(child->wait(60s), 1) << child->err();
    EXPECT_EQ(child->out(), "");
    bool found = false;
    // Other messages may share standard error, so one matching line anywhere is enough, whereas
    // standard output must stay empty.
    for (auto& l : lines(child->err())) found = found || l.starts_with(c.line_start);
    EXPECT_TRUE(found) << child->err();
  }
}

TEST_F(ProgramTest, ALongerFirstArgumentStartsTheInterface) {
  auto child = start({"--selftest-recordx", (dir / "x.mp4").string()}, "quit");
  ASSERT_EQ(child->wait(60s), 0) << child->err();
  // The script summary proves that the interface ran, and the two checks below that no self-test
  // did.
  EXPECT_NE(child->err().find("script done: inputs="), std::string::npos) << child->err();
  EXPECT_EQ(child->out().find("selftest"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "x.mp4"));
}

TEST_F(ProgramTest, SelftestStreamReachesAnSrtListenerWithoutShowingTheKey) {
  if (tavlin_test::run("command -v srt-live-transmit").empty()) GTEST_SKIP() << "srt-live-transmit missing";
  // SRT runs over UDP, so the port must be free there; a free TCP port would say nothing.
  const uint16_t port = tavlin_test::free_port(tavlin_test::Protocol::Udp);
  ASSERT_NE(port, 0);
  const auto received = dir / "received.ts";
  // exec replaces the shell with srt-live-transmit, so the pid that Child kills is the listener
  // itself and not just its shell. It logs into "run" because the program started below writes
  // stdout.txt and stderr.txt into dir.
  Child listener({"/bin/sh", "-c",
                  "exec srt-live-transmit -q 'srt://127.0.0.1:" + std::to_string(port) +
                      "?mode=listener' file://con > " + tavlin_test::shell_quote(received.string())},
                 {}, dir / "run");
  std::this_thread::sleep_for(300ms);  // the listener binds its UDP port
  // Unlikely to occur in the output by accident, so finding it there would mean the key was
  // printed.
  const std::string key = "k3y-" + std::to_string(::getpid()) + "-quasar";
  auto child = start({"--selftest-stream", "srt://127.0.0.1:" + std::to_string(port), key});
  ASSERT_EQ(child->wait(60s), 0) << child->err();
  EXPECT_TRUE(child->out().starts_with("selftest ok: Stream {")) << child->out();
  EXPECT_EQ(child->out().find(key), std::string::npos);
  EXPECT_EQ(child->err().find(key), std::string::npos);
  // The shell creates the file as soon as it starts, so only a size above zero shows that data
  // came through.
  EXPECT_TRUE(tavlin_test::wait_for([&] { return fs::exists(received) && fs::file_size(received) > 0; }, 3s));
}

// ---- UI script ---------------------------------------------------------------------

TEST_F(ProgramTest, AQuitScriptEndsAfterThreeSecondsWithTheInputSummaryAndNoSettingsFile) {
  // The spaces and the empty step after the semicolon are deliberate: the log below must still
  // show a clean "quit".
  auto child = start({}, " quit ;");
  ASSERT_EQ(child->wait(60s), 0) << child->err();
  // The 100 ms below three seconds allow for timer inaccuracy.
  EXPECT_GE(child->ran(), 2900ms);
  EXPECT_LT(child->ran(), 15s);  // boot under the sanitizers takes a few seconds more
  const auto err = child->err();
  EXPECT_NE(err.find("script step: quit"), std::string::npos) << err;
  EXPECT_TRUE(std::regex_search(
      err,
      std::regex(
          R"(script done: inputs=\[\("Test pattern", (true|false), \([0-9.e-]+, [0-9.e-]+\)\), \("Colour", )")))
      << err;
  // Starting and quitting without a change must not write a settings file.
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(ProgramTest, UnknownStepsAreWarnedAndSkipped) {
  // Step names are case-sensitive and matched whole, so "Cut" and "cut auto" are both unknown.
  auto child = start({}, "Cut;cut auto;wait1;quit");
  ASSERT_EQ(child->wait(60s), 0) << child->err();
  const auto err = child->err();
  EXPECT_NE(err.find("unknown script step Cut"), std::string::npos) << err;
  EXPECT_NE(err.find("unknown script step cut auto"), std::string::npos) << err;
  EXPECT_NE(err.find("script done"), std::string::npos) << err;
  // 3 s, 2 s, 2 s, then the wait of 1 s.
  EXPECT_GE(child->ran(), 7900ms);
}

TEST_F(ProgramTest, RecordTwiceLeavesOnePlayableFile) {
  fs::create_directories(dir / "rec");
  // The remote server is on by default, so it is switched off to keep the test from using port
  // 8090. All three of its keys are given because an incomplete "remote" would get the whole file
  // refused, and record_folder with it.
  write_settings(R"({"record_folder": ")" + (dir / "rec").string() +
                 R"(", "remote": {"enabled": false, "port": 8090, "password": ""}})");
  auto child = start({}, "record;wait5;record;wait3;quit");
  ASSERT_EQ(child->wait(60s), 0) << child->err();
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(dir / "rec")) files.push_back(e.path());
  // One file means that the second "record" stopped the recording instead of starting another.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex(R"(tavlin-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp4)")))
      << files[0];
  const auto report = discover(files[0]);
  EXPECT_NE(report.find("H.264"), std::string::npos) << report;
  // Well under the five seconds between the two steps, so a slow start does not fail the test.
  EXPECT_GT(duration_secs(report), 3.0) << report;
}

TEST_F(ProgramTest, RecordInMkvWhenTheSettingsSaySo) {
  fs::create_directories(dir / "rec");
  write_settings(R"({"record_folder": ")" + (dir / "rec").string() +
                 R"(", "container": "Mkv", "remote": {"enabled": false, "port": 8090, "password": ""}})");
  auto child = start({}, "record;wait3;record;wait1;quit");
  ASSERT_EQ(child->wait(60s), 0) << child->err();
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(dir / "rec")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".mkv");
  const auto report = discover(files[0]);
  // Checks the container in the bytes, since the extension alone would not show that the muxer
  // changed too.
  EXPECT_NE(report.find("Matroska"), std::string::npos) << report;
  EXPECT_NE(report.find("H.264"), std::string::npos) << report;
}

// ---- remote control ---------------------------------------------------------------

class RemoteProgram : public ProgramTest {
 protected:
  void TearDown() override {
    child.reset();  // the program goes before its folders
    ProgramTest::TearDown();
  }
  // Writes the settings, starts the program and returns once the server accepts connections, so
  // requests can follow directly. `extra` is raw JSON placed after the remote object and must
  // begin with a comma: R"(, "midi": [])" gives {"remote": {...}, "midi": []}.
  void boot(const std::string& password, const std::string& script = "wait60;quit",
            const std::string& extra = "", const std::map<std::string, std::string>& more = {}) {
    port = tavlin_test::free_port();
    ASSERT_NE(port, 0);
    write_settings(R"({"remote": {"enabled": true, "port": )" + std::to_string(port) + R"(, "password": ")" +
                   password + "\"}" + extra + "}");
    child = start({}, script, more);
    ASSERT_TRUE(tavlin_test::wait_for_tcp(port, 30s)) << child->err();
  }
  tavlin_test::Reply get(const std::string& path) { return tavlin_test::request(port, "GET", path); }
  // Waits for the served state to hold `part`.
  bool state_holds(const std::string& part, std::chrono::milliseconds limit,
                   const std::string& key = "s3cret") {
    // With a wrong key the body is only an error text, so this ends in a timeout and not in a
    // distinct failure.
    return tavlin_test::wait_for(
        [&] { return get("/api/state?key=" + key).body.find(part) != std::string::npos; }, limit, 50ms);
  }

  uint16_t port = 0;
  std::unique_ptr<Child> child;
};

TEST_F(RemoteProgram, TheApiNeedsThePasswordAndDrivesTheSwitcher) {
  boot("s3cret");
  auto r = get("/api/state");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "password required: add ?key=…");
  ASSERT_TRUE(state_holds(R"("program":null)", 5s));
  r = get("/api/state?key=s3cret");
  EXPECT_EQ(r.status, 200);
  // Compared as text, so the order of the keys matters as well as their values.
  EXPECT_TRUE(r.body.starts_with(
      R"({"fadeToBlack":false,"inputs":[{"id":1,"muted":true,"name":"Test pattern","number":1})"))
      << r.body;

  // Covers two tolerances at once: the slash after "api" and the upper-case function name.
  r = get("/api/?Function=CUT&key=s3cret");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Function completed successfully.");
  // The program was empty before this cut, so nothing moves back to the preview and input 1 is on
  // both sides.
  EXPECT_TRUE(state_holds(R"("preview":1,"program":1)", 2s));

  EXPECT_EQ(get("/api?Function=PreviewInput&Input=2&key=s3cret").status, 200);
  EXPECT_EQ(get("/api?Function=cut&key=s3cret").status, 200);
  // Here the cut swaps: preview 2 and program 1 become preview 1 and program 2.
  EXPECT_TRUE(state_holds(R"("preview":1,"program":2)", 2s));
  EXPECT_EQ(get("/api?Function=OverlayInput&Input=1&Value=3&key=s3cret").status, 200);
  // Value=3 counts from one, so input 1 lands in the third slot, behind two nulls.
  EXPECT_TRUE(state_holds(R"("overlays":[null,null,1,)", 2s));

  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  // Cases without a key show what is decided before the password check: a non-numeric input or a
  // repeated parameter gives 400, not 401, and an unknown path gives 404. An empty body means that
  // the text is not compared.
  const Case cases[] = {
      {"GET", "/api?Function=Cutt&key=s3cret", 400, "unknown function Cutt"},
      {"GET", "/api?Function=Cut&Input=two", 400, ""},
      {"GET", "/api?Function=Cut&Function=Auto", 400, ""},
      {"GET", "/nope", 404, ""},
      {"POST", "/", 405, ""},
      {"HEAD", "/", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto reply = tavlin_test::request(port, c.method, c.path);
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    }
  }
}

TEST_F(RemoteProgram, SnapshotsAndTelestratorStrokesReachTheProgram) {
  boot("s3cret");
  // Puts the first input on the program, so that the snapshot has a picture to draw over.
  ASSERT_EQ(get("/api?Function=Cut&key=s3cret").status, 200);
  ASSERT_TRUE(state_holds(R"("program":1)", 3s));
  std::optional<Picture> program;
  // The assignment inside the condition keeps the picture that ended the wait, for the size checks
  // and the red count below.
  ASSERT_TRUE(tavlin_test::wait_for(
      [&] { return (program = decode_jpeg(get("/snapshot/program.jpg?key=s3cret").body)).has_value(); }, 5s,
      100ms));
  // Half of the default 1280 by 720 in each direction.
  EXPECT_EQ(program->width, 640);
  EXPECT_EQ(program->height, 360);
  // The doubled extension is intended: the input number must still be found in front of it.
  auto input = decode_jpeg(get("/snapshot/input/1.jpg.jpg?key=s3cret").body);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->width, 224);
  EXPECT_EQ(input->height, 126);
  EXPECT_EQ(get("/snapshot/input/abc?key=s3cret").status, 404);
  // The picture may contain red of its own, so the stroke is judged by the increase over this
  // count.
  const size_t red_before = red_pixels(*program);

  // A pure red line across the middle. Read as fractions of the 640 by 360 snapshot, it is 0.8 *
  // 640 = 512 pixels long and at least 0.05 * 360 = 18 thick, about 9200 pixels, far above the
  // 2000 asked for below.
  const std::string stroke =
      R"({"points": [[0.1, 0.5], [0.5, 0.5], [0.9, 0.5]], "color": [255, 0, 0, 255], "width": 0.05})";
  // Three requests that must fail come first: a wrong content type, a body without points, and a
  // missing key. Only the fourth may draw.
  EXPECT_EQ(tavlin_test::request(port, "POST", "/api/draw?key=s3cret", stroke, "text/plain").status, 415);
  EXPECT_EQ(tavlin_test::request(port, "POST", "/api/draw?key=s3cret",
                                 R"({"color": [255, 0, 0, 255], "width": 0.01})", "application/json")
                .status,
            422);
  EXPECT_EQ(tavlin_test::request(port, "POST", "/api/draw", stroke, "application/json").status, 401);
  EXPECT_EQ(tavlin_test::request(port, "POST", "/api/draw?key=s3cret", stroke, "application/json").status,
            204);
  EXPECT_TRUE(tavlin_test::wait_for(
      [&] {
        auto p = decode_jpeg(get("/snapshot/program.jpg?key=s3cret").body);
        return p && red_pixels(*p) > red_before + 2000;
      },
      5s, 100ms));
  EXPECT_EQ(tavlin_test::request(port, "POST", "/api/draw/clear?key=s3cret").status, 204);
  EXPECT_TRUE(tavlin_test::wait_for(
      [&] {
        auto p = decode_jpeg(get("/snapshot/program.jpg?key=s3cret").body);
        // Allows 200 pixels of difference, since this is another frame, compressed anew, and need
        // not match the first count exactly.
        return p && red_pixels(*p) <= red_before + 200;
      },
      5s, 100ms));
}

TEST_F(RemoteProgram, TheLanStreamIsServedFromTheScriptedOutput) {
  // The empty password lets the requests below go without a key.
  boot("", "livelan;wait8;quit");
  // Segments appear a few seconds after the output starts (3 s after boot).
  tavlin_test::Reply playlist;
  // Status 200 is not enough: the playlist must also name a segment, because the next step fetches
  // one.
  ASSERT_TRUE(tavlin_test::wait_for(
      [&] {
        playlist = get("/livelan/live.m3u8");
        return playlist.status == 200 && playlist.body.find(".ts") != std::string::npos;
      },
      20s, 200ms))
      << child->err();
  EXPECT_EQ(playlist.header("content-type"), "application/vnd.apple.mpegurl");
  std::smatch m;
  // The match refers into this string, so it has to stay alive and unchanged while m is used.
  const std::string body = playlist.body;
  ASSERT_TRUE(std::regex_search(body, m, std::regex(R"(([A-Za-z0-9_-]+\.ts))")));
  auto segment = get("/livelan/" + m[1].str());
  EXPECT_EQ(segment.status, 200);
  EXPECT_EQ(segment.header("content-type"), "video/mp2t");
  // 188 bytes is the size of one MPEG transport stream packet, so the segment must hold more than
  // that.
  EXPECT_GT(segment.body.size(), 188u);
  // A wrong extension, a name that begins with dots, and an encoded slash, which decodes to
  // "sub/x.ts" and would lead into a subfolder.
  for (const char* bad : {"/livelan/live.txt", "/livelan/..x.ts", "/livelan/sub%2Fx.ts"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(get(bad).status, 404);
  }
  // The script does not switch the stream off, so this also covers quitting while the output is
  // live.
  EXPECT_EQ(child->wait(30s), 0);
}

TEST_F(RemoteProgram, PagesAreInTheLanguageTheProgramChose) {
  struct Case {
    std::optional<std::string> file;
    std::string lang, expected;
  };
  // The language file beats LANG, and its text is trimmed and taken in any case: " AR\n" gives
  // Arabic, written right to left, on a German system. Without a file the locale decides, and
  // zh_HK gets the zh-TW pages. The last row has to end at English.
  const Case cases[] = {
      {" AR\n", "de_DE.UTF-8", R"(lang="ar" dir="rtl")"},
      {std::nullopt, "de_DE.UTF-8", R"(lang="de" dir="ltr")"},
      {std::nullopt, "zh_HK.UTF-8", R"(lang="zh-TW" dir="ltr")"},
      {"pt-BR", "C", R"(lang="en" dir="ltr")"},
  };
  const auto lang_file = dir / "config" / "tavlin" / "tavlin-studio.lang";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("no file") + " / " + c.lang);
    // Removes the file of the case before, which would otherwise outrank LANG in the rows without
    // one.
    fs::remove(lang_file);
    if (c.file) std::ofstream(lang_file) << *c.file;
    // The other three variables take precedence over LANG and may be inherited from the
    // developer's shell, so they are emptied.
    boot("", "wait60;quit", "", {{"LANG", c.lang}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANGUAGE", ""}});
    auto page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(c.expected), std::string::npos) << page.body.substr(0, 200);
    // Ends this program before the next boot(), which would otherwise start the new one while the
    // old one still runs in the same folders.
    child.reset();
  }
}

// ---- MIDI -------------------------------------------------------------------------

TEST_F(RemoteProgram, ABoundMidiNoteCutsWithinTheScanPeriod) {
  // The folder and the FIFO exist before boot(), so the device is there from the program's first
  // scan.
  fs::create_directories(dir / "midi");
  const auto fifo = dir / "midi" / "midiC9D0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read-write: opening does not wait for the program's reader, and the
  // FIFO never reports end of file while the test holds it.
  const int fd = ::open(fifo.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  boot("s3cret", "wait60;quit", R"(, "midi": [["note 1 36", "Cut"]])");
  // Makes sure that nothing is on the program yet, so the change seen below can only come from the
  // note.
  ASSERT_TRUE(state_holds(R"("program":null)", 5s));
  // A MIDI note-on for the first channel: 0x24 is note 36, matching the binding "note 1 36", and
  // 0x64 is a velocity of 100.
  const unsigned char note_on[] = {0x90, 0x24, 0x64};
  // The bytes wait in the FIFO if the program has not opened it yet, because the test's own
  // descriptor keeps it open.
  ASSERT_EQ(::write(fd, note_on, sizeof note_on), 3);
  // Taken after the write, so the 4 s limit covers one scan of 3 s, the half second for the state,
  // and a little slack.
  const auto sent = Clock::now();
  EXPECT_TRUE(state_holds(R"("program":1)", 5s));
  // A reader takes the device at its next 3 s scan; the state follows
  // within half a second.
  EXPECT_LT(Clock::now() - sent, 4s);
  ::close(fd);
}

}  // namespace
