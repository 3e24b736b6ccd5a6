/*
 * Checks how title templates are read from JSON, written back as pretty or compact text, and saved
 * to disk. Small helpers wrap a layer or kind fragment in an otherwise valid document, so a
 * failing read points at the fragment under test. The tests run from text to objects, from objects
 * to text, and then round both ways, with `logo()` as the fixed sample whose exact text is spelled
 * out. Error tests are tables of input and expected message, some with the position cut off and
 * some with it. The save tests work in a folder of their own and compare the bytes on disk with
 * the pretty form.
 */
#include "tavlin_media/template.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "tavlin/files.hpp"
#include "tavlin_media/template_presets.hpp"

namespace tavlin_media {
namespace {

namespace fs = std::filesystem;

// A template document around one layer text.
std::string doc_with_layer(const std::string& layer) {
  // The marker, the name and the list around the layer are valid, so an error from this document
  // comes from the layer text. The argument is pasted in as raw JSON and may be malformed on
  // purpose.
  return R"({"format":"tavlin-title-1","name":"T","layers":[)" + layer + "]}";
}
std::string layer_with_kind(const std::string& kind) {
  // Name and bounds are valid here and the optional layer keys are left out, which leaves the kind
  // as the part under test.
  return R"({"name":"L","bounds":{"x":0,"y":0,"w":10,"h":10},"kind":)" + kind + "}";
}
// Holds just the two keys a Rect must have. Tests that are about something else use it as a kind
// that reads without error.
const std::string kRect = R"({"Rect":{"color":[1,2,3,4],"radius":2}})";

// The message without its position.
std::string message(const tavlin::Error& e) {
  std::string s = e.to_string();
  // Searches from the end because the position is a suffix: text quoted earlier in a message could
  // contain the same words. A message without a position, such as the one for a wrong marker,
  // comes back whole.
  auto at = s.rfind(" at line ");
  return at == std::string::npos ? s : s.substr(0, at);
}

// Returns the full error text, position included. If the read succeeds, the expectation records a
// failure and an empty string is returned, since a successful result has no error to ask for.
std::string read_error(const std::string& text) {
  auto t = Template::from_json(text);
  EXPECT_FALSE(t.has_value()) << text;
  return t ? std::string() : t.error().to_string();
}

// Must be called from inside a running test, because the folder name uses the current test's name.
// Together with the process id this keeps tests running in parallel apart. A folder left by an
// earlier run with the same id is emptied first, and the caller removes the folder when done.
fs::path temp_dir() {
  fs::path dir =
      fs::temp_directory_path() / ("tavlin-template-test-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string slurp(const fs::path& p) {
  // Binary mode stops newline translation, so the result can be compared byte for byte. A file
  // that cannot be opened yields an empty string.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One image layer that fades in over half a second and has the default exit animation. The
// expected text in the first test spells out these values, so a change here needs the same change
// there.
Template logo() {
  kind::Image image;
  image.path = "logo.png";
  Layer layer{"Logo", {1600, 60, 240, 240}, LayerKind(image), true, {AnimKind::Fade, 0.5f, 0}, {}};
  return Template{std::string(Template::kFormat), "Logo", {layer}};
}

// Fixes the file format exactly: two-space indent, key order, whole floats written with `.0`,
// defaults written out and no newline at the end. Any change to the writer's layout shows up here.
TEST(TemplateJson, PrettyFormIsTheDocumentedFileByteForByte) {
  const std::string expected =
      "{\n"
      "  \"format\": \"tavlin-title-1\",\n"
      "  \"name\": \"Logo\",\n"
      "  \"layers\": [\n"
      "    {\n"
      "      \"name\": \"Logo\",\n"
      "      \"bounds\": {\n"
      "        \"x\": 1600.0,\n"
      "        \"y\": 60.0,\n"
      "        \"w\": 240.0,\n"
      "        \"h\": 240.0\n"
      "      },\n"
      "      \"kind\": {\n"
      "        \"Image\": {\n"
      "          \"path\": \"logo.png\",\n"
      "          \"opacity\": 1.0,\n"
      "          \"field\": \"\"\n"
      "        }\n"
      "      },\n"
      "      \"visible\": true,\n"
      "      \"anim_in\": {\n"
      "        \"kind\": \"Fade\",\n"
      "        \"duration\": 0.5,\n"
      "        \"delay\": 0.0\n"
      "      },\n"
      "      \"anim_out\": {\n"
      "        \"kind\": \"None\",\n"
      "        \"duration\": 0.5,\n"
      "        \"delay\": 0.0\n"
      "      }\n"
      "    }\n"
      "  ]\n"
      "}";
  auto pretty = logo().to_pretty();
  ASSERT_TRUE(pretty) << pretty.error().to_string();
  EXPECT_EQ(*pretty, expected);

  auto compact = logo().to_compact();
  ASSERT_TRUE(compact);
  EXPECT_TRUE(compact->starts_with(
      R"({"format":"tavlin-title-1","name":"Logo","layers":[{"name":"Logo","bounds":{"x":1600.0,)"));
  // This can hold because none of the sample's own strings contains a space. A space or newline
  // found here would therefore come from the writer's layout.
  EXPECT_EQ(compact->find_first_of(" \n"), std::string::npos);

  // Both forms must read to the same object, and writing that object again must give the pretty
  // text, so neither form loses anything.
  for (const std::string& text : {expected, *compact}) {
    auto back = Template::from_json(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, logo());
    EXPECT_EQ(*back->to_pretty(), expected);
  }

  // Without visible and both animations the layer is visible with default
  // animations.
  std::string trimmed = expected;
  // The cut starts at the comma after the kind object and stops before the layer's closing brace.
  // Taking the comma along keeps the remaining text valid JSON, since a trailing comma would fail
  // as a syntax error before the defaults were tried.
  const auto cut_from = trimmed.find(",\n      \"visible\"");
  const auto cut_to = trimmed.find("\n    }\n  ]");
  trimmed.erase(cut_from, cut_to - cut_from);
  auto short_form = Template::from_json(trimmed);
  ASSERT_TRUE(short_form) << short_form.error().to_string();
  EXPECT_TRUE(short_form->layers[0].visible);
  // The sample itself has a Fade here, so a default value proves that the key was really cut and
  // the default filled in.
  EXPECT_EQ(short_form->layers[0].anim_in, Anim{});
  EXPECT_EQ(short_form->layers[0].anim_out, (Anim{AnimKind::None, 0.5f, 0.0f}));
}

TEST(TemplateJson, MarkerIsTestedOnlyAfterACompleteRead) {
  // These differ from the real marker by a digit, a letter's case, a leading space and a trailing
  // space. The comparison must be exact, with no trimming or case folding.
  for (const char* format : {"tavlin-title-2", "Tavlin-title-1", " tavlin-title-1", "tavlin-title-1 "}) {
    const std::string text = std::string(R"({"format":")") + format + R"(","name":"x","layers":[]})";
    auto t = Template::from_json(text);
    ASSERT_FALSE(t) << format;
    EXPECT_EQ(t.error().to_string(), "not a Tavlin title");
    // Inside another document the record reader takes any marker.
    auto value = tavlin::json::parse(text);
    ASSERT_TRUE(value);
    auto inner = read_template(*value);
    ASSERT_TRUE(inner) << format;
    EXPECT_EQ(inner->format, format);
  }
  // A missing marker is an ordinary missing key, not a wrong marker. Column 24 is the closing
  // brace of this 24-character text, the point where the reader knows that the key will not come.
  EXPECT_EQ(read_error(R"({"name":"x","layers":[]})"), "missing field `format` at line 1 column 24");
  // Broken JSON with a wrong marker reports the JSON error.
  std::string broken = read_error(R"({"format":"nope","name":"x","layers":[})");
  EXPECT_NE(broken, "not a Tavlin title");
  EXPECT_NE(broken.find(" at line 1 column "), std::string::npos) << broken;
}

TEST(TemplateJson, DocumentSyntax) {
  const std::string good = doc_with_layer(layer_with_kind(kRect));
  EXPECT_TRUE(Template::from_json(good + " \n\t\r\n"));
  EXPECT_EQ(message(Template::from_json(good + "x").error()), "trailing characters");
  std::string bom = read_error("\xEF\xBB\xBF" + good);
  EXPECT_NE(bom.find("at line 1 column"), std::string::npos) << bom;

  auto empty = Template::from_json(R"({"format":"tavlin-title-1","name":"E","layers":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->layers.empty());
  // An empty list stays as `[]` on one line even in the pretty form.
  EXPECT_NE(empty->to_pretty()->find("\"layers\": []"), std::string::npos);
}

// One row of an error table. An empty `expected` asks just for a failure with a position and
// leaves the wording open, as the control character case does.
struct ErrorCase {
  const char* what;
  std::string text;      // a whole document
  std::string expected;  // the message before " at line"
};

TEST(TemplateJson, ReadingErrors) {
  // Starts without its first backtick because the case that uses it ends its own literal with one.
  // The list follows the order in which the message names the variants.
  const std::string anims =
      "None`, `Fade`, `SlideLeft`, `SlideRight`, `SlideTop`, `SlideBottom`, `WipeLeft`, `WipeRight`, "
      "`WipeTop`, `WipeBottom`, `Scale`";
  auto text_kind = [](const std::string& body) { return layer_with_kind(R"({"Text":)" + body + "}"); };
  // The seven required keys of a Text body without the surrounding braces, so a case can append a
  // repeated key or a `style` before closing the object.
  const std::string text_fields =
      R"("field":"","text":"a","size":10,"bold":false,"color":[1,2,3,4],"align":"Start","shadow":false)";
  // Records may be written as objects or as arrays. An array that is too short or too long is
  // reported with the full number of elements, although trailing optional ones may be left out: an
  // Image array of one is accepted, yet an empty one is told that 3 were expected. The control
  // character case splits its raw string because `\x01` would stay as four plain characters inside
  // a raw literal.
  const std::vector<ErrorCase> cases = {
      {"template array of two", R"(["tavlin-title-1","T"])",
       "invalid length 2, expected struct Template with 3 elements"},
      {"template wrong type", "5", "invalid type: integer `5`, expected struct Template"},
      {"layers not a list", R"({"format":"tavlin-title-1","name":"T","layers":{}})",
       "invalid type: map, expected a sequence"},
      {"layer wrong type", doc_with_layer("true"), "invalid type: boolean `true`, expected struct Layer"},
      {"layer array of two", doc_with_layer(R"(["a",{"x":0,"y":0,"w":1,"h":1}])"),
       "invalid length 2, expected struct Layer with 6 elements"},
      {"duplicate layer key", doc_with_layer(R"({"name":"a","name":"b"})"), "duplicate field `name`"},
      {"missing bounds", doc_with_layer(R"({"name":"a","kind":)" + kRect + "}"), "missing field `bounds`"},
      {"bounds short", doc_with_layer(R"({"name":"a","bounds":[1,2,3],"kind":)" + kRect + "}"),
       "invalid length 3, expected struct Box2 with 4 elements"},
      {"bounds wrong type", doc_with_layer(R"({"name":"a","bounds":"x","kind":)" + kRect + "}"),
       "invalid type: string \"x\", expected struct Box2"},
      {"visible null",
       doc_with_layer(R"({"name":"a","bounds":[0,0,1,1],"visible":null,"kind":)" + kRect + "}"),
       "invalid type: null, expected a boolean"},
      {"anim kind lower case",
       doc_with_layer(R"({"name":"a","bounds":[0,0,1,1],"anim_in":{"kind":"fade"},"kind":)" + kRect + "}"),
       "unknown variant `fade`, expected one of `" + anims},
      {"anim too long",
       doc_with_layer(R"({"name":"a","bounds":[0,0,1,1],"anim_in":["Fade",1,2,3],"kind":)" + kRect + "}"),
       "invalid length 4, expected struct Anim with 3 elements"},
      {"anim wrong type",
       doc_with_layer(R"({"name":"a","bounds":[0,0,1,1],"anim_out":3,"kind":)" + kRect + "}"),
       "invalid type: integer `3`, expected struct Anim"},
      {"colour float",
       doc_with_layer(layer_with_kind(R"({"Rect":{"color":[255,255,255,255.0],"radius":0}})")),
       "invalid type: floating point `255.0`, expected u8"},
      {"colour short", doc_with_layer(layer_with_kind(R"({"Rect":{"color":[0,0,0],"radius":0}})")),
       "invalid length 3, expected an array of length 4"},
      {"colour above 255", doc_with_layer(layer_with_kind(R"({"Rect":{"color":[256,0,0,0],"radius":0}})")),
       "invalid value: integer `256`, expected u8"},
      {"colour negative", doc_with_layer(layer_with_kind(R"({"Rect":{"color":[-1,0,0,0],"radius":0}})")),
       "invalid value: integer `-1`, expected u8"},
      {"colour not array", doc_with_layer(layer_with_kind(R"({"Rect":{"color":"red","radius":0}})")),
       "invalid type: string \"red\", expected an array of length 4"},
      {"gradient short",
       doc_with_layer(layer_with_kind(R"({"Rect":{"color":[0,0,0,0],"radius":0,"gradient":[[1,1,1,1]]}})")),
       "invalid length 1, expected struct Gradient with 2 elements"},
      {"gradient missing angle",
       doc_with_layer(
           layer_with_kind(R"({"Rect":{"color":[0,0,0,0],"radius":0,"gradient":{"color":[1,1,1,1]}}})")),
       "missing field `angle`"},
      {"kind bare name", doc_with_layer(layer_with_kind(R"("Text")")),
       "invalid type: unit variant, expected struct variant"},
      {"kind unknown bare name", doc_with_layer(layer_with_kind(R"("Circle")")),
       "unknown variant `Circle`, expected one of `Text`, `Rect`, `Image`, `Ticker`, `Clock`"},
      {"kind unknown", doc_with_layer(layer_with_kind(R"({"Circle":{}})")),
       "unknown variant `Circle`, expected one of `Text`, `Rect`, `Image`, `Ticker`, `Clock`"},
      {"kind second key",
       doc_with_layer(layer_with_kind(R"({"Rect":{"color":[0,0,0,0],"radius":0},"Text":{}})")),
       "invalid length 2, expected enum LayerKind with a single key"},
      {"image empty array", doc_with_layer(layer_with_kind(R"({"Image":[]})")),
       "invalid length 0, expected struct variant LayerKind::Image with 3 elements"},
      {"rect too many", doc_with_layer(layer_with_kind(R"({"Rect":[[0,0,0,0],1,null,0,[0,0,0,0],false,7]})")),
       "invalid length 7, expected struct variant LayerKind::Rect with 6 elements"},
      {"text body wrong type", doc_with_layer(layer_with_kind(R"({"Text":5})")),
       "invalid type: integer `5`, expected struct variant LayerKind::Text"},
      {"text without field",
       doc_with_layer(text_kind(
           R"({"text":"a","size":10,"bold":false,"color":[1,2,3,4],"align":"Start","shadow":false})")),
       "missing field `field`"},
      {"rect key case", doc_with_layer(layer_with_kind(R"({"Rect":{"Color":[0,0,0,0],"radius":0}})")),
       "missing field `color`"},
      {"size twice", doc_with_layer(text_kind("{" + text_fields + R"(,"size":10})")),
       "duplicate field `size`"},
      {"clock mode spelling",
       doc_with_layer(layer_with_kind(
           R"({"Clock":{"field":"","size":1,"bold":true,"color":[0,0,0,0],"align":"Start","shadow":false,"mode":"Countdown"}})")),
       "unknown variant `Countdown`, expected one of `TimeOfDay`, `CountDown`, `CountUp`, `CountdownTo`"},
      {"ticker direction",
       doc_with_layer(layer_with_kind(
           R"({"Ticker":{"field":"","text":"a","size":1,"bold":true,"color":[0,0,0,0],"shadow":false,"direction":"Up"}})")),
       "unknown variant `Up`, expected `Left` or `Right`"},
      {"align wrong type",
       doc_with_layer(text_kind(
           R"({"field":"","text":"a","size":10,"bold":false,"color":[1,2,3,4],"align":1,"shadow":false})")),
       "invalid type: integer `1`, expected unit variant"},
      {"style wrong type", doc_with_layer(text_kind("{" + text_fields + R"(,"style":"bold"})")),
       "invalid type: string \"bold\", expected struct TextStyle"},
      {"style duplicate",
       doc_with_layer(text_kind("{" + text_fields + R"(,"style":{"wrap":true,"wrap":false}})")),
       "duplicate field `wrap`"},
      {"shadow offset short",
       doc_with_layer(text_kind("{" + text_fields + R"(,"style":{"shadow_offset":[1]}})")),
       "invalid length 1, expected a tuple of size 2"},
      {"style array too long",
       doc_with_layer(text_kind(
           "{" + text_fields +
           R"(,"style":["",false,false,0,1.25,false,"Center",0,[0,0,0,255],[3,3],0,[0,0,0,255],1]})")),
       "invalid length 13, expected struct TextStyle with 12 elements"},
      {"style colour",
       doc_with_layer(text_kind("{" + text_fields + R"(,"style":{"outline_color":[0,0,0]}})")),
       "invalid length 3, expected an array of length 4"},
      {"string with control character",
       doc_with_layer(R"({"name":"a)"
                      "\x01"
                      R"(","bounds":[0,0,1,1],"kind":)" +
                      kRect + "}"),
       ""},
  };
  for (const ErrorCase& c : cases) {
    auto t = Template::from_json(c.text);
    // Has to stop the test on a successful read, because the lines below ask the result for its
    // error.
    ASSERT_FALSE(t) << c.what;
    const std::string full = t.error().to_string();
    EXPECT_NE(full.find(" at line "), std::string::npos) << c.what << ": " << full;
    // Every case is one line of text: a real position is past its first byte.
    EXPECT_EQ(full.find(" at line 1 column 0"), std::string::npos) << c.what << ": " << full;
    if (!c.expected.empty()) {
      EXPECT_EQ(message(t.error()), c.expected) << c.what;
    }
  }
}

// A record is read in the order of its text: a bad value reports before a
// later repeated key, and a missing key only once every given value has read.
TEST(TemplateJson, FirstProblemInTextOrderIsReported) {
  // Unlike the helper of the same name in the previous test, this one returns a whole document and
  // not just the kind.
  auto text_kind = [](const std::string& body) {
    return doc_with_layer(layer_with_kind(R"({"Text":)" + body + "}"));
  };
  // The pairs swap the order of two problems to show that the text decides. With `bounds` set to 5
  // before a repeated `name`, the wrong type is reported; with `bounds` moved to the end, the
  // duplicate is. Declaration order matters just for missing keys: `{"size":1,"bold":true}` lacks
  // several, and `field` is named because it is declared first.
  const std::vector<ErrorCase> cases = {
      {"bad value before a missing required key", text_kind(R"({"text":5})"),
       "invalid type: integer `5`, expected a string"},
      {"bad bounds in a layer without a name", doc_with_layer(R"({"bounds":5})"),
       "invalid type: integer `5`, expected struct Box2"},
      {"bad value before a repeated key", doc_with_layer(R"({"bounds":5,"name":"a","name":"b"})"),
       "invalid type: integer `5`, expected struct Box2"},
      {"repeated key before a bad value", doc_with_layer(R"({"name":"a","name":"b","bounds":5})"),
       "duplicate field `name`"},
      {"later key read before earlier missing one", R"({"layers":5})",
       "invalid type: integer `5`, expected a sequence"},
      {"bad optional value before a missing key", text_kind(R"({"style":{"wrap":1},"field":""})"),
       "invalid type: integer `1`, expected a boolean"},
      {"array form: bad element before the short length", doc_with_layer(R"([5,{"x":0,"y":0,"w":1,"h":1}])"),
       "invalid type: integer `5`, expected a string"},
      {"colour: bad component before the short length",
       doc_with_layer(layer_with_kind(R"({"Rect":{"color":[1.5,0,0],"radius":0}})")),
       "invalid type: floating point `1.5`, expected u8"},
      {"shadow offset: bad number before the long length",
       text_kind(R"({"style":{"shadow_offset":[true,1,2]}})"), "invalid type: boolean `true`, expected f32"},
      {"all values fine: first missing key in declaration order", text_kind(R"({"size":1,"bold":true})"),
       "missing field `field`"},
  };
  for (const ErrorCase& c : cases) {
    auto t = Template::from_json(c.text);
    ASSERT_FALSE(t) << c.what;
    EXPECT_EQ(message(t.error()), c.expected) << c.what;
  }
}

TEST(TemplateJson, ErrorsCarryTheLineAndColumnWhereReadingStopped) {
  auto document = [](const std::string& kind) {
    return "{\n"
           "  \"format\": \"tavlin-title-1\",\n"
           "  \"name\": \"x\",\n"
           "  \"layers\": [\n"
           "    {\"name\": \"a\", \"bounds\": [0, 0, 1, 1], \"kind\": " +
           kind +
           "}\n"
           "  ]\n"
           "}";
  };
  struct Case {
    const char* what;
    std::string kind;
    std::string expected;
  };
  // Columns count from 1 and point at the last character read. In the first case `256` ends at the
  // 32nd character of the kind, and 50 + 32 gives column 82. An unknown kind is refused at the
  // closing quote of its name, 50 + 9 = 59, before its body is looked at, so `{}` and `[1]` give
  // the same position. A missing key is reported at the brace that closes its object.
  const std::vector<Case> cases = {
      {"colour above 255", R"({"Rect": {"color": [0, 0, 0, 256], "radius": 0}})",
       "invalid value: integer `256`, expected u8 at line 5 column 82"},
      {"unknown kind with a body", R"({"Circle": {}})",
       "unknown variant `Circle`, expected one of `Text`, `Rect`, `Image`, `Ticker`, `Clock` at line 5 "
       "column 59"},
      {"unknown kind with a list body", R"({"Circle": [1]})",
       "unknown variant `Circle`, expected one of `Text`, `Rect`, `Image`, `Ticker`, `Clock` at line 5 "
       "column 59"},
      {"second kind key", R"({"Rect": {"color": [0, 0, 0, 0], "radius": 0}, "Text": {}})",
       "invalid length 2, expected enum LayerKind with a single key at line 5 column 103"},
      {"missing radius", R"({"Rect": {"color": [0, 0, 0, 0]}})",
       "missing field `radius` at line 5 column 82"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(document(c.kind)), c.expected) << c.what;
}

TEST(TemplateJson, DefaultsAndOptionalForms) {
  struct Case {
    const char* what;
    std::string kind;
    LayerKind expected;
  };
  // The expected objects set just the values that the texts give. Everything else keeps its member
  // default, so the comparison also checks that the reader fills in the same defaults.
  kind::Rect rect;
  rect.color = {1, 2, 3, 4};
  rect.radius = 2;
  kind::Clock clock;
  clock.field = "c";
  clock.size = 20;
  clock.bold = true;
  clock.color = {9, 9, 9, 9};
  clock.align = Align::End;
  kind::Ticker ticker;
  ticker.text = "a|b";
  ticker.size = 30;
  ticker.color = {0, 0, 0, 255};
  kind::Image image;
  image.path = "p.png";
  kind::Text upper;
  upper.text = "x";
  upper.size = 12;
  upper.style.uppercase = true;
  const std::vector<Case> cases = {
      {"rect with two keys", kRect, rect},
      {"rect gradient null", R"({"Rect":{"color":[1,2,3,4],"radius":2,"gradient":null}})", rect},
      {"rect array form", R"({"Rect":[[1,2,3,4],2]})", rect},
      {"clock required keys only",
       R"({"Clock":{"field":"c","size":20,"bold":true,"color":[9,9,9,9],"align":"End","shadow":false}})",
       clock},
      {"ticker defaults",
       R"({"Ticker":{"field":"","text":"a|b","size":30,"bold":false,"color":[0,0,0,255],"shadow":false}})",
       ticker},
      {"image only path", R"({"Image":{"path":"p.png"}})", image},
      {"image array of one", R"({"Image":["p.png"]})", image},
      {"style of one key, unknown keys skipped",
       R"({"Text":{"future":{"a":[1,{}]},"field":"","text":"x","size":12,"bold":false,"color":[0,0,0,0],"align":"Start","shadow":false,"style":{"uppercase":true,"later":null}}})",
       upper},
  };
  for (const Case& c : cases) {
    auto t = Template::from_json(doc_with_layer(layer_with_kind(c.kind)));
    ASSERT_TRUE(t) << c.what << ": " << t.error().to_string();
    // Compares the variant as a whole, so both the chosen kind and each of its fields have to
    // match.
    EXPECT_EQ(t->layers[0].kind, c.expected) << c.what;
  }
  // The comparisons above show that reader and structs agree, but they would still pass if a
  // default changed in both. These lines pin the values themselves, on which files with left-out
  // keys depend.
  EXPECT_EQ(clock.mode, ClockMode::CountDown);
  EXPECT_EQ(clock.format, "MM:SS");
  EXPECT_EQ(clock.duration, 300.0f);
  EXPECT_EQ(ticker.speed, 150.0f);
  EXPECT_EQ(ticker.separator, "   \xE2\x80\xA2   ");
  EXPECT_EQ(ticker.direction, TickerDirection::Left);

  // Animations: {} is the default, a lone kind keeps the default times, the
  // object form of an enumeration reads as its name.
  auto anims = Template::from_json(doc_with_layer(
      R"({"name":"a","bounds":{"x":0,"y":0,"w":-5,"h":1,"extra":1},"kind":)" + kRect +
      R"(,"anim_in":{},"anim_out":{"kind":{"Fade":null},"duration":2,"comment":{"x":1}},"version":3})"));
  ASSERT_TRUE(anims) << anims.error().to_string();
  // A negative width is kept as given; reading does not clamp or refuse it.
  EXPECT_EQ(anims->layers[0].bounds.w, -5.0f);
  EXPECT_EQ(anims->layers[0].anim_in, Anim{});
  EXPECT_EQ(anims->layers[0].anim_out, (Anim{AnimKind::Fade, 2.0f, 0.0f}));
  // Reads an animation from an already parsed value, without a document around it, and must fill
  // in the same default times.
  auto fade = read_anim(*tavlin::json::parse(R"({"kind":"Fade"})"));
  ASSERT_TRUE(fade);
  EXPECT_EQ(*fade, (Anim{AnimKind::Fade, 0.5f, 0.0f}));
  // Unknown keys leave no trace when written back; integers come back as floats.
  const std::string pretty = *anims->to_pretty();
  EXPECT_EQ(pretty.find("extra"), std::string::npos);
  EXPECT_EQ(pretty.find("version"), std::string::npos);
  EXPECT_NE(pretty.find("\"duration\": 2.0"), std::string::npos);

  // Layer array of three values.
  auto three = Template::from_json(doc_with_layer(R"(["n",{"x":0,"y":0,"w":1,"h":1},)" + kRect + "]"));
  ASSERT_TRUE(three) << three.error().to_string();
  EXPECT_TRUE(three->layers[0].visible);
  EXPECT_EQ(three->layers[0].anim_out, Anim{});
}

TEST(TemplateJson, WritersEmitEveryKeyInOrder) {
  kind::Rect rect;
  rect.color = {1, 2, 3, 4};
  rect.radius = 2;
  auto rect_json = write_layer_kind(LayerKind(rect));
  ASSERT_TRUE(rect_json);
  // Colour components are written as integers and other numbers as floats, so a radius of 2
  // becomes `2.0`. An unset gradient is written as null instead of being dropped, which the reader
  // takes as unset again.
  EXPECT_EQ(
      *rect_json,
      R"({"Rect":{"color":[1,2,3,4],"radius":2.0,"gradient":null,"border":0.0,"border_color":[0,0,0,255],"ellipse":false}})");

  kind::Text text;
  text.text = "a\"b\\c\n\x01/é";
  // Uppercase is stored as a style flag; the text itself is written with its letters as they are.
  text.style.uppercase = true;
  auto text_json = write_layer_kind(LayerKind(text));
  ASSERT_TRUE(text_json);
  EXPECT_EQ(
      *text_json,
      "{\"Text\":{\"field\":\"\",\"text\":\"a\\\"b\\\\c\\n\\u0001/é\",\"size\":0.0,\"bold\":false,"
      "\"color\":[0,0,0,0],\"align\":\"Start\",\"shadow\":false,\"style\":{\"font\":\"\",\"italic\":false,"
      "\"uppercase\":true,\"letter_spacing\":0.0,\"line_height\":1.25,\"wrap\":false,\"valign\":\"Center\","
      "\"outline\":0.0,\"outline_color\":[0,0,0,255],\"shadow_offset\":[3.0,3.0],\"shadow_blur\":0.0,"
      "\"shadow_color\":[0,0,0,255]}}}");

  kind::Clock clock;
  auto clock_json = write_layer_kind(LayerKind(clock));
  ASSERT_TRUE(clock_json);
  EXPECT_TRUE(clock_json->ends_with(R"("mode":"CountDown","format":"MM:SS","duration":300.0,"target":""}})"));

  // One layer in the clipboard form reads back, and nothing may follow it.
  Layer layer{"Copied", {1.5f, 2, 3, 4}, LayerKind(text), false, {AnimKind::Scale, 1, 2}, {}};
  auto clip = layer.to_compact();
  ASSERT_TRUE(clip);
  auto pasted = Layer::from_json(*clip + "\n ");
  ASSERT_TRUE(pasted) << pasted.error().to_string();
  EXPECT_EQ(*pasted, layer);
  EXPECT_FALSE(Layer::from_json(*clip + "x"));
  // Two layers in a row are refused as well: a valid second value still counts as trailing text.
  EXPECT_FALSE(Layer::from_json(*clip + *clip));
}

// The key function and the strict writer must give identical bytes for everything that both
// accept. They part ways on numbers that are not finite, where the key form still gives a result.
TEST(TemplateJson, CacheKeyFormIsTheCompactForm) {
  std::vector<LayerKind> kinds;
  for (const auto& [key, preset] : presets())
    for (const Layer& layer : preset.layers) kinds.push_back(layer.kind);
  kind::Text odd;
  // The NUL is added as a one-character string because a NUL inside the literal would end it early
  // when it is converted. The text must keep going past it in both forms.
  odd.text = "quote \" back \\ tab \t nul " + std::string(1, '\0') + " é";
  odd.style.font = "A \"font\"";
  kinds.push_back(LayerKind(odd));
  kind::Image image;
  image.path = "dir/ü.png";
  image.field = "f";
  kinds.push_back(LayerKind(image));
  kinds.push_back(LayerKind(kind::Clock{}));
  kinds.push_back(LayerKind(kind::Ticker{}));
  for (const LayerKind& k : kinds) {
    auto key = layer_kind_key_json(k);
    auto tree = write_layer_kind(k);
    ASSERT_TRUE(key && tree);
    EXPECT_EQ(*key, *tree);
  }
  // Keys still work for what a file could not hold.
  kind::Rect infinite;
  // Infinity and NaN both become null in the key. The strict form stops at the first bad number in
  // writing order, so it names the radius and not the angle. The path starts at `Rect` because the
  // kind is written without a layer around it.
  infinite.radius = std::numeric_limits<float>::infinity();
  infinite.gradient = Gradient{{1, 2, 3, 4}, std::nanf("")};
  EXPECT_EQ(
      *layer_kind_key_json(LayerKind(infinite)),
      R"({"Rect":{"color":[0,0,0,0],"radius":null,"gradient":{"color":[1,2,3,4],"angle":null},"border":0.0,"border_color":[0,0,0,255],"ellipse":false}})");
  // The strict form refuses them and names the first.
  EXPECT_EQ(write_layer_kind(LayerKind(infinite)).error().to_string(), "not a finite number at Rect.radius");
  // The byte 0xFF cannot occur in UTF-8, so this path has no JSON text. Here the key form gives an
  // error too, and a caller must be ready for that.
  image.path = std::string("bad\xFF");
  EXPECT_FALSE(layer_kind_key_json(LayerKind(image)));
}

TEST(TemplateJson, CopiesAreDeepAndEqualityIsNumeric) {
  Template a = Template::default_();
  Template b = a;
  // Relies on the third layer of the default template being a Text, since `std::get` throws for
  // any other kind.
  std::get<kind::Text>(b.layers[2].kind).text = "changed";
  EXPECT_NE(a, b);
  EXPECT_EQ(std::get<kind::Text>(a.layers[2].kind).text, "Nome Sobrenome");

  Layer nan_layer = a.layers[0];
  nan_layer.bounds.x = std::numeric_limits<float>::quiet_NaN();
  // A layer is compared with itself on purpose: NaN is unequal to itself, so equality must not
  // take a shortcut for the same object. The zeros below show the opposite, being equal although
  // their bits differ, which a bytewise comparison would get wrong.
  EXPECT_NE(nan_layer, nan_layer);
  Layer zero = a.layers[0], negative_zero = a.layers[0];
  zero.bounds.x = 0.0f;
  negative_zero.bounds.x = -0.0f;
  EXPECT_EQ(zero, negative_zero);
  kind::Rect with_gradient;
  with_gradient.gradient = Gradient{{1, 1, 1, 1}, 0};
  EXPECT_NE(LayerKind(with_gradient), LayerKind(kind::Rect{}));
  // Two default-built kinds of different types are unequal even where the fields they share hold
  // the same values.
  EXPECT_NE(LayerKind(kind::Text{}), LayerKind(kind::Clock{}));
}

// Reads each preset back from both forms and writes it again as pretty text. Comparing the text as
// well as the objects also catches differences that numeric equality hides, such as the sign of a
// zero.
TEST(TemplateJson, EveryPresetRoundTripsByteForByte) {
  for (const auto& [key, preset] : presets()) {
    auto pretty = preset.to_pretty();
    ASSERT_TRUE(pretty) << key;
    auto back = Template::from_json(*pretty);
    ASSERT_TRUE(back) << key << ": " << back.error().to_string();
    EXPECT_EQ(*back, preset) << key;
    EXPECT_EQ(*back->to_pretty(), *pretty) << key;
    auto from_compact = Template::from_json(*preset.to_compact());
    ASSERT_TRUE(from_compact) << key;
    EXPECT_EQ(*from_compact->to_pretty(), *pretty) << key;
  }
}

TEST(TemplateSave, WritesThePrettyFormWhole) {
  const fs::path dir = temp_dir();
  const fs::path file = dir / "a.tvtitle";
  {
    // Leaves old content behind so that a save which writes over the start without shortening the
    // file would keep a tail of `x`. The inner block closes the stream, so these bytes are on disk
    // before the save begins.
    std::ofstream out(file);
    out << std::string(20000, 'x');  // longer than the new document
  }
  ASSERT_TRUE(logo().save(file));
  EXPECT_EQ(slurp(file), *logo().to_pretty());
  EXPECT_NE(slurp(file).back(), '\n');
  auto loaded = Template::load(file);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(*loaded, logo());
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

TEST(TemplateSave, RefusesWhatCouldNotBeReadBackAndLeavesTheFileAlone) {
  const fs::path dir = temp_dir();
  const fs::path file = dir / "keep.tvtitle";
  ASSERT_TRUE(logo().save(file));
  // Each refused save below is checked against these bytes: the old file must survive whole, which
  // means that a template has to be turned into text before the target is touched.
  const std::string before = slurp(file);

  Template bad_path = logo();
  std::get<kind::Image>(bad_path.layers[0].kind).path = fs::path(std::string("bad\xFF.png"));
  auto r = bad_path.save(file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(slurp(file), before);

  // `where` is the path expected in the message, and `spoil` puts one bad number into a template.
  // A plain function pointer is enough because the lambdas capture nothing.
  struct Case {
    const char* where;
    void (*spoil)(Template&);
  };
  const std::vector<Case> cases = {
      {"layers[0].bounds.w",
       [](Template& t) { t.layers[0].bounds.w = std::numeric_limits<float>::infinity(); }},
      {"layers[0].anim_in.delay", [](Template& t) { t.layers[0].anim_in.delay = std::nanf(""); }},
      {"layers[0].kind.Image.opacity",
       [](Template& t) {
         std::get<kind::Image>(t.layers[0].kind).opacity = -std::numeric_limits<float>::infinity();
       }},
  };
  for (const Case& c : cases) {
    // Starts from a fresh sample each time, so the template holds exactly one bad number and the
    // path in the message can only mean that one.
    Template t = logo();
    c.spoil(t);
    auto saved = t.save(file);
    ASSERT_FALSE(saved) << c.where;
    EXPECT_EQ(saved.error().to_string(), std::string("not a finite number at ") + c.where);
    EXPECT_EQ(slurp(file), before);
    EXPECT_FALSE(t.to_compact()) << c.where;
  }
  Template styled = Template::default_();
  // Checks that the path reaches through nested records and gives an index for array elements as
  // well as for layers.
  std::get<kind::Text>(styled.layers[2].kind).style.shadow_offset[1] = std::nanf("");
  EXPECT_EQ(styled.to_pretty().error().to_string(),
            "not a finite number at layers[2].kind.Text.style.shadow_offset[1]");

  // A folder that cannot be made gives the file system's error.
  EXPECT_FALSE(logo().save(file / "under-a-file.tvtitle"));
  EXPECT_EQ(slurp(file), before);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavlin_media
