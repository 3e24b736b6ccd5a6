/*
 * Checks the functions that turn slot data, server status, statistics and microphone names into
 * the texts, colours and enabled flags of Call's window. The tests build plain values, pass them
 * to the view functions and compare what comes back with literals, with no window or event loop
 * involved. The expected texts are English, so the fixture sets the language before each test body
 * runs. Slots count from zero in the calls and from one in the texts: slot 2 is "Guest 3".
 */
#include "tavlin_call/view/model.hpp"

#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"

namespace call::view {
namespace {

using namespace std::chrono_literals;
using media::LinkState;
namespace feed = settings::feed;

// SetUp runs before each test in this fixture, so the expected texts do not depend on a language
// left behind by a test that ran earlier.
struct English : ::testing::Test {
  void SetUp() override { tavlin_i18n::set_language("en"); }
};

// An empty link makes a free slot. Fields not set here keep the defaults of SlotInfo, and tests
// that need a recording, a name or an error set it afterwards.
SlotInfo slot_in(std::optional<LinkState> link, bool waiting = false) {
  SlotInfo s;
  s.link_state = link;
  s.waiting = waiting;
  return s;
}

TEST_F(English, ClockTexts) {
  struct Case {
    engine::Clock::duration d;
    const char* text;
  };
  // Minutes do not roll over into hours: 125 min 7 s is 7507 s, which gives 125 and 7. Fractions
  // are cut off, not rounded, so 5999 ms still reads 00:05.
  for (Case c : {Case{125min + 7s, "125:07"}, Case{65s, "01:05"}, Case{5s, "00:05"}, Case{5999ms, "00:05"},
                 Case{0s, "00:00"}})
    EXPECT_EQ(clock_text(c.d), c.text);
}

TEST_F(English, StatisticsLine) {
  // The values are given in the order round trip, picture size, incoming rate, outgoing rate,
  // loss. Rates and round trip lose their decimals (1234.56 becomes 1235, 42.6 becomes 43), while
  // loss keeps one (0.26 becomes 0.3).
  media::PeerStats full{42.6f, std::pair{1280, 720}, 1234.56f, 987.4f, 0.26f};
  EXPECT_EQ(stats_text(full), "In 1235 kb/s · out 987 kb/s · 1280×720 · loss 0.3% · RTT 43 ms");
  // Without a measured size or round trip a dash is shown, so that "not known" differs from a
  // measured zero. Rates and loss have no such state and show 0.
  EXPECT_EQ(stats_text({}), "In 0 kb/s · out 0 kb/s · — · loss 0.0% · RTT — ms");
}

TEST_F(English, NamesInTheHeaderAndInOtherCardsFeedLists) {
  std::vector<SlotInfo> slots(8);
  EXPECT_EQ(card_model(2, slots[2]).name, "Guest 3");
  auto options = feed_options(slots, 0);
  ASSERT_EQ(options.size(), 10u);  // return, multiview, seven others, off
  EXPECT_EQ(options[0], (FeedOption{"Return source", feed::Shared{}}));
  EXPECT_EQ(options[1], (FeedOption{"All guests (multiview)", feed::Multiview{}}));
  // Entries 0 and 1 are the fixed sources and slot 0 is left out as the card's own, so slot 1
  // lands at index 2 and slot 2 at index 3. The label still carries the slot's number, not its
  // place in the list.
  EXPECT_EQ(options[3], (FeedOption{"3 · Guest 3", feed::Guest{2}}));
  EXPECT_EQ(options.back(), (FeedOption{"Nothing (black)", feed::Off{}}));
  // A guest is not offered their own picture as return feed.
  for (const auto& o : feed_options(slots, 2))
    EXPECT_NE(o.feed, settings::ReturnFeed(feed::Guest{2})) << o.label;
  slots[2].name = "Reporter";
  EXPECT_EQ(card_model(2, slots[2]).name, "Reporter");
  // Here the skipped slot 5 comes after slot 2, so slots 0, 1 and 2 take indexes 2, 3 and 4.
  EXPECT_EQ(feed_options(slots, 5)[4].label, "3 · Reporter");
}

TEST_F(English, FeedSelection) {
  std::vector<SlotInfo> slots(8);
  auto options = feed_options(slots, 4);
  EXPECT_EQ(feed_selection(options, feed::Multiview{}), std::optional<size_t>(1));
  // With slot 4 skipped, slots 0 to 3 take indexes 2 to 5 and slots 5 to 7 take 6 to 8. Guest 9
  // lies beyond the eight slots, so it matches no entry, just like the guest's own slot.
  EXPECT_EQ(feed_selection(options, feed::Guest{7}), std::optional<size_t>(8));
  EXPECT_EQ(feed_selection(options, feed::Guest{4}), std::nullopt) << "itself";
  EXPECT_EQ(feed_selection(options, feed::Guest{9}), std::nullopt);
}

TEST_F(English, StateBadgeAndBorder) {
  struct Case {
    SlotInfo info;
    const char* badge;
    Rgba badge_colour, border;
  };
  // The second row has a link that is still connecting, yet the waiting flag decides the badge. A
  // lost connection is the one row whose badge and border differ in colour.
  const Case cases[] = {
      {slot_in(std::nullopt), "Free", colors::grey, colors::dim},
      {slot_in(LinkState::Connecting, true), "Waiting room", colors::amber, colors::amber},
      {slot_in(LinkState::Connecting), "Connecting", colors::amber, colors::amber},
      {slot_in(LinkState::Connected), "Live", colors::red, colors::red},
      {slot_in(LinkState::Failed), "Connection lost", colors::red, colors::amber},
  };
  for (const auto& c : cases) {
    CardModel m = card_model(0, c.info);
    EXPECT_EQ(m.badge, (Coloured{c.badge, c.badge_colour})) << c.badge;
    EXPECT_EQ(m.border, c.border) << c.badge;
    EXPECT_EQ(m.waiting_bar, std::string(c.badge) == "Waiting room");
  }
}

TEST_F(English, EnabledControlsByState) {
  struct Case {
    SlotInfo info;
    bool reconnect, hang_up, mic_off, record;
  };
  // A recording can still be running in a slot whose guest has gone. Its button has to stay
  // enabled there, or the recording could not be stopped from the card.
  SlotInfo free_recording = slot_in(std::nullopt);
  free_recording.recording_for = 9s;
  SlotInfo waiting_recording = slot_in(LinkState::Connected, true);
  waiting_recording.recording_for = 3s;
  // Waiting blocks the start of a recording but not the end of one: the third row has record
  // disabled, and the fourth, already recording, has it enabled.
  const Case cases[] = {
      {slot_in(std::nullopt), false, false, false, false},
      {free_recording, false, false, false, true},
      {slot_in(LinkState::Connecting, true), true, true, true, false},
      {waiting_recording, true, true, true, true},
      {slot_in(LinkState::Connecting), true, true, true, true},
      {slot_in(LinkState::Connected), true, true, true, true},
      {slot_in(LinkState::Failed), true, true, true, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    CardModel m = card_model(0, cases[i].info);
    EXPECT_EQ(m.reconnect.enabled, cases[i].reconnect) << i;
    EXPECT_EQ(m.hang_up.enabled, cases[i].hang_up) << i;
    EXPECT_EQ(m.mic_off.enabled, cases[i].mic_off) << i;
    EXPECT_EQ(m.record.enabled, cases[i].record) << i;
    EXPECT_TRUE(m.chat.enabled && m.hears_show.enabled) << i;
  }
}

TEST_F(English, ChatRecordMuteAndHearsShowButtons) {
  SlotInfo s = slot_in(LinkState::Connected);
  EXPECT_EQ(card_model(0, s).chat, (Button{"💬 Chat", Style::Secondary, true}));
  s.unread = 3;
  EXPECT_EQ(card_model(0, s).chat, (Button{"💬 Chat (3)", Style::Primary, true}));
  EXPECT_EQ(card_model(0, s).record, (Button{"● Record", Style::Secondary, true}));
  EXPECT_FALSE(card_model(0, s).recording);
  s.recording_for = 9s;
  // While recording, the button shows the elapsed time in place of its caption and turns into the
  // stop button.
  EXPECT_EQ(card_model(0, s).record, (Button{"■ 00:09", Style::Danger, true}));
  EXPECT_TRUE(card_model(0, s).recording);
  EXPECT_EQ(card_model(0, s).hears_show.style, Style::Secondary);
  s.hears_show = false;
  s.muted = true;
  EXPECT_EQ(card_model(0, s).hears_show.style, Style::Danger);
  EXPECT_EQ(card_model(0, s).mute, Style::Danger);
  s.talking = true;
  EXPECT_EQ(card_model(0, s).talk, "🎙 Talking");
  EXPECT_EQ(card_model(0, s).talk_colour, colors::green);
}

TEST_F(English, VolumeLevelsAndLines) {
  SlotInfo s = slot_in(LinkState::Connected);
  struct Case {
    float volume, shown;
  };
  // The limits are 0 and 1.4. NaN is in the list because it passes through an ordinary clamp
  // unchanged.
  for (Case c : {Case{2.0f, 1.4f}, Case{1.4f, 1.4f}, Case{-1.0f, 0.0f}, Case{NAN, 0.0f}, Case{0.7f, 0.7f}}) {
    s.volume = c.volume;
    EXPECT_FLOAT_EQ(card_model(0, s).volume, c.shown) << c.volume;
  }
  EXPECT_FLOAT_EQ(peak({0.3f, 0.7f}), 0.7f);
  // One unreadable channel does not hide the other; two of them count as silence.
  EXPECT_FLOAT_EQ(peak({NAN, 0.4f}), 0.4f);
  EXPECT_FLOAT_EQ(peak({1.5f, 0.2f}), 1.0f);
  EXPECT_FLOAT_EQ(peak({NAN, NAN}), 0.0f);
  s.srt_url = "srt://127.0.0.1:9003";
  s.error = "start output: address in use";
  EXPECT_EQ(card_model(2, s).srt, "In Tavlin (Zezuvu): Add input → Network stream → srt://127.0.0.1:9003");
  EXPECT_EQ(card_model(2, s).errors, std::vector<std::string>{"start output: address in use"});
  s.record_error = "disk full";
  // Both errors can be present at once, and the slot's own error comes before the recording error.
  EXPECT_EQ(card_model(2, s).errors, (std::vector<std::string>{"start output: address in use", "disk full"}));
  s.error.reset();
  EXPECT_EQ(card_model(2, s).errors, std::vector<std::string>{"disk full"});
}

TEST_F(English, TopBarAndSidebarTexts) {
  EXPECT_EQ(status_line(engine::status::Stopped{}), (Coloured{"● Offline", colors::grey}));
  EXPECT_EQ(status_line(engine::status::Online{}), (Coloured{"● Ready for guests", colors::green}));
  EXPECT_EQ(status_line(engine::status::Error{"bind: in use"}),
            (Coloured{"● Problem: bind: in use", colors::red}));
  EXPECT_EQ(server_button(true), (Button{"Stop", Style::Secondary}));
  EXPECT_EQ(server_button(false), (Button{"Start", Style::Primary}));
  EXPECT_EQ(mic_button(true), (Button{"Unmute", Style::Danger}));
  std::vector<SlotInfo> slots(8);
  EXPECT_EQ(record_all_button(slots), (Button{"Record all live guests", Style::Secondary}));
  // One running recording among the eight slots is enough to turn the button into "stop all".
  slots[5].recording_for = 1s;
  EXPECT_EQ(record_all_button(slots), (Button{"Stop all recordings", Style::Danger}));
}

TEST_F(English, MicrophoneListNoneByPosition) {
  MicList none = mic_list({}, std::nullopt);
  EXPECT_EQ(none.labels, std::vector<std::string>{"No microphone"});
  EXPECT_EQ(none.selected, 0u);
  MicList m = mic_list({"USB Mic", "No microphone"}, std::string("No microphone"));
  // The selection goes by position: the none entry is index 0, "USB Mic" 1 and the device 2.
  // Looking the name up among the labels would have found index 0.
  EXPECT_EQ(m.selected, 2u) << "a device named like the none entry is still a device";
  EXPECT_EQ(m.devices[2], std::optional<std::string>("No microphone"));
  EXPECT_FALSE(m.devices[0]);
  MicList gone = mic_list({"USB Mic"}, std::string("Old Mic"));
  // A chosen microphone that is not among the present ones is added at the end, so the choice
  // stays visible.
  EXPECT_EQ(gone.labels.back(), "Old Mic");
  EXPECT_EQ(gone.selected, 2u);
}

TEST_F(English, ChatBubblesSitAtTheEndOfTheReadingDirectionForTheHost) {
  // The arguments are "from the host" and "right to left"; the side flips when either of them
  // flips.
  EXPECT_TRUE(bubble_at_right(true, false));
  EXPECT_FALSE(bubble_at_right(false, false));
  EXPECT_FALSE(bubble_at_right(true, true));
  EXPECT_TRUE(bubble_at_right(false, true));
  std::vector<SlotInfo> slots(8);
  EXPECT_EQ(chat_title(1, slots), "Chat with Guest 2");
  slots[1].name = "Ana";
  EXPECT_EQ(chat_title(1, slots), "Chat with Ana");
  EXPECT_EQ(dialog_title(app::dialog::Qr{4, "x", nullptr}), "Guest 5");
  EXPECT_EQ(dialog_title(app::dialog::Rename{4, ""}), "Name of guest 5");
}

}  // namespace
}  // namespace call::view
