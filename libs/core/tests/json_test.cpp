/*
 * Pins down JSON parsing, writing and typed reading by comparing exact text: error messages with
 * their line and column, and the bytes written out. Many tests walk a table: parse the case text
 * into a value tree, run one reader on it, turn the value or the error into a string and compare
 * that with the expected one. The tests share no mutable state, just constant name lists and small
 * helpers placed beside their users. A value's position is where its text ends, so `256` in `[256`
 * sits at column 4, and an object or array sits at its closing bracket.
 */
#include "tavlin/json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace json = tavlin::json;

namespace {

// Success becomes a fixed string, so a text that parses where an error was expected fails as a
// readable mismatch, and error() is read only on a failed result.
std::string parse_error(std::string_view text) {
  auto r = json::parse(text);
  if (r) return "(parsed)";
  return r.error().to_string();
}

TEST(JsonParse, SyntaxErrorsNameWhatAndWhere) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1: 2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\q\"", "invalid escape at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 1"},
      {"{\n  \"a\": tru\n}", "expected value at line 2 column 11"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {std::string_view("{}\0", 3), "trailing characters at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << "input: " << c.text;
}

TEST(JsonParse, DeepNestingIsAnErrorNotACrash) {
  // Far deeper than the parser allows, so the test passes only if nesting is stopped by a count
  // and reported as an ordinary error.
  std::string deep(100000, '[');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  // The boundary from the other side: exactly 128 nested arrays still parse, so lowering the limit
  // by one would fail here.
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(json::parse(ok));
}

TEST(JsonParse, KeepsPositionsKeysInOrderAndDuplicates) {
  auto v = json::parse("{\n  \"b\": [1, \"x\"],\n  \"a\": true,\n  \"a\": null\n}");
  ASSERT_TRUE(v) << v.error().to_string();
  // The repeated "a" is kept as a member of its own, which makes three members and not two.
  ASSERT_EQ(v->members().size(), 3u);
  EXPECT_EQ(v->members()[0].key, "b");
  EXPECT_EQ(v->members()[2].key, "a");
  EXPECT_EQ(v->members()[0].value.items()[1].text(), "x");
  EXPECT_EQ(v->members()[0].value.items()[0].position(), (json::Position{2, 9}));
  EXPECT_EQ(v->position(), (json::Position{5, 1}));
  // With duplicates, find returns the first match in text order: `true` here, not the later
  // `null`.
  EXPECT_TRUE(v->find("a")->is_bool());
}

// A key's position is where its closing quote ends, whatever kind of value
// follows it.
TEST(JsonParse, KeyPositionsForEveryKindOfValue) {
  auto v = json::parse("{\n  \"b\": [1, \"x\"],\n  \"o\": {\"k\": {}},\n  \"a\": true\n}");
  ASSERT_TRUE(v) << v.error().to_string();
  struct Case {
    // Points into the tree held by `v`, so `v` has to stay alive and unchanged while the table is
    // in use.
    const json::Member* member;
    std::string_view key;
    json::Position position;
  };
  const auto& m = v->members();
  ASSERT_EQ(m.size(), 3u);
  const Case cases[] = {
      {&m[0], "b", {2, 5}},
      {&m[1], "o", {3, 5}},
      {&m[1].value.members()[0], "k", {3, 11}},
      {&m[2], "a", {4, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.member->key, c.key);
    EXPECT_EQ(c.member->key_position, c.position) << c.key;
  }
}

TEST(JsonParse, NumbersBeyondDoubleAreRefusedTinyOnesAccepted) {
  // The value decides, not the written exponent: 1000e306 has an exponent a double can hold, but
  // it equals 1e309, above the largest double of about 1.8e308. The last row has an exponent too
  // long for a 64-bit integer and must still count as too large.
  for (std::string_view t : {"1e999", "-1e400", "1000e306", "1e99999999999999999999"})
    EXPECT_FALSE(json::parse(t)) << t;
  // Numbers too small for a double are no error, even when the exponent itself has twenty digits.
  // 1e308 is the near side of the upper bound.
  for (std::string_view t : {"1e-999", "83E-4383", "0.0001e-400", "1e-99999999999999999999", "1e308"})
    EXPECT_TRUE(json::parse(t)) << t;
}

// A parsed number keeps its spelling, so 12345678901234567890, which is beyond a signed 64-bit
// integer, loses no digits.
TEST(JsonParse, NumbersKeepTheirText) {
  auto v = json::parse("[0.1, -0, 1E5, 12345678901234567890]");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->items()[0].text(), "0.1");
  EXPECT_EQ(v->items()[2].text(), "1E5");
  // The test is on the spelling and not the value: 1E5 is a whole number, but its exponent makes
  // it a non-integer.
  EXPECT_FALSE(v->items()[2].is_integer_text());
  EXPECT_TRUE(v->items()[3].is_integer_text());
}

TEST(JsonWrite, PrettyFormMatchesTheFileLayout) {
  // Members are written in the order they were set. The tree includes an empty array and an empty
  // object because the pretty form keeps those on one line, while a filled container puts every
  // item on a line of its own.
  auto v = json::Value::object()
               .set("format", json::Value::string("tavlin-title-1"))
               .set("color", json::Value::array({json::Value::integer(255), json::Value::integer(0)}))
               .set("layers", json::Value::array())
               .set("empty", json::Value::object())
               .set("nested", json::Value::array({json::Value::object().set("x", json::Value::f32(2))}));
  EXPECT_EQ(json::to_pretty(v),
            "{\n"
            "  \"format\": \"tavlin-title-1\",\n"
            "  \"color\": [\n"
            "    255,\n"
            "    0\n"
            "  ],\n"
            "  \"layers\": [],\n"
            "  \"empty\": {},\n"
            "  \"nested\": [\n"
            "    {\n"
            "      \"x\": 2.0\n"
            "    }\n"
            "  ]\n"
            "}");
  // The same tree without any layout; 2.0 keeps its fraction here too, so the style changes
  // spacing and nothing else.
  EXPECT_EQ(json::to_compact(v),
            "{\"format\":\"tavlin-title-1\",\"color\":[255,0],\"layers\":[],\"empty\":{},\"nested\":[{\"x\":"
            "2.0}]}");
}

TEST(JsonWrite, StringEscapes) {
  std::string out;
  // The length 22 is needed for the final zero byte, which a plain C string would drop. It counts
  // bytes: 15 up to and including the space, 2 for é, 4 for the emoji and 1 for the zero. The
  // slash, 0x7f and the non-ASCII characters must pass through unescaped.
  json::write_string(out, std::string_view("a\"b\\c/\b\f\n\r\t\x01\x1f\x7f é😀\0", 22));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é😀\\u0000\"");
}

