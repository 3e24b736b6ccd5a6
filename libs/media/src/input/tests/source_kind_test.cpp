/*
 * Checks the JSON form of source kinds in both directions, and the name a kind gets by default.
 * Most tests are tables of cases: read turns text into a kind through the parser and
 * source_kind_from_json, and written goes back through to_json to compact text. Reading accepts
 * more forms than writing produces, so the two sides have separate tables. A change to a key, its
 * order or a kind's name alters saved documents and shows up as a failing exact string here.
 */
#include "tavlin_media/source_kind.hpp"

#include <gtest/gtest.h>

#include "tavlin/json.hpp"
#include "tavlin_i18n/i18n.hpp"

namespace tavlin_media::input {
namespace {

namespace json = tavlin::json;

// Syntax errors and errors of meaning leave through the same Result, so the rejection table need
// not tell which stage refused the text.
tavlin::Result<SourceKind> read(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return source_kind_from_json(*value);
}

// A kind that cannot be written marks the test as failed but goes on with an empty string, so the
// caller's comparison fails as well and names the case.
std::string written(const SourceKind& kind) {
  auto value = to_json(kind);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().to_string());
  return value ? json::to_compact(*value) : std::string();
}

TEST(SourceKind, EveryKindRoundTripsThroughItsWrittenForm) {
  // Fields left unset keep their defaults and have to survive the trip too, because the kinds are
  // compared whole.
  title::TitleSpec spec;
  spec.headline = "Ada";
  spec.subline = "Engineer";
  spec.layout = title::TitleLayout::TopBanner;
  spec.avatar = "/pics/ada.png";
  // The loop covers just what is listed, so a new kind needs its own entry. Camera is there twice
  // because an absent microphone has to come back as absent, not as an empty name.
  const std::vector<SourceKind> all = {
      kinds::Camera{"HD Cam", "HD Mic"},
      kinds::Camera{"HD Cam", std::nullopt},
      kinds::Microphone{"Mic"},
      kinds::File{"/v/a b.mp4", true},
      kinds::Stream{"srt://127.0.0.1:9001"},
      kinds::Image{"/p/x.png"},
      kinds::Color{{1, 2, 3, 4}},
      kinds::TestPattern{},
      kinds::Title{spec},
      kinds::DataTitle{"http://127.0.0.1:8088/api/current", title::TitleLayout::Centered},
      kinds::Template{"/t/lower.tvtitle", {{"name", "Ada"}, {"role", "Host"}}},
      kinds::TemplateLive{"http://127.0.0.1:8089/api/title/current"},
      kinds::Screen{},
      kinds::SystemAudio{},
      kinds::Playlist{{"/a.mp4", "/b.png"}, 7, true},
      kinds::Presentation{"/d/deck.pptx"},
      kinds::Browser{"https://example.org/", true},
  };
  for (const auto& kind : all) {
    auto value = to_json(kind);
    ASSERT_TRUE(value) << kind.name();
    // Through text, as a settings file would.
    auto back = read(json::to_pretty(*value));
    // Asserted before the comparison, as reading the value of a failed result is undefined.
    ASSERT_TRUE(back) << kind.name() << ": " << back.error().to_string();
    EXPECT_EQ(*back, kind) << kind.name();
  }
}

TEST(SourceKind, WrittenFormsAreExact) {
  struct Case {
    SourceKind kind;
    std::string json;
  };
  // Kinds without data are written as a bare string, the others as an object whose single key is
  // the kind's name. An absent microphone is written as null rather than left out, and colour
  // channels form an array in their stored order. Strings are compared whole, so key order counts.
  const std::vector<Case> cases = {
      {kinds::TestPattern{}, R"("TestPattern")"},
      {kinds::Screen{}, R"("Screen")"},
      {kinds::SystemAudio{}, R"("SystemAudio")"},
      {kinds::Camera{"Cam", std::nullopt}, R"({"Camera":{"device":"Cam","audio":null}})"},
      {kinds::File{"/a.mp4", false}, R"({"File":{"path":"/a.mp4","looping":false}})"},
      {kinds::Color{{255, 0, 10, 128}}, R"({"Color":{"rgba":[255,0,10,128]}})"},
      {kinds::DataTitle{"u", title::TitleLayout::LowerThird},
       R"({"DataTitle":{"url":"u","layout":"LowerThird"}})"},
      {kinds::Playlist{{"/a", "/b"}, 5, false},
       R"({"Playlist":{"items":["/a","/b"],"image_secs":5,"looping":false}})"},
      {kinds::Browser{"u", false}, R"({"Browser":{"url":"u","transparent":false}})"},
      {kinds::Template{"/t.tvtitle", {}}, R"({"Template":{"path":"/t.tvtitle","values":{}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.kind), c.json);

  // Pretty form as the enclosing document writes it: two spaces, one key per line.
  auto value = to_json(kinds::Microphone{"Mic"});
  ASSERT_TRUE(value);
  // The compact cases cannot show indentation or the space after a colon, so one small document
  // pins both.
  EXPECT_EQ(json::to_pretty(*value), "{\n  \"Microphone\": {\n    \"device\": \"Mic\"\n  }\n}");
}

TEST(SourceKind, ReadsTheOtherAcceptedForms) {
  struct Case {
    std::string json;
    SourceKind expected;
  };
  // A kind without data may also be an object holding null. Fields may come in any order, or as an
  // array by position: ["/a.mp4", true] is path, then looping, and ["Cam"] leaves the microphone
  // unset. Unknown keys such as zoom are skipped, and an image_secs of 0 with no items is
  // accepted.
  const std::vector<Case> cases = {
      {R"({"TestPattern": null})", kinds::TestPattern{}},
      {R"({"Screen": null})", kinds::Screen{}},
      {R"({"Camera": {"device": "Cam"}})", kinds::Camera{"Cam", std::nullopt}},
      {R"({"Camera": {"audio": "Mic", "device": "Cam"}})", kinds::Camera{"Cam", "Mic"}},
      {R"({"Camera": ["Cam"]})", kinds::Camera{"Cam", std::nullopt}},
      {R"({"File": ["/a.mp4", true]})", kinds::File{"/a.mp4", true}},
      {R"({"Browser": {"url": "u", "zoom": 2, "transparent": true}})", kinds::Browser{"u", true}},
      {R"({"Playlist": {"looping": true, "image_secs": 0, "items": []}})", kinds::Playlist{{}, 0, true}},
      {R"({"DataTitle": {"url": "u", "layout": {"Centered": null}}})",
       kinds::DataTitle{"u", title::TitleLayout::Centered}},
  };
  for (const auto& c : cases) {
    auto got = read(c.json);
    ASSERT_TRUE(got) << c.json << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.expected) << c.json;
  }
  // A Camera read without "audio" is written back with null.
  EXPECT_EQ(written(*read(R"({"Camera": {"device": "Cam"}})")),
            R"({"Camera":{"device":"Cam","audio":null}})");
}

TEST(SourceKind, RejectsBrokenDocumentsNamingTheProblem) {
  // Only a fragment of the message is given, so the wording around it can change without touching
  // the table.
  struct Case {
    std::string json;
    std::string error_part;
  };
  // Names are matched with case, so browser is refused. A colour channel must lie in 0 to 255,
  // which makes 256 and -1 fail. 4294967296 is 2 to the power 32, one more than an unsigned 32-bit
  // number holds, and 2.5 is refused rather than rounded. An object must hold exactly one kind, so
  // zero and two keys both fail. Screen takes null but not an empty object.
  const std::vector<Case> cases = {
      {R"({"File": {"path": "/a.mp4"}})", "missing field `looping`"},
      {R"({"Playlist": {"items": [], "looping": false}})", "missing field `image_secs`"},
      {R"("Camera")", "invalid type: unit variant"},
      {R"("Title")", "invalid type: unit variant"},
      {R"({"Color": {"rgba": [1, 2, 3]}})", "invalid length 3"},
      {R"({"Color": {"rgba": [1, 2, 3, 256]}})", "integer `256`"},
      {R"({"Color": {"rgba": [1, 2, 3, -1]}})", "integer `-1`"},
      {R"("browser")", "unknown variant `browser`"},
      {R"({"browser": {"url": "u", "transparent": true}})", "unknown variant `browser`"},
      {R"({"Playlist": {"items": [], "image_secs": 2.5, "looping": false}})", "floating point `2.5`"},
      {R"({"Playlist": {"items": [], "image_secs": 4294967296, "looping": false}})", "4294967296"},
      {R"({"Camera": {"device": "a", "device": "b"}})", "duplicate field `device`"},
      {R"({"Camera": {"device": 5}})", "invalid type: integer `5`"},
      {R"({"Camera": {"device": "a", "audio": 5}})", "invalid type: integer `5`"},
      {R"({"File": {"path": "/a", "looping": "yes"}})", "expected a boolean"},
      {R"({"Screen": null, "File": {"path": "/a", "looping": true}})", "invalid length 2"},
      {R"({})", "invalid length 0"},
      {R"({"Screen": {}})", "invalid type: map"},
      {R"(5)", "invalid type: integer `5`"},
      {R"({"Template": {"path": "/t", "values": {"a": 1}}})", "invalid type: integer `1`"},
      {R"({"Playlist": {"items": ["/a", 2], "image_secs": 1, "looping": true}})",
       "invalid type: integer `2`"},
      {R"({"DataTitle": {"url": "u", "layout": "lowerthird"}})", "unknown variant `lowerthird`"},
      {R"({"Title": {"headline": "x"}})", "missing field"},
  };
  for (const auto& c : cases) {
    auto got = read(c.json);
    ASSERT_FALSE(got) << c.json << " should fail";
    const std::string text = got.error().to_string();
    EXPECT_NE(text.find(c.error_part), std::string::npos) << c.json << " gave: " << text;
    // Problems found after parsing, such as a missing field, have to give their position as well.
    EXPECT_NE(text.find(" at line "), std::string::npos) << text;
  }
}

TEST(SourceKind, UnknownKindListsTheSixteenNamesInOrder) {
  // With its quotes the text is eight characters long, so column 8 in the message is the end of
  // the string, not its start.
  auto got = read(R"("Webcam")");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "unknown variant `Webcam`, expected one of `Camera`, `Microphone`, `File`, `Stream`, `Image`, "
            "`Color`, `TestPattern`, `Title`, `DataTitle`, `Template`, `TemplateLive`, `Screen`, "
            "`SystemAudio`, `Playlist`, `Presentation`, `Browser` at line 1 column 8");
}

TEST(SourceKind, PathsThatAreNotUtf8CannotBeWritten) {
  // The bytes ff and fe do not occur in valid UTF-8. Writing has to fail rather than replace them,
  // because a changed path would name another file.
  const std::string bad = "/clips/\xff\xfe.mp4";
  EXPECT_FALSE(to_json(kinds::File{bad, false}));
  // One bad item refuses the whole playlist; it is not dropped from the list.
  EXPECT_FALSE(to_json(kinds::Playlist{{"/ok.mp4", bad}, 5, false}));
  EXPECT_FALSE(to_json(kinds::Template{bad, {}}));
  // Characters outside ASCII are fine as long as they are encoded as UTF-8.
  EXPECT_TRUE(to_json(kinds::File{"/clips/été.mp4", false}));
}

TEST(SourceKind, DefaultNames) {
  using tavlin_i18n::t;
  // Set outright, so the case does not depend on the default headline. The expected name is empty
  // too: an empty headline is kept and not replaced by a translated word.
  title::TitleSpec empty_headline;
  empty_headline.headline = "";
  struct Case {
    SourceKind kind;
    std::string expected;
  };
  // Device names and addresses are used as they are. A path gives its last part, ignoring a
  // closing slash or dot, so "clips/./" gives clips; "/", "..", "." and an empty path have none
  // and fall back to the translated word. Templates and presentations also lose their last
  // extension: deck.final.pptx becomes deck.final, while the leading dot of .hidden starts no
  // extension. An invalid byte is shown as U+FFFD, the bytes ef bf bd, although such a path cannot
  // be written as JSON.
  const std::vector<Case> cases = {
      {kinds::Camera{"HD Live Cam", "Mic"}, "HD Live Cam"},
      {kinds::Microphone{"USB Mic"}, "USB Mic"},
      {kinds::Stream{"srt://10.0.0.2:9001?mode=caller"}, "srt://10.0.0.2:9001?mode=caller"},
      {kinds::Browser{"https://a.example/x", false}, "https://a.example/x"},
      {kinds::Title{empty_headline}, ""},
      {kinds::File{"/clips/intro.mp4", false}, "intro.mp4"},
      {kinds::File{"clips/intro.mp4/", false}, "intro.mp4"},
      {kinds::File{"clips/./", false}, "clips"},
      {kinds::File{"/", false}, t("studio.input.file")},
      {kinds::File{"", false}, t("studio.input.file")},
      {kinds::File{"clips/..", false}, t("studio.input.file")},
      {kinds::File{".", false}, t("studio.input.file")},
      {kinds::Image{
           "/p/logo.v2.png",
       },
       "logo.v2.png"},
      {kinds::File{"/clips/\xff.mp4", false}, "\xef\xbf\xbd.mp4"},
      {kinds::Template{"/titles/lower.tvtitle", {}}, "lower"},
      {kinds::Template{"/", {}}, t("studio.input.title")},
      {kinds::Presentation{"/d/deck.final.pptx"}, "deck.final"},
      {kinds::Presentation{"/d/.hidden"}, ".hidden"},
      {kinds::Presentation{"/d/take."}, "take"},
      {kinds::Presentation{""}, t("studio.input.presentation")},
      {kinds::Color{}, t("studio.input.color")},
      {kinds::TestPattern{}, t("studio.input.test_pattern")},
      {kinds::DataTitle{}, t("studio.input.data_title")},
      {kinds::TemplateLive{}, t("studio.input.template_live")},
      {kinds::Screen{}, t("studio.input.screen")},
      {kinds::SystemAudio{}, t("studio.input.system_audio")},
      {kinds::Playlist{}, t("studio.input.playlist")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind.default_name(), c.expected) << c.kind.name();
  // The table takes its expected words from the same t() lookup, so a missing translation could
  // pass there. A literal word here shows that the lookup gives real text.
  EXPECT_EQ(SourceKind(kinds::Color{}).default_name(), "Colour") << "English when no language was chosen";
}

}  // namespace
}  // namespace tavlin_media::input
