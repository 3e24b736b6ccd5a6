#include "tavlin_i18n/i18n.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../src/state_internal.hpp"

namespace tavlin_i18n {
namespace {

// Each test sets the language it needs; the state is process-wide.
class Lookup : public ::testing::Test {
 protected:
  void TearDown() override { set_language("en"); }
};

TEST_F(Lookup, CurrentLanguageThenEnglishThenKey) {
  // A Portuguese table that lacks most keys, as a half-translated
  // catalogue would.
  auto partial = std::make_shared<Table>();
  partial->emplace("common.language", "Idioma");
  partial->emplace("only.in.portuguese", "só aqui");
  detail::install("pt", false, partial);

  EXPECT_EQ(t("common.language"), "Idioma");
  EXPECT_EQ(t("common.add"), "Add");  // English fallback, key by key
  EXPECT_EQ(t("only.in.portuguese"), "só aqui");
  EXPECT_EQ(t("studio.nothing.here"), "studio.nothing.here");
  EXPECT_EQ(t(""), "");
  EXPECT_EQ(tf("studio.output.failed", {{"error", "x"}}), "Output stopped: x");
}

TEST_F(Lookup, RealCatalogues) {
  set_language("pt");
  EXPECT_EQ(t("common.language"), "Idioma");
  EXPECT_EQ(tf("studio.action.overlay", {{"slot", 2}, {"n", 5}}), "Sobreposição 2: entrada 5");
  set_language("es");
  EXPECT_EQ(t("common.save"), "Guardar");
  EXPECT_EQ(t("studio.product"), "Zezuvu");
  EXPECT_EQ(t("no.such.key"), "no.such.key");
  set_language("en");
  EXPECT_EQ(t("common.save"), "Save");
  EXPECT_EQ(snapshot().table, snapshot().fallback);  // English is not parsed twice
}

TEST_F(Lookup, SetLanguageCanonicalisesOrFallsBackToEnglish) {
  struct Case {
    std::string_view requested;
    std::string_view code;
    bool rtl;
  };
  const Case cases[] = {
      {"AR", "ar", true},  {"pt", "pt", false},    {"ZH-cn", "zh-CN", false}, {"HE", "he", true},
      {"xx", "en", false}, {"pt-BR", "en", false}, {"", "en", false},         {"ar ", "en", false},
  };
  for (const auto& c : cases) {
    set_language("pt");  // start from somewhere else each time
    set_language(c.requested);
    State s = snapshot();
    EXPECT_EQ(s.code, c.code) << c.requested;
    EXPECT_EQ(s.rtl, c.rtl) << c.requested;
    EXPECT_EQ(is_rtl(), c.rtl) << c.requested;
    EXPECT_EQ(current_language().code, c.code) << c.requested;
  }
  set_language("xx");
  EXPECT_EQ(t("common.language"), "Language");
}

// Which codes are right-to-left is checked on the list itself (languages
// test); here the current state follows the chosen entry.
TEST_F(Lookup, DirectionFollowsTheChosenLanguage) {
  size_t right_to_left = 0;
  for (const auto& entry : languages()) {
    set_language(entry.code);
    EXPECT_EQ(current_language(), entry);
    EXPECT_EQ(is_rtl(), entry.rtl) << entry.code;
    EXPECT_EQ(snapshot().rtl, entry.rtl) << entry.code;
    right_to_left += is_rtl() ? 1 : 0;
  }
  EXPECT_GT(right_to_left, 0u) << "both directions were seen";
}

TEST_F(Lookup, EveryListedLanguageHasItsEmbeddedCatalogue) {
  // Choosing any of the languages gives its own table, not English (that
  // every table holds the English keys is checked with the catalogues).
  for (const auto& entry : languages()) {
    auto table = load_table(entry.code);
    ASSERT_TRUE(table) << entry.code;
    if (entry.code == "en") continue;
    set_language(entry.code);
    EXPECT_EQ(current_language(), entry);
    EXPECT_NE(t("common.search_language"), "Search language…") << entry.code;
  }
}

TEST(Fill, PlaceholderRules) {
  struct Case {
    const char* text;
    std::vector<Arg> args;
    const char* expected;
  };
  const Case cases[] = {
      {"Overlay {slot}: input {n}", {{"slot", 2}, {"n", 5}}, "Overlay 2: input 5"},
      {"Overlay {slot}: input {n}", {{"n", 5}}, "Overlay {slot}: input 5"},
      {"{n} of {n}", {{"n", 3}}, "3 of 3"},
      {"Hello", {{"n", 1}}, "Hello"},
      {"Unexpected problem: {error}", {{"error", ""}}, "Unexpected problem: "},
      {"{N} {n}", {{"n", 1}}, "{N} 1"},
      {"{{n}}", {{"n", 1}}, "{1}"},
      {"{n", {{"n", 1}}, "{n"},
      // A value is not searched again for its own name...
      {"{a}", {{"a", "{a}"}}, "{a}"},
      {"{a}{a}", {{"a", "{a}{a}"}}, "{a}{a}{a}{a}"},
      // ...but later arguments do search it.
      {"{a}", {{"a", "{b}"}, {"b", "x"}}, "x"},
      {"{b}{a}", {{"b", "{a}"}, {"a", "y"}}, "yy"},
      {"{a}", {{"b", "x"}, {"a", "{b}"}}, "{b}"},
      {"{path}", {{"path", "/tmp/{n}.mp4"}, {"n", 7}}, "/tmp/7.mp4"},
      {"", {{"n", 1}}, ""},
      {"{}", {{"", "e"}}, "e"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.text, c.args), c.expected) << c.text;
}

TEST(Fill, ValuesAsText) {
  struct Case {
    Arg arg;
    const char* expected;
  };
  const Case cases[] = {
      {{"v", 5}, "5"},
      {{"v", -3}, "-3"},
      {{"v", uint64_t{18446744073709551615u}}, "18446744073709551615"},
      {{"v", size_t{0}}, "0"},
      {{"v", 1.5}, "1.5"},
      {{"v", 2.0}, "2"},
      {{"v", 0.1f}, "0.1"},
      {{"v", 1e20}, "100000000000000000000"},
      {{"v", 1e-7}, "0.0000001"},
      {{"v", -0.25f}, "-0.25"},
      {{"v", std::string("text")}, "text"},
      {{"v", std::string_view("view")}, "view"},
      {{"v", "literal"}, "literal"},
      {{"v", static_cast<const char*>(nullptr)}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fill("[{v}]", {&c.arg, 1}), std::string("[") + c.expected + "]");
}

// Readers on several threads while one thread switches languages: every
// answer is one of the catalogues' texts, never a torn or freed one (the
// sanitizer build checks the memory side).
TEST_F(Lookup, ConcurrentLookupsDuringSwitches) {
  const std::set<std::string> allowed = {"Language", "Idioma"};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (!allowed.contains(t("common.language"))) bad.fetch_add(1);
        if (tf("call.guest_n", {{"n", 2}}).find('2') == std::string::npos) bad.fetch_add(1);
        (void)current_language();
        (void)is_rtl();
      }
    });
  }
  const char* codes[] = {"pt", "es", "en", "xx"};
  for (int i = 0; i < 200; ++i) set_language(codes[i % 4]);
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tavlin_i18n
