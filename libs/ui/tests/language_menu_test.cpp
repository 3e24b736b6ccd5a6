/*
 * Checks the parts of the language menu: the search over the list of languages, the menu's state
 * as messages change it, and the arithmetic that places its panel and orders the top bar.
 * LanguageMenu holds `open` and `search`; update changes them and returns a task for the caller to
 * run. Picking a language also changes the language of the whole process and writes a small file
 * per application, so those tests use a configuration folder of their own.
 */
#include "tavlin_ui/language_menu.hpp"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <tavlin_i18n/i18n.hpp>

#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_ui {
namespace {

namespace lm = language_message;

// Reduces a search to its codes, so that a case checks both which languages match and their order.
std::vector<std::string> codes(std::string_view search) {
  std::vector<std::string> out;
  for (const auto& l : filter_languages(search)) out.emplace_back(l.code);
  return out;
}

// The two rules differ: a name matches anywhere inside, a code only from its start. So "es" finds
// es by its code but Esperanto (eo) by its name.
TEST(LanguageFilter, SearchFindsByOwnNameOrCodePrefix) {
  struct Case {
    std::string search;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"deu", {"de"}},               // by name: Deutsch
      {"pt", {"pt"}},                // by code
      {"中文", {"zh-CN", "zh-TW"}},  // both Chinese names
      {"ZH", {"zh-CN", "zh-TW"}},    // codes, ignoring case
      {"zh-t", {"zh-TW"}},
      {"MNI", {"mni-Mtei"}},
      {"ČEŠ", {"cs"}},  // lower-casing beyond ASCII
      {"ΕΛΛ", {"el"}},
      {"РУС", {"be", "ru"}},                         // "Беларуская" contains "рус"
      {"es", {"es", "eo", "et", "id", "lb", "st"}},  // list order: es comes before the rest
      {"ish", {"en", "sn"}},
      {"xyz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(codes(c.search), c.codes) << c.search;
}

TEST(LanguageFilter, EmptySearchListsAllInListOrder) {
  auto all = codes("");
  // The exact count has to be changed along with the list of languages.
  ASSERT_EQ(all.size(), 134u);
  EXPECT_EQ(all[0], "en");
  EXPECT_EQ(all[1], "pt");
  EXPECT_EQ(all[2], "es");
}

TEST(LanguageFilter, CodeMatchesOnlyAtItsStart) {
  // "CN" ends zh-CN's code but begins no code and is in no name.
  EXPECT_EQ(codes("cn"), std::vector<std::string>{});
  EXPECT_FALSE(matches(*tavlin_i18n::language("zh-CN"), "cn"));
  // The query is lower case while the code is zh-CN, so case is ignored for codes as well.
  EXPECT_TRUE(matches(*tavlin_i18n::language("zh-CN"), "zh-cn"));
}

TEST(Lowercase, FullUnicode) {
  EXPECT_EQ(lowercase("ÅNGSTRÖM"), "ångström");
  EXPECT_EQ(lowercase("ZH-CN"), "zh-cn");
  // Scripts without case come back unchanged.
  EXPECT_EQ(lowercase("中文"), "中文");
  EXPECT_EQ(lowercase(""), "");
}

// Keeps .lang files in a folder of the test's own.
class Menu : public ::testing::Test {
 protected:
  // The language belongs to the whole process, and a Pick changes it.
  void SetUp() override { tavlin_i18n::set_language("en"); }
  void TearDown() override { tavlin_i18n::set_language("en"); }
  // Reads the file an application's choice is stored in. A missing file gives an empty string, the
  // same as an empty one.
  std::string lang_file(const std::string& app) {
    std::ifstream in(dir_ / "tavlin" / (app + ".lang"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Declared in the order they depend on each other: the folder, its path, then the variable that
  // points the configuration there.
  tavlin_test::TempDir temp_{"tavlin-ui-menu"};
  const std::filesystem::path dir_ = temp_.path();
  tavlin_test::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.string()};
};

TEST_F(Menu, ToggleOpensWithEmptySearchAndFocusesTheField) {
  LanguageMenu m("tavlin-studio");
  EXPECT_FALSE(m.open);
  EXPECT_EQ(m.search, "");
  // Leftover text from an earlier search: opening must clear it.
  m.search = "deu";
  auto t = m.update(lm::Toggle{});
  EXPECT_TRUE(m.open);
  EXPECT_EQ(m.search, "");
  ASSERT_EQ(t.commands().size(), 1u);
  // Opening asks for the focus by widget id, so the search field must carry exactly this name.
  // Closing asks for nothing.
  EXPECT_EQ(std::get<command::FocusWidget>(t.commands()[0]).id, "tavlin-language-search");

  m.update(lm::Search{"fr"});
  t = m.update(lm::Toggle{});
  EXPECT_FALSE(m.open);
  EXPECT_EQ(m.search, "");
  EXPECT_TRUE(t.empty());
}

TEST_F(Menu, CloseAndSearch) {
  LanguageMenu m("tavlin-studio");
  m.update(lm::Toggle{});
  EXPECT_TRUE(m.update(lm::Search{"中"}).empty());
  EXPECT_EQ(m.search, "中");
  EXPECT_TRUE(m.open);
  EXPECT_TRUE(m.update(lm::Close{}).empty());
  EXPECT_FALSE(m.open);
  EXPECT_EQ(tavlin_i18n::current_language().code, "en");  // closing changes no language
  // Closing a closed menu leaves it closed, where a second Toggle would open it again.
  m.update(lm::Close{});
  EXPECT_FALSE(m.open);
}

TEST_F(Menu, PickChangesLanguageWritesFileAndCloses) {
  LanguageMenu m("tavlin-replay");
  m.update(lm::Toggle{});
  m.update(lm::Search{"heb"});
  // No task comes back: the language and the file are already changed when update returns.
  EXPECT_TRUE(m.update(lm::Pick{"he"}).empty());
  EXPECT_FALSE(m.open);
  EXPECT_EQ(m.search, "heb");  // kept until the next Toggle
  EXPECT_EQ(tavlin_i18n::current_language().code, "he");
  EXPECT_TRUE(tavlin_i18n::is_rtl());
  EXPECT_EQ(lang_file("tavlin-replay"), "he");
}

TEST_F(Menu, PickOfTheCurrentLanguageStillWritesTheFile) {
  LanguageMenu m("tavlin-call");
  m.update(lm::Pick{"en"});
  // The choice is written even though nothing changes on screen.
  EXPECT_EQ(lang_file("tavlin-call"), "en");
  EXPECT_EQ(lang_file("tavlin-studio"), "");  // another application's file is untouched
}

// The panel is 320 wide, 12 from the side and 48 from the top. It shrinks with the window: at
// width 200 it gets 200 - 2 * 12 = 176. In the 10 x 50 window both sizes would be negative (10 -
// 24 and 50 - 96), so they stop at 0, and so does x.
TEST(Placement, TopRightOrTopLeftWithMargins) {
  struct Case {
    int w, h, panel_h;
    bool rtl;
    Rect want;
  };
  const Case cases[] = {
      {1500, 940, 530, false, {1500 - 12 - 320, 48, 320, 530}},
      {1500, 940, 530, true, {12, 48, 320, 530}},
      // A short window: the panel keeps 48 free below as above.
      {800, 400, 530, false, {800 - 12 - 320, 48, 320, 400 - 96}},
      // A narrow window: 12 free at each side.
      {200, 940, 530, false, {12, 48, 176, 530}},
      {200, 940, 530, true, {12, 48, 176, 530}},
      {10, 50, 530, false, {0, 48, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(menu_placement(c.w, c.h, c.panel_h, c.rtl), c.want) << c.w << "x" << c.h << " rtl " << c.rtl;
}

// Reading order becomes left-to-right screen order by reversing the list, so the bar's first part
// in Arabic is the language button, at the far left.
TEST(ReadingOrder, RightToLeftReverses) {
  EXPECT_EQ(reading_order<std::string>({"A", "B", "C"}, false), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(reading_order<std::string>({"A", "B", "C"}, true), (std::vector<std::string>{"C", "B", "A"}));
  using P = TopBarPart;
  EXPECT_EQ(top_bar_order(false), (std::array{P::Brand, P::Space, P::Trailing, P::LanguageButton}));
  EXPECT_EQ(top_bar_order(true), (std::array{P::LanguageButton, P::Trailing, P::Space, P::Brand}));
}

}  // namespace
}  // namespace tavlin_ui
