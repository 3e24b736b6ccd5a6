#include "tavlin_call/settings/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tavlin/files.hpp"
#include "tavlin/json.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace call::settings {
namespace {

namespace fs = std::filesystem;

using tavlin_test::ScopedEnv;

struct TempDir : tavlin_test::TempDir {
  TempDir() : tavlin_test::TempDir("call-config") {}
};

std::string read(const fs::path& p) {
  auto r = tavlin::files::read_file(p);
  return r ? *r : std::string();
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

bool is_hex(const std::string& s, size_t len) {
  return s.size() == len && std::regex_match(s, std::regex("[0-9a-f]*"));
}

TEST(CallConfig, FirstStartWritesPrivateFileWithEighteenKeysAndLinksStayStable) {
  TempDir dir;
  fs::path file = dir.path() / "tavlin" / "call-settings.json";
  Loaded first = CallConfig::load_from(file);
  EXPECT_TRUE(first.notices.empty());
  ASSERT_TRUE(fs::exists(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string text = read(file);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}');
  auto doc = tavlin::json::parse(text);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (const auto& m : doc->members()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"mode", "port", "relay_url", "room", "secret", "tokens",
                                            "turn_url", "turn_user", "turn_pass", "srt_enabled",
                                            "srt_base_port", "return_source", "microphone", "volumes",
                                            "slot_settings", "waiting_room", "full_hd", "record_dir"}));
  EXPECT_NE(text.find("\n  \"microphone\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\"return_source\": \"TestPattern\""), std::string::npos);

  EXPECT_TRUE(is_hex(first.config.room, 12));
  EXPECT_TRUE(is_hex(first.config.secret, 32));
  ASSERT_EQ(first.config.tokens.size(), 8u);
  for (const auto& t : first.config.tokens) EXPECT_TRUE(is_hex(t, 16)) << t;

  Loaded second = CallConfig::load_from(file);
  EXPECT_EQ(second.config, first.config);
  for (uint8_t s = 0; s < 8; ++s)
    EXPECT_EQ(second.config.invite_link(s, "10.1.2.3"), first.config.invite_link(s, "10.1.2.3"));
  EXPECT_EQ(read(file), text);
}

TEST(CallConfig, DefaultsMatchTheTable) {
  CallConfig c;
  EXPECT_EQ(c.mode, ServerMode::Local);
  EXPECT_EQ(c.port, 8443);
  EXPECT_EQ(c.srt_base_port, 9001);
  EXPECT_TRUE(c.srt_enabled);
  EXPECT_TRUE(c.waiting_room);
  EXPECT_FALSE(c.full_hd);
  EXPECT_FALSE(c.microphone);
  EXPECT_EQ(c.volumes, std::vector<float>(8, 1.0f));
  ASSERT_EQ(c.slot_settings.size(), 8u);
  EXPECT_EQ(c.slot_settings[3], SlotSettings{});
  EXPECT_FALSE(c.record_dir.empty());
  CallConfig d;
  EXPECT_NE(c.room, d.room);
  EXPECT_NE(c.secret, d.secret);
  EXPECT_NE(c.tokens[0], c.tokens[1]);
}

TEST(CallConfig, InvalidFilesAreKeptAsideAndDefaultsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mode in lower case", R"({"mode": "local"})"},
      {"port above 16 bits", R"({"port": 70000})"},
      {"a key given twice", R"({"room": "a", "room": "b"})"},
      {"guest feed above 255", R"({"slot_settings": [{"feed": {"Guest": 300}}]})"},
      {"bare Guest feed", R"({"slot_settings": [{"feed": "Guest"}]})"},
      {"quality unknown", R"({"slot_settings": [{"quality": "Ultra"}]})"},
      {"text after the object", R"({"port": 9000} x)"},
      {"not JSON", "port=9000"},
      {"wrong type", R"({"srt_enabled": "yes"})"},
      {"unknown source kind", R"({"return_source": "Nothing"})"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    TempDir dir;
    fs::path file = dir.path() / "call-settings.json";
    write(file, text);
    Loaded l = CallConfig::load_from(file);
    EXPECT_EQ(l.config.port, 8443);
    EXPECT_EQ(l.config.mode, ServerMode::Local);
    EXPECT_EQ(l.notices.size(), 1u);
    // The bad file is kept beside the new one, untouched.
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("call-settings.json.invalid-")) {
        ++aside;
        EXPECT_EQ(read(e.path()), text);
      }
    }
    EXPECT_EQ(aside, 1);
    auto again = CallConfig::load_from(file);
    EXPECT_EQ(again.config, l.config);
    EXPECT_TRUE(again.notices.empty());
  }
}