TEST(JsonWrite, FloatsAreShortestAndReadBack) {
  struct Case {
    float value;
    std::string_view text;
  };
  // A whole number gets ".0", so it reads back as floating point and not as an integer. An
  // exponent has at least two digits, hence 1e-07.
  const Case cases[] = {{1920.0f, "1920.0"}, {0.5f, "0.5"},   {1.25f, "1.25"},  {0.0f, "0.0"},
                        {0.1f, "0.1"},       {-3.0f, "-3.0"}, {1e-7f, "1e-07"}, {16777216.0f, "16777216.0"}};
  for (const auto& c : cases) EXPECT_EQ(json::format_f32(c.value), c.text);
  // Values at the edges of the float range: the largest finite one, the smallest normal one and
  // the smallest subnormal one, next to fractions that have no exact binary form.
  for (float f : {0.1f, 1.0f / 3.0f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 123456.789f}) {
    auto v = json::parse(json::format_f32(f));
    ASSERT_TRUE(v);
    // An exact comparison is meant: the shortest text must still lead back to the same float, so a
    // tolerance would hide a lost digit.
    EXPECT_EQ(*json::get_f32(*v), f);
  }
  // JSON has no spelling for infinity or NaN, so both turn into null, in the tree as well as in
  // the formatted text.
  EXPECT_TRUE(json::Value::f32(std::numeric_limits<float>::infinity()).is_null());
  EXPECT_EQ(json::format_f32(std::nanf("")), "null");
}

