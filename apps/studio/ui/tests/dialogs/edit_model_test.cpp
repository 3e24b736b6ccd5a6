// What the input editor and the title card editor show and send, checked
// without widgets.
#include "tavlin_studio_ui/dialogs/edit_model.hpp"

#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"

namespace tavlin_1::ui {
namespace {

namespace model = edit_model;
namespace kinds = tavlin_media::input::kinds;
using engine::actions::Action;
using engine::actions::ActionKind;
using engine::actions::TriggerWhen;
using engine::audio::AudioFx;
using engine::effects::Effects;

// The expected texts are English, so the language is set before each test. No test here changes
// it, so nothing needs putting back.
class EditModel : public ::testing::Test {
 protected:
  void SetUp() override { tavlin_i18n::set_language("en"); }
};

// The unnamed namespace keeps this helper apart from the one of the same name in the flow test.
engine::InputInfo info(InputId id, std::string name, tavlin_media::SourceKind kind = kinds::TestPattern{}) {
  engine::InputInfo i;
  i.id = id;
  i.config = engine::InputConfig::fresh(std::move(kind));
  i.config.name = std::move(name);
  return i;
}

TEST_F(EditModel, SourcesLeaveOutTheEditedInputByIdAndSoundOnlyKinds) {
  // Inputs 2 and 3 have sound alone and must be left out. Inputs 1 and 4 share a name, so a filter
  // by name would lose 4 while editing 1; comparing ids keeps it.
  const std::vector<engine::InputInfo> inputs{info(1, "Cam"), info(2, "Mic", kinds::Microphone{"m"}),
                                              info(3, "Desk", kinds::SystemAudio{}), info(4, "Cam"),
                                              info(5, "Slides")};
  // Input 1 is edited; input 4 shares its name and is still offered.
  EXPECT_EQ(model::eligible_sources(inputs, 1), (std::vector<model::Source>{{4, "Cam"}, {5, "Slides"}}));
  // Whatever is typed into the name field, input 5 never offers itself.
  EXPECT_EQ(model::eligible_sources(inputs, 5), (std::vector<model::Source>{{1, "Cam"}, {4, "Cam"}}));
  EXPECT_TRUE(model::eligible_sources({info(7, "Only")}, 7).empty());
}

TEST_F(EditModel, SourceBlocksAndPositionRowByKind) {
  struct Case {
    tavlin_media::SourceKind kind;
    model::SourceBlock block;
    bool position;
  };
  // The block and the position row are separate answers: images and screens have no block of their
  // own but can be placed, while the two sound kinds have neither. Stream, DataTitle and
  // TemplateLive share the address block.
  const std::vector<Case> cases{
      {kinds::Camera{"c", {}}, model::SourceBlock::CameraAudio, true},
      {kinds::File{"/a.mp4", false}, model::SourceBlock::Loop, true},
      {kinds::Stream{"srt://x"}, model::SourceBlock::Address, true},
      {kinds::DataTitle{"http://x", {}}, model::SourceBlock::Address, true},
      {kinds::TemplateLive{"http://x"}, model::SourceBlock::Address, true},
      {kinds::Title{}, model::SourceBlock::Title, true},
      {kinds::Template{"/t.tvtitle", {}}, model::SourceBlock::Template, true},
      {kinds::Playlist{}, model::SourceBlock::Playlist, true},
      {kinds::Browser{"https://x", false}, model::SourceBlock::Browser, true},
      {kinds::Microphone{"m"}, model::SourceBlock::None, false},
      {kinds::SystemAudio{}, model::SourceBlock::None, false},
      {kinds::Image{"/i.png"}, model::SourceBlock::None, true},
      {kinds::Screen{}, model::SourceBlock::None, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(model::source_block(c.kind), c.block) << c.kind.name();
    EXPECT_EQ(model::has_position(c.kind), c.position) << c.kind.name();
  }
}

TEST_F(EditModel, CameraSoundChoicesCarryTheDeviceOrNone) {
  // A device that happens to be called "No sound" must stay distinct from the choice of no device,
  // so the choices are compared by device and not by caption.
  const std::vector<std::string> devices{"USB Mic", "No sound"};
  struct Case {
    std::optional<std::string> stored;
    size_t count;
    size_t index;
  };
  // The row for no sound plus two devices makes three. A stored microphone that is not among the
  // devices is added as a fourth, at index 3.
  for (auto& c :
       {Case{std::nullopt, 3, 0}, Case{"USB Mic", 3, 1}, Case{"No sound", 3, 2}, Case{"Gone Mic", 4, 3}}) {
    const auto choices = model::audio_choices(devices, c.stored);
    ASSERT_EQ(choices.size(), c.count) << c.stored.value_or("-");
    EXPECT_EQ(choices[0], (model::AudioChoice{std::nullopt, "No sound"}));
    // The round trip: the index found for a stored value must lead back to that same value.
    EXPECT_EQ(choices[model::audio_index(choices, c.stored)].device, c.stored);
    EXPECT_EQ(model::audio_index(choices, c.stored), c.index);
  }
  EXPECT_EQ(model::audio_choices({}, std::nullopt).size(), 1u) << "no devices: only No sound";
}

TEST_F(EditModel, PlaylistSecondsShowTheStoredNumberAndTheSliderInRange) {
  EXPECT_EQ(model::playlist_items(3), "3 items");
  struct Case {
    uint32_t secs;
    std::string text;
    int position;
  };
  // The text shows the stored number as it is, while the position is held between 1 and 60: 0 goes
  // to 1 and 90 goes to 60.
  for (auto& c : {Case{5, "5 s", 5}, Case{0, "0 s", 1}, Case{90, "90 s", 60}, Case{60, "60 s", 60}}) {
    EXPECT_EQ(model::seconds_text(c.secs), c.text);
    EXPECT_EQ(model::seconds_position(c.secs), c.position) << c.secs;
  }
}

TEST_F(EditModel, LayerTextsChoicesAndCap) {
  EXPECT_EQ(model::layer_title(0), "Layer 1");
  EXPECT_EQ(model::layer_title(3), "Layer 4");
  struct Pct {
    float v;
    std::string text;
  };
  // The text is not limited to 100%, since a stored layer can be wider than the picture. Parts of
  // a percent are rounded: 30.5 becomes 31.
  for (auto& c : {Pct{0.65f, "65%"}, Pct{1.2f, "120%"}, Pct{0.0f, "0%"}, Pct{0.305f, "31%"}})
    EXPECT_EQ(model::percent_text(c.v), c.text) << c.v;
  for (size_t n : {0u, 1u, 3u}) EXPECT_TRUE(model::can_add_layer(n)) << n;
  EXPECT_FALSE(model::can_add_layer(4));
  const std::vector<model::Source> sources{{1, "Cam"}, {2, "Slides"}};
  // An empty stored source adds nothing, a known one is not listed twice, and a name with no input
  // is added at the end so that the box can show it.
  EXPECT_EQ(model::layer_choices(sources, ""), (std::vector<std::string>{"Cam", "Slides"}));
  EXPECT_EQ(model::layer_choices(sources, "Slides"), (std::vector<std::string>{"Cam", "Slides"}));
  EXPECT_EQ(model::layer_choices(sources, "Removed"), (std::vector<std::string>{"Cam", "Slides", "Removed"}));

  const engine::LayerConfig layer{"Cam", {0.65f, 0.05f, 0.3f, 0.3f}};
  // The first 2 is the layer's index, the second the entry of the rectangle, its width. The result
  // is a full layer with the other three numbers and the source unchanged.
  const auto moved = model::with_rect(2, layer, 2, 0.5f);
  EXPECT_EQ(moved.index, 2u);
  EXPECT_EQ(moved.value, (engine::LayerConfig{"Cam", {0.65f, 0.05f, 0.5f, 0.3f}}));
  EXPECT_EQ(model::with_source(1, layer, "Slides").value, (engine::LayerConfig{"Slides", layer.rect}));
}

TEST_F(EditModel, TriggerComposerMoves) {
  const auto catalogue = action_catalogue();
  // Keeps the fixed positions used here and in the flow test, up to 4, inside the catalogue.
  ASSERT_GT(catalogue.size(), 5u);
  const Action record = Action::unit(ActionKind::ToggleRecord);
  const Action cut = Action::unit(ActionKind::Cut);
  struct Press {
    TriggerDraft pending;
    TriggerWhen pressed;
    TriggerWhen when;
    Action action;
  };
  // With nothing pending, pressing a moment fills in Record. With an action pending, just the
  // moment changes, and pressing the moment already set leaves the draft equal.
  for (auto& c : {Press{std::nullopt, TriggerWhen::End, TriggerWhen::End, record},
                  Press{std::pair{TriggerWhen::Off, cut}, TriggerWhen::Live, TriggerWhen::Live, cut},
                  Press{std::pair{TriggerWhen::Live, cut}, TriggerWhen::Live, TriggerWhen::Live, cut}}) {
    const auto d = model::moment_pressed(c.pending, c.pressed);
    EXPECT_EQ(d.when, c.when);
    EXPECT_EQ(d.action, c.action);
  }
  EXPECT_EQ(model::target_moment(std::nullopt), TriggerWhen::Live);
  EXPECT_EQ(model::target_moment(std::pair{TriggerWhen::End, cut}), TriggerWhen::End);

  // The pick list sends the entry at the chosen position.
  for (size_t i : {size_t{0}, size_t{3}, catalogue.size() - 1}) {
    // With nothing pending the moment falls back to on air; with one pending, its moment stays and
    // the action is replaced.
    auto d = model::action_chosen(std::nullopt, catalogue, i);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->when, TriggerWhen::Live);
    EXPECT_EQ(d->action, catalogue[i]);
    d = model::action_chosen(std::pair{TriggerWhen::Off, cut}, catalogue, i);
    EXPECT_EQ(d->when, TriggerWhen::Off);
    EXPECT_EQ(d->action, catalogue[i]);
  }
  // One past the end gives no draft instead of reading outside the catalogue.
  EXPECT_FALSE(model::action_chosen(std::nullopt, catalogue, catalogue.size()));

  EXPECT_FALSE(model::shown_action(std::nullopt, catalogue));
  // Finds the pending action's place in the catalogue, the reverse of action_chosen, so that the
  // pick list can show it.
  const auto at = model::shown_action(std::pair{TriggerWhen::End, record}, catalogue);
  ASSERT_TRUE(at);
  EXPECT_EQ(catalogue[*at], record);
  EXPECT_EQ(action_label(catalogue[*at]), "Record");
}

TEST_F(EditModel, PictureReadOuts) {
  struct Case {
    std::string (*format)(float);
    float v;
    std::string text;
  };
  // Signed values carry a plus even at zero, so the text keeps its width when the slider crosses
  // the middle.
  for (auto& c : {Case{model::fmt_percent, 0.32f, "32%"}, Case{model::fmt_signed2, 0.0f, "+0.00"},
                  Case{model::fmt_signed2, -0.25f, "-0.25"}, Case{model::fmt_decimal, 1.0f, "1.00"},
                  Case{model::fmt_pixels, 12.0f, "12 px"}, Case{model::fmt_times, 1.5f, "1.5×"}})
    EXPECT_EQ(c.format(c.v), c.text);
}

TEST_F(EditModel, WarmthReadsRedMinusBlueAndWritesBoth) {
  Effects fx;
  // Red minus blue is 1.2 - 1.0 = 0.20. Green is set to a value of its own to show that it plays
  // no part in reading or writing.
  fx.color.gain = {1.2f, 0.9f, 1.0f};
  const auto& spec = model::picture_slider("studio.fx.warmth");
  EXPECT_EQ(spec.readout(spec.get(fx)), "+0.20");
  Effects moved = fx;
  // Writes both ends around 1, half of 0.1 to each side: red 1.05, blue 0.95, whatever they were
  // before.
  spec.set(moved, 0.1f);
  EXPECT_FLOAT_EQ(moved.color.gain[0], 1.05f);
  EXPECT_FLOAT_EQ(moved.color.gain[1], 0.9f) << "green stays";
  EXPECT_FLOAT_EQ(moved.color.gain[2], 0.95f);
  moved.color.gain = fx.color.gain;
  EXPECT_EQ(moved, fx) << "nothing else changed";
}

TEST_F(EditModel, EverySliderWritesOnlyItsOwnField) {
  // Generic over the table and the record, as picture and sound sliders work on different types.
  auto check = [](const auto& table, auto start) {
    for (auto& spec : table) {
      auto v = start;
      // A third of the way along the range, rounded to a whole step. Zoom runs from 1 to 4 by
      // 0.01, so that is 100 steps and a value of 2.
      const float mid = spec.start + std::round((spec.end - spec.start) / spec.step / 3) * spec.step;
      spec.set(v, mid);
      EXPECT_NEAR(spec.get(v), mid, 1e-5) << spec.key;
      size_t moved = 0;
      // Reads the other sliders before and after. Two entries wired to one field would be caught
      // here, as moving one would move the other.
      for (auto& other : table) {
        if (other.key == spec.key) continue;
        if (other.get(v) != other.get(start)) ++moved;
      }
      EXPECT_EQ(moved, 0u) << spec.key << " moved another slider's field";
    }
  };
  check(model::picture_sliders(), Effects{});
  check(model::sound_sliders(), AudioFx{});
  EXPECT_EQ(model::picture_sliders().size(), 16u);
  EXPECT_EQ(model::sound_sliders().size(), 9u);
}

TEST_F(EditModel, SliderRangesHoldTheLimits) {
  struct Case {
    std::string_view key;
    float start, end, step;
  };
  for (auto& c : {Case{"studio.fx.left", 0, 0.45f, 0.01f}, Case{"studio.fx.bottom", 0, 0.45f, 0.01f},
                  Case{"studio.fx.zoom", 1, 4, 0.01f}, Case{"studio.fx.gamma", 0.2f, 3, 0.01f},
                  Case{"studio.fx.blur_radius", 0, 40, 0.01f}}) {
    const auto& s = model::picture_slider(c.key);
    // The tuples compare exactly, with no tolerance, so a range has to hold the same float values
    // as the table above.
    EXPECT_EQ(std::tuple(s.start, s.end, s.step), std::tuple(c.start, c.end, c.step)) << c.key;
  }
  for (auto& c : {Case{"studio.sound.gate_level", -80, -10, 1}, Case{"studio.sound.threshold", -50, 0, 1},
                  Case{"studio.sound.ratio", 1, 20, 0.5f}, Case{"studio.sound.delay", 0, 1000, 5},
                  Case{"studio.sound.gain", -20, 20, 0.5f}, Case{"studio.sound.low", -15, 15, 0.5f}}) {
    const auto& s = model::sound_slider(c.key);
    EXPECT_EQ(std::tuple(s.start, s.end, s.step), std::tuple(c.start, c.end, c.step)) << c.key;
  }
}

TEST_F(EditModel, SoundReadOuts) {
  struct Case {
    std::string_view key;
    float v;
    std::string text;
  };
  // Units and signs differ by slider: gain has a sign and dB, makeup and bass a sign without a
  // unit, and the gate level is a whole number of dB.
  for (auto& c : {Case{"studio.sound.gain", 3, "+3.0 dB"}, Case{"studio.sound.gain", -1.5f, "-1.5 dB"},
                  Case{"studio.sound.makeup", 3, "+3.0"}, Case{"studio.sound.low", -3, "-3.0"},
                  Case{"studio.sound.gate_level", -40, "-40 dB"}, Case{"studio.sound.ratio", 4, "4.0:1"},
                  Case{"studio.sound.delay", 120, "120 ms"}})
    EXPECT_EQ(model::sound_slider(c.key).readout(c.v), c.text) << c.key;
}

TEST_F(EditModel, BusMaskFlipsOneBit) {
  uint8_t mask = 0;
  for (size_t bit = 0; bit < 8; ++bit) EXPECT_FALSE(model::bus_on(mask, bit));
  // Flips carry on from the mask before: 0 to 1, 1 to 3, then bit 0 off again for 2.
  const std::vector<std::pair<size_t, uint8_t>> presses{{0, 1}, {1, 3}, {0, 2}};
  for (auto [bit, after] : presses) {
    mask = model::bus_flipped(mask, bit);
    // The place of a letter is its bit: M is bit 0 and G is bit 7.
    EXPECT_EQ(mask, after) << "after pressing " << model::kBusLetters[bit];
  }
  uint8_t all = 0;
  // Eight flips from zero set the eight bits, 255, the largest value the mask can hold.
  for (size_t bit = 0; bit < 8; ++bit) all = model::bus_flipped(all, bit);
  EXPECT_EQ(all, 255);
  EXPECT_EQ(model::kBusLetters, "MABCDEFG");
}

TEST_F(EditModel, KeyPresetsResetAndLut) {
  Effects fx;
  // This is the first preset's own colour, so the colour alone would match; the preset still
  // counts as not selected while the key is off.
  fx.chroma.color = {0, 177, 64};
  EXPECT_FALSE(model::preset_selected(fx, model::kKeyPresets[0])) << "key off: no preset lit";
  const Effects green = model::with_preset(fx, model::kKeyPresets[0]);
  EXPECT_TRUE(green.chroma.enabled);
  EXPECT_TRUE(model::preset_selected(green, model::kKeyPresets[0]));
  EXPECT_FALSE(model::preset_selected(green, model::kKeyPresets[1]));
  Effects odd = green;
  // A key colour of the user's own, with the key on, marks neither preset.
  odd.chroma.color = {10, 20, 30};
  EXPECT_FALSE(model::preset_selected(odd, model::kKeyPresets[0]));
  EXPECT_FALSE(model::preset_selected(odd, model::kKeyPresets[1]));
  const Effects blue = model::with_preset(odd, model::kKeyPresets[1]);
  EXPECT_EQ(blue.chroma.color, (std::array<uint8_t, 3>{0, 71, 187}));
  // A preset sets the colour and turns the key on; the tuning, here the similarity, stays as it
  // was.
  EXPECT_EQ(blue.chroma.similarity, odd.chroma.similarity);

  Effects busy = blue;
  busy.lut = "/luts/film.cube";
  busy.blur = 12;
  busy.view.crop = {0.1f, 0.1f, 0.1f, 0.1f};
  busy.color.enabled = true;
  // Takes no argument, so the result is the default record whatever was set. The key is off in it
  // but its colour is the green of the first preset.
  const Effects reset = model::reset_effects();
  EXPECT_FALSE(reset.lut);
  EXPECT_FALSE(reset.chroma.enabled);
  EXPECT_FALSE(reset.color.enabled);
  EXPECT_EQ(reset.chroma.color, (std::array<uint8_t, 3>{0, 177, 64}));
  EXPECT_EQ(reset, Effects{});
  EXPECT_EQ(model::without_lut(fx), fx) << "clearing no LUT changes nothing";
  EXPECT_FALSE(model::without_lut(busy).lut);

  struct Lut {
    std::optional<std::filesystem::path> path;
    std::string text;
  };
  // The text is the last part of the path. A root or a path ending in two dots names no file and
  // gives an empty text, and the byte 0xff, which is not valid UTF-8, comes out as the replacement
  // character.
  for (auto& c : {Lut{std::nullopt, "No LUT"}, Lut{"/luts/film.cube", "film.cube"}, Lut{"/", ""},
                  Lut{"/luts/..", ""}, Lut{"/luts/a\xff.cube", "a\xEF\xBF\xBD.cube"}})
    EXPECT_EQ(model::lut_text(c.path), c.text);
}

TEST_F(EditModel, SwatchLookMarksTheExactColour) {
  // The colour is written as hex: 224 is e0, 48 is 30 and 58 is 3a. The two sheets differ in the
  // border, thick white when selected and thin grey when not.
  const std::string on = model::swatch_sheet({224, 48, 58}, true);
  const std::string off = model::swatch_sheet({224, 48, 58}, false);
  EXPECT_NE(on.find("background-color: #e0303a"), std::string::npos) << on;
  EXPECT_NE(on.find("3px solid #ffffff"), std::string::npos) << on;
  EXPECT_NE(off.find("1px solid #8a90a0"), std::string::npos) << off;
  EXPECT_NE(on.find("border-radius: 11px"), std::string::npos);
  // Also the default accent of a title card, which is why the flow test finds swatch 0 selected on
  // a new card.
  EXPECT_EQ(model::kSwatches[0], (std::array<uint8_t, 3>{47, 124, 246}));
}

}  // namespace
}  // namespace tavlin_1::ui
