#include "call_server/hub.hpp"

#include <gtest/gtest.h>

namespace call_server {
namespace {

TEST(CleanChat, Table) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"  word\r\n", "word"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"\n\n", std::nullopt},
      {"a\nb", "a\nb"},
      {"a\tb\rc\x01\x7f", "abc"},
      {"\xc2\x85x\xc2\x9f", "x"},                      // C1 controls
      {"\xe3\x80\x80mid\xc2\xa0\xe2\x80\xa8", "mid"},  // ideographic space, NBSP, line separator trimmed
      {"\xe2\x80\x8bzero", "\xe2\x80\x8bzero"},        // zero width space is no White_Space
      {"\xff ok", "ok"},                               // a stray byte is dropped
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_chat(in), out) << in;
}

TEST(CleanChat, KeepsAtMost1000Characters) {
  std::string long_text;
  for (int i = 0; i < 1200; ++i) long_text += "é";
  auto out = clean_chat(long_text);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 2000u);  // 1000 two-byte characters
  // Control characters do not count towards the limit; trimming comes after.
  std::string padded = std::string(500, '\r') + std::string(999, 'a') + "  b";
  EXPECT_EQ(clean_chat(padded), std::string(999, 'a'));
}

TEST(DefaultIceServers, OneStunOnPort19302) {
  auto servers = default_ice_servers();
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_EQ(servers[0].urls.size(), 1u);
  const std::string& url = servers[0].urls[0];
  EXPECT_EQ(url.rfind("stun:", 0), 0u);
  EXPECT_TRUE(url.ends_with(":19302"));
  EXPECT_FALSE(servers[0].username);
  EXPECT_FALSE(servers[0].credential);
  EXPECT_EQ(write_message(server::GuestReady{servers, false}).find("null"), std::string::npos);
}

}  // namespace
}  // namespace call_server
