/*
 * Checks how the engine's records are read from JSON and written back, from single input settings
 * and actions up to whole project files. Text is first parsed into a JSON value, then a reader
 * turns that value into a record or an error. Refusals are compared by a piece of the error text,
 * so changing the wording of a message can break a test. The project tests put the same records
 * together, save them to a temporary folder and load them again. The tests share helpers and
 * constant text but no changing state, so their order does not matter.
 */
#include "tavlin_studio/engine/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tavlin/files.hpp"
#include "tavlin/json.hpp"
#include "tavlin_studio/engine/actions/actions.hpp"
#include "tavlin_studio/engine/video.hpp"
#include "tavlin_studio/settings/settings.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_1::engine {
namespace {

namespace json = tavlin::json;
namespace kinds = tavlin_media::input::kinds;
using actions::Action;
using actions::ActionKind;

// A syntax error from the parser and a bad field found by the reader come back through the same
// result, so callers need only one check.
tavlin::Result<InputConfig> read_input(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return input_config_from_json(*v);
}

// Left without its closing brace so that five_with() can append more keys and then close the
// object.
constexpr std::string_view kFive =
    R"({"name": "Cam", "kind": "TestPattern", "volume": 1, "muted": false, "audio_follows_video": true)";

// An extra key must bring its own leading comma: , "buses": 0 lands right after the fifth key.
std::string five_with(std::string_view extra) { return std::string(kFive) + std::string(extra) + "}"; }

TEST(InputConfigRead, FiveRequiredKeysGiveTheDefaults) {
  auto c = read_input(five_with(""));
  ASSERT_TRUE(c) << to_string(c.error());
  EXPECT_EQ(c->name, "Cam");
  EXPECT_EQ(c->volume, 1.0f);
  EXPECT_EQ(c->overlay_position, OverlayPosition::Full);
  // The gate and compressor settings have working values even while both are switched off, so they
  // are not simply zero.
  EXPECT_EQ(c->audio_fx.gate_db, -50.0f);
  EXPECT_EQ(c->audio_fx.comp_threshold_db, -18.0f);
  EXPECT_EQ(c->audio_fx.comp_ratio, 4.0f);
  EXPECT_EQ(c->audio_fx.comp_makeup_db, 4.0f);
  EXPECT_EQ(c->audio_fx.delay_ms, 0.0f);
  EXPECT_FALSE(c->audio_fx.eq || c->audio_fx.gate || c->audio_fx.compressor);
  EXPECT_EQ(c->buses, 1);
  EXPECT_TRUE(c->layers.empty());
  EXPECT_FALSE(c->submix);
  EXPECT_EQ(c->triggers, actions::Triggers{});
  EXPECT_FALSE(c->dirazudezar);
  EXPECT_EQ(c->effects, effects::Effects{});
}

TEST(InputConfigRead, MissingVolumeNamesItWithItsPosition) {
  auto c = read_input(
      "{\n  \"name\": \"a\",\n  \"kind\": \"TestPattern\",\n  \"muted\": false,\n"
      "  \"audio_follows_video\": true\n}");
  ASSERT_FALSE(c);
  EXPECT_EQ(to_string(c.error()), "missing field `volume` at line 6 column 1");
  // Both name and kind are absent here, and name, the earlier field, is the one reported.
  auto neither = read_input(R"({"volume": 1, "muted": false, "audio_follows_video": true})");
  ASSERT_FALSE(neither);
  EXPECT_NE(to_string(neither.error()).find("missing field `name`"), std::string::npos);
}

// One row of a refusal table, used for input settings and for project files alike.
struct Refusal {
  std::string text;
  std::string expect;  // a piece of the error text
};

TEST(InputConfigRead, RefusesBadValuesNamingTheProblem) {
  // Leaving audio_fx out gives the defaults, but once it is present its fields are required: this
  // one lacks only delay_ms and is refused.
  const std::string fx_without_delay =
      R"(, "audio_fx": {"gain_db": 0, "eq": false, "low_db": 0, "mid_db": 0, "high_db": 0, "gate": false,
          "gate_db": -50, "compressor": false, "comp_threshold_db": -18, "comp_ratio": 4, "comp_makeup_db": 4})";
  // Numbers are refused, not rounded or clamped: buses takes no 256, -1 or 1.5, and a colour part
  // stops at 255. A second muted clashes with the one already in kFive. The array [1, 2] fails by
  // its length rather than its type, because arrays are an accepted form, while a plain string is
  // the wrong type altogether.
  const std::vector<Refusal> table = {
      {five_with(fx_without_delay), "missing field `delay_ms`"},
      {five_with(R"(, "overlay_position": "topleft")"),
       "unknown variant `topleft`, expected one of `Full`, `TopLeft`, `TopRight`, `BottomLeft`, "
       "`BottomRight`"},
      {five_with(R"(, "buses": 256)"), "integer `256`"},
      {five_with(R"(, "buses": -1)"), "-1"},
      {five_with(R"(, "buses": 1.5)"), "1.5"},
      {five_with(R"(, "muted": true)"), "duplicate field `muted`"},
      {five_with(R"(, "effects": {"view": {"zoom": 1, "x": 0.5, "y": 0.5}})"), "missing field `crop`"},
      {five_with(R"(, "effects": {"chroma": {"enabled": true, "color": [0, 256, 0], "similarity": 0.3,
          "smoothness": 0.1, "spill": 0.5}})"),
       "256"},
      {five_with(R"(, "layers": [{"source": "b", "rect": [0, 0, 1]}])"), "invalid length 3"},
      {five_with(R"(, "layers": {"source": "b"})"), "expected a sequence"},
      {five_with(R"(, "kind": "NoSuchKind")"), ""},
      {"[1, 2]", "invalid length"},
      {"\"Cam\"", "expected struct InputConfig"},
  };
  for (const auto& row : table) {
    auto c = read_input(row.text);
    // Stops the test at a row that was accepted, since error() below may be called only on a
    // failed result.
    ASSERT_FALSE(c) << row.text;
    const std::string text = to_string(c.error());
    EXPECT_NE(text.find(row.expect), std::string::npos) << text;
    // Errors from nested records must carry a position too, not just those from the top level.
    EXPECT_NE(text.find(" at line "), std::string::npos) << text;
  }
}

