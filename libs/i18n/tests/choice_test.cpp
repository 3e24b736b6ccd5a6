/*
 * Checks how the interface language is chosen and remembered: from an application's own .lang file
 * in the configuration folder, else from the locale variables, else English. The Choice fixture
 * gives each test a fresh configuration folder and a German locale, so `de` as a result means that
 * the system language was used. The current language belongs to the whole process, so a choose or
 * init in one step is seen by the next. The SystemLocale tests hand their input over as arguments
 * and need no fixture.
 */
#include "tavlin_i18n/i18n.hpp"

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"

namespace tavlin_i18n {
namespace {

namespace fs = std::filesystem;

// Points the configuration folder at a fresh temporary folder and controls
// the locale variables; restores everything afterwards.
class Choice : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the first change below, so that the values put back are the ones from outside
    // the test.
    for (const char* name : kVars) saved_.emplace_back(name);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    set_locale({.lang = "de_DE.UTF-8"});
  }
  // The language outlives the fixture, so it is reset by hand; otherwise the next test in this
  // process would start in whatever language this one chose.
  void TearDown() override { set_language("en"); }

  // Null means that the variable is unset, which is not the same as set but empty. A test names
  // only the variables it wants, and set_locale removes the others.
  struct Locale {
    const char* language = nullptr;
    const char* lc_all = nullptr;
    const char* lc_messages = nullptr;
    const char* lang = nullptr;
  };
  static void set_locale(Locale l) {
    auto put = [](const char* name, const char* value) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    };
    put("LANGUAGE", l.language);
    put("LC_ALL", l.lc_all);
    put("LC_MESSAGES", l.lc_messages);
    put("LANG", l.lang);
  }

  fs::path lang_file(const std::string& app) const { return dir_ / "tavlin" / (app + ".lang"); }
  // Binary mode keeps "\r\n" and NUL bytes exactly as given. The stream is a temporary, so the
  // file is closed and complete on return, ready for init to read. An older file is replaced, not
  // appended to.
  void write_lang(const std::string& app, const std::string& bytes) const {
    fs::create_directories(dir_ / "tavlin");
    std::ofstream(lang_file(app), std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static constexpr const char* kVars[] = {"XDG_CONFIG_HOME", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  // Declared before the folder and so destroyed after it. A deque grows at its end without moving
  // its elements, so each guard stays where it was built.
  std::deque<tavlin_test::ScopedEnv> saved_;  // put back when the test ends
  tavlin_test::TempDir temp_{"tavlin-i18n"};
  // Must stay below temp_: members are initialised in the order of their declaration.
  const fs::path dir_ = temp_.path();
};

TEST_F(Choice, SettingsPath) {
  EXPECT_EQ(settings_path("tavlin-studio"), dir_ / "tavlin" / "tavlin-studio.lang");
  // Names that are empty, step out of the folder or hold a separator or a NUL give no path. The
  // last one carries its length, since a plain literal would end at the NUL and be read as "a".
  const std::string_view refused[] = {"", ".", "..", "../evil", "a/b", std::string_view("a\0b", 3)};
  for (std::string_view bad : refused) EXPECT_FALSE(settings_path(bad)) << bad;
  // A relative XDG_CONFIG_HOME is not used: the file never lands wherever
  // the program happens to run.
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  auto path = settings_path("tavlin-studio");
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute()) << *path;
  EXPECT_EQ(path->filename(), "tavlin-studio.lang");
  EXPECT_EQ(path->parent_path().filename(), "tavlin");
}

TEST_F(Choice, InitReadsTheFileElseTheSystemLanguage) {
  struct Case {
    std::optional<std::string> file;  // nothing: no file at all
    const char* expected;
  };
  // Blanks around the code are dropped and letter case is ignored, so " PT\n" gives pt. Content
  // that is not exactly one listed code counts as no choice and leads to the German locale. That
  // includes pt-BR, which is shortened to pt only when it comes as a locale name.
  const Case cases[] = {
      {" PT\n", "pt"},
      {"pt", "pt"},
      {"\tzh-tw\r\n", "zh-TW"},
      {"ES", "es"},
      {"pt-BR", "de"},
      {"xx", "de"},
      {"", "de"},
      {"\n", "de"},
      {"pt es", "de"},
      {std::nullopt, "de"},
      {std::string("pt\0", 3), "de"},
      {std::string(10000, ' ') + "pt", "de"},  // far too long for a language file
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "tavlin");
    if (c.file) write_lang("tavlin-studio", *c.file);
    // Starting from es exposes an init that changes nothing, in the cases that expect another
    // code.
    set_language("es");
    init("tavlin-studio");
    EXPECT_EQ(current_language().code, c.expected) << (c.file ? *c.file : "(no file)");
  }
  // init never writes the file.
  fs::remove_all(dir_ / "tavlin");
  init("tavlin-studio");
  EXPECT_FALSE(fs::exists(lang_file("tavlin-studio")));
}

TEST_F(Choice, ChooseWritesExactlyTheCode) {
  ASSERT_FALSE(fs::exists(dir_ / "tavlin"));  // the folder is created on demand
  choose("tavlin-studio", "zh-CN");
  EXPECT_EQ(read(lang_file("tavlin-studio")), "zh-CN");
  EXPECT_EQ(current_language().code, "zh-CN");

  choose("tavlin-studio", "AR");  // written as given, made current in canonical form
  EXPECT_EQ(read(lang_file("tavlin-studio")), "AR");
  EXPECT_EQ(current_language().code, "ar");
  EXPECT_TRUE(is_rtl());

  // Moving away first shows that init itself brings ar back, from a file that holds AR.
  set_language("en");
  init("tavlin-studio");
  EXPECT_EQ(current_language().code, "ar");
}

