/*
 * Checks that the settings struct turns into one exact JSON text and back, that the reader is
 * strict about what it accepts, and that the file on disk survives loading, saving and booting.
 * The first tests work on strings alone, through to_json and from_json. The file tests save into a
 * temporary folder and call flush_saves before they look at the result, because the file may not
 * be complete until then. Pending saves and recorded failures are shared by the whole process, so
 * a test that counts failures has to empty that list first.
 */
#include "tavlin_social/settings/saved.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tavlin/files.hpp"
#include "tavlin_social/sources/task.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_4 {

namespace fs = std::filesystem;

namespace {
// The expected text of a default Saved, compared character for character: key order, two-space
// indent, number arrays spread over lines and no newline after the last brace. A new field or a
// changed default has to be entered here too.
std::string defaults_json() {
  return R"({
  "sources": [],
  "blocked": "",
  "only_keywords": "",
  "auto_approve": "",
  "blocked_users": [],
  "hide_votes": false,
  "port": 8088,
  "auto_secs": 8,
  "repeat": false,
  "style": {
    "kind": "LowerThird",
    "position": "BottomLeft",
    "platform_accent": true,
    "accent": [
      47,
      124,
      246
    ],
    "show_avatar": true,
    "show_platform": true,
    "size": 100,
    "ticker_speed": 120
  },
  "poll": {
    "question": "",
    "options": [
      {
        "label": "",
        "keywords": "1, #A"
      },
      {
        "label": "",
        "keywords": "2, #B"
      }
    ]
  },
  "favourites": [],
  "lan": false,
  "web_key": "",
  "twitch_password": "BLUEFINCHX",
  "kick_app_key": "5d217c09af711e5e4f6f"
})";
}

}  // namespace

TEST(SocialSaved, DefaultsWrittenExactly) { EXPECT_EQ(Saved{}.to_json(), defaults_json()); }

// Reading is checked apart from writing, so a wrong default on the reading side can't hide behind
// a correct writer.
TEST(SocialSaved, DefaultDocumentReadsBack) {
  auto s = Saved::from_json(defaults_json());
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(*s, Saved{});
}

// Sets values that differ from the defaults, so a field that the writer or reader forgets comes
// back as its default and fails the comparison.
TEST(SocialSaved, FullRoundTrip) {
  Saved s;
  // One entry of each source type, with one flag false among the true ones to show that the flag
  // travels with its own entry.
  s.sources = {{true, model::TwitchSource{"#chan"}},
               {false, model::YouTubeSource{"https://youtu.be/x", "KEY"}},
               {true, model::FacebookSource{"123", "TOKEN"}},
               {true, model::BlueskySource{"#tag"}},
               {true, model::KickSource{"kc"}},
               {true, model::RssSource{"https://f/feed.xml"}},
               {true, model::IrcSource{"irc.example:6697", "#room"}}};
  s.blocked = "Spam; eggs";
  s.only_keywords = "q";
  s.auto_approve = "go";
  s.blocked_users = {{model::Platform::Kick, "k1", "Kay"}};
  s.hide_votes = true;
  s.port = 9000;
  // The largest value 32 unsigned bits can hold; the strictness table refuses the next one,
  // 4294967296.
  s.auto_secs = 4294967295u;
  s.repeat = true;
  s.style.kind = style::Kind::Bubble;
  s.style.position = style::Position::TopRight;
  s.style.accent = {1, 2, 3};
  s.style.size = 0;
  s.poll.question = "Café? 🎉";
  // Added to the two default options, so three must come back. A reader that appended to the
  // defaults instead of replacing them would return five.
  s.poll.options.push_back({"Trois", "3, #C"});
  model::Comment c;
  // The largest unsigned 64-bit number. A reader that passed it through a double, with its 53 bits
  // of precision, would change it.
  c.id = 18446744073709551615u;
  c.platform = model::Platform::Manual;
  c.author = "Zoë ✨";
  // Quotes and a backslash have to be escaped on writing and restored on reading.
  c.text = "line \"quoted\" \\ slash";
  c.time = "23:59:59";
  c.avatar = "https://a/b.png";
  s.favourites = {c};
  s.lan = true;
  s.web_key = "0123abcd";
  s.twitch_password = "OTHERPASS";
  s.kick_app_key = "00ff00ff00ff00ff00ff";
  std::string text = s.to_json();
  // Pins these three keys, in this order, to the very end of the document.
  EXPECT_NE(text.find("\"web_key\": \"0123abcd\",\n  \"twitch_password\": \"OTHERPASS\",\n"
                      "  \"kick_app_key\": \"00ff00ff00ff00ff00ff\"\n}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Zoë ✨"), std::string::npos);  // non-ASCII unescaped
  // An optional value that is not set is written as null; the key is not left out.
  EXPECT_NE(text.find("\"avatar_path\": null"), std::string::npos);
  auto back = Saved::from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
  // Writing the parsed copy must give the same text again, which also covers anything the equality
  // operator might not compare.
  EXPECT_EQ(back->to_json(), text);
}

