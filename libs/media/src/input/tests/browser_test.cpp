/*
 * Tests the browser search, the DevTools text and picture helpers on their own, and then whole
 * browser runs through BrowserSource::run and InputRuntime. The fixture points TAVLIN_TEST_BROWSER
 * at a shell script that records its process id, which lets a test kill the browser or see that it
 * ended. XDG_RUNTIME_DIR leads to a temporary folder, so leftover profiles can be counted there.
 * The page tests need a `chromium` on PATH and a local HTTP server, and they recognise a finished
 * picture by sampling its pixels.
 */
#include "tavlin_media/browser.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tavlin/files.hpp"
#include "tavlin_media/gstreamer.hpp"
#include "tavlin_media/image.hpp"
#include "tavlin_media/input.hpp"
#include "tavlin_test/http_server.hpp"
#include "tavlin_test/process.hpp"
#include "test_util.hpp"

namespace tavlin_media::browser {
namespace {

namespace fs = std::filesystem;
using tavlin_test::HttpReply;
using tavlin_test::HttpServer;
using tavlin_test::wait_for;
using namespace std::chrono_literals;

void write_script(const fs::path& path, const std::string& body) {
  // The stream is a temporary, so the script is flushed and closed by the end of this statement,
  // before anything runs it.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

// Every test gets its own runtime folder and a browser wrapper that notes
// its process id. Running as root, Chromium needs --no-sandbox; only this
// wrapper adds it.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    wrapper_ = tools_ / "chromium-wrapper";
    // `$$` is the shell's process id and `exec` keeps it, so the file names the browser itself and
    // not a parent shell. `"$@"` passes the arguments on unsplit.
    write_script(wrapper_, "echo $$ > '" + pid_file().string() + "'\nexec chromium --no-sandbox \"$@\"");
    ::setenv("TAVLIN_TEST_BROWSER", wrapper_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TAVLIN_TEST_BROWSER"); }

  fs::path pid_file() const { return tools_ / "browser.pid"; }
  // Gives 0 when the file is missing or holds no number.
  pid_t browser_pid() const {
    std::ifstream in(pid_file());
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  // Profile folders inside the private browser folder.
  std::vector<fs::path> profiles() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code, a missing folder yields an empty range instead of an exception, so
    // "never created" and "emptied" both give no profiles.
    for (const auto& entry : fs::directory_iterator(runtime_.path() / "tavlin-browser", ec))
      out.push_back(entry.path());
    return out;
  }

  test::TempDir runtime_;
  test::TempDir tools_;
  fs::path wrapper_;
};

TEST(BrowserSearchTest, AnEarlierNameWinsOverAnEarlierFolder) {
  test::TempDir dir;
  for (const auto& [folder, name] : std::vector<std::pair<std::string, std::string>>{
           {"a", "chromium"}, {"b", "google-chrome"}, {"c", "microsoft-edge"}, {"d", "chromium-browser"}}) {
    fs::create_directories(dir / folder);
    std::ofstream(dir / folder / name) << "";  // existence is enough, executable or not
  }
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string(),
                    d = (dir / "d").string();
  // In the first case folder a comes first and holds chromium, yet google-chrome from b is
  // expected. Empty entries, as in "::a:", are skipped without ending the search.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {a + ":" + b, b + "/google-chrome"},
      {"::" + a + ":", a + "/chromium"},
      {d + ":" + c, d + "/chromium-browser"},
      {c, c + "/microsoft-edge"},
      {"", std::nullopt},
      {"/nonexistent:" + (dir / "missing").string(), std::nullopt},
      // A search path that is not valid UTF-8 is not searched at all.
      {a + ":/opt/\xff", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(find_browser_on(path), expected) << path;
}

TEST(BrowserSearchTest, FreePortIsALoopbackPortNobodyHolds) {
  auto port = free_port();
  ASSERT_TRUE(port) << port.error().to_string();
  EXPECT_GT(*port, 0);
  // It can be listened on at once.
  HttpServer server([](const std::string&) { return HttpReply{}; }, *port);
  // The port is only found, not kept: the server could not listen on it if free_port still held
  // it.
  EXPECT_EQ(server.port(), *port);
}

TEST(DevToolsTest, CommandsAreCompactWithSortedKeys) {
  namespace json = tavlin::json;
  EXPECT_EQ(command_text(1, "Page.enable", json::Value::object()),
            R"({"id":1,"method":"Page.enable","params":{}})");
  const auto metrics = json::Value::object()
                           .set("deviceScaleFactor", json::Value::integer(1))
                           .set("height", json::Value::integer(720))
                           .set("mobile", json::Value::boolean(false))
                           .set("width", json::Value::integer(1280));
  EXPECT_EQ(
      command_text(2, "Emulation.setDeviceMetricsOverride", metrics),
      R"({"id":2,"method":"Emulation.setDeviceMetricsOverride","params":{"deviceScaleFactor":1,"height":720,"mobile":false,"width":1280}})");
  // The expected text contains `)"`, which would end a plain raw string, hence the `j` delimiter.
  // The URL shows that only the quote is escaped, and the last argument becomes the outer
  // sessionId, which is left out when not given.
  EXPECT_EQ(command_text(3, "Page.navigate",
                         json::Value::object().set("url", json::Value::string("a b\"c;$(x)")), "S1"),
            R"j({"id":3,"method":"Page.navigate","params":{"url":"a b\"c;$(x)"},"sessionId":"S1"})j");
  // The two sessionId fields are separate: the one in params belongs to the command and is written
  // out even when null, while the outer one comes from the last argument.
  EXPECT_EQ(
      command_text(4, "Page.screencastFrameAck", json::Value::object().set("sessionId", json::Value()), "S1"),
      R"({"id":4,"method":"Page.screencastFrameAck","params":{"sessionId":null},"sessionId":"S1"})");
}

TEST(DevToolsTest, Base64NeedsTheStandardAlphabetAndPadding) {
  auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
  // Unused bits must be zero. "TQ==" and "TR==" both start with the byte for M, but R is 010001
  // and leaves 0001 over where Q leaves 0000, so only "TQ==" is accepted. "+/8=" covers the two
  // symbols that the URL alphabet replaces with "-" and "_".
  const std::pair<const char*, std::optional<std::vector<uint8_t>>> cases[] = {
      {"", std::vector<uint8_t>{}},
      {"TWFu", text("Man")},
      {"TWE=", text("Ma")},
      {"TQ==", text("M")},
      {"+/8=", std::vector<uint8_t>{0xFB, 0xFF}},
      {"TQ=", std::nullopt},
      {"TWFuTQ", std::nullopt},
      {"T=Q=", std::nullopt},
      {"TQ==TWFu", std::nullopt},
      {"TW-_", std::nullopt},
      {"TW u", std::nullopt},
      {"TR==", std::nullopt},
      {"TWF=", std::nullopt},  // bits after the last byte
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(decode_base64(input), expected) << input;
    // Every text that decodes is the one encoding of its bytes.
    if (expected) {
      EXPECT_EQ(encode_base64(*expected), input);
    }
  }
}

TEST(DevToolsTest, ScreenshotsAreStretchedToTheInputSize) {
  Frame half = Frame::solid(640, 360, {255, 0, 0, 255});
  for (uint32_t y = 0; y < 360; ++y)
    for (uint32_t x = 320; x < 640; ++x) std::memcpy(half.row(y) + x * 4, "\x00\x00\xff\xff", 4);
  auto png = image::encode_png(half);
  ASSERT_TRUE(png);
  auto stretched = screenshot_frame(encode_base64(*png), 1280, 720);
  ASSERT_TRUE(stretched);
  EXPECT_EQ(stretched->width, 1280u);
  EXPECT_EQ(stretched->height, 720u);
  // Doubling the width maps source column 319 to 638 and 639, and column 320 to 640 and 641. Exact
  // colours on both sides of the edge mean that the stretch must not blend neighbouring pixels.
  EXPECT_EQ(stretched->pixel(639, 719), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(stretched->pixel(640, 0), (Rgba{0, 0, 255, 255}));
  auto same = screenshot_frame(encode_base64(*png), 640, 360);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, half) << "a screenshot of the input's size is copied as it is";
  // The first text fails as base64; the second decodes to six bytes that are no image, so it fails
  // one step later.
  EXPECT_FALSE(screenshot_frame("not base64!", 64, 36));
  EXPECT_FALSE(screenshot_frame(encode_base64(std::vector<uint8_t>{1, 2, 3, 4, 5, 6}), 64, 36))
      << "not a picture";
}

TEST_F(BrowserTest, WithoutABrowserRunFailsAtOnceAndMakesNoFolder) {
  ::unsetenv("TAVLIN_TEST_BROWSER");
  const char* saved = std::getenv("PATH");
  // Copied into a string because the setenv below may invalidate the pointer from getenv.
  const std::string path = saved ? saved : "";
  ::setenv("PATH", tools_.path().c_str(), 1);  // holds only the wrapper, under another name
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto result = BrowserSource::run("http://127.0.0.1:1/", false, 64, 36, stop, [](Frame) {});
  ::setenv("PATH", path.c_str(), 1);
  // PATH is restored before the first assertion, so a failure here cannot leave later tests with
  // the changed one.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "Google Chrome, Chromium or Microsoft Edge is needed for web page inputs");
  // The search must therefore fail before the private folder is created.
  EXPECT_FALSE(fs::exists(runtime_.path() / "tavlin-browser"));
}

TEST_F(BrowserTest, ABrowserThatDiesOrNeverAnswersEndsRunAndLeavesNothing) {
  // Replaces the fixture's wrapper with one that exits at once and writes no process id.
  write_script(wrapper_, "exit 0");
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto started = std::chrono::steady_clock::now();
  auto died = BrowserSource::run("http://127.0.0.1:1/", false, 64, 36, stop, [](Frame) {});
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error().to_string(), "the browser did not start");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a browser that exited is not waited for";
  EXPECT_TRUE(profiles().empty());

