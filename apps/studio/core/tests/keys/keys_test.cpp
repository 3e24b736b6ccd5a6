/*
 * Checks how a key event becomes a text such as Ctrl+Shift+A, and how an event together with its
 * context becomes a single outcome: a bound action, a built-in one, a learned key, a closed dialog
 * or nothing. Small helpers build the events, and most tests walk a table of events and expected
 * results. The same form of text names the keys in a binding list and comes back when a key is
 * learned, so a change to the naming also affects stored bindings.
 */
#include "tavlin_studio/keys/keys.hpp"

#include <gtest/gtest.h>

namespace tavlin_1::keys {
namespace {

KeyEvent named(std::string n) {
  KeyEvent k;
  k.named = std::move(n);
  return k;
}
KeyEvent chr(std::string c) {
  KeyEvent k;
  k.character = std::move(c);
  return k;
}
KeyEvent with(KeyEvent k, bool ctrl, bool alt, bool shift, bool super) {
  k.ctrl = ctrl;
  k.alt = alt;
  k.shift = shift;
  k.super = super;
  return k;
}

TEST(KeyName, NamesCombinations) {
  struct Case {
    KeyEvent key;
    std::optional<std::string> want;
  };
  // Modifiers come out in the fixed order Ctrl, Alt, Shift, Super, so a combination has one
  // spelling. A modifier key pressed alone, or an event with neither name nor character, has no
  // text, even with modifier flags set.
  const Case cases[] = {
      {named("F5"), "F5"},
      {named("Space"), "Space"},
      {named("Enter"), "Enter"},
      {named("AltGraph"), "AltGraph"},
      {named("MediaPlayPause"), "MediaPlayPause"},
      {chr("a"), "A"},
      {chr("ß"), "SS"},
      {chr("é"), "É"},
      {chr("1"), "1"},
      {with(chr("a"), true, false, true, false), "Ctrl+Shift+A"},
      {with(chr("1"), false, false, true, false), "Shift+1"},
      {with(named("F1"), true, true, true, true), "Ctrl+Alt+Shift+Super+F1"},
      {with(named("ArrowUp"), false, true, false, true), "Alt+Super+ArrowUp"},
      {with(chr("s"), true, false, true, false), "Ctrl+Shift+S"},
      {named("Shift"), std::nullopt},
      {with(named("Control"), true, false, false, false), std::nullopt},
      {named("Alt"), std::nullopt},
      {named("Super"), std::nullopt},
      {KeyEvent{}, std::nullopt},
      {with(KeyEvent{}, true, false, false, false), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_name(c.key), c.want) << "named=" << c.key.named << " char=" << c.key.character;
  }
}

// Upper case can change the number of characters: ß becomes SS and the single ligature character
// becomes FI. Mapping one character to one character would not pass.
TEST(KeyName, UpperCasingIsFullUnicode) {
  EXPECT_EQ(upper("straße"), "STRASSE");
  EXPECT_EQ(upper("ﬁ"), "FI");
  EXPECT_EQ(upper("ı"), "I");
  EXPECT_EQ(upper("ж"), "Ж");
}

}  // namespace
}  // namespace tavlin_1::keys

