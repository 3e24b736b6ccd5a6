// One show across the suite on one computer: the release-built programs are
// started on the X server the test runs under (xvfb-run), each with a home,
// XDG folders and settings files of its own, linked the way a user links them
// (the live title link, the comment desk's data title, SRT outputs), driven
// through their windows (keys sent with xdotool), their HTTP APIs and
// Zezuvu's remote API, and closed through their windows at the end.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "close_window.hpp"
#include "tavlin/subprocess.hpp"
#include "tavlin_test/http_clients.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_test/shell.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_test/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fixed addresses the programs link on.
constexpr uint16_t kTitlesPort = 8089;
constexpr uint16_t kSocialPort = 8088;
constexpr uint16_t kReplayPort = 9200;
constexpr const char* kRemoteKey = "show-key";
constexpr const char* kSocialKey = "0123456789abcdef0123456789abcdef";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

fs::path release_program(const std::string& app, const std::string& name) {
  return fs::path(TAVLIN_SOURCE_DIR) / "build" / "release" / "apps" / app / name;
}

// ---- pictures ---------------------------------------------------------------

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

std::optional<Picture> decode_jpeg(const std::string& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  tjhandle h = tjInitDecompress();
  Picture p;
  int sub = 0, cs = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(h, data, bytes.size(), &p.width, &p.height, &sub, &cs) != 0) {
    tjDestroy(h);
    return std::nullopt;
  }
  p.rgb.resize(size_t(p.width) * size_t(p.height) * 3);
  const int rc = tjDecompress2(h, data, bytes.size(), p.rgb.data(), p.width, 0, p.height, TJPF_RGB, 0);
  tjDestroy(h);
  if (rc != 0) return std::nullopt;
  return p;
}

struct Rgb {
  int r, g, b;
};

// The share (0..1) of the pixels within rows [top, bottom) (fractions of the
// height) whose colour is within `tolerance` of `want` on every channel.
double share_near(const Picture& p, Rgb want, int tolerance, double top = 0.0, double bottom = 1.0) {
  const int y0 = int(top * p.height), y1 = int(bottom * p.height);
  size_t n = 0, all = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* px = &p.rgb[(size_t(y) * p.width + x) * 3];
      ++all;
      if (std::abs(px[0] - want.r) <= tolerance && std::abs(px[1] - want.g) <= tolerance &&
          std::abs(px[2] - want.b) <= tolerance)
        ++n;
    }
  return all ? double(n) / double(all) : 0.0;
}

// The share of pixels brighter than black within rows [top, bottom).
double share_lit(const Picture& p, double top, double bottom) {
  const int y0 = int(top * p.height), y1 = int(bottom * p.height);
  size_t n = 0, all = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < p.width; ++x, ++all) {
      const unsigned char* px = &p.rgb[(size_t(y) * p.width + x) * 3];
      if (px[0] + px[1] + px[2] > 120) ++n;
    }
  return all ? double(n) / double(all) : 0.0;
}

// The share of pixels within rows [top, bottom) of a dark blue-grey (a card
// behind text): dim, but bluer than red and not black.
double share_card(const Picture& p, double top, double bottom) {
  const int y0 = int(top * p.height), y1 = int(bottom * p.height);
  size_t n = 0, all = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < p.width; ++x, ++all) {
      const unsigned char* px = &p.rgb[(size_t(y) * p.width + x) * 3];
      const int sum = px[0] + px[1] + px[2];
      if (sum > 40 && sum < 150 && px[2] >= px[0] + 6) ++n;
    }
  return all ? double(n) / double(all) : 0.0;
}

// ---- processes --------------------------------------------------------------