// Each document is read on its own; `ok` says whether it is accepted.
TEST(SocialSaved, StrictnessTable) {
  // A missing top-level or style key is fine, but null in its place is not. Unknown keys are
  // skipped whatever they hold, while a repeated known key is refused, even inside a style or a
  // source. Numbers must fit their field: port 70000 is above the 16-bit limit of 65535, and 256
  // is too big for a colour part. Comments, trailing commas, a byte order mark, text after the
  // document and invalid UTF-8 are refused as well.
  struct Case {
    const char* doc;
    // A source is a pair of exactly two items, a boolean and an object with one type name as its
    // key, and type names are case-sensitive. List entries are stricter than the top level: a
    // favourite without an author, a blocked user without a name or a poll option without keywords
    // sinks the whole document.
    bool ok;
  } cases[] = {
      {"{}", true},
      {" \n\t{} \r\n", true},
      {R"({"port": 9000})", true},
      {R"({"port": 70000})", false},
      {R"({"port": -1})", false},
      {R"({"port": 80.5})", false},
      {R"({"port": null})", false},
      {R"({"port": "80"})", false},
      {R"({"port": 1, "port": 2})", false},
      {R"({"unknown": {"deep": [1, null]}})", true},
      {"{} x", false},
      {"\xEF\xBB\xBF{}", false},
      {R"({"lan": true,})", false},
      {"{/*c*/}", false},
      {"[]", false},
      {R"({"style": {"kind": "lower-third"}})", false},
      {R"({"style": {"kind": "lowerthird"}})", false},
      {R"({"style": {"size": 150}})", true},
      {R"({"style": {"accent": [1, 2]}})", false},
      {R"({"style": {"accent": [1, 2, 256]}})", false},
      {R"({"style": {"accent": [1, 2, 3, 4]}})", false},
      {R"({"style": {"size": 1, "size": 2}})", false},
      {R"({"sources": [[true, {"Twitch": {"channel": "x"}}]]})", true},
      {R"({"sources": [[true, {"twitch": {"channel": "x"}}]]})", false},
      {R"({"sources": [[true, {"Mastodon": {"channel": "x"}}]]})", false},
      {R"({"sources": [[true]]})", false},
      {R"({"sources": [[true, {"Rss": {"url": "u"}}, 1]]})", false},
      {R"({"sources": [[true, {"Rss": {"url": "u"}, "Kick": {"channel": "k"}}]]})", false},
      {R"({"sources": [[true, {"Facebook": {"live_video_id": "1"}}]]})", false},
      {R"({"sources": [[true, {"Facebook": {"live_video_id": "1", "access_token": "t", "x": 1}}]]})", true},
      {R"({"sources": [[true, {"Irc": {"server": "s", "channel": 5}}]]})", false},
      {R"({"sources": [[true, {"Irc": {"server": "s", "server": "t", "channel": "c"}}]]})", false},
      {R"({"sources": [[true, "Twitch"]]})", false},
      {R"({"sources": [["yes", {"Rss": {"url": "u"}}]]})", false},
      {R"({"favourites": [{"id": 1, "platform": "Twitch", "author": "a", "text": "t", "time": "x"}]})", true},
      {R"({"favourites": [{"id": 1, "platform": "Twitch", "text": "t", "time": "x"}]})", false},
      {R"({"favourites": [{"id": -1, "platform": "Twitch", "author": "a", "text": "t", "time": "x"}]})",
       false},
      {R"({"favourites": [{"id": 1, "platform": "RSS", "author": "a", "text": "t", "time": "x"}]})", false},
      {R"({"favourites": [{"id": 1, "platform": "Rss", "author": "a", "text": "t", "time": "x", "user": null}]})",
       false},
      {R"({"favourites": [{"id": 1, "platform": "Rss", "author": "a", "text": "t", "time": "x", "photo": 3}]})",
       false},
      {R"({"blocked_users": [{"platform": "Irc", "user": "u"}]})", false},
      {R"({"blocked_users": [{"platform": "Irc", "user": "u", "name": "n"}]})", true},
      {R"({"poll": {"question": "q"}})", false},
      {R"({"poll": {"question": "q", "options": []}})", true},
      {R"({"poll": {"question": "q", "options": [{"label": "l"}]}})", false},
      {R"({"auto_secs": 4294967296})", false},
      {R"({"web_key": null})", false},
      {R"({"twitch_password": null})", false},
      {R"({"twitch_password": 5})", false},
      {R"({"kick_app_key": ["k"]})", false},
      {R"({"kick_app_key": "", "twitch_password": ""})", true},
      {"{\"blocked\": \"\xff\"}", false},
  };
  for (const auto& c : cases) {
    auto r = Saved::from_json(c.doc);
    // The error is read only when parsing failed, since a successful result has none to give.
    EXPECT_EQ(r.has_value(), c.ok) << c.doc << (r ? "" : " -> " + r.error().to_string());
  }
}