TEST(JsonRead, F32IsNearestFloatToTheDecimalText) {
  // 0.1000000015 is closer to the float 0.1f than to its neighbours; reading
  // through double first could round twice.
  auto v = json::parse("[2, 0.1, 1e39, 16777217]");
  ASSERT_TRUE(v);
  EXPECT_EQ(*json::get_f32(v->items()[0]), 2.0f);
  EXPECT_EQ(*json::get_f32(v->items()[1]), 0.1f);
  // 1e39 fits a double, so the parser accepts it, but it is above the largest float of about
  // 3.4e38. Reading it as f32 gives infinity and not an error.
  EXPECT_TRUE(std::isinf(*json::get_f32(v->items()[2])));
  // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218; the tie goes to the
  // even one, 16777216.
  EXPECT_EQ(*json::get_f32(v->items()[3]), 16777216.0f);
}

TEST(JsonRead, TypedErrors) {
  auto v = json::parse("[256, 255.0, -1, \"x\", null, true, {}, []]");
  ASSERT_TRUE(v);
  const auto& it = v->items();
  // Two kinds of failure are kept apart: 256 is an integer outside 0 to 255, so its value is
  // invalid, while 255.0 has the wrong type although it equals a valid u8.
  EXPECT_EQ(json::get_u8(it[0]).error().to_string(),
            "invalid value: integer `256`, expected u8 at line 1 column 4");
  EXPECT_EQ(json::get_u8(it[1]).error().to_string(),
            "invalid type: floating point `255.0`, expected u8 at line 1 column 11");
  EXPECT_EQ(json::get_u8(it[2]).error().to_string(),
            "invalid value: integer `-1`, expected u8 at line 1 column 15");
  EXPECT_EQ(json::get_f32(it[3]).error().to_string(),
            "invalid type: string \"x\", expected f32 at line 1 column 20");
  EXPECT_EQ(json::get_bool(it[4]).error().to_string(),
            "invalid type: null, expected a boolean at line 1 column 26");
  EXPECT_EQ(json::get_string(it[5]).error().to_string(),
            "invalid type: boolean `true`, expected a string at line 1 column 32");
  // Builds the error straight from a value and a description of what was wanted, which lets a
  // caller with its own type check report in the same wording.
  EXPECT_EQ(json::invalid_type(it[6], "a sequence").to_string(),
            "invalid type: map, expected a sequence at line 1 column 36");
  EXPECT_EQ(json::describe(it[7]), "sequence");
}

constexpr std::array<std::string_view, 2> kDirections{"Left", "Right"};
constexpr std::array<std::string_view, 3> kAligns{"Start", "Center", "End"};

TEST(JsonRead, Variants) {
  struct Case {
    std::string_view text;
    // A span lets one table hold name lists of different lengths; the arrays behind it are
    // constants and outlive it.
    std::span<const std::string_view> names;
    std::string_view expect;  // index as text, or the error
  };
  // A variant is read from a string, or from an object whose key is the name and whose value is
  // null; the result is the index into the names. Matching respects case, so "end" is not "End".
  // Two names are joined with "or", three are introduced by "one of". With `{"Left": 1}` the error
  // describes the whole object, at its closing brace in column 11.
  const Case cases[] = {
      {"\"Right\"", kDirections, "1"},
      {"{\"Left\": null}", kDirections, "0"},
      {"\"Up\"", kDirections, "unknown variant `Up`, expected `Left` or `Right` at line 1 column 4"},
      {"\"end\"", kAligns,
       "unknown variant `end`, expected one of `Start`, `Center`, `End` at line 1 column 5"},
      {"{\"Left\": 1}", kDirections, "invalid type: map, expected unit variant at line 1 column 11"},
      {"3", kDirections, "invalid type: integer `3`, expected unit variant at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v);
    auto r = json::get_variant(*v, c.names);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().to_string(), c.expect) << c.text;
  }
}

