/*
 * Pins down the exported CSV byte by byte: the escaping of single fields, the header and rows, the
 * suggested file name, and the choice of list from the model state. Fields that a spreadsheet
 * could take for a formula get a leading apostrophe, and ordinary CSV quoting is applied on top.
 * The favourite column is decided by a callback in to_csv, and from the state's favourites in
 * list_csv.
 */
#include "tavlin_social/export/csv.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace tavlin_4 {

TEST(SocialCsvField, Table) {
  // The apostrophe goes in before the quoting, so "-a,b" first becomes '-a,b and is then quoted as
  // a whole because of the comma. A sign later in the text, as in "a=b", needs nothing.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@cmd", "'@cmd"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"-a,b", "\"'-a,b\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"a=b", "a=b"},
      // Leading white space does not hide a formula sign.
      {"  =1+1", "'  =1+1"},
      {" \t-2", "' \t-2"},
      {" @SUM(A1)", "' @SUM(A1)"},
      {"|cmd", "'|cmd"},
      {"   |cmd", "'   |cmd"},
      {" \n=1", "\"' \n=1\""},
      {"\u3000=1", "'\u3000=1"},
      // Full-width signs, alone or after spaces.
      {"\uFF1D1+1", "'\uFF1D1+1"},
      {"\uFF0B1", "'\uFF0B1"},
      {"\uFF0D1", "'\uFF0D1"},
      {"\uFF20x", "'\uFF20x"},
      {"\uFF5Cx", "'\uFF5Cx"},
      {"  \uFF1Dx", "'  \uFF1Dx"},
      // White space alone, or before a harmless character, stays as it is.
      {"   ", "   "},
      {"  hi = there", "  hi = there"},
      {"\uFF21", "\uFF21"},  // full-width A
      {"a|b", "a|b"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_::field(c.in), c.out) << c.in;
}

TEST(SocialCsv, Bytes) {
  auto none = [](const model::Comment&) { return false; };
  const std::string header =
      "\xEF\xBB\xBFtime,platform,author,username,message,profile_picture,photo,favourite\r\n";
  // Three bytes of UTF-8 byte order mark, 69 of column names and 2 for the line end.
  EXPECT_EQ(header.size(), 74u);
  EXPECT_EQ(export_::to_csv({}, none), header);

  model::Comment a;
  a.id = 1;
  a.platform = model::Platform::Manual;
  a.author = "Op";
  a.text = "=1+2, really";
  a.time = "09:05:00";
  model::Comment b;
  b.id = 2;
  b.platform = model::Platform::Rss;
  b.author = "Feed \"x\"";
  b.username = "feed";
  b.text = "news";
  b.time = "10:00:00";
  b.avatar = "https://a/p.png";
  b.photo = "https://a/photo.jpg";
  std::vector<model::Comment> list = {a, b};
  auto fav = [](const model::Comment& c) { return c.id == 2; };
  // Empty values still get their commas, so each row keeps eight columns; a favourite says "yes"
  // and any other comment leaves the last cell empty.
  EXPECT_EQ(export_::to_csv(list, fav),
            header + "09:05:00,Tavlin,Op,,\"'=1+2, really\",,,\r\n" +
                "10:00:00,RSS,\"Feed \"\"x\"\"\",feed,news,https://a/p.png,https://a/photo.jpg,yes\r\n");
}

TEST(SocialCsv, DefaultFileName) {
  auto name = export_::default_file_name(export_::ExportList::Favourites);
  // The name carries the current date and time, so only its shape can be checked.
  EXPECT_TRUE(
      std::regex_match(name, std::regex(".+-20[0-9]{2}-[01][0-9]-[0-3][0-9]-[0-2][0-9][0-5][0-9]\\.csv")))
      << name;
}

TEST(SocialCsv, ListsOfTheState) {
  model::State s;
  model::Comment a;
  a.id = 1;
  a.platform = model::Platform::Twitch;
  a.author = "A";
  a.text = "first";
  a.time = "10:00:00";
  model::Comment b = a;
  b.id = 2;
  b.text = "second";
  // The second comment comes first here and in the expected text, as the export keeps the order of
  // the list.
  s.feed = {b, a};
  s.queue = {a};
  // This one entry also marks the first comment as a favourite in the feed and queue exports.
  s.favourites = {a};
  const std::string head =
      "\xEF\xBB\xBFtime,platform,author,username,message,profile_picture,photo,favourite\r\n";
  EXPECT_EQ(export_::list_csv(s, export_::ExportList::Feed),
            head + "10:00:00,Twitch,A,,second,,,\r\n10:00:00,Twitch,A,,first,,,yes\r\n");
  EXPECT_EQ(export_::list_csv(s, export_::ExportList::Queue), head + "10:00:00,Twitch,A,,first,,,yes\r\n");
  EXPECT_EQ(export_::list_csv(s, export_::ExportList::Favourites),
            head + "10:00:00,Twitch,A,,first,,,yes\r\n");
}

}  // namespace tavlin_4