TEST(InputConfigRead, AcceptsTheOtherForms) {
  struct Case {
    std::string extra;
    // Gets the config that was read and returns whether the row's extra key had the expected
    // effect.
    std::function<bool(const InputConfig&)> check;
  };
  // A variant may be a string or an object with one key and null. Null for an optional field means
  // absent, and unknown keys are skipped whatever they hold. Parts left out of effects keep their
  // defaults, so blur alone leaves view and lut as they were. A submix keeps active 7 with only
  // two sources: reading does not check the index against the list.
  const std::vector<Case> table = {
      {R"(, "overlay_position": "TopLeft")",
       [](auto& c) { return c.overlay_position == OverlayPosition::TopLeft; }},
      {R"(, "overlay_position": {"TopLeft": null})",
       [](auto& c) { return c.overlay_position == OverlayPosition::TopLeft; }},
      {R"(, "buses": 0)", [](auto& c) { return c.buses == 0; }},
      {R"(, "submix": null)", [](auto& c) { return !c.submix; }},
      {R"(, "comment": {"any": [1, {"x": null}]})", [](auto& c) { return c.name == "Cam"; }},
      {R"(, "effects": {})", [](auto& c) { return c.effects == effects::Effects{}; }},
      {R"(, "effects": {"blur": 3})",
       [](auto& c) { return c.effects.blur == 3.0f && c.effects.view == effects::View{} && !c.effects.lut; }},
      {R"(, "effects": {"lut": null})", [](auto& c) { return !c.effects.lut; }},
      {R"(, "submix": {"sources": ["a", "b"], "active": 7})",
       [](auto& c) { return c.submix && c.submix->active == 7 && c.submix->sources.size() == 2; }},
  };
  for (const auto& row : table) {
    auto c = read_input(five_with(row.extra));
    ASSERT_TRUE(c) << row.extra << ": " << to_string(c.error());
    EXPECT_TRUE(row.check(*c)) << row.extra;
  }
  // The array form goes by position: name, kind, volume, muted, audio_follows_video,
  // overlay_position. Later fields may be left off the end. The fourth and fifth values differ, so
  // swapping those two would show in muted.
  auto arr = read_input(R"(["Cam", "TestPattern", 0.5, true, false, "BottomRight"])");
  ASSERT_TRUE(arr) << to_string(arr.error());
  EXPECT_EQ(arr->overlay_position, OverlayPosition::BottomRight);
  EXPECT_TRUE(arr->muted);
}