// The order matters: in the array form of a record, the item at index i belongs to the name at
// index i.
constexpr std::array<std::string_view, 4> kBox{"x", "y", "w", "h"};

TEST(JsonRead, RecordsFromObjectsAndArrays) {
  struct Case {
    std::string_view text;
    std::string_view expect;  // "ok" or the error
  };
  // Unknown keys such as "extra" are ignored. A field that is absent is reported at the closing
  // brace, column 24 here, and a repeated one at the end of its second key, column 12, ahead of
  // the fields that are also absent.
  const Case cases[] = {
      {"{\"x\": 1, \"y\": 2, \"w\": 3, \"h\": 4, \"extra\": {\"deep\": [1]}}", "ok"},
      {"[1, 2, 3, 4]", "ok"},
      {"{\"x\": 1, \"y\": 2, \"w\": 3}", "missing field `h` at line 1 column 24"},
      {"{\"x\": 1, \"x\": 2}", "duplicate field `x` at line 1 column 12"},
      {"[1, 2]", "invalid length 2, expected struct Box2 with 4 elements at line 1 column 6"},
      {"[1, 2, 3, 4, 5]", "invalid length 5, expected struct Box2 with 4 elements at line 1 column 15"},
      {"\"box\"", "invalid type: string \"box\", expected struct Box2 at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v);
    // The last argument is the smallest number of items the array form may have; with 4 and four
    // names the length must match exactly.
    auto rec = json::Record::open(*v, "struct Box2", kBox, 4);
    std::string got;
    if (!rec) {
      got = rec.error().to_string();
    } else {
      auto h = rec->need("h");
      got = h ? (json::get_f32(**h).value() == 4.0f ? "ok" : "wrong h") : h.error().to_string();
    }
    EXPECT_EQ(got, c.expect) << c.text;
  }
}

TEST(JsonRead, ArrayFormCanBeRefused) {
  auto v = json::parse("[1, 2, 3, 4]");
  ASSERT_TRUE(v);
  // A minimum of 0 turns the array form off, so even an array of the right length is a type error.
  EXPECT_EQ(json::Record::open(*v, "struct Box2", kBox, 0).error().to_string(),
            "invalid type: sequence, expected struct Box2 at line 1 column 12");
}

// Text order: a bad value reports before a repeated key or a bad length met
// after it, and a missing field only once every given value has read.
TEST(JsonRead, RecordsInTextOrder) {
  struct Case {
    std::string_view text;
    std::string_view expect;  // what was read, or the error
  };
  // With `{"x": "a", "x": 1}` the bad string is met first and wins; with the two values swapped, 1
  // reads well and the repeated key is reported before its "a" is looked at. The first row shows
  // that the items arrive in text order, h before x, and not in the order of the names.
  const Case cases[] = {
      {R"({"h": 4, "x": 1, "y": 2, "w": 3, "extra": 0})", "h=4 x=1 y=2 w=3"},
      {"[1, 2, 3]", "x=1 y=2 w=3"},
      {R"({"x": "a", "x": 1})", "invalid type: string \"a\", expected f32 at line 1 column 9"},
      {R"({"x": 1, "x": "a"})", "duplicate field `x` at line 1 column 12"},
      {R"({"y": true})", "invalid type: boolean `true`, expected f32 at line 1 column 10"},
      {R"({"y": 1, "w": 2})", "missing field `x` at line 1 column 16"},
      {R"(["a", 1])", "invalid type: string \"a\", expected f32 at line 1 column 4"},
      {"[1, 2]", "invalid length 2, expected struct Box2 with 4 elements at line 1 column 6"},
      {"[1, 2, 3, 4, 5]", "invalid length 5, expected struct Box2 with 4 elements at line 1 column 15"},
      {"true", "invalid type: boolean `true`, expected struct Box2 at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    std::string got;
    // A minimum of 3 with four names makes the last field optional in the array form: `[1, 2, 3]`
    // reads, while two or five items fail. The message still speaks of 4 elements.
    auto rec = json::Record::open_in_text_order(*v, "struct Box2", kBox, 3);
    auto done = rec ? rec->read_in_text_order([&](size_t i, const json::Value& item) -> tavlin::Result<void> {
      // A failed read leaves the callback with the error, which ends the walk; whatever `got`
      // holds by then is not compared.
      float f = TAVLIN_TRY(json::get_f32(item));
      got += fmt::format("{}{}={}", got.empty() ? "" : " ", kBox[i], f);
      return {};
    })
                    : tavlin::Result<void>(std::unexpected(rec.error()));
    EXPECT_EQ(done ? got : done.error().to_string(), c.expect) << c.text;
  }
}

constexpr std::array<std::string_view, 4> kPerson{"name", "age", "nick", "tags"};

struct Person {
  std::string name;
  uint8_t age = 0;
  std::optional<std::string> nick;
  // A default that is not empty lets the test tell an absent "tags" from an empty list.
  std::vector<std::string> tags{"new"};
};

// The fields are read one after another and the first failure is returned, so the order of these
// lines decides which error a record with several faults reports.
tavlin::Result<Person> read_person(const json::Value& v) {
  auto r = TAVLIN_TRY(json::Record::open(v, "struct Person", kPerson, 0));
  Person p;
  p.name = TAVLIN_TRY(json::need<std::string>(r, "name"));
  p.age = TAVLIN_TRY(json::need(r, "age", json::get_u8));
  // An absent field and an explicit null both give an empty optional; another type, such as 5, is
  // still an error.
  p.nick = TAVLIN_TRY(json::optional<std::string>(r, "nick"));
  // The default stands in only when the field is absent. A null is passed to the list reader and
  // fails as "expected a sequence".
  p.tags = TAVLIN_TRY(json::or_default(r, "tags", p.tags, json::get_list<std::string>));
  return p;
}

TEST(JsonRead, FieldHelpers) {
  struct Case {
    std::string_view text;
    std::string_view expect;  // name/age/nick/tags, or the error
  };
  const Case cases[] = {
      {R"({"name": "a", "age": 3})", "a/3/-/new"},
      {R"({"name": "a", "age": 3, "nick": null, "tags": []})", "a/3/-/"},
      {R"({"name": "a", "age": 3, "nick": "b", "tags": ["x", "y"]})", "a/3/b/x,y"},
      {R"({"age": 3})", "missing field `name` at line 1 column 10"},
      {R"({"name": "a"})", "missing field `age` at line 1 column 13"},
      {R"({"name": "a", "age": 300})", "invalid value: integer `300`, expected u8 at line 1 column 24"},
      {R"({"name": "a", "age": 3, "nick": 5})",
       "invalid type: integer `5`, expected a string at line 1 column 33"},
      {R"({"name": "a", "age": 3, "tags": null})",
       "invalid type: null, expected a sequence at line 1 column 36"},
      {R"({"name": "a", "age": 3, "tags": ["x", 1]})",
       "invalid type: integer `1`, expected a string at line 1 column 39"},
      {R"(["a", 3])", "invalid type: sequence, expected struct Person at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto p = read_person(*v);
    std::string got;
    if (p) {
      std::string tags;
      for (const auto& t : p->tags) tags += (tags.empty() ? "" : ",") + t;
      got = fmt::format("{}/{}/{}/{}", p->name, p->age, p->nick.value_or("-"), tags);
    } else {
      got = p.error().to_string();
    }
    EXPECT_EQ(got, c.expect) << c.text;
  }
}

TEST(JsonRead, FixedListsReadItemsBeforeTheirLength) {
  struct Case {
    std::string_view text;
    std::string_view expect;
  };
  // Items are read before the length is judged, so `[1.5, 2]` reports the 1.5 and not its length
  // of 2. Items past the third are counted but not read as u8: `[1, 2, 3, true]` is a length
  // error.
  const Case cases[] = {
      {"[1, 2, 3]", "1 2 3"},
      {"[1, 2]", "invalid length 2, expected an array of length 3 at line 1 column 6"},
      {"[1, 2, 3, 4]", "invalid length 4, expected an array of length 3 at line 1 column 12"},
      {"[1.5, 2]", "invalid type: floating point `1.5`, expected u8 at line 1 column 4"},
      {"[1, 2, 3, true]", "invalid length 4, expected an array of length 3 at line 1 column 15"},
      {"{}", "invalid type: map, expected an array of length 3 at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    auto r = json::get_fixed<uint8_t, 3>(*v, "an array of length 3");
    EXPECT_EQ(r ? fmt::format("{} {} {}", (*r)[0], (*r)[1], (*r)[2]) : r.error().to_string(), c.expect)
        << c.text;
  }
}

TEST(JsonWriter, StreamsTheSameBytesAsTheTreeInBothStyles) {
  // The texts are already in the pretty layout, so each one serves as both the input and the
  // expected pretty output.
  const std::string_view docs[] = {
      "{\n  \"a\": [\n    1,\n    2.5,\n    [],\n    {}\n  ],\n  \"b\": {\n    \"c\": [\n      {\n        "
      "\"d\": null\n      }\n    ]\n  },\n  \"e\": \"\\u0001\"\n}",
      "[\n  true,\n  false,\n  -3\n]",
      "[]",
      "\"top\"",
  };
  for (auto d : docs) {
    auto v = json::parse(d);
    ASSERT_TRUE(v) << d;
    std::string pretty, compact;
    json::Writer(pretty, json::Writer::Style::Pretty).value(*v);
    json::Writer(compact).value(*v);
    EXPECT_EQ(pretty, d);
    EXPECT_EQ(compact, json::to_compact(*v));
    // Works as a check for stray layout because no string in these texts contains a space or a raw
    // newline.
    EXPECT_EQ(compact.find_first_of(" \n"), std::string::npos) << compact;
  }
}

TEST(JsonWriter, MembersAndNumbers) {
  std::string out;
  json::Writer w(out, json::Writer::Style::Pretty);
  w.object();
  // 0.1f is written from the float as 0.1; widened to double first it would show as
  // 0.10000000149011612.
  w.key("w").f32(1920.0f).key("x").f32(0.1f).key("inf").f32(std::numeric_limits<float>::infinity());
  // The largest unsigned 64-bit value, which the signed integer call could not carry.
  w.key("d").f64(0.1).key("i").integer(-5).key("u").unsigned_integer(18446744073709551615u);
  w.key("s").string("q\"").key("n").null().key("b").boolean(false);
  w.key("l").array().f32(3.0f).end();
  w.key("o").object().end();
  w.end();
  EXPECT_EQ(out,
            "{\n  \"w\": 1920.0,\n  \"x\": 0.1,\n  \"inf\": null,\n  \"d\": 0.1,\n  \"i\": -5,\n"
            "  \"u\": 18446744073709551615,\n  \"s\": \"q\\\"\",\n  \"n\": null,\n  \"b\": false,\n"
            "  \"l\": [\n    3.0\n  ],\n  \"o\": {}\n}");
  std::string compact;
  // Each end closes the innermost open container: the first closes the object with "k", the second
  // the empty object, the last the array.
  json::Writer(compact).array().object().key("k").f32(2.0f).end().object().end().f32(-0.5f).end();
  EXPECT_EQ(compact, R"([{"k":2.0},{},-0.5])");
}

TEST(JsonRoundTrip, ParsedDocumentsWriteBackIdentically) {
  // Identity holds only for texts in the writer's own layout and escapes; other spacing would
  // parse but be written back differently.
  const std::string_view docs[] = {
      "{\n  \"a\": [\n    1,\n    2.5\n  ],\n  \"b\": \"\\u0001\\\"\",\n  \"c\": null\n}",
      "[]",
      "{}",
  };
  for (auto d : docs) {
    auto v = json::parse(d);
    ASSERT_TRUE(v) << d;
    EXPECT_EQ(json::to_pretty(*v), d);
  }
}

}  // namespace