TEST_F(Choice, EachApplicationHasItsOwnFile) {
  choose("tavlin-call", "es");
  choose("tavlin-studio", "pt");
  EXPECT_EQ(read(lang_file("tavlin-call")), "es");
  EXPECT_EQ(read(lang_file("tavlin-studio")), "pt");
  // pt is current after the last choose, so the Spanish text can only come from the file of
  // tavlin-call.
  init("tavlin-call");
  EXPECT_EQ(t("common.save"), "Guardar");
  init("tavlin-studio");
  EXPECT_EQ(t("common.save"), "Salvar");
  init("tavlin-titles");  // never chosen: follows the system locale
  EXPECT_EQ(current_language().code, "de");
}

TEST_F(Choice, ChooseStillSwitchesWhenTheFileCannotBeWritten) {
  // The configuration "folder" is a plain file: nothing can be created in it.
  fs::path blocker = dir_ / "not-a-folder";
  std::ofstream(blocker) << "x";
  ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
  choose("tavlin-studio", "es");
  EXPECT_EQ(current_language().code, "es");
  // The failed attempt must not overwrite the file that stands in the way.
  EXPECT_EQ(read(blocker), "x");
}

TEST(SystemLocale, MapsOntoTheList) {
  struct Case {
    std::optional<std::string_view> locale;
    const char* code;
  };
  // Codeset and region are normally dropped, but for Chinese they matter: zh_HK gives zh-TW, bare
  // zh gives zh-CN, and in ZH_hant_CN the script outweighs the region. Older codes are translated,
  // such as iw to he. mni gives English because the list only has mni-Mtei.
  const Case cases[] = {
      {"de_DE.UTF-8", "de"},
      {"de_DE", "de"},
      {"pt_BR", "pt"},
      {"pt-BR", "pt"},
      {"zh_TW", "zh-TW"},
      {"zh-Hans-SG", "zh-CN"},
      {"zh_HK", "zh-TW"},
      {"zh_MO", "zh-TW"},
      {"zh-Hant", "zh-TW"},
      {"ZH_hant_CN", "zh-TW"},
      {"zh_CN.UTF-8", "zh-CN"},
      {"zh", "zh-CN"},
      {"zha", "zh-CN"},
      {"nb_NO", "no"},
      {"nn", "no"},
      {"iw_IL", "he"},
      {"fil_PH", "tl"},
      {"jw", "jv"},
      {"sr-Latn-RS", "sr"},
      {"mni", "en"},
      {"mni_IN", "en"},
      {"haw_US", "haw"},
      {"CEB", "ceb"},
      {"EN_us", "en"},
      {"C", "en"},
      {"POSIX", "en"},
      {"", "en"},
      {"xx_YY", "en"},
      {std::nullopt, "en"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(language_for_locale(c.locale), c.code) << (c.locale ? *c.locale : "(none)");
}

TEST(SystemLocale, PreferredLocaleFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<std::string> locale;
  };
  // The first non-empty one of LC_ALL, LC_MESSAGES and LANG is the locale, cut at the codeset or
  // modifier; ".UTF-8" leaves nothing and so counts as none. LANGUAGE replaces it only when there
  // is a locale other than C, and its first non-empty entry is taken: "::sv" with LANG=de_DE gives
  // sv.
  const Case cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, "de_DE"},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "es_ES"}, {"LANG", "de_DE"}}, "fr_FR"},
      {{{"LC_MESSAGES", "es_ES"}, {"LANG", "de_DE"}}, "es_ES"},
      {{{"LC_ALL", ""}, {"LANG", "de_DE"}}, "de_DE"},
      {{{"LANGUAGE", "pt_BR:en"}, {"LANG", "de_DE.UTF-8"}}, "pt_BR"},
      {{{"LANGUAGE", "::sv"}, {"LANG", "de_DE"}}, "sv"},
      {{{"LANGUAGE", "pt_BR"}, {"LANG", "C"}}, "C"},  // like gettext: C wins over LANGUAGE
      {{{"LANGUAGE", "pt_BR"}, {"LANG", "C.UTF-8"}}, "C"},
      {{{"LANGUAGE", "pt_BR"}}, std::nullopt},  // LANGUAGE alone is no locale
      {{{"LANG", "sr_RS@latin"}}, "sr_RS"},
      {{{"LANG", ""}}, std::nullopt},
      {{{"LANG", ".UTF-8"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The variables come from the case's map through a callback, so the real environment plays no
    // part. A missing name gives null, as getenv does.
    auto got = preferred_locale([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, c.locale) << (c.env.empty() ? "(empty)" : c.env.begin()->second);
  }
}

TEST_F(Choice, SystemLanguageReadsTheProcessEnvironment) {
  set_locale({.language = "es_MX:en", .lang = "pt_BR.UTF-8"});
  EXPECT_EQ(system_language(), "es");
  // This also removes LANGUAGE from the step before, which would otherwise win over LC_ALL.
  set_locale({.lc_all = "zh_HK.UTF-8", .lang = "pt_BR.UTF-8"});
  EXPECT_EQ(system_language(), "zh-TW");
  set_locale({});
  EXPECT_EQ(system_language(), "en");
  set_locale({.lang = "C"});
  EXPECT_EQ(system_language(), "en");
}

}  // namespace
}  // namespace tavlin_i18n