// Whole floats are written as 1.0 and not 1, and unset optional fields appear as null instead of
// being left out.
TEST(InputConfigWrite, WholeNumbersKeepAFractionAndKeysKeepTheirOrder) {
  auto c = read_input(five_with(""));
  ASSERT_TRUE(c);
  auto v = to_json(*c);
  ASSERT_TRUE(v);
  const std::string text = json::to_compact(*v);
  EXPECT_NE(text.find("\"volume\":1.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"submix\":null"), std::string::npos);
  EXPECT_NE(text.find("\"lut\":null"), std::string::npos);
  EXPECT_NE(text.find("\"comp_makeup_db\":4.0"), std::string::npos);
  std::vector<std::string> keys;
  for (const auto& m : v->members()) keys.push_back(m.key);
  // The first six names stand in the same order as the values of the array form, so moving a field
  // would change both what is written and what an array means.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "kind", "volume", "muted", "audio_follows_video",
                                            "overlay_position", "effects", "audio_fx", "buses", "layers",
                                            "submix", "triggers", "dirazudezar"}));
}

// The byte 0xff cannot occur in UTF-8, and a JSON string has to be Unicode text. The write as a
// whole fails; the path is not altered or dropped to make it fit.
TEST(InputConfigWrite, NonUtf8LutPathFailsTheWrite) {
  InputConfig c = InputConfig::fresh(kinds::TestPattern{});
  c.effects.lut = std::filesystem::path(std::string("/tmp/\xff.cube"));
  auto v = to_json(c);
  ASSERT_FALSE(v);
  EXPECT_EQ(to_string(v.error()), "path contains invalid UTF-8 characters");
}

// The default for audio_follows_video depends on the kind of source: the kinds that deliver only
// sound start with it off.
TEST(InputConfigFresh, SoundOnlyKindsDoNotFollowVideo) {
  EXPECT_TRUE(InputConfig::fresh(kinds::TestPattern{}).audio_follows_video);
  EXPECT_FALSE(InputConfig::fresh(kinds::Microphone{"m"}).audio_follows_video);
  EXPECT_FALSE(InputConfig::fresh(kinds::SystemAudio{}).audio_follows_video);
}

// ---- actions ----------------------------------------------------------------

tavlin::Result<Action> read_action(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return actions::action_from_json(*v);
}

// An action without a number is a bare name, or an object holding null. OverlayToggle takes the
// slot first in array form, so [2, 5] is slot 2 and input 5. In object form the keys may come in
// either order and an unknown key such as note is skipped.
TEST(ActionRead, AcceptedForms) {
  const std::vector<std::pair<std::string, Action>> table = {
      {R"("Cut")", Action::unit(ActionKind::Cut)},
      {R"({"MasterMute": null})", Action::unit(ActionKind::MasterMute)},
      {R"({"Stinger": 2})", Action::numbered(ActionKind::Stinger, 2)},
      {R"({"OverlayToggle": [2, 5]})", Action::overlay_toggle(2, 5)},
      {R"({"OverlayToggle": {"input": 3, "slot": 1}})", Action::overlay_toggle(1, 3)},
      {R"({"OverlayToggle": {"slot": 1, "note": "x", "input": 3}})", Action::overlay_toggle(1, 3)},
  };
  for (const auto& [text, expected] : table) {
    auto a = read_action(text);
    ASSERT_TRUE(a) << text << ": " << to_string(a.error());
    EXPECT_EQ(*a, expected) << text;
  }
}