// Defaults are filled in field by field at each level, so a style that names only its size keeps
// the default kind, position and accent.
TEST(SocialSaved, PartialDocumentsTakeDefaults) {
  auto s = Saved::from_json(R"({"port": 9000, "style": {"size": 150}})");
  ASSERT_TRUE(s);
  Saved want;
  want.port = 9000;
  want.style.size = 150;
  EXPECT_EQ(*s, want);

  // A favourite may leave out its optional fields, though the table above shows that a null user
  // is refused.
  auto f = Saved::from_json(
      R"({"favourites": [{"id": 7, "platform": "Twitch", "author": "a", "text": "t", "time": "x"}]})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->favourites[0].user, "");
  EXPECT_EQ(f->favourites[0].username, "");
  EXPECT_FALSE(f->favourites[0].avatar);
}

// Follows the two service values from the document, through Saved, to what service_settings hands
// the connectors. Keys missing from the document must arrive as defaults, and given ones must
// replace them.
TEST(SocialSaved, ServiceValuesDefaultAndReachTheConnectors) {
  auto old = Saved::from_json(R"({"web_key": "ab"})");  // a file from before these keys
  ASSERT_TRUE(old);
  EXPECT_EQ(old->twitch_password, "BLUEFINCHX");
  EXPECT_EQ(old->kick_app_key, "5d217c09af711e5e4f6f");
  auto d = sources::service_settings(*old);
  EXPECT_EQ(d.twitch_password, "BLUEFINCHX");
  EXPECT_EQ(d.kick_app_key, "5d217c09af711e5e4f6f");

  auto set = Saved::from_json(R"({"twitch_password": "P2", "kick_app_key": "K2"})");
  ASSERT_TRUE(set);
  auto s = sources::service_settings(*set);
  EXPECT_EQ(s.twitch_password, "P2");
  EXPECT_EQ(s.kick_app_key, "K2");
}

// The reader keeps no copy of keys it doesn't know, at the top level or inside style, so the next
// write equals the plain defaults.
TEST(SocialSaved, UnknownKeysDropAtNextSave) {
  auto s = Saved::from_json(R"({"extra": 1, "style": {"extra": true}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->to_json(), defaults_json());
}

// Leading hash signs on a Twitch channel are reduced to one, so "chan" and "###chan" both give
// "#chan". An IRC label puts the channel before the server, and the other types show their
// identifier unchanged.
TEST(SocialSourceSummary, Table) {
  struct Case {
    model::SourceConfig config;
    const char* label;
  } cases[] = {
      {model::TwitchSource{"chan"}, "#chan"},
      {model::TwitchSource{"#chan"}, "#chan"},
      {model::TwitchSource{"###chan"}, "#chan"},
      {model::TwitchSource{""}, "#"},
      {model::IrcSource{"irc.libera.chat:6697", "#tavlin"}, "#tavlin @ irc.libera.chat:6697"},
      {model::YouTubeSource{"abc123", "SECRET"}, "abc123"},
      {model::FacebookSource{"9876", "SECRET"}, "9876"},
      {model::BlueskySource{"#live"}, "#live"},
      {model::KickSource{"https://kick.com/x"}, "https://kick.com/x"},
      {model::RssSource{"https://f/x.xml"}, "https://f/x.xml"},
  };
  for (const auto& c : cases) {
    auto label = model::summary(c.config);
    EXPECT_EQ(label, c.label);
    // The label must not reveal the access key or token stored beside the identifier.
    EXPECT_EQ(label.find("SECRET"), std::string::npos);
  }
}

TEST(SocialWebKey, RandomHex128) {
  auto a = tavlin_4::new_web_key();
  auto b = tavlin_4::new_web_key();
  // 32 hex digits of 4 bits each make the 128 bits.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  Saved old;
  old.web_key = "0a1b2c3d";  // an existing 8-digit key is kept
  // The result says whether a key was made: false leaves the existing one alone, even though it is
  // shorter than a new one.
  EXPECT_FALSE(tavlin_4::ensure_web_key(old));
  EXPECT_EQ(old.web_key, "0a1b2c3d");
  Saved fresh;
  EXPECT_TRUE(tavlin_4::ensure_web_key(fresh));
  EXPECT_EQ(fresh.web_key.size(), 32u);
}

TEST(SocialSavedFile, WritesPrivateInOrderAndReadsBack) {
  tavlin_test::TempDir dir("social-settings");
  // The test does not create the "tavlin" folder itself, so saving has to.
  fs::path file = dir.path() / "tavlin" / "social-settings.json";
  Saved s;
  // Fifty saves in quick succession, ports 1000 to 1049, to show that an older document never ends
  // up over a newer one.
  for (uint16_t port = 1000; port < 1050; ++port) {
    s.port = port;
    s.save_to(file);
  }
  // Has to come before the read, or the file could still be missing or hold an earlier port.
  tavlin_4::flush_saves();
  auto text = tavlin::files::read_file(file);
  ASSERT_TRUE(text);
  auto back = Saved::from_json(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->port, 1049);  // the newest document wins
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. Only the owner may read or write, because the file holds
  // the web key and passwords.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(tavlin_4::load_saved(file), *back);
}

// Loading always yields usable settings: a missing file or no path at all gives defaults, and so
// does a file with a single bad value. Its good values are not salvaged, but the file itself is
// kept under another name.
TEST(SocialSavedFile, MissingGivesDefaultsInvalidKeptAside) {
  tavlin_test::TempDir dir("social-settings");
  fs::path file = dir.path() / "social-settings.json";
  EXPECT_EQ(tavlin_4::load_saved(file), Saved{});
  EXPECT_EQ(tavlin_4::load_saved(std::nullopt), Saved{});
  // Loading alone must not create the file.
  EXPECT_FALSE(fs::exists(file));
  { std::ofstream(file) << R"({"port": 70000, "web_key": "keep me"})"; }
  EXPECT_EQ(tavlin_4::load_saved(file), Saved{});
  EXPECT_FALSE(fs::exists(file));  // moved aside, not destroyed
  int aside = 0;
  // The end of the new name is not fixed, so the copy is found by its prefix.
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("social-settings.json.invalid-")) {
      ++aside;
      EXPECT_NE(tavlin::files::read_file(e.path())->find("keep me"), std::string::npos);
    }
  EXPECT_EQ(aside, 1);
}

// Only the last two parts of the path are checked, since what comes before them depends on the
// machine.
TEST(SocialSavedFile, SavePathUnderConfig) {
  auto p = tavlin_4::saved_path();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->filename(), "social-settings.json");
  EXPECT_EQ(p->parent_path().filename(), "tavlin");
}

