// The program's window on a real X server (Xvfb) with the real runner, a
// real IRC server (ngircd), the overlay server and the fake file-chooser
// portal: a comment goes from an IRC channel to air and into a CSV file;
// screenshots in English and Arabic are left in TAVLIN_SHOT_DIR.
#include "tavlin_social_ui/window/main_view.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <thread>

#include "tavlin/files.hpp"
#include "tavlin/subprocess.hpp"
#include "tavlin_social/export/csv.hpp"
#include "tavlin_test/env.hpp"
#include "tavlin_test/http_clients.hpp"
#include "tavlin_test/ports.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_ui_test/gui.hpp"
#include "tavlin_ui_test/portal.hpp"
#include "tavlin_ui_test/shots.hpp"

namespace tavlin_4::ui {
namespace {

namespace fs = std::filesystem;
using tavlin_ui::test::wait_until;

// One line-based IRC client that joins a channel and says something.
void say_on_irc(uint16_t port, const std::string& channel, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto send = [fd](const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), 0), ssize_t(s.size())); };
  // Collects everything received so far, so a marker split over two reads is still found: " 0"
  // followed by "01 " matches " 001 ". Bytes that arrive after the marker in the same read are
  // dropped, as `got` lives for one call only.
  auto until = [fd](const std::string& marker) {
    std::string got;
    char buf[4096];
    while (got.find(marker) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << "IRC server closed before " << marker;
      got.append(buf, size_t(n));
    }
  };
  send("NICK viewer1\r\nUSER v 0 * :v\r\n");
  // 001 is the server's welcome; a JOIN is accepted only once registration is complete. The spaces
  // around the number keep it from matching inside a longer word.
  until(" 001 ");
  send("JOIN " + channel + "\r\n");
  // 366 ends the list of names sent after a join, so the client is in the channel before it
  // speaks.
  until(" 366 ");
  send("PRIVMSG " + channel + " :" + text + "\r\n");
  // A delivered PRIVMSG gets no reply to wait for, so a fixed pause separates it from the QUIT.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  send("QUIT :bye\r\n");
  ::close(fd);
}