// These are all well-formed JSON, so the action reader has to refuse them. The reasons are a
// number missing or not wanted, an unknown name, a value that is not a whole number from zero up,
// two actions in one object, and an OverlayToggle with a part missing or repeated.
TEST(ActionRead, RefusedForms) {
  for (std::string_view text :
       {R"("Preview")", R"({"Cut": 1})", R"("Dissolve")", R"({"Preview": -1})", R"({"Preview": 1.5})",
        R"({"Preview": "1"})", R"({"Preview": 1, "Cut": null})", R"({"OverlayToggle": {"slot": 1}})",
        R"({"OverlayToggle": {"slot": 1, "slot": 2, "input": 3}})", R"({"OverlayToggle": [1]})", "5"}) {
    auto a = read_action(text);
    EXPECT_FALSE(a) << text;
  }
}

// Counts through the kinds by value, so they must run from 0 to kActionKindCount - 1 without gaps.
// A newly added kind is then covered without touching this test.
TEST(ActionJson, EveryKindRoundTrips) {
  for (size_t k = 0; k < actions::kActionKindCount; ++k) {
    const auto kind = static_cast<ActionKind>(k);
    // The arity picks the builder. Two arguments always means OverlayToggle here, so a second kind
    // with two arguments would need a branch of its own.
    Action a = actions::action_arity(kind) == 2   ? Action::overlay_toggle(3, 7)
               : actions::action_arity(kind) == 1 ? Action::numbered(kind, 4)
                                                  : Action::unit(kind);
    auto back = actions::action_from_json(actions::to_json(a));
    ASSERT_TRUE(back) << actions::action_name(kind);
    EXPECT_EQ(*back, a);
  }
}

// Lists left out are read as empty, yet all three are written, in a fixed order.
TEST(TriggersJson, EmptyObjectReadsAndWritesAllThreeLists) {
  auto v = json::parse("{}");
  auto t = actions::triggers_from_json(*v);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->on_live.empty() && t->on_off.empty() && t->on_end.empty());
  EXPECT_EQ(json::to_compact(actions::to_json(*t)), R"({"on_live":[],"on_off":[],"on_end":[]})");
  // The parser keeps repeated keys; it is the triggers reader that refuses them.
  auto dup = json::parse(R"({"on_live": [], "on_live": []})");
  EXPECT_FALSE(actions::triggers_from_json(*dup));
}

// A binding is an array of exactly two parts, the control's text and then its action. One part,
// three parts or a bare string are refused.
TEST(BindingsJson, PairsOnly) {
  auto ok = json::parse(R"([["Ctrl+1", {"Preview": 1}], ["note 60", "Cut"]])");
  auto b = actions::bindings_from_json(*ok);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->size(), 2u);
  EXPECT_EQ((*b)[0].second, Action::numbered(ActionKind::Preview, 1));
  for (std::string_view bad : {R"([["Ctrl+1"]])", R"([["a", "Cut", 1]])", R"(["a"])"}) {
    auto v = json::parse(bad);
    EXPECT_FALSE(actions::bindings_from_json(*v)) << bad;
  }
}

// ---- video, transition, stinger -----------------------------------------------

