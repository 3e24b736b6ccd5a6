/*
 * Drives App::update with one message at a time and checks what each leaves behind: the app's own
 * fields, the saved settings, the shared model state, or the Task handed back. Commands in a Task
 * are inspected by the tests, which call a file dialog's callback themselves. Time comes from the
 * fixture's clock, so a test advances it and then sends Tick before it looks at timed effects. A
 * fresh AppFixture per test, or per table row, keeps state from carrying over.
 */
#include "tavlin_social/app/app.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "tavlin/files.hpp"
#include "tavlin_social/model/moderation.hpp"
#include "tavlin_social/text/text.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_test/wait.hpp"

namespace tavlin_4 {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

TEST(SocialUpdate, AccentTextChangesTheColourOnlyWhenItReads) {
  // " ##F80 " reads because spaces and both signs are dropped and each short digit is doubled: FF,
  // 88, 00 gives 255, 136, 0. Five or two digits are not a colour.
  struct Case {
    const char* typed;
    std::optional<style::Rgb> colour;  // nothing: the colour stays
  } cases[] = {
      {" ##F80 ", style::Rgb{255, 136, 0}},
      {"#2F7CF6", style::Rgb{47, 124, 246}},
      {"12345", std::nullopt},
      {"#12", std::nullopt},
      {"xyz", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    AppFixture f;
    App& app = f.app();
    // A known colour, with platform colours on, gives the rejected rows something to preserve; the
    // swatch must come first because it turns platform colours off.
    app.update(msg::Swatch{1, 2, 3});
    app.update(msg::PlatformAccent{true});
    app.update(msg::AccentHex{c.typed});
    EXPECT_EQ(app.accent_hex, c.typed);  // the field keeps what was typed
    EXPECT_EQ(app.saved.style.accent, c.colour.value_or(style::Rgb{1, 2, 3}));
    // Platform colours go off only for text that reads, so a half-typed value changes neither
    // setting.
    EXPECT_EQ(app.saved.style.platform_accent, !c.colour);
    f.with_state([&](model::State& s) { EXPECT_EQ(s.style, app.saved.style); });
  }
}

TEST(SocialUpdate, SwatchSetsTheColourItsTextAndTurnsPlatformColoursOff) {
  AppFixture f;
  f.app().update(msg::Swatch{224, 48, 58});
  // The text is lower-case hex: 224 is e0, 48 is 30, 58 is 3a.
  EXPECT_EQ(f.app().accent_hex, "#e0303a");
  EXPECT_EQ(f.app().saved.style.accent, (style::Rgb{224, 48, 58}));
  EXPECT_FALSE(f.app().saved.style.platform_accent);
}

TEST(SocialUpdate, PollOptionsStayBetweenTwoAndEight) {
  AppFixture f;
  App& app = f.app();
  ASSERT_EQ(app.saved.poll.options.size(), 2u);
  // Two options is the lower bound, so a valid index is refused too.
  app.update(msg::PollRemoveOption{0});
  EXPECT_EQ(app.saved.poll.options.size(), 2u);
  // Six of the ten additions take effect, from two up to eight; the other four change nothing.
  for (int i = 0; i < 10; ++i) app.update(msg::PollAddOption{});
  ASSERT_EQ(app.saved.poll.options.size(), 8u);
  EXPECT_EQ(app.saved.poll.options[7].keywords, "8, #H");
  app.update(msg::PollRemoveOption{8});  // out of range
  EXPECT_EQ(app.saved.poll.options.size(), 8u);
  app.update(msg::PollRemoveOption{0});
  EXPECT_EQ(app.saved.poll.options.size(), 7u);
  // Keywords move with their option and are not renumbered: the former second option is now first
  // but still answers to 2 and #B.
  EXPECT_EQ(app.saved.poll.options[0].keywords, "2, #B");
  app.update(msg::PollLabel{0, "Yes"});
  app.update(msg::PollLabel{9, "ignored"});
  // The shared state must match the saved poll after accepted and ignored edits alike.
  f.with_state([&](model::State& s) { EXPECT_EQ(s.poll.spec, app.saved.poll); });
}

TEST(SocialUpdate, ManualMessages) {
  struct Case {
    const char* name;
    const char* text;
    const char* author;  // nullptr: nothing is added
  } cases[] = {
      {"", "Hello from the phone", "Viewer"},
      {"  Rita ", " Hi ", "Rita"},
      {"Rita", "   ", nullptr},
      {"Rita", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "|" + c.text);
    AppFixture f;
    App& app = f.app();
    app.update(msg::ManualName{c.name});
    app.update(msg::ManualText{c.text});
    app.update(msg::SendManual{});
    // The feed is looked at after a Tick, once the app has had a chance to take over the new
    // comment.
    app.update(msg::Tick{});
    // Only the comment gets the trimmed author; the name field keeps its spaces and is not emptied
    // by sending, ready for the next message.
    EXPECT_EQ(app.manual_name, c.name);
    if (!c.author) {
      EXPECT_TRUE(app.feed.empty());
      // Blank text is left in the field, while a sent message empties it.
      EXPECT_EQ(app.manual_text, c.text);
      continue;
    }
    ASSERT_EQ(app.feed.size(), 1u);
    EXPECT_EQ(app.feed[0].author, c.author);
    EXPECT_EQ(app.feed[0].platform, model::Platform::Manual);
    EXPECT_EQ(app.feed[0].text, tavlin_4::text::trim(c.text));
    EXPECT_EQ(app.manual_text, "");
  }
}

TEST(SocialUpdate, ExportOutcomesAndToasts) {
  AppFixture f;
  App& app = f.app();
  // The result has three outcomes: an empty optional for a cancelled dialog, an error with its
  // reason, or the path that was written.
  app.update(msg::Exported{std::optional<std::string>{}});
  EXPECT_FALSE(app.toast) << app.toast->text;  // cancelled: nothing
  app.update(msg::Exported{std::unexpected(std::string("disk full"))});
  ASSERT_TRUE(app.toast);
  EXPECT_EQ(app.toast->text, "Could not save the file: disk full");
  // The second toast replaces the first and starts its own 4 s. Had the first one's time still
  // counted, the toast would be 5 s old at the next Tick and gone.
  f.clock().advance(1s);
  app.update(msg::Exported{std::optional<std::string>("/tmp/c.csv")});
  EXPECT_EQ(app.toast->text, "Saved /tmp/c.csv");  // only the second shows
  f.clock().advance(4s);
  app.update(msg::Tick{});
  ASSERT_TRUE(app.toast);  // exactly 4 s: still there
  f.clock().advance(1ms);
  app.update(msg::Tick{});
  EXPECT_FALSE(app.toast);
}

TEST(SocialUpdate, ExportAsksForAFileWithTheTitleAndFilter) {
  AppFixture f;
  f.push("ann", "first");
  Task task = f.app().update(msg::Export{ExportList::Feed});
  ASSERT_EQ(task.commands().size(), 1u);
  const auto* pick = std::get_if<tavlin_ui::command::PickFiles<Message>>(&task.commands()[0]);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->request.kind, tavlin_ui::FileDialogKind::SaveFile);
  EXPECT_EQ(pick->request.title, "Export comments");
  EXPECT_EQ(pick->request.filter, (tavlin_ui::FileFilter{"CSV", {"csv"}}));
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // name is left open.
  EXPECT_EQ(pick->request.suggested_name.rfind("comments-", 0), 0u);
  // The CSV was taken when the button was pressed.
  tavlin_test::TempDir dir("social-export");
  // The test plays the dialog: the callback writes the file and returns the message that would go
  // back into update.
  Message done = pick->chosen({dir.path() / "out.csv"});
  auto* exported = std::get_if<msg::Exported>(&done);
  // Checked in order: the right message type, no write error, and a path instead of a
  // cancellation.
  ASSERT_TRUE(exported && exported->result && *exported->result);
  std::string want;
  f.with_state([&](model::State& s) { want = export_::list_csv(s, ExportList::Feed); });
  EXPECT_EQ(tavlin::files::read_file(dir.path() / "out.csv").value_or(""), want);
  // No chosen path means cancelled, which is a success holding nothing and not an error.
  Message cancelled = pick->chosen({});
  const auto& outcome = std::get<msg::Exported>(cancelled).result;
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, std::nullopt);
}