// CPU time (user + system) of one process in seconds, from /proc.
std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// The X windows whose _NET_WM_PID is `pid` and that are mapped.
std::vector<unsigned long> windows_of(pid_t pid) {
  std::vector<unsigned long> out;
  std::istringstream in(
      tavlin_test::run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
  for (unsigned long w; in >> w;) out.push_back(w);
  return out;
}

// Keys typed into the program's first visible window (focused first).
bool type_keys(pid_t pid, const std::string& keys) {
  auto ws = windows_of(pid);
  if (ws.empty()) return false;
  const std::string w = std::to_string(ws.front());
  tavlin_test::run("xdotool windowraise " + w + " windowfocus --sync " + w + " 2>&1");
  std::this_thread::sleep_for(300ms);
  tavlin_test::run("xdotool key --clearmodifiers " + keys + " 2>&1");
  return true;
}

// A left click at (x, y) inside the program's first visible window.
bool click_at(pid_t pid, int x, int y) {
  auto ws = windows_of(pid);
  if (ws.empty()) return false;
  tavlin_test::run("xdotool mousemove --sync --window " + std::to_string(ws.front()) + " " +
                   std::to_string(x) + " " + std::to_string(y) + " click 1 2>&1");
  return true;
}

// One program of the suite with folders of its own: HOME, the XDG folders
// and TMPDIR under `root`, its output in root/out.txt and root/err.txt.
class Program {
 public:
  Program(std::string name, fs::path binary, fs::path root)
      : name_(std::move(name)), binary_(std::move(binary)), root_(std::move(root)) {
    for (const char* d : {"home", "config", "cache", "data", "state", "run", "tmp"}) {
      fs::create_directories(root_ / d);
      fs::permissions(root_ / d, fs::perms::owner_all, fs::perm_options::replace);
    }
  }
  const std::string& name() const { return name_; }
  fs::path config() const { return root_ / "config" / "tavlin"; }
  const fs::path& root() const { return root_; }

  void start(std::vector<std::string> extra_env = {}) {
    tavlin::Subprocess::Options o;
    o.stdout_path = root_ / "out.txt";
    o.stderr_path = root_ / "err.txt";
    o.environment = {"HOME=" + (root_ / "home").string(),
                     "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                     "XDG_CACHE_HOME=" + (root_ / "cache").string(),
                     "XDG_DATA_HOME=" + (root_ / "data").string(),
                     "XDG_STATE_HOME=" + (root_ / "state").string(),
                     "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                     "TMPDIR=" + (root_ / "tmp").string(),
                     "QT_QPA_PLATFORM=xcb",
                     "LANG=C.UTF-8",
                     "LANGUAGE=en",
                     "TAVLIN_LOG_STYLE=never"};
    for (auto& e : extra_env) o.environment.push_back(std::move(e));
    auto p = tavlin::Subprocess::start({binary_.string()}, o);
    ASSERT_TRUE(p) << name_ << ": " << p.error().to_string();
    process_ = std::move(*p);
  }
  pid_t pid() const { return process_.pid(); }
  bool alive() const { return process_.running() && !process_.exited(); }
  std::string log() const { return slurp(root_ / "err.txt"); }

  bool has_window(std::chrono::milliseconds limit) const {
    return tavlin_test::wait_for([&] { return !windows_of(pid()).empty(); }, limit, 100ms);
  }
  void mark_cpu() {
    cpu_start_ = cpu_seconds(pid()).value_or(0);
    wall_start_ = Clock::now();
  }
  // Percent of one core since mark_cpu().
  double cpu_percent() const {
    const double wall = std::chrono::duration<double>(Clock::now() - wall_start_).count();
    const double used = cpu_seconds(pid()).value_or(cpu_start_) - cpu_start_;
    return wall > 0 ? 100.0 * used / wall : 0.0;
  }

  // Closes every window of the program and waits for it to end on its own;
  // the exit code, or nothing when it had to be killed.
  std::optional<int> close(std::chrono::milliseconds limit) {
    for (unsigned long w : windows_of(pid())) show::send_delete(w);
    auto outcome = process_.wait(limit, nullptr);
    if (outcome.how != tavlin::Subprocess::Ended::Exited) return std::nullopt;
    return outcome.exit_code;
  }
  // The files the program left in its runtime and temporary folders (the
  // sound server's client keeps its own "pulse" folder there); empty
  // folders it keeps for a later run are printed, not counted.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const char* d : {"run", "tmp"})
      for (auto it = fs::recursive_directory_iterator(root_ / d); it != fs::recursive_directory_iterator();
           ++it) {
        if (it.depth() == 0 && it->path().filename() == "pulse") {
          it.disable_recursion_pending();
          continue;
        }
        if (!it->is_directory())
          out.push_back(it->path().string());
        else if (fs::is_empty(it->path()))
          std::printf("show: %s left an empty folder %s\n", name_.c_str(), it->path().filename().c_str());
      }
    return out;
  }

 private:
  std::string name_;
  fs::path binary_, root_;
  tavlin::Subprocess process_;
  double cpu_start_ = 0;
  Clock::time_point wall_start_;
};