TEST(VideoJson, ReadsAndRefuses) {
  auto v = video_from_json(*json::parse(R"({"width": 1920, "height": 1080, "fps": 60})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (VideoSettings{1920, 1080, 60}));
  auto no_fps = video_from_json(*json::parse(R"({"width": 1920, "height": 1080})"));
  ASSERT_FALSE(no_fps);
  EXPECT_NE(to_string(no_fps.error()).find("missing field `fps`"), std::string::npos);
  EXPECT_FALSE(video_from_json(*json::parse(R"({"width": -1, "height": 1080, "fps": 30})")));
  // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold. Cutting
  // it down to 32 bits would quietly give a width of 0.
  EXPECT_FALSE(video_from_json(*json::parse(R"({"width": 4294967296, "height": 1080, "fps": 30})")));
}

// Both ends of each range are included: sides from 16 to 7680 and rates from 1 to 120. The failing
// rows lie just outside, such as 15, 7681, 0 and 121.
TEST(VideoBounds, Table) {
  const std::vector<std::pair<VideoSettings, bool>> table = {
      {{1920, 1080, 30}, true},  {{16, 16, 1}, true},     {{7680, 7680, 120}, true}, {{15, 720, 30}, false},
      {{1280, 7681, 30}, false}, {{1280, 720, 0}, false}, {{1280, 720, 121}, false}, {{0, 0, 30}, false}};
  for (const auto& [v, ok] : table)
    EXPECT_EQ(video_in_bounds(v), ok) << v.width << "x" << v.height << "@" << v.fps;
}

// Relies on kTransitionNames having one name per kind, with each index equal to the enum value.
TEST(TransitionJson, EveryKindRoundTripsAndCaseMatters) {
  for (size_t i = 0; i < kTransitionNames.size(); ++i) {
    auto kind = static_cast<TransitionKind>(i);
    auto back = transition_from_json(to_json(kind));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, kind);
  }
  EXPECT_FALSE(transition_from_json(json::Value::string("fade")));
  EXPECT_FALSE(transition_from_json(json::Value::string("Dissolve")));
}

// 0.5 is exact in binary, so the float compares equal and is written without extra digits. The cut
// point has no default: a stinger with only a path is refused.
TEST(StingerJson, CutPointWritesBackShortest) {
  auto s = stinger_from_json(*json::parse(R"({"path": "/clips/a.webm", "cut_point": 0.5})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->cut_point, 0.5f);
  EXPECT_EQ(json::to_compact(*to_json(*s)), R"({"path":"/clips/a.webm","cut_point":0.5})");
  EXPECT_FALSE(stinger_from_json(*json::parse(R"({"path": "/clips/a.webm"})")));
}

// ---- project files --------------------------------------------------------------

settings::Project rich_project() {
  // Sets many fields to something other than their defaults. A field that the writer dropped or
  // the reader ignored would come back as its default and break the comparison after loading.
  settings::Project p;
  p.video = {1920, 1080, 60};
  InputConfig cam = InputConfig::fresh(kinds::Camera{"/dev/video0", std::string("USB Mic")});
  cam.volume = 0.75f;
  cam.buses = 5;
  cam.overlay_position = OverlayPosition::TopRight;
  cam.effects.view.zoom = 1.5f;
  cam.effects.color.enabled = true;
  // 1.1 and 0.9 have no exact binary form, so they come back equal only if enough digits are
  // written.
  cam.effects.color.gain = {1.1f, 0.9f, 1.0f};
  cam.effects.lut = "/luts/warm.cube";
  cam.effects.blur = 2.5f;
  cam.effects.chroma.enabled = true;
  cam.audio_fx.eq = true;
  cam.audio_fx.delay_ms = 120.0f;
  cam.layers.push_back({"Logo", {0.8f, 0.05f, 0.15f, 0.1f}});
  cam.triggers.on_live.push_back(Action::overlay_toggle(1, 2));
  cam.triggers.on_end.push_back(Action::unit(ActionKind::Cut));
  InputConfig mix = InputConfig::fresh(kinds::TestPattern{});
  // The quotation marks have to be escaped when written and restored when read.
  mix.name = "Mix \"A\"";
  mix.submix = SubMix{{"Cam", "Logo"}, 1};
  mix.dirazudezar = true;
  InputConfig tpl = InputConfig::fresh(kinds::Template{"/t/lower.json", {{"name", "Ana"}, {"role", "Host"}}});
  p.inputs = {cam, mix, tpl, InputConfig::fresh(kinds::Microphone{"hw:1"})};
  // The empty first slot must survive saving. If it were skipped, the stinger in slot 1 would come
  // back in slot 0.
  p.stingers = {std::nullopt, StingerConfig{"/clips/wipe.webm", 0.45f}};
  return p;
}

// Equal records alone could hide a change of layout between saves, so the loaded project is saved
// once more and the two files are compared as bytes.
TEST(ProjectFile, RichProjectSavesReloadsEqualAndSavesAgainByteForByte) {
  tavlin_test::TempDir dir{"studio-records"};
  const auto path = dir.path() / "show.tavlin";
  auto p = rich_project();
  ASSERT_TRUE(p.save(path));
  auto loaded = settings::Project::load(path);
  ASSERT_TRUE(loaded) << to_string(loaded.error());
  EXPECT_EQ(*loaded, p);
  auto first = tavlin::files::read_file(path);
  const auto again = dir.path() / "again.tavlin";
  ASSERT_TRUE(loaded->save(again));
  auto second = tavlin::files::read_file(again);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // The file ends at the closing brace, with no newline after it.
  EXPECT_EQ(first->back(), '}');
  // Pins the two-space indent and the exact format name that loading insists on.
  EXPECT_NE(first->find("\n  \"format\": \"tavlin-studio-1\",\n"), std::string::npos);
}

TEST(ProjectFile, LoadRefusals) {
  const std::string video = R"("video": {"width": 1280, "height": 720, "fps": 30})";
  // The format must match exactly, so a capital T or a 2 at the end is refused. Its value is
  // judged only after the record has been read: with format "other" and no inputs, the missing
  // inputs are what gets reported. A width of 8 reads as a number but is below the smallest side,
  // 16.
  const std::vector<Refusal> table = {
      {R"({"format": "Tavlin-studio-1", )" + video + R"(, "inputs": []})", "not a Tavlin 1 project"},
      {R"({"format": "tavlin-studio-2", )" + video + R"(, "inputs": []})", "not a Tavlin 1 project"},
      {R"({"format": "other", )" + video + "}", "missing field `inputs`"},
      {R"({"format": "tavlin-studio-1", "video": {"width": 8, "height": 720, "fps": 30}, "inputs": []})",
       "unsupported video format 8x720 at 30 fps"},
      {R"({"format": "tavlin-studio-1", )" + video + R"(, "inputs": []} x)", "trailing characters"},
      {R"({"format": "tavlin-studio-1", )" + video + R"(, "inputs": [{"name": "a"}]})",
       "missing field `kind`"},
      // Several faults: the first in the text is the one named.
      {R"({"inputs": [{"name": "a"}], "format": 7, "video": {"width": "wide"}})", "missing field `kind`"},
      {R"({"video": {"width": 1280, "height": 720, "fps": "many"}, "format": 7, "inputs": [{"name": "a"}]})",
       "\"many\""},
      {R"({"stingers": 5, "format": "tavlin-studio-1", "inputs": [{"name": "a"}]})", "integer `5`"},
      {R"({"format": "tavlin-studio-1", "stingers": []})", "missing field `video`"},
  };
  for (const auto& row : table) {
    auto p = settings::Project::from_text(row.text);
    ASSERT_FALSE(p) << row.text;
    EXPECT_NE(to_string(p.error()).find(row.expect), std::string::npos) << to_string(p.error());
  }
  // A file that cannot be opened gives a failed result like any other refusal.
  auto missing = settings::Project::load("/nonexistent/show.tavlin");
  EXPECT_FALSE(missing);
}

// Stingers may be left out and count as empty. An unknown key does not stop loading, but it is not
// kept either, so comment is gone once the project is written again.
TEST(ProjectFile, OptionalStingersAndExtraKeys) {
  auto p = settings::Project::from_text(
      R"({"comment": [1], "format": "tavlin-studio-1", "video": {"width": 1280, "height": 720, "fps": 30},
          "inputs": []})");
  ASSERT_TRUE(p) << to_string(p.error());
  EXPECT_TRUE(p->stingers.empty());
  EXPECT_TRUE(p->inputs.empty());
  EXPECT_EQ(p->to_text()->find("comment"), std::string::npos);
}

// Saving over an existing file must not empty it before the new text is known to be good. Here
// making the text fails on the path in the first input, and the old content has to remain.
TEST(ProjectFile, SaveFailuresLeaveTheFileUntouched) {
  tavlin_test::TempDir dir{"studio-records"};
  const auto path = dir.path() / "show.tavlin";
  { std::ofstream(path) << "old bytes"; }
  auto p = rich_project();
  p.inputs[0].kind = kinds::File{std::string("/media/\xfe.mp4"), false};
  auto saved = p.save(path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(to_string(saved.error()), "path contains invalid UTF-8 characters");
  EXPECT_EQ(*tavlin::files::read_file(path), "old bytes");
  // Saving does not create folders on the way: the call fails, and not even the first missing
  // folder may appear.
  EXPECT_FALSE(rich_project().save(dir.path() / "no" / "such" / "show.tavlin"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

}  // namespace
}  // namespace tavlin_1::engine