TEST(SocialUpdate, CopyLinkWritesTheClipboardAndSaysSo) {
  AppFixture f;
  Task task = f.app().update(msg::CopyLink{"http://127.0.0.1:8088/overlay"});
  ASSERT_EQ(task.commands().size(), 1u);
  auto* copy = std::get_if<tavlin_ui::command::WriteClipboard>(&task.commands()[0]);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->text, "http://127.0.0.1:8088/overlay");
  EXPECT_EQ(f.app().toast->text, "Link copied");
}

TEST(SocialUpdate, AutoAdvanceAirsTheNextCommentAfterItsInterval) {
  AppFixture f;
  App& app = f.app();
  const uint64_t first = f.push("ann", "first");
  const uint64_t second = f.push("bob", "second");
  app.update(msg::Moderate{"approve", first});
  app.update(msg::Moderate{"approve", second});
  app.update(msg::Moderate{"air", first});  // the last on-air change: now
  app.update(msg::AutoToggle{true});
  ASSERT_EQ(app.saved.auto_secs, 8u);
  // One millisecond short of the 8 s interval, so the first comment must still be on air.
  f.clock().advance(7999ms);
  app.update(msg::Tick{});
  ASSERT_TRUE(app.on_air);
  EXPECT_EQ(app.on_air->id, first);
  f.clock().advance(1ms);
  app.update(msg::Tick{});
  EXPECT_EQ(app.on_air->id, second);

  // Pinned on air: nothing moves however long it stays.
  const uint64_t third = f.push("cy", "third");
  app.update(msg::Moderate{"approve", third});
  app.update(msg::Moderate{"pin", second});
  f.clock().advance(60s);
  app.update(msg::Tick{});
  EXPECT_EQ(app.on_air->id, second);
  // The same message again takes the pin off, after which the third comment can air.
  app.update(msg::Moderate{"pin", second});
  f.clock().advance(8s);
  app.update(msg::Tick{});
  EXPECT_EQ(app.on_air->id, third);
}