// ---- Zezuvu's remote API ---------------------------------------------------

struct Remote {
  uint16_t port = 0;
  tavlin_test::Reply get(const std::string& path) const {
    const char sep = path.find('?') == std::string::npos ? '?' : '&';
    return tavlin_test::request(port, "GET", path + sep + "key=" + kRemoteKey);
  }
  bool call(const std::string& function_and_args) const {
    return get("/api/?Function=" + function_and_args).status == 200;
  }
  std::string state() const { return get("/api/state").body; }
  std::optional<Picture> program() const { return decode_jpeg(get("/snapshot/program.jpg").body); }
};

// ---- IRC --------------------------------------------------------------------

// Joins the channel as a viewer and says one line.
void say_on_irc(uint16_t port, const std::string& channel, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto send = [fd](const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), 0), ssize_t(s.size())); };
  auto until = [fd](const std::string& marker) {
    std::string got;
    char buf[4096];
    while (got.find(marker) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << "IRC server closed before " << marker;
      got.append(buf, size_t(n));
    }
  };
  send("NICK viewer1\r\nUSER v 0 * :v\r\n");
  until(" 001 ");
  send("JOIN " + channel + "\r\n");
  until(" 366 ");
  send("PRIVMSG " + channel + " :" + text + "\r\n");
  std::this_thread::sleep_for(300ms);
  send("QUIT :bye\r\n");
  ::close(fd);
}

// ---- the show ---------------------------------------------------------------

struct Link {
  std::string name;                          // the input's name in Zezuvu
  std::string kind_json;                     // its kind in the project file
  std::function<bool(const Picture&)> seen;  // the input's picture is on program
  std::string skipped;                       // why the link could not be made here (empty: made)
};