TEST(CallConfig, PartialFileTakesDefaultsAndSavesGeneratedSecrets) {
  TempDir dir;
  fs::path file = dir.path() / "call-settings.json";
  write(file, R"({"port": 9443, "unknown": [1, {"x": 2}]})");
  Loaded l = CallConfig::load_from(file);
  EXPECT_TRUE(l.notices.empty());
  EXPECT_EQ(l.config.port, 9443);
  EXPECT_EQ(l.config.srt_base_port, 9001);
  // The generated room and tokens were written, so the next start agrees.
  Loaded again = CallConfig::load_from(file);
  EXPECT_EQ(again.config.room, l.config.room);
  EXPECT_EQ(again.config.tokens, l.config.tokens);
  EXPECT_EQ(again.config.port, 9443);
}

TEST(CallConfig, CompleteFileIsNotRewritten) {
  TempDir dir;
  fs::path file = dir.path() / "call-settings.json";
  CallConfig c;
  c.room = "";
  std::string text = *c.to_text();
  write(file, text);
  fs::permissions(file, fs::perms::owner_read);  // a rewrite would fail
  Loaded l = CallConfig::load_from(file);
  EXPECT_TRUE(l.notices.empty());
  EXPECT_EQ(l.config.room, "");
  EXPECT_EQ(l.config.invite_link(0, "h"), "https://h:8443/?r=&s=0&t=" + c.tokens[0]);
}

TEST(CallConfig, NormaliseListLengths) {
  struct Case {
    size_t tokens, volumes, slots;
  };
  for (Case k : {Case{10, 0, 9}, Case{3, 12, 0}, Case{8, 8, 8}, Case{0, 1, 1}}) {
    SCOPED_TRACE(k.tokens);
    CallConfig c;
    c.tokens.clear();
    for (size_t i = 0; i < k.tokens; ++i) c.tokens.push_back("tok" + std::to_string(i));
    c.volumes.assign(k.volumes, 0.5f);
    c.slot_settings.assign(k.slots, SlotSettings{feed::Off{}, false, Quality::Low, "x"});
    bool made = c.normalise();
    EXPECT_EQ(made, k.tokens < 8);
    ASSERT_EQ(c.tokens.size(), 8u);
    ASSERT_EQ(c.volumes.size(), 8u);
    ASSERT_EQ(c.slot_settings.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
      if (i < k.tokens)
        EXPECT_EQ(c.tokens[i], "tok" + std::to_string(i));
      else
        EXPECT_TRUE(is_hex(c.tokens[i], 16));
      EXPECT_EQ(c.volumes[i], i < k.volumes ? 0.5f : 1.0f);
      EXPECT_EQ(c.slot_settings[i].name, i < k.slots ? "x" : "");
    }
  }
}

TEST(CallConfig, FileRoundTripKeepsEveryField) {
  CallConfig c;
  c.mode = ServerMode::Relay;
  c.port = 1234;
  c.relay_url = "relay.example:8090";
  c.turn_url = "turn:t.example";
  c.turn_user = "u";
  c.turn_pass = "p\"w";
  c.srt_enabled = false;
  c.srt_base_port = 7000;
  c.return_source = tavlin_media::input::kinds::Color{{1, 2, 3, 4}};
  c.microphone = "Mic \u00e9";
  c.volumes[2] = 0.25f;
  c.slot_settings[0] = {feed::Guest{3}, false, Quality::High, "Ana"};
  c.slot_settings[1].feed = feed::Multiview{};
  c.slot_settings[2].feed = feed::Off{};
  c.slot_settings[4].feed = feed::Guest{200};
  c.waiting_room = false;
  c.full_hd = true;
  c.record_dir = "/srv/rec";
  auto text = c.to_text();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"feed\": {\n        \"Guest\": 3\n      },"), std::string::npos) << *text;
  auto back = CallConfig::from_text(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
}

TEST(CallConfig, SaveReportsAnUnwritableFolder) {
  TempDir dir;
  write(dir.path() / "plain-file", "x");  // a file where the folder should be
  CallConfig c;
  auto r = c.save_to(dir.path() / "plain-file" / "call-settings.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("save settings")) << r.error().to_string();
  EXPECT_EQ(r.error().to_string().find(c.secret), std::string::npos);
  // Loading from there keeps the defaults and tells the window.
  Loaded l = CallConfig::load_from(dir.path() / "plain-file" / "call-settings.json");
  EXPECT_EQ(l.notices.size(), 1u);
}

TEST(CallConfig, ConfigPathFollowsXdgConfigHome) {
  TempDir dir;
  ScopedEnv config_home("XDG_CONFIG_HOME", dir.string());
  auto p = config_path();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dir.path() / "tavlin" / "call-settings.json");
  Loaded l = CallConfig::load();
  EXPECT_TRUE(fs::exists(*p));
}