  // A program that starts but never speaks: a stop ends the wait.
  write_script(wrapper_, "echo $$ > '" + pid_file().string() + "'\nexec sleep 60");
  std::thread stopper([stop] {
    std::this_thread::sleep_for(500ms);
    stop->store(true);
  });
  const auto waited = std::chrono::steady_clock::now();
  auto stopped = BrowserSource::run("http://127.0.0.1:1/", false, 64, 36, stop, [](Frame) {});
  stopper.join();
  // Being stopped counts as success, even though the browser never answered.
  EXPECT_TRUE(stopped) << stopped.error().to_string();
  // The stop comes after 500 ms, which leaves about one second to notice it, end the process and
  // remove the profile.
  EXPECT_LT(std::chrono::steady_clock::now() - waited, 1500ms);
  EXPECT_TRUE(tavlin_test::process_gone(browser_pid()));
  EXPECT_TRUE(profiles().empty());
}

// A page whose left half is a box of `box_colour` and whose right half shows only the body's
// background, so one sample in each half tells them apart.
std::string page(const std::string& body_style, const std::string& box_colour) {
  return "<!doctype html><html><body style=\"margin:0;" + body_style +
         "\"><div style=\"position:absolute;left:0;top:0;width:50%;height:100%;background:" + box_colour +
         "\"></div></body></html>";
}

// Compares all four channels, alpha included; a difference equal to the tolerance still passes.
bool near(Rgba a, Rgba b, int tolerance) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
  return true;
}