namespace tavlin_1::keys {
namespace {

using engine::actions::Action;
using engine::actions::ActionKind;
using K = KeyOutcome::Kind;

// Leaves repeat and press at their defaults, which the tests below count on to mean a fresh key
// press.
KeyEvent ev(std::string named, std::string character, bool ctrl = false, bool shift = false) {
  KeyEvent k;
  k.named = std::move(named);
  k.character = std::move(character);
  k.ctrl = ctrl;
  k.shift = shift;
  return k;
}

TEST(KeyDecide, BuiltInKeysWithThreeInputs) {
  const std::vector<uint64_t> ids{11, 12, 13};
  const engine::actions::Bindings none;
  KeyContext ctx{false, false, &none, ids};
  struct Case {
    KeyEvent key;
    K kind;
    uint64_t input;
  };
  // Digits choose by position, not by id: 3 takes the third entry, 13, and 4 gives nothing because
  // there are three inputs. Shift turns a preview into a quick play, Ctrl leaves a digit as a
  // preview, and S saves only with Ctrl. The input stays 0 where no input is chosen.
  const Case cases[] = {
      {ev("Enter", ""), K::Cut, 0},           {ev("Enter", "", true, true), K::Cut, 0},
      {ev("Space", ""), K::Auto, 0},          {ev("", "o", true), K::OpenProject, 0},
      {ev("", "s", true), K::SaveProject, 0}, {ev("", "s", true, true), K::SaveProject, 0},
      {ev("", "s"), K::Nothing, 0},           {ev("", "3"), K::Preview, 13},
      {ev("", "1", true), K::Preview, 11},    {ev("", "3", false, true), K::QuickPlay, 13},
      {ev("", "4"), K::Nothing, 0},           {ev("", "0"), K::Nothing, 0},
      {ev("Escape", ""), K::Nothing, 0},      {ev("Shift", ""), K::Nothing, 0},
      {ev("", "x"), K::Nothing, 0},
  };
  for (const auto& c : cases) {
    auto out = decide(c.key, ctx);
    EXPECT_EQ(out.kind, c.kind) << c.key.named << c.key.character;
    EXPECT_EQ(out.input, c.input) << c.key.named << c.key.character;
  }
  // The digit 0 means the tenth input, which is why it gave nothing with three ids and gives 10
  // here.
  std::vector<uint64_t> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ctx.input_ids = ten;
  EXPECT_EQ(decide(ev("", "0"), ctx).input, 10u);
}

TEST(KeyDecide, RepeatsReleasesDialogsAndBindings) {
  const std::vector<uint64_t> ids{1, 2, 3};
  engine::actions::Bindings bound{{"Enter", Action::unit(ActionKind::Auto)},
                                  {"Ctrl+K", Action::unit(ActionKind::Cut)}};
  KeyContext ctx{false, false, &bound, ids};
  auto enter = ev("Enter", "");
  EXPECT_EQ(decide(enter, ctx).kind, K::Run);
  EXPECT_EQ(decide(enter, ctx).action, Action::unit(ActionKind::Auto));  // the binding beats the built-in cut
  // A held key sends repeats, and without this rule one long press would run its action again and
  // again. A release is ignored in the same way, even for a bound key.
  enter.repeat = true;
  EXPECT_EQ(decide(enter, ctx).kind, K::Nothing);
  enter.repeat = false;
  enter.press = false;
  EXPECT_EQ(decide(enter, ctx).kind, K::Nothing);

  // An open dialog holds back both bindings and built-in keys, so typing in it cannot switch the
  // program. Escape still gets through and closes it.
  ctx.dialog_open = true;
  for (const auto& k : {ev("Enter", ""), ev("Space", ""), ev("", "1"), ev("", "k", true)})
    EXPECT_EQ(decide(k, ctx).kind, K::Nothing) << k.named << k.character;
  EXPECT_EQ(decide(ev("Escape", ""), ctx).kind, K::CloseDialog);

  // Learning with the settings dialog open.
  ctx.learning = true;
  // Shift alone has no key text, so learning goes on waiting for a whole combination. Escape keeps
  // its meaning as the way out and is not learned.
  EXPECT_EQ(decide(ev("Shift", "", false, true), ctx).kind, K::Nothing);
  EXPECT_EQ(decide(ev("Escape", ""), ctx).kind, K::CloseDialog);
  auto learned = decide(ev("", "k", true), ctx);
  EXPECT_EQ(learned.kind, K::Learn);
  EXPECT_EQ(learned.name, "Ctrl+K");
}

TEST(KeyDecide, BindingReplacesEveryEntryOfTheText) {
  engine::actions::Bindings list{{"F1", Action::unit(ActionKind::Cut)},
                                 {"F2", Action::unit(ActionKind::Auto)},
                                 {"F1", Action::unit(ActionKind::FadeToBlack)}};
  // Both F1 entries go and the new one is put at the end, so F1, F2, F1 becomes F2, F1.
  bind_text(list, "F1", Action::numbered(ActionKind::Preview, 2));
  EXPECT_EQ(list, (engine::actions::Bindings{{"F2", Action::unit(ActionKind::Auto)},
                                             {"F1", Action::numbered(ActionKind::Preview, 2)}}));
}

}  // namespace
}  // namespace tavlin_1::keys