// Boot loads the file, makes a web key if needed and writes the full document back when something
// was missing. A port of 9000 in a partial file has to survive that, while an invalid file falls
// back to 8088.
TEST(SocialSavedFile, BootWritesMissingKeysOnce) {
  tavlin_test::TempDir dir("social-settings");
  fs::path file = dir.path() / "social-settings.json";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    bool rewritten;
    uint16_t port;
  } cases[] = {
      {"no file", std::nullopt, true, 8088},
      {"empty object", "{}", true, 8088},
      {"only a port", R"({"port": 9000})", true, 9000},
      {"invalid", R"({"port": 70000})", true, 8088},
      {"complete with key", std::nullopt, false, 8088},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs an empty folder, because the row before leaves its settings file behind and
    // perhaps a copy kept aside.
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    std::string before;
    // This row has no content in the table because its document is built here, from the current
    // defaults plus a key.
    if (std::string(c.name) == "complete with key") {
      Saved complete;
      complete.web_key = "00c0ffee";
      before = complete.to_json();
    } else if (c.content) {
      before = *c.content;
    }
    // The temporary stream closes at the end of this statement, so the text is on disk before boot
    // reads it.
    if (!before.empty()) std::ofstream(file) << before;
    Saved s = tavlin_4::boot_settings(file).saved;
    tavlin_4::flush_saves();
    EXPECT_EQ(s.port, c.port);
    auto after = tavlin::files::read_file(file);
    ASSERT_TRUE(after);
    if (c.rewritten) {
      EXPECT_EQ(s.web_key.size(), 32u);
      auto back = Saved::from_json(*after);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, s);
      // Comparing the text matters as well: a file lacking some keys would still read back equal,
      // because the reader fills in defaults.
      EXPECT_EQ(*after, s.to_json());  // all sixteen keys
    } else {
      EXPECT_EQ(*after, before);
      EXPECT_EQ(s.web_key, "00c0ffee");
    }
  }
}