TEST_F(BrowserTest, ALocalPageArrivesAtTheInputSizeAndStoppingEndsTheBrowser) {
  HttpServer files([](const std::string& path) {
    if (path == "/page.html") return HttpReply{200, "text/html", page("background:#ff0000", "#0000ff")};
    return HttpReply{404, "text/plain", "no"};
  });
  ASSERT_TRUE(tavlin_media::init_gstreamer());
  auto input = InputRuntime::start(input::kinds::Browser{files.url("/page.html"), false}, 320, 180);
  ASSERT_TRUE(wait_for(
      [&] {
        // Holding the pointer keeps both samples on the same picture if a newer one arrives in
        // between. At 320 wide the box ends at column 160, so 240 is background and 80 is box.
        FramePtr f = input->latest_frame();
        return f && near(f->pixel(240, 90), {255, 0, 0, 255}, 40) &&
               near(f->pixel(80, 90), {0, 0, 255, 255}, 40);
      },
      20s))
      << input->error().value_or("no error");
  const FramePtr frame = input->latest_frame();
  EXPECT_EQ(frame->width, 320u);
  EXPECT_EQ(frame->height, 180u);
  EXPECT_FALSE(input->error());
  // More screenshots follow as each is acknowledged.
  ASSERT_EQ(profiles().size(), 1u);
  const fs::path profile = profiles()[0];
  struct stat st {};
  ASSERT_EQ(::stat((runtime_.path() / "tavlin-browser").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: access for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "profiles live in a private folder";
  const pid_t pid = browser_pid();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(tavlin_test::process_gone(pid));

  // Once the test drops its own reference, the weak pointer shows whether the input's workers have
  // let go of the runtime too.
  std::weak_ptr<InputRuntime> weak = input;
  input->stop();
  input.reset();
  // Process, profile and runtime are polled for because the input winds down in the background
  // after stop().
  EXPECT_TRUE(wait_for([&] { return tavlin_test::process_gone(pid); }, 2s)) << "stopping ends the browser";
  EXPECT_TRUE(wait_for([&] { return !fs::exists(profile); }, 2s)) << "and removes its profile";
  EXPECT_TRUE(wait_for([&] { return weak.expired(); }, 1s));
}

TEST_F(BrowserTest, ATransparentPageKeepsItsBackgroundTransparent) {
  HttpServer files([](const std::string&) {
    return HttpReply{200, "text/html", page("background:transparent", "#00ff00")};
  });
  std::vector<Frame> frames;
  std::mutex mutex;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // run() blocks until it is stopped, so it gets its own thread; the mutex covers `frames`, which
  // the callback fills while the test reads it.
  std::thread runner([&] {
    auto result = BrowserSource::run(files.url("/"), true, 200, 100, stop, [&](Frame f) {
      std::lock_guard lock(mutex);
      frames.push_back(std::move(f));
    });
    EXPECT_TRUE(result) << result.error().to_string();
  });
  // The result is stored and asserted only after the join: a failed ASSERT here would return with
  // the thread still joinable, and destroying it would terminate the program.
  const bool seen = wait_for(
      [&] {
        std::lock_guard lock(mutex);
        return !frames.empty() && frames.back().pixel(50, 50) == Rgba{0, 255, 0, 255};
      },
      20s);
  stop->store(true);
  runner.join();
  ASSERT_TRUE(seen);
  std::lock_guard lock(mutex);
  // At 200 wide the box covers columns 0 to 99, so column 150 shows the body's background alone,
  // and its alpha must be 0.
  EXPECT_EQ(frames.back().pixel(150, 50)[3], 0) << "PNG screenshots keep the transparent background";
  // Checked without waiting, since run() has returned and must have removed its profile by then.
  EXPECT_TRUE(profiles().empty());
}

TEST_F(BrowserTest, ABrowserKilledFromOutsideEndsTheInputWithAnError) {
  HttpServer files([](const std::string&) {
    return HttpReply{200, "text/html", page("background:#ffffff", "#000000")};
  });
  ASSERT_TRUE(tavlin_media::init_gstreamer());
  auto input = InputRuntime::start(input::kinds::Browser{files.url("/"), false}, 160, 90);
  // Waiting for a picture makes sure the kill hits a running session and not the start-up, which
  // reports a different error.
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() != nullptr; }, 20s)) << input->error().value_or("");
  const FramePtr last = input->latest_frame();
  ASSERT_EQ(profiles().size(), 1u);
  ::kill(browser_pid(), SIGKILL);
  // The input was never stopped, so the end of the browser must surface as an error by itself.
  ASSERT_TRUE(wait_for([&] { return input->error().has_value(); }, 3s));
  EXPECT_TRUE(input->error()->starts_with("browser closed: ")) << *input->error();
  EXPECT_TRUE(wait_for([&] { return profiles().empty(); }, 2s)) << "the profile is removed";
  EXPECT_TRUE(input->latest_frame()) << "the last picture stays";
}

}  // namespace
}  // namespace tavlin_media::browser
