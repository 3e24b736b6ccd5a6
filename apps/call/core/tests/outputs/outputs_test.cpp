// Recording file names and SRT addresses.
#include "tavlin_call/outputs/outputs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace call::outputs {
namespace {

TEST(RecordNames, CleanedDisplayNames) {
  struct Case {
    std::string name, want;
  };
  for (const auto& c : std::vector<Case>{{"Ana María / Live!", "Ana_María___Live"},
                                         {"!!!", ""},
                                         {"", ""},
                                         {std::string(40, 'x'), std::string(32, 'x')},
                                         {"__a-b__", "a-b"},
                                         {"日本 語", "日本_語"}})
    EXPECT_EQ(record_path(c.name), c.want) << c.name;
  EXPECT_EQ(record_file_name("2025-03-14_20-05-09", 3, "Ana María / Live!"),
            "2025-03-14_20-05-09_guest4_Ana_María___Live.mp4");
  EXPECT_EQ(record_file_name("2025-03-14_20-05-09", 3, "..."), "2025-03-14_20-05-09_guest4.mp4");
}

TEST(SrtAddresses, ListenerOnLoopback) {
  EXPECT_EQ(srt_listen_url(9001), "srt://127.0.0.1:9001?mode=listener");
  EXPECT_EQ(srt_show_url(9008), "srt://127.0.0.1:9008");
}

}  // namespace
}  // namespace call::outputs