TEST(CallConfig, InviteBase) {
  struct Case {
    ServerMode mode;
    std::string relay;
    std::optional<std::string> lan;
    std::string want;
  };
  const std::vector<Case> cases = {
      {ServerMode::Relay, "  relay.example:8443 ", std::nullopt, "https://relay.example:8443/"},
      {ServerMode::Relay, "http://10.0.0.5:8090", std::nullopt, "http://10.0.0.5:8090/"},
      {ServerMode::Relay, "https://r.example/call/", std::nullopt, "https://r.example/call/"},
      {ServerMode::Relay, "", std::nullopt, "https://"},
      {ServerMode::Relay, "   ", std::nullopt, "https://"},
      {ServerMode::Relay, "\xc2\xa0relay.example\xe3\x80\x80", std::nullopt, "https://relay.example/"},
      {ServerMode::Local, "ignored", "192.168.1.20", "https://192.168.1.20:8443/"},
      {ServerMode::Local, "", std::nullopt, "https://localhost:8443/"},
  };
  for (const auto& k : cases) {
    CallConfig c;
    c.mode = k.mode;
    c.relay_url = k.relay;
    EXPECT_EQ(c.invite_base(k.lan), k.want) << k.relay;
  }
}

TEST(CallConfig, InviteLinksCarryRoomSlotAndToken) {
  CallConfig c;
  c.room = "abc123";
  EXPECT_EQ(c.invite_link(0, "10.0.0.1"), "https://10.0.0.1:8443/?r=abc123&s=0&t=" + c.tokens[0]);
  EXPECT_EQ(c.invite_link(7, std::nullopt), "https://localhost:8443/?r=abc123&s=7&t=" + c.tokens[7]);
}

TEST(CallConfig, IceServers) {
  ScopedEnv no_stun("TAVLIN_TEST_NO_STUN", std::nullopt);
  CallConfig c;
  c.turn_url = "   ";
  auto list = c.ice_servers();
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].urls.size(), 1u);
  EXPECT_TRUE(list[0].urls[0].starts_with("stun:"));
  c.turn_url = "\xc2\xa0\t\xe2\x80\xa8";  // no-break space, tab, line separator
  EXPECT_EQ(c.ice_servers().size(), 1u);

  c.turn_url = " turns:t.example:5349?transport=tcp ";
  list = c.ice_servers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].urls, std::vector<std::string>{"turns:t.example:5349?transport=tcp"});
  EXPECT_EQ(list[1].username, std::optional<std::string>(""));
  EXPECT_EQ(list[1].credential, std::optional<std::string>(""));

  no_stun.set("1");
  list = c.ice_servers();
  no_stun.set(std::nullopt);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].urls[0], "turns:t.example:5349?transport=tcp");
}

TEST(CallConfig, QualityTable) {
  struct Case {
    Quality q;
    uint32_t w, h, b, gh, gb;
    const char* message;
  };
  for (const auto& k : {Case{Quality::Low, 640, 360, 500000, 360, 600000,
                             R"({"height":360,"kind":"quality","maxBitrate":600000})"},
                        Case{Quality::Standard, 1280, 720, 1500000, 720, 2500000,
                             R"({"height":720,"kind":"quality","maxBitrate":2500000})"},
                        Case{Quality::High, 1280, 720, 3000000, 1080, 6000000,
                             R"({"height":1080,"kind":"quality","maxBitrate":6000000})"}}) {
    QualityParams p = quality_params(k.q);
    EXPECT_EQ(p.send_width, k.w);
    EXPECT_EQ(p.send_height, k.h);
    EXPECT_EQ(p.send_bitrate, k.b);
    EXPECT_EQ(p.guest_height, k.gh);
    EXPECT_EQ(p.guest_max_bitrate, k.gb);
    EXPECT_EQ(tavlin::json::to_compact(guest_message(k.q)), k.message);
  }
}

TEST(CallConfig, LanIpIsAnAddressWhenPresent) {
  auto ip = lan_ip();
  if (!ip) GTEST_SKIP() << "no route on this machine";
  EXPECT_TRUE(std::regex_match(*ip, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << *ip;
  EXPECT_NE(*ip, "0.0.0.0");
}

}  // namespace
}  // namespace call::settings