// Runs the whole chain in one test, where each step waits for the visible effect of the one before
// it. The order matters: the servers, the bus and the settings file must be in place before the
// runtime starts.
TEST(SocialEndToEnd, FromAnIrcChannelToAirAndIntoACsvFile) {
  // Declared first and so destroyed last, after the IRC server process and the runtime that use
  // files in it.
  tavlin_test::TempDir dir("social-e2e");
  tavlin_test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  tavlin_test::ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
  tavlin_ui::test::PrivateBus bus;
  // The fake portal below connects by the bus address, so the bus has to be running first.
  ASSERT_TRUE(bus.start()) << bus.error();
  tavlin_ui::test::gui_app();
  tavlin_ui::test::PortalOnBus portal(bus.address());
  ASSERT_TRUE(portal.registered);
  const fs::path csv = dir.path() / "comments.csv";
  // The answer of the fake file chooser, set before the export is asked for; the test later reads
  // the CSV from this same path.
  portal.portal.uris = {QString::fromStdString("file://" + csv.string())};

  const uint16_t irc = tavlin_test::free_port();
  std::ofstream(dir.path() / "ngircd.conf") << "[Global]\nName = irc.test\nInfo = t\nAdminInfo1 = t\n"
                                               "AdminInfo2 = t\nAdminEMail = t@invalid\nListen = 127.0.0.1\n"
                                               "Ports = "
                                            << irc
                                            << "\nMotdPhrase = t\n[Limits]\nMaxNickLength = 30\n"
                                               "[Options]\nPAM = no\nIdent = no\nDNS = no\n";
  tavlin::Subprocess::Options po;
  po.stdout_path = dir.path() / "ngircd.out";
  po.stderr_path = dir.path() / "ngircd.log";
  // With -n the server stays in the foreground, so the Subprocess handle stands for the server
  // itself and not for a parent that exits at once.
  auto ngircd = tavlin::Subprocess::start({"ngircd", "-n", "-f", (dir.path() / "ngircd.conf").string()}, po);
  ASSERT_TRUE(ngircd) << ngircd.error().to_string();
  ASSERT_TRUE(tavlin_test::wait_for_tcp(irc, std::chrono::seconds(20)));

  Saved saved;
  // A free port for the overlay server, so that a fixed one already in use cannot make the test
  // fail; the HTTP request further down reads it back from app.saved.port.
  saved.port = tavlin_test::free_port();
  fs::create_directories(dir.path() / "tavlin");
  // Must be written before the runtime is created, since the program boots the App from this file.
  ASSERT_TRUE(tavlin::files::atomic_write(dir.path() / "tavlin" / "social-settings.json", saved.to_json()));
  BootOptions options;
  options.settings = dir.path() / "tavlin" / "social-settings.json";
  options.choose_language = false;
  options.fetch_avatars = false;
  options.limits.pause = std::chrono::milliseconds(300);

  tavlin_ui::Runtime<App, Message> runtime(program(options));
  runtime.start();
  // front() on an empty list is undefined, so the window has to exist before its id is taken.
  ASSERT_TRUE(wait_until([&] { return !runtime.window_ids().empty(); }));
  auto* window = runtime.window(runtime.window_ids().front());
  // The cast is unchecked and relies on program() using a MainView as the window's content.
  auto* view = static_cast<MainView*>(window->content());
  // A reference to the live state, so the waiting conditions below see each change without
  // fetching it again.
  App& app = *runtime.state();
  ASSERT_FALSE(app.server_error) << *app.server_error;

  // The source, through the form.
  view->sources()->kind_button(NewKind::Irc)->click();
  // The click only sends a message; the form opens after the state has changed and the view has
  // been synced, and typing has to wait for that.
  ASSERT_TRUE(wait_until([&] { return view->sources()->form()->isVisible(); }))
      << "form open in the state: " << app.new_source.has_value()
      << ", window shown: " << window->isVisible();
  QTest::keyClicks(view->sources()->form_field(0), QString("irc://127.0.0.1:%1").arg(irc));
  QTest::keyClicks(view->sources()->form_field(1), "#e2e");
  view->sources()->form_add()->click();
  // The state of the connection is read from the mark's colour in its style sheet. The wait is
  // long because connecting and joining the channel both have to happen first.
  ASSERT_TRUE(wait_until(
      [&] {
        auto& rows = view->sources()->rows();
        return !rows.empty() && rows[0]->isVisible() &&
               rows[0]->mark()->styleSheet().contains(tavlin_ui::qs(tavlin_ui::css({34, 180, 90})));
      },
      30000))
      << "the source did not turn green: "
      << view->sources()->rows().at(0)->mark()->styleSheet().toStdString();

  // IRC does not replay earlier messages to those who join a channel later, so nothing is said
  // until the source has turned green.
  say_on_irc(irc, "#e2e", "Greetings from the channel");
  ASSERT_TRUE(wait_until([&] { return view->centre()->cards().size() == 1; }, 20000));
  auto* card = view->centre()->cards()[0];
  EXPECT_EQ(card->text()->text().toStdString(), "Greetings from the channel");
  // Taken before the comment is approved, so that a preview drawn afterwards can be told from an
  // older one: if this is 5, the wait below needs 6 or more.
  const uint64_t before = app.preview_generation;
  card->approve()->click();
  ASSERT_TRUE(
      wait_until([&] { return !view->air()->rows().empty() && view->air()->rows()[0]->isVisible(); }));
  view->air()->rows()[0]->air()->click();
  ASSERT_TRUE(wait_until([&] { return app.on_air.has_value() && app.preview_generation > before; }));
  // Asks the overlay server over HTTP, so this covers what a client of the overlay receives and
  // not just the state inside the window.
  auto current = tavlin_test::request(app.saved.port, "GET", "/api/current");
  EXPECT_EQ(current.status, 200);
  EXPECT_NE(current.body.find("\"subline\":\"Greetings from the channel\""), std::string::npos)
      << current.body;
  EXPECT_NE(current.body.find("\"visible\":true"), std::string::npos) << current.body;

  // The feed as CSV through the portal's save dialog.
  view->centre()->export_button()->click();
  // The toast is the sign that the export has finished; reading the file before it could find it
  // missing or half written.
  ASSERT_TRUE(wait_until([&] { return app.toast && app.toast->text.starts_with("Saved "); }, 20000))
      << (app.toast ? app.toast->text : "(no toast)");
  // An ASSERT, because calls[0] below must exist; it also shows that one click opened exactly one
  // dialog.
  ASSERT_EQ(portal.portal.calls.size(), 1u);
  EXPECT_EQ(portal.portal.calls[0].method, "SaveFile");
  EXPECT_EQ(portal.portal.calls[0].title, "Export comments");
  std::string want;
  {
    // The state is shared with other threads, so it is read under its mutex, and the block
    // releases the lock before the file is compared. The expected text comes from the program's
    // own list_csv, so this checks that the feed reaches the file unchanged, not the CSV format
    // itself.
    std::lock_guard lock(app.state->mutex);
    want = export_::list_csv(app.state->state, ExportList::Feed);
  }
  EXPECT_EQ(tavlin::files::read_file(csv).value_or("(unreadable)"), want);

  tavlin_ui::test::run_for(300);
  EXPECT_TRUE(tavlin_ui::test::save_shot(tavlin_ui::test::grab_window(window), "social-en"));
  auto order = view->columns()->on_screen();
  // on_screen() lists the columns from left to right: sources, centre, air in English, and air,
  // centre, sources once Arabic is chosen.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], view->sources());

  // Arabic on the open window: the columns and every row mirrored.
  runtime.sender().post(Message{msg::Language{tavlin_ui::language_message::Pick{"ar"}}});
  ASSERT_TRUE(wait_until([&] { return tavlin_i18n::is_rtl(); }));
  // is_rtl() tells only that the language has changed; the extra time lets the open window lay
  // itself out anew before positions are read.
  tavlin_ui::test::run_for(500);
  order = view->columns()->on_screen();
  EXPECT_EQ(order[0], view->air());
  EXPECT_EQ(order[2], view->sources());
  auto buttons = view->air()->buttons()->on_screen();
  // In a mirrored row the first button stands at the right, so the hide button is now the last one
  // on screen.
  EXPECT_EQ(buttons.back(), view->air()->hide_button());
  EXPECT_TRUE(tavlin_ui::test::save_shot(tavlin_ui::test::grab_window(window), "social-ar"));
  // The direction is global to the process, as is_rtl() takes no argument, so English is restored
  // for tests that run after this one.
  runtime.sender().post(Message{msg::Language{tavlin_ui::language_message::Pick{"en"}}});
  ASSERT_TRUE(wait_until([&] { return !tavlin_i18n::is_rtl(); }));
}

}  // namespace
}  // namespace tavlin_4::ui
