/*
 * Checks the fixed list of languages and the catalogues built into the library. The first tests
 * cover the list's order, text direction and lookup by code; the others load catalogues by code,
 * compare their keys with English and feed small JSON texts to the parser. Lookup in the list
 * ignores letter case, while loading a catalogue does not.
 */
#include "tavlin_i18n/languages.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"

namespace tavlin_i18n {
namespace {

// Compared as a whole set with the flags in the list, so a flag too many fails as well as one
// missing.
const std::set<std::string_view> kRtl = {"ar", "ckb", "dv", "fa", "he", "ps", "sd", "ug", "ur", "yi"};

TEST(Languages, OrderCodesAndDirection) {
  auto list = languages();
  ASSERT_EQ(list.size(), 134u);
  EXPECT_EQ(list[0], (Language{"en", "English", false}));
  EXPECT_EQ(list[1], (Language{"pt", "Português", false}));
  EXPECT_EQ(list[2], (Language{"es", "Español", false}));
  // English, Portuguese and Spanish are pinned to the front, so sorting starts at index 3 and the
  // first pair compared is 3 and 4.
  for (size_t i = 4; i < list.size(); ++i)
    EXPECT_LT(list[i - 1].code, list[i].code) << "byte order broken at " << list[i].code;
  std::set<std::string_view> codes, rtl;
  for (const auto& l : list) {
    EXPECT_TRUE(codes.insert(l.code).second) << "duplicate " << l.code;
    EXPECT_FALSE(l.name.empty()) << l.code;
    if (l.rtl) rtl.insert(l.code);
  }
  EXPECT_EQ(rtl, kRtl);
  EXPECT_EQ(list.back(), (Language{"zu", "isiZulu", false}));
  EXPECT_EQ(language("zh-TW")->name, "中文（繁體）");
  EXPECT_EQ(language("ckb")->name, "کوردیی ناوەندی");
}

TEST(Languages, LookupIgnoresAsciiCaseOnly) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> code;
  };
  // Only the whole code matches: "zh" and "mni" are not completed to a longer code, pt-BR is not
  // shortened, and the blank in "en " is not trimmed. A match returns the list's own spelling, so
  // ZH-CN gives zh-CN.
  const Case cases[] = {
      {"en", "en"},          {"EN", "en"},
      {"zh-cn", "zh-CN"},    {"ZH-CN", "zh-CN"},
      {"zh-Tw", "zh-TW"},    {"MNI-MTEI", "mni-Mtei"},
      {"Haw", "haw"},        {"pt-BR", std::nullopt},
      {"mni", std::nullopt}, {"zh", std::nullopt},
      {"", std::nullopt},    {"en ", std::nullopt},
      {"e", std::nullopt},   {"xx", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = language(c.input);
    if (!c.code) {
      // The message is built only on failure, when found holds a value, so reading its code is
      // valid here.
      EXPECT_FALSE(found) << "'" << c.input << "' found " << found->code;
    } else {
      ASSERT_TRUE(found) << c.input;
      EXPECT_EQ(found->code, *c.code) << c.input;
    }
  }
}

TEST(Catalogues, ExactCodesOnly) {
  auto en = load_table("en");
  ASSERT_TRUE(en);
  // This count changes with every key added to or removed from English, and the initial state test
  // expects the same number.
  EXPECT_EQ(en->size(), 787u);
  EXPECT_EQ(en->at("common.language"), "Language");
  EXPECT_EQ(en->at("studio.dirazudezar"), "DirazUdezar");
  EXPECT_EQ(en->at("studio.edit.dirazudezar"), "Record this input separately with DirazUdezar");
  EXPECT_FALSE(en->contains("studio.multicorder"));
  for (std::string_view code : {"EN", "Pt", "en.json", "", "en/../en", "xx"}) {
    EXPECT_FALSE(load_table(code)) << code;
    EXPECT_FALSE(catalogue_json(code)) << code;
  }
  ASSERT_TRUE(catalogue_json("pt"));
  EXPECT_TRUE(catalogue_json("pt")->starts_with("{\n  \"common.language\": \"Idioma\",\n"));
  EXPECT_EQ(catalogue_text("es"), catalogue_json("es"));
}

TEST(Catalogues, EveryEmbeddedCatalogueHasTheEnglishKeys) {
  auto en = load_table("en");
  ASSERT_TRUE(en);
  auto codes = catalogue_codes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[0], "en");
  EXPECT_EQ(codes[1], "pt");
  EXPECT_EQ(codes[2], "es");
  for (auto code : codes) {
    auto table = load_table(code);
    ASSERT_TRUE(table) << code;
    // Equal size together with the loop below, which finds every English key, means that the two
    // key sets are identical.
    EXPECT_EQ(table->size(), en->size()) << code;
    for (const auto& [key, text] : *en) EXPECT_TRUE(table->contains(key)) << code << " lacks " << key;
  }
}

TEST(Catalogues, ParseTableWantsAnObjectOfStrings) {
  const char* refused[] = {"",
                           "[]",
                           "\"x\"",
                           "{\"a\": 1}",
                           "{\"a\": null}",
                           "{\"a\": [\"b\"]}",
                           "{\"a\": \"b\"} x",
                           "{\"a\": \"b\",}",
                           "not json"};
  for (const char* text : refused) EXPECT_FALSE(parse_table(text)) << text;
  // An object without members is a valid, empty table, unlike the refused texts, which give no
  // table at all.
  auto empty = parse_table("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A repeated key is accepted and the last text wins: three members leave two entries, with "a"
  // as "second".
  auto twice = parse_table(R"({"a": "first", "b": "x", "a": "second"})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 2u);
  EXPECT_EQ(twice->at("a"), "second");
  auto escaped = parse_table(R"({"k": "caf\u00e9 \"q\" \\ {n}"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->at("k"), "café \"q\" \\ {n}");
}

}  // namespace
}  // namespace tavlin_i18n
