/*
 * Checks key_name() and upper() against fixed examples. The small builders make a named key, a
 * character key or a copy with modifiers held, and the table pairs each event with the name it
 * must give.
 */
#include "keys/keys.hpp"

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
  // The table covers prefix order, modifiers that are ordinary keys here, such as AltGraph, and
  // events that must give no name: a lone modifier, even when its own flag is set, and an
  // unidentified key with Ctrl held.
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
    // The event's fields are printed because the loop shares one source line among all cases.
    EXPECT_EQ(key_name(c.key), c.want) << "named=" << c.key.named << " char=" << c.key.character;
  }
}

TEST(KeyName, UpperCasingIsFullUnicode) {
  // One letter may become two, so the result can be longer than the input.
  EXPECT_EQ(upper("straße"), "STRASSE");
  EXPECT_EQ(upper("ﬁ"), "FI");
  EXPECT_EQ(upper("ı"), "I");
  EXPECT_EQ(upper("ж"), "Ж");
}

}  // namespace
}  // namespace tavlin_1::keys