TEST(SocialUpdate, AutoAdvanceWithNothingQueuedAndNothingOnAirAirsNothing) {
  AppFixture f;
  App& app = f.app();
  const uint64_t id = f.push("ann", "aired once");
  app.update(msg::Moderate{"air", id});
  // Taking the comment off air leaves one that has aired but is no longer showing; even with
  // repeat on, auto-advance must not bring it back.
  app.update(msg::Moderate{"hide", 0});
  app.update(msg::Repeat{true});
  app.update(msg::AutoToggle{true});
  f.clock().advance(30s);
  app.update(msg::Tick{});
  EXPECT_FALSE(app.on_air);
}

TEST(SocialUpdate, WordListsActOnNewCommentsAndAreSaved) {
  AppFixture f;
  App& app = f.app();
  app.update(msg::Blocked{"Spam, scam"});
  EXPECT_EQ(app.saved.blocked, "Spam, scam");
  // push gives 0 for a comment that was not taken in. The match ignores case, as "Spam" in the
  // list stops "spam".
  EXPECT_EQ(f.push("ann", "this is spam"), 0u);
  EXPECT_NE(f.push("ann", "this is fine"), 0u);
}

TEST(SocialUpdate, LanguageToggleFocusesTheSearchField) {
  AppFixture f;
  Task task = f.app().update(msg::Language{tavlin_ui::language_message::Toggle{}});
  EXPECT_TRUE(f.app().language_menu.open);
  ASSERT_EQ(task.commands().size(), 1u);
  auto* focus = std::get_if<tavlin_ui::command::FocusWidget>(&task.commands()[0]);
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->id, "tavlin-language-search");
}

TEST(SocialUpdate, SourceFormBuildsTheConfigurationOfItsKind) {
  AppFixture f;
  App& app = f.app();
  app.update(msg::NewSource{NewKind::Irc});
  app.update(msg::SourceField{0, " irc.example.org "});
  app.update(msg::SourceField{1, "#chat"});
  app.update(msg::NewSource{NewKind::Twitch});  // another kind: empty fields
  // Changing the kind starts a new form, so the IRC address cannot end up as a Twitch channel.
  EXPECT_EQ(app.new_source->fields[0], "");
  app.update(msg::SourceField{0, " somechannel "});
  app.update(msg::SourceField{1, "ignored"});
  app.update(msg::AddSource{});
  EXPECT_FALSE(app.new_source);
  ASSERT_EQ(app.saved.sources.size(), 1u);
  // The source is added enabled, with its channel trimmed; the text in the second field has no
  // place in a Twitch configuration.
  EXPECT_EQ(app.saved.sources[0],
            (std::pair<bool, model::SourceConfig>{true, model::TwitchSource{"somechannel"}}));
  app.update(msg::AddSource{});  // no form: nothing
  EXPECT_EQ(app.saved.sources.size(), 1u);
}

TEST(SocialUpdate, TogglingASourceRestartsEveryConnector) {
  // Nothing should listen on this port, so both IRC connections fail, which gives a status to
  // watch for.
  const uint16_t closed = tavlin_test::free_port();
  AppFixture f([](BootOptions& o) { o.limits.pause = 100ms; });
  App& app = f.app();
  for (int i = 0; i < 2; ++i) {
    app.update(msg::NewSource{NewKind::Irc});
    app.update(msg::SourceField{0, "127.0.0.1:" + std::to_string(closed)});
    app.update(msg::SourceField{1, "#c"});
    app.update(msg::AddSource{});
  }
  // Copies the list under the lock, because the connectors report while the test is reading.
  auto statuses = [&] {
    std::lock_guard lock(app.state->mutex);
    return app.state->state.statuses;
  };
  // The bounds check matters after a restart, when the list may be shorter than the index asked
  // for.
  auto failed = [](const std::vector<model::SourceStatus>& s, size_t i) {
    return i < s.size() && std::holds_alternative<model::Failed>(s[i]);
  };
  ASSERT_TRUE(tavlin_test::wait_for(
      [&] {
        auto s = statuses();
        return failed(s, 0) && failed(s, 1);
      },
      20s));
  app.update(msg::ToggleSource{1, false});
  // Every status was emptied at once: the first connector starts over too.
  auto after = statuses();
  EXPECT_FALSE(failed(after, 0));
  EXPECT_FALSE(failed(after, 1));
  // The first source fails anew, which shows that it was restarted and not just cleared.
  ASSERT_TRUE(tavlin_test::wait_for([&] { return failed(statuses(), 0); }, 20s));
  auto later = statuses();
  EXPECT_FALSE(failed(later, 1));          // disabled: no task reports for it
  app.update(msg::ToggleSource{5, true});  // out of range: nothing
  EXPECT_EQ(app.saved.sources.size(), 2u);
}

}  // namespace
}  // namespace tavlin_4
