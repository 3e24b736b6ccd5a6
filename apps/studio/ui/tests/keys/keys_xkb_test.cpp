/*
 * Checks that a keymap turns X keycodes into the text a key gives with no modifier held, and that
 * this text leads to the right shortcut names. Keymaps are built from layout names, so the results
 * do not depend on the keyboard of the machine. A keymap also has an active layout, which decides
 * the answer when several are loaded. The last test passes the text on to keys::key_name, with the
 * modifiers set by hand.
 */
#include "tavlin_studio_ui/keys/keys_xkb.hpp"

#include <gtest/gtest.h>

#include "tavlin_studio/keys/keys.hpp"

namespace tavlin_1::keys_xkb {
namespace {

// X keycodes are evdev codes + 8.
constexpr uint32_t kKey1 = 2 + 8, kKeyMinus = 12 + 8, kKeyY = 21 + 8, kKeyS = 31 + 8, kKeyA = 30 + 8;
constexpr uint32_t kKeyEnter = 28 + 8, kKeyLeftShift = 42 + 8, kKeyF5 = 63 + 8, kKeyEsc = 1 + 8,
                   kKeySpace = 57 + 8;

TEST(KeysXkb, GivesTheKeyWithoutModifiersOfTheLayout) {
  auto us = Keymap::from_names("us");
  auto de = Keymap::from_names("de");
  ASSERT_TRUE(us && de);
  struct Case {
    uint32_t code;
    const char *us, *de;
  };
  // Enter and Esc give no text, as do Shift and F5, while Space counts as a character. Code 0 and
  // a code far beyond the keyboard must give an empty text, not an error.
  const Case cases[] = {
      {kKey1, "1", "1"},       {kKeyMinus, "-", "ß"}, {kKeyY, "y", "z"},
      {kKeyS, "s", "s"},       {kKeyA, "a", "a"},     {kKeyEnter, "", ""},
      {kKeyLeftShift, "", ""}, {kKeyF5, "", ""},      {kKeyEsc, "", ""},
      {kKeySpace, " ", " "},   {0, "", ""},           {100000, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(us->unmodified_text(c.code), c.us) << c.code;
    EXPECT_EQ(de->unmodified_text(c.code), c.de) << c.code;
  }
}

TEST(KeysXkb, FollowsTheActiveLayout) {
  auto both = Keymap::from_names("us,de");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->layout_count(), 2u);
  EXPECT_EQ(both->unmodified_text(kKeyY), "y");
  both->set_active_layout(1);
  EXPECT_EQ(both->unmodified_text(kKeyY), "z");
  EXPECT_EQ(both->unmodified_text(kKeyMinus), "ß");
  both->set_active_layout(7);  // out of range: unchanged
  EXPECT_EQ(both->active_layout(), 1u);
  // An unknown layout yields an empty result that callers have to test before use.
  EXPECT_FALSE(Keymap::from_names("no-such-layout-xyz"));
}

TEST(KeysXkb, NamesCombinationsFromScanCodes) {
  auto us = Keymap::from_names("us");
  auto de = Keymap::from_names("de");
  ASSERT_TRUE(us && de);
  keys::KeyEvent shift1;
  shift1.character = us->unmodified_text(kKey1);
  shift1.shift = true;
  EXPECT_EQ(keys::key_name(shift1), "Shift+1");
  keys::KeyEvent ctrl_shift_s;
  // The letter stays lowercase although Shift is set below, because the text is read without
  // modifiers; key_name makes the capital.
  ctrl_shift_s.character = us->unmodified_text(kKeyS);
  ctrl_shift_s.ctrl = ctrl_shift_s.shift = true;
  EXPECT_EQ(ctrl_shift_s.character, "s");  // what the built-in save key looks for
  EXPECT_EQ(keys::key_name(ctrl_shift_s), "Ctrl+Shift+S");
  keys::KeyEvent sharp_s;
  sharp_s.character = de->unmodified_text(kKeyMinus);
  EXPECT_EQ(keys::key_name(sharp_s), "SS");
}

}  // namespace
}  // namespace tavlin_1::keys_xkb