TEST(SocialSavedFile, BootNamesWhereItKeptAnUnreadableFile) {
  tavlin_test::TempDir dir("social-settings");
  fs::path file = dir.path() / "social-settings.json";
  std::ofstream(file) << "{not json";
  auto booted = tavlin_4::boot_settings(file);
  tavlin_4::flush_saves();
  ASSERT_TRUE(booted.kept_aside);
  EXPECT_TRUE(fs::exists(*booted.kept_aside));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(booted.kept_aside->filename().string().rfind("social-settings.json.invalid-", 0), 0u)
      << *booted.kept_aside;
  EXPECT_EQ(tavlin::files::read_file(*booted.kept_aside).value_or(""), "{not json");
  // The file written in its place reads back; nothing is kept aside again.
  EXPECT_EQ(tavlin_4::boot_settings(file).kept_aside, std::nullopt);
}

TEST(SocialSavedFile, FailedSavesAreKeptForTheWindow) {
  tavlin_test::TempDir dir("social-settings");
  (void)tavlin_4::take_save_failures();
  // A plain file stands where the save needs a folder, so creating or opening the target must
  // fail.
  std::ofstream(dir.path() / "plain") << "x";
  Saved s;
  s.save_to(dir.path() / "plain" / "social-settings.json");  // its folder is a file
  // True here does not mean that the save worked, only that flushing finished; the failure itself
  // is reported by the next call.
  ASSERT_TRUE(tavlin_4::flush_saves());
  auto failures = tavlin_4::take_save_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_FALSE(failures[0].empty());
  // Taking the failures also clears them, so each is handed out once.
  EXPECT_TRUE(tavlin_4::take_save_failures().empty());
}

// What a rejected file is logged with: the reader's message and where it stopped.
TEST(SocialSaved, ErrorsNameTheProblemAndItsPlace) {
  // The column is where the reader stopped, counted from 1. In {"port": 70000} the number fills
  // columns 10 to 14, so the error names 14. A wrong length or missing field is noticed at the
  // closing bracket or brace, as with column 27 for the two-part accent.
  struct Case {
    const char* doc;
    const char* error;
  } cases[] = {
      {"[]", "invalid type: sequence, expected struct Saved at line 1 column 2"},
      {R"({"port": 70000})", "invalid value: integer `70000`, expected u16 at line 1 column 14"},
      {R"({"lan": null})", "invalid type: null, expected a boolean at line 1 column 12"},
      {R"({"style": {"accent": [1, 2]}})",
       "invalid length 2, expected an array of length 3 at line 1 column 27"},
      {R"({"style": {"position": "Middle"}})",
       "unknown variant `Middle`, expected one of `BottomLeft`, `BottomCenter`, `BottomRight`, `TopLeft`, "
       "`TopCenter`, `TopRight` at line 1 column 31"},
      {R"({"sources": [[true]]})", "invalid length 1, expected a tuple of size 2 at line 1 column 19"},
      {R"({"favourites": [{"id": 1, "platform": "Twitch", "text": "t", "time": "x"}]})",
       "missing field `author` at line 1 column 73"},
      {R"({"poll": {"question": "q", "options": [{"label": "l"}]}})",
       "missing field `keywords` at line 1 column 53"},
      {R"({"blocked_users": {}})", "invalid type: map, expected a sequence at line 1 column 20"},
  };
  for (const auto& c : cases) {
    auto r = Saved::from_json(c.doc);
    // Stops the test if the document was accepted, because the next line needs an error to read.
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().to_string(), c.error) << c.doc;
  }
}

}  // namespace tavlin_4