TEST(Show, FiveProgramsLinkedOnOneComputer) {
  const auto began = Clock::now();
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run (ctest does)";
  const std::map<std::string, fs::path> bins = {
      {"studio", release_program("studio", "tavlin-studio")},
      {"titles", release_program("titles", "tavlin-titles")},
      {"social", release_program("social", "tavlin-social")},
      {"replay", release_program("replay", "tavlin-replay")},
      {"call", release_program("call", "tavlin-call")},
  };
  for (const auto& [app, bin] : bins)
    ASSERT_TRUE(fs::exists(bin))
        << bin << " is missing: build the release programs first with "
        << "`make build-show` (cmake --preset release && cmake --build --preset release "
           "--target tavlin-studio tavlin-titles tavlin-replay tavlin-call "
           "tavlin-social tavlin-call-relay)";
  for (uint16_t fixed : {kTitlesPort, kSocialPort})
    ASSERT_FALSE(tavlin_test::wait_for_tcp(fixed, 200ms)) << "port " << fixed << " is already taken";

  tavlin_test::TempDir root("tavlin-show");

  // Titles: its live link serves the title on air on 127.0.0.1:8089; its
  // window opens on the lower third, which Ctrl+Enter takes on air.
  Program titles("titles", bins.at("titles"), root / "titles");
  titles.start();
  ASSERT_TRUE(tavlin_test::wait_for_tcp(kTitlesPort, 30s)) << titles.log();
  ASSERT_TRUE(titles.has_window(30s)) << titles.log();
  auto live_title = [] { return tavlin_test::request(kTitlesPort, "GET", "/api/title/current").body; };
  ASSERT_TRUE(tavlin_test::wait_for(
      [&] {
        type_keys(titles.pid(), "ctrl+Return");
        return tavlin_test::wait_for(
            [&] { return live_title().find("\"visible\":true") != std::string::npos; }, 1s, 100ms);
      },
      20s, 100ms))
      << live_title();
  const std::string live = live_title();
  EXPECT_NE(live.find("\"name\":\"Lower third\""), std::string::npos) << live;
  EXPECT_NE(live.find("\"values\":{\"Name\":\"Nome Sobrenome\""), std::string::npos) << live;

  // Viredo: an IRC source on a private ngircd; the line a viewer posts is
  // approved and put on air through its moderation API, and its data title
  // is served on 127.0.0.1:8088.
  const uint16_t irc_port = tavlin_test::free_port();
  ASSERT_NE(irc_port, 0);
  write_file(
      root / "ngircd" / "ngircd.conf",
      "[Global]\nName = irc.show\nInfo = show\nAdminInfo1 = show\nAdminInfo2 = show\n"
      "AdminEMail = show@invalid\nListen = 127.0.0.1\nPorts = " +
          std::to_string(irc_port) +
          "\nMotdPhrase = show\n[Limits]\nMaxNickLength = 30\n[Options]\nPAM = no\nIdent = no\nDNS = no\n");
  tavlin::Subprocess::Options irc_options;
  irc_options.stdout_path = root / "ngircd" / "out.txt";
  irc_options.stderr_path = root / "ngircd" / "err.txt";
  auto ngircd = tavlin::Subprocess::start({"ngircd", "-n", "-f", (root / "ngircd" / "ngircd.conf").string()},
                                          irc_options);
  ASSERT_TRUE(ngircd) << ngircd.error().to_string();
  ASSERT_TRUE(tavlin_test::wait_for_tcp(irc_port, 20s)) << slurp(root / "ngircd" / "err.txt");

  Program social("social", bins.at("social"), root / "social");
  write_file(social.config() / "social-settings.json",
             R"({"sources": [[true, {"Irc": {"server": "irc://127.0.0.1:)" + std::to_string(irc_port) +
                 R"(", "channel": "#show"}}]], "port": )" + std::to_string(kSocialPort) +
                 R"(, "web_key": ")" + kSocialKey + "\"}");
  social.start();
  ASSERT_TRUE(tavlin_test::wait_for_tcp(kSocialPort, 30s)) << social.log();
  ASSERT_TRUE(social.has_window(30s)) << social.log();
  const std::string key_query = std::string("?key=") + kSocialKey;
  const std::string comment = "Hello from the show channel";
  std::string feed;
  // The connector joins the channel a moment after start: the line is said
  // again until it reaches the feed.
  ASSERT_TRUE(tavlin_test::wait_for(
      [&] {
        say_on_irc(irc_port, "#show", comment);
        return tavlin_test::wait_for(
            [&] {
              feed = tavlin_test::request(kSocialPort, "GET", "/api/feed" + key_query).body;
              return feed.find(comment) != std::string::npos;
            },
            3s, 200ms);
      },
      40s, 100ms))
      << feed << "\n"
      << social.log();
  std::smatch id_match;
  ASSERT_TRUE(std::regex_search(feed, id_match, std::regex(R"re("id":(\d+))re"))) << feed;
  for (const char* op : {"approve", "air"}) {
    auto r = tavlin_test::request(kSocialPort, "POST", "/api/action" + key_query,
                                  std::string(R"({"op": ")") + op + R"(", "id": )" + id_match[1].str() + "}",
                                  "application/json");
    ASSERT_EQ(r.status, 204) << op << ": " << r.body;
  }
  const auto current = tavlin_test::request(kSocialPort, "GET", "/api/current").body;
  ASSERT_NE(current.find(comment), std::string::npos) << current;
  ASSERT_NE(current.find("\"visible\":true"), std::string::npos) << current;

  // Vovevi: one test-pattern camera; channel A's SRT output (listening on
  // 9200) started with its button, at the left of the window's footer (the
  // window opens at 1500 x 940 at the screen's top left: no window manager).
  Program replay("replay", bins.at("replay"), root / "replay");
  write_file(replay.config() / "replay-settings.json", R"({"cameras": [["Cam 1", "TestPattern"]]})");
  replay.start();
  ASSERT_TRUE(replay.has_window(30s)) << replay.log();
  ASSERT_TRUE(tavlin_test::wait_for(
      [&] {
        click_at(replay.pid(), 334, 918);
        return tavlin_test::wait_for(
            [&] {
              return tavlin_test::run("ss -Hulnp 'sport = :" + std::to_string(kReplayPort) + "' 2>/dev/null")
                         .find("tavlin-replay") != std::string::npos;
            },
            3s, 200ms);
      },
      20s, 100ms))
      << replay.log();

  // Call in Local mode with one headless chromium guest, whose picture Call
  // sends as SRT (listening on 9001). WebRTC needs an address other than
  // loopback: the test's namespace has one (TAVLIN_SHOW_LAN) where it could
  // be made.
  Program call("call", bins.at("call"), root / "call");
  std::optional<tavlin::Subprocess> guest;
  std::string call_skipped;
  const char* lan = std::getenv("TAVLIN_SHOW_LAN");
  if (!lan) {
    call_skipped =
        "no private network with an address other than loopback could be made for the WebRTC guest";
  } else if (tavlin_test::run("command -v node").empty() || !fs::exists("/usr/bin/chromium")) {
    call_skipped = "node or chromium is missing";
  } else {
    std::string tokens, slots;
    for (int i = 0; i < 8; ++i) {
      tokens += std::string(i ? ", " : "") + "\"" + std::to_string(i) + "123456789abcdef\"";
      slots += std::string(i ? ", " : "") +
               R"({"feed": "Shared", "hears_show": true, "quality": "Standard", "name": ""})";
    }
    write_file(call.config() / "call-settings.json",
               R"({"mode": "Local", "port": 8443, "relay_url": "", "room": "showroom0001", )"
               R"("secret": "0123456789abcdef0123456789abcdef", "tokens": [)" +
                   tokens +
                   R"(], "turn_url": "", "turn_user": "", "turn_pass": "", "srt_enabled": true, )"
                   R"("srt_base_port": 9001, "return_source": "TestPattern", "microphone": null, )"
                   R"("volumes": [1, 1, 1, 1, 1, 1, 1, 1], "slot_settings": [)" +
                   slots + R"(], "waiting_room": false, "full_hd": false, "record_dir": ")" +
                   (root / "call" / "rec").string() + "\"}");
    fs::permissions(call.config() / "call-settings.json", fs::perms::owner_read | fs::perms::owner_write);
    call.start({"TAVLIN_TEST_NO_STUN=1"});
    ASSERT_TRUE(tavlin_test::wait_for(
        [&] {
          return tavlin_test::run(std::string("curl -sk -o /dev/null -w '%{http_code}' https://") + lan +
                                  ":8443/") == "200";
        },
        30s, 250ms))
        << call.log();
    ASSERT_TRUE(call.has_window(30s)) << call.log();
    tavlin::Subprocess::Options go;
    go.stdout_path = root / "guest.txt";
    go.stderr_path = root / "guest-err.txt";
    auto started = tavlin::Subprocess::start(
        {"node", (fs::path(TAVLIN_SOURCE_DIR) / "tests" / "show" / "guest.mjs").string(),
         std::string("https://") + lan + ":8443/?r=showroom0001&s=0&t=0123456789abcdef"},
        go);
    ASSERT_TRUE(started) << started.error().to_string();
    guest = std::move(*started);
    ASSERT_TRUE(tavlin_test::wait_for(
        [&] { return slurp(root / "guest.txt").find("connected") != std::string::npos; }, 60s, 250ms))
        << slurp(root / "guest.txt") << slurp(root / "guest-err.txt") << "\n"
        << call.log();
  }

  // Zezuvu: remote control on a free port, recordings into its own folder,
  // and the show's inputs in a project file that its open-project key
  // loads (the file chooser is a stand-in that names the file).
  Program studio("studio", bins.at("studio"), root / "studio");
  Remote remote{tavlin_test::free_port()};
  ASSERT_NE(remote.port, 0);
  const fs::path recordings = root / "studio" / "recordings";
  fs::create_directories(recordings);
  write_file(studio.config() / "studio-settings.json",
             R"({"record_folder": ")" + recordings.string() + R"(", "remote": {"enabled": true, "port": )" +
                 std::to_string(remote.port) + R"(, "password": ")" + kRemoteKey + "\"}}");

  std::vector<Link> links;
  // The default lower third: a dark card with a blue edge and white text in
  // the lower part of the picture, nothing above it.
  links.push_back({"Titles", R"({"TemplateLive": {"url": "http://127.0.0.1:8089/api/title/current"}})",
                   [](const Picture& p) {
                     return share_card(p, 0.6, 1.0) > 0.04 &&
                            share_near(p, {240, 240, 240}, 45, 0.6, 1.0) > 0.003 &&
                            share_near(p, {47, 124, 246}, 60, 0.6, 1.0) > 0.001 &&
                            share_lit(p, 0.0, 0.4) < 0.01;
                   },
                   ""});
  links.push_back(
      {"Test pattern", R"("TestPattern")",
       [](const Picture& p) {
         return share_near(p, {255, 255, 0}, 60) > 0.05 && share_near(p, {0, 255, 255}, 60) > 0.05;
       },
       ""});
  // The comment card: a dark blue-grey card with white text in the lower
  // part of the picture, nothing above it.
  links.push_back(
      {"Comments", R"({"DataTitle": {"url": "http://127.0.0.1:8088/api/current", "layout": "LowerThird"}})",
       [](const Picture& p) {
         return share_card(p, 0.6, 1.0) > 0.04 && share_near(p, {240, 240, 240}, 45, 0.6, 1.0) > 0.003 &&
                share_lit(p, 0.0, 0.4) < 0.01;
       },
       ""});

  // The replay channel: Vovevi's camera pattern (the same bars) over SRT.
  links.push_back(
      {"Replay", R"({"Stream": {"url": "srt://127.0.0.1:9200"}})",
       [](const Picture& p) {
         return share_near(p, {255, 255, 0}, 60) > 0.05 && share_near(p, {0, 255, 255}, 60) > 0.05;
       },
       ""});
  // The guest: chromium's fake camera, a green picture with a bright green
  // turning disc.
  links.push_back({"Guest", R"({"Stream": {"url": "srt://127.0.0.1:9001"}})",
                   [](const Picture& p) {
                     return share_near(p, {0, 128, 0}, 40) > 0.5 && share_near(p, {70, 250, 20}, 60) > 0.005;
                   },
                   call_skipped});
  std::string project =
      R"({"format": "tavlin-studio-1", "video": {"width": 1280, "height": 720, "fps": 30}, "inputs": [)";
  for (size_t i = 0; i < links.size(); ++i) {
    if (i) project += ", ";
    project += R"({"name": ")" + links[i].name + R"(", "kind": )" + links[i].kind_json +
               R"(, "volume": 1.0, "muted": false, "audio_follows_video": true})";
  }
  project += "]}";
  const fs::path project_file = root / "studio" / "show.tavlin";
  write_file(project_file, project);
  const fs::path bin_dir = root / "studio" / "bin";
  write_file(bin_dir / "zenity", "#!/bin/sh\necho '" + project_file.string() + "'\n");
  fs::permissions(bin_dir / "zenity", fs::perms::owner_all);
  studio.start({"PATH=" + bin_dir.string() + ":" + std::getenv("PATH")});
  ASSERT_TRUE(tavlin_test::wait_for_tcp(remote.port, 30s)) << studio.log();
  ASSERT_TRUE(studio.has_window(30s)) << studio.log();
  ASSERT_TRUE(tavlin_test::wait_for(
      [&] {
        type_keys(studio.pid(), "ctrl+o");
        return tavlin_test::wait_for(
            [&] {
              return remote.state().find("\"name\":\"" + links.back().name + "\"") != std::string::npos;
            },
            3s, 200ms);
      },
      30s, 100ms))
      << remote.state() << "\n"
      << studio.log();

  std::vector<Program*> running = {&titles, &social, &replay, &studio};
  if (call_skipped.empty()) running.push_back(&call);
  for (Program* p : running) p->mark_cpu();

  // Each input cut to program; its picture found on the program snapshot.
  for (size_t i = 0; i < links.size(); ++i) {
    const Link& link = links[i];
    SCOPED_TRACE(link.name);
    if (!link.skipped.empty()) {
      std::printf("show: %s skipped: %s\n", link.name.c_str(), link.skipped.c_str());
      continue;
    }
    const std::string number = std::to_string(i + 1);
    ASSERT_TRUE(remote.call("CutDirect&Input=" + number));
    ASSERT_TRUE(tavlin_test::wait_for(
        [&] { return remote.state().find("\"program\":" + number) != std::string::npos; }, 5s, 100ms))
        << remote.state();
    std::optional<Picture> shot;
    const bool seen = tavlin_test::wait_for(
        [&] {
          shot = remote.program();
          return shot && link.seen(*shot);
        },
        20s, 250ms);
    // The last program picture looked at, left in the build folder.
    write_file(fs::path(TAVLIN_BINARY_DIR) / "tests" / "show" / ("program-" + number + ".jpg"),
               remote.get("/snapshot/program.jpg").body);
    EXPECT_TRUE(seen) << "input " << number << " not seen on program (see program-" << number << ".jpg)";
  }

  // Ten seconds recorded, read back.
  ASSERT_TRUE(remote.call("StartStopRecording"));
  std::this_thread::sleep_for(10s);
  ASSERT_TRUE(remote.call("StartStopRecording"));
  std::vector<fs::path> files;
  ASSERT_TRUE(tavlin_test::wait_for(
      [&] {
        files.clear();
        for (auto& e : fs::directory_iterator(recordings)) files.push_back(e.path());
        return files.size() == 1 && remote.state().find("\"recording\":false") != std::string::npos;
      },
      15s, 250ms))
      << remote.state();
  std::this_thread::sleep_for(1s);  // the file is closed after the output stops
  const std::string report =
      tavlin_test::run("gst-discoverer-1.0 " + tavlin_test::shell_quote(files.front().string()) + " 2>&1");
  EXPECT_NE(report.find("H.264"), std::string::npos) << report;
  EXPECT_NE(report.find("AAC"), std::string::npos) << report;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex(R"(Duration: (\d+):(\d+):(\d+\.\d+))"))) << report;
  const double secs = std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
  // Ten seconds between the two calls; the file starts at the first
  // picture the encoder gets, up to two seconds after the call on a busy
  // machine (seen: 8.0 to 10.0 s with the machine's load near 48).
  EXPECT_GT(secs, 7.0) << report;
  EXPECT_LT(secs, 12.0) << report;
  std::printf("show: recording %.3f s\n", secs);

  for (Program* p : running) std::printf("show: %s CPU %.1f%%\n", p->name().c_str(), p->cpu_percent());

  // Every program closed through its window, nothing left behind.
  if (guest) guest->terminate(10s);
  for (auto it = running.rbegin(); it != running.rend(); ++it) {
    Program* p = *it;
    SCOPED_TRACE(p->name());
    EXPECT_EQ(p->close(20s), 0) << p->log();
    EXPECT_EQ(p->leftovers(), std::vector<std::string>{});
  }
  std::printf("show: ran %.1f s\n", std::chrono::duration<double>(Clock::now() - began).count());
}

}  // namespace
