/*
 * Checks pick_files, which turns a FileRequest into the paths the user chose, against a fake
 * desktop portal and against shell scripts posing as zenity and kdialog. The order the tests pin
 * down is portal first, then zenity, then kdialog, and an empty list when none of them can answer.
 * The fixture puts the process on a private session bus and narrows PATH to a folder of stubs, so
 * the test decides which dialogs exist. pick_files blocks, so with a portal it runs on a second
 * thread while the test thread serves the bus; without a portal it is called directly.
 */
#include "tavlin_ui/dialogs.hpp"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_ui/runtime.hpp"
#include "tavlin_ui_test/gui.hpp"
#include "tavlin_ui_test/portal.hpp"

namespace tavlin_ui {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

using test::FakePortal;
using test::read_filters;

// One private session bus for the whole program; it must be set before
// anything opens the session bus.
class Dialogs : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The bus address is kept in a static because each test registers
  // its own portal on that same bus.
  static void SetUpTestSuite() {
    test::gui_app();
    bus_ = new test::PrivateBus;
    ASSERT_TRUE(bus_->start()) << bus_->error();
    address_ = bus_->address();
  }
  static void TearDownTestSuite() { delete bus_; }

  // Runs before each test with a new fixture object and so a new folder: a stub written by one
  // test is not there for the next, which is how a test leaves a program missing.
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    path_.set((dir_ / "bin").string());  // only the stubs, no real dialog program
  }

  // A dialog program that logs its arguments (NUL-separated), prints
  // `out` and exits with `code`.
  void stub(const std::string& name, const std::string& out, int code) {
    // Writing a stub under an existing name replaces the script, but the argument log of an
    // earlier run stays until the new script runs.
    fs::path p = dir_ / "bin" / name;
    std::ofstream f(p);
    // NUL ends each argument so that one holding a newline, such as --separator=\n, stays whole.
    // The script needs nothing from PATH: sh is named by its full path and printf is built into
    // the usual shells. `out` lands between single quotes, so it must not contain one.
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '"
      << (dir_ / (name + ".args")).string() << "'\nprintf '%s' '" << out << "'\nexit " << code << "\n";
    // Closed before anyone runs it: the text must be flushed, and Linux refuses to execute a file
    // that is still open for writing.
    f.close();
    fs::permissions(p, fs::perms::owner_all);
  }
  // Gives an empty list both for a stub that never ran and for one that ran without arguments.
  // Tests that must tell these apart look for the .args file itself.
  std::vector<std::string> args_of(const std::string& name) {
    std::ifstream in(dir_ / (name + ".args"));
    std::stringstream s;
    s << in.rdbuf();
    std::vector<std::string> out;
    std::string all = s.str(), cur;
    for (char c : all) {
      // The NUL is an end mark, not a separator: "a\0b\0" gives a and b, and an empty argument is
      // kept as an empty string.
      if (c == '\0') {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    return out;
  }

  // Blocks in a thread of its own, as the runner does, while this thread
  // serves the fake portal.
  Paths pick_in_background(const FileRequest& r) {
    Paths result;
    std::atomic<bool> done{false};
    std::thread t([&] {
      result = pick_files(r);
      done = true;
    });
    // wait_until runs the event loop of this thread, and that is what lets the fake portal receive
    // the call and answer. Joining straight away would leave the portal unserved.
    EXPECT_TRUE(test::wait_until([&] { return done.load(); }, 10000));
    // The thread writes to locals of this function through references, so it has to end before
    // `result` is read and before the function returns.
    t.join();
    return result;
  }

  static inline test::PrivateBus* bus_ = nullptr;
  static inline QString address_;
  // The order of these members matters: they are initialised from top to bottom, and dir_ reads
  // the path of temp_.
  tavlin_test::TempDir temp_{"tavlin-ui-dialogs"};
  const fs::path dir_ = temp_.path();
  tavlin_test::ScopedEnv path_{"PATH"};
};

// Owns the portal's name on the private bus while it lives.
struct PortalOnBus : test::PortalOnBus {
  // Shadows the helper of the same name to add one check: a test whose portal did not get its name
  // on the bus reports that, instead of only failing later with a confusing fallback.
  explicit PortalOnBus(const QString& address) : test::PortalOnBus(address) { EXPECT_TRUE(registered); }
};

TEST_F(Dialogs, PortalAnswerAndOptions) {
  PortalOnBus p(address_);
  // A working zenity is put in place on purpose. Were it started although the portal answers, its
  // log file would give it away at the end of the test.
  stub("zenity", "/never/used", 0);
  // The portal answers with URIs, so the escape %20 must come back as a plain space in the path.
  p.portal.uris = {"file:///home/me/a%20b.mp4", "file:///home/me/c.mov"};
  Paths got = pick_in_background(
      FileRequest{FileDialogKind::OpenFiles, "Add clips", FileFilter{"Video", {"mp4", "mov"}}, ""});
  EXPECT_EQ(got, (Paths{"/home/me/a b.mp4", "/home/me/c.mov"}));
  ASSERT_EQ(p.portal.calls.size(), 1u);
  const auto& call = p.portal.calls[0];
  EXPECT_EQ(call.method, "OpenFile");
  EXPECT_EQ(call.title, "Add clips");
  EXPECT_TRUE(call.options.value("multiple").toBool());
  // For files the directory option is left out altogether rather than sent as false.
  EXPECT_FALSE(call.options.contains("directory"));
  auto filters = read_filters(call.options.value("filters"));
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].first, "Video");
  // Each extension becomes a pattern of its own, mp4 giving *.mp4. The 0 in front is the portal's
  // kind for a glob pattern, as opposed to a MIME type.
  EXPECT_EQ(filters[0].second, (QStringList{"0:*.mp4", "0:*.mov"}));
  EXPECT_FALSE(fs::exists(dir_ / "zenity.args"));  // the portal answered: no fallback
}

TEST_F(Dialogs, PortalSaveFolderAndCancel) {
  PortalOnBus p(address_);
  // Two URIs for a request that allows one file: the first is taken and the second dropped.
  p.portal.uris = {"file:///tmp/out.mkv", "file:///tmp/other.mkv"};
  EXPECT_EQ(pick_in_background(FileRequest{FileDialogKind::SaveFile, "", std::nullopt, "show.mkv"}),
            (Paths{"/tmp/out.mkv"}));  // one file for a single choice
  EXPECT_EQ(p.portal.calls.back().method, "SaveFile");
  EXPECT_EQ(p.portal.calls.back().options.value("current_name").toString(), "show.mkv");

  p.portal.uris = {"file:///srv/media"};
  EXPECT_EQ(pick_in_background(FileRequest{FileDialogKind::PickFolder, "Folder", std::nullopt, ""}),
            (Paths{"/srv/media"}));
  EXPECT_TRUE(p.portal.calls.back().options.value("directory").toBool());

  // The URIs of the folder answer are still set, so the empty result shows that the response code
  // decides, not whether paths came along.
  p.portal.response = 1;  // the user cancelled
  EXPECT_EQ(pick_in_background(FileRequest{FileDialogKind::OpenFile, "", std::nullopt, ""}), Paths{});
}

// Takes the same request through the Runtime: Ask makes update return a pick_files task, the
// portal answers while the event loop runs, and the paths come back to update wrapped in Got.
TEST_F(Dialogs, AnswerAndCancelComeBackAsMessages) {
  PortalOnBus p(address_);
  p.portal.uris = {"file:///x/one.png"};
  struct Ask {};
  struct Got {
    Paths paths;
  };
  using Msg = std::variant<Ask, Got>;
  struct State {
    std::vector<Paths> got;
  };
  Program<State, Msg> prog;
  // Boots without a window, since only the messages matter here.
  prog.boot = [] { return Boot<State, Msg>{std::make_unique<State>(), {}}; };
  prog.update = [](State& s, Msg m) {
    if (auto* g = std::get_if<Got>(&m)) {
      s.got.push_back(std::move(g->paths));
      return Task<Msg>::none();
    }
    return Task<Msg>::pick_files(
        FileRequest{FileDialogKind::OpenFile, "Picture", FileFilter{"Images", {"png"}}, ""},
        [](Paths p) { return Msg{Got{std::move(p)}}; });
  };
  prog.view = [](const State&, WindowId, const Sender<Msg>&) { return new QWidget; };
  Runtime<State, Msg> rt(std::move(prog));
  rt.start();
  rt.dispatch(Ask{});
  ASSERT_TRUE(test::wait_until([&] { return rt.state()->got.size() == size_t(1); }, 10000))
      << "rt.state()->got.size()";
  EXPECT_EQ(rt.state()->got[0], Paths{"/x/one.png"});

  // A cancel is delivered as a message too, with an empty list, so the application learns that the
  // dialog has ended.
  p.portal.response = 1;  // cancelled
  rt.dispatch(Ask{});
  ASSERT_TRUE(test::wait_until([&] { return rt.state()->got.size() == size_t(2); }, 10000))
      << "rt.state()->got.size()";
  EXPECT_EQ(rt.state()->got[1], Paths{});
  EXPECT_EQ(p.portal.calls.size(), 2u);
  EXPECT_EQ(p.portal.calls[1].title, "Picture");
}

TEST_F(Dialogs, PortalThatGoesAwayGivesWayToZenity) {
  stub("zenity", "/z.mp4\n", 0);
  // Held by pointer so that the portal can leave the bus in the middle of the call.
  auto p = std::make_unique<PortalOnBus>(address_);
  // The portal takes the call but does not answer, like a dialog the user has left open.
  p->portal.silent = true;
  Paths result;
  std::atomic<bool> done{false};
  std::thread t([&] {
    result = pick_files(FileRequest{});
    done = true;
  });
  ASSERT_TRUE(test::wait_until([&] { return p->portal.calls.size() == 1u; }));
  // Waits with the event loop running, so an early answer or fallback would have had time to show
  // up.
  QTest::qWait(100);
  EXPECT_FALSE(done.load());  // waiting for the user
  // Destroying the object gives up the bus name. pick_files has to notice this while it waits and
  // move on to zenity, or it would block for good.
  p.reset();                  // the portal quits
  EXPECT_TRUE(test::wait_until([&] { return done.load(); }, 10000));
  t.join();
  EXPECT_EQ(result, Paths{"/z.mp4"});
}

TEST_F(Dialogs, WithoutPortalZenityRuns) {
  // The dialog program ends its output with a newline, which must not become part of the path.
  stub("zenity", "/home/me/clip one.mp4\n", 0);
  stub("kdialog", "/never/used", 0);
  EXPECT_EQ(
      pick_files(FileRequest{FileDialogKind::OpenFile, "Add clip", FileFilter{"Video", {"mp4", "mov"}}, ""}),
      (Paths{"/home/me/clip one.mp4"}));
  // The filter is a single argument, its name first and the patterns after the bar. The whole list
  // is compared, so an extra option fails as well.
  EXPECT_EQ(args_of("zenity"), (std::vector<std::string>{"--file-selection", "--title=Add clip",
                                                         "--file-filter=Video | *.mp4 *.mov"}));
  EXPECT_FALSE(fs::exists(dir_ / "kdialog.args"));

  // A file name may contain a bar, which is zenity's default separator. With newline as separator,
  // "/a|b.mp4" stays one path.
  stub("zenity", "/a|b.mp4\n/c.mp4\n", 0);
  EXPECT_EQ(pick_files(FileRequest{FileDialogKind::OpenFiles, "", std::nullopt, ""}),
            (Paths{"/a|b.mp4", "/c.mp4"}));
  // An empty title adds no --title, and a missing filter adds no --file-filter.
  EXPECT_EQ(args_of("zenity"),
            (std::vector<std::string>{"--file-selection", "--multiple", "--separator=\n"}));

  stub("zenity", "", 1);  // cancelled: no fallback to kdialog
  EXPECT_EQ(pick_files(FileRequest{FileDialogKind::SaveFile, "Save", std::nullopt, "take 1.mkv"}), Paths{});
  EXPECT_EQ(args_of("zenity"), (std::vector<std::string>{"--file-selection", "--title=Save", "--save",
                                                         "--filename=take 1.mkv"}));
  // A log from any earlier step of this test would still be there, so this covers all three calls.
  EXPECT_FALSE(fs::exists(dir_ / "kdialog.args"));
}

TEST_F(Dialogs, KdialogWhenZenityIsMissingOrBroken) {
  // No zenity stub is written in this first half, so the program cannot be found and kdialog is
  // next in turn.
  stub("kdialog", "/srv/media\n", 0);
  EXPECT_EQ(pick_files(FileRequest{FileDialogKind::PickFolder, "Folder", FileFilter{"x", {"y"}}, ""}),
            (Paths{"/srv/media"}));
  auto a = args_of("kdialog");
  // Four arguments leave no room for a filter: the request has one, but it means nothing when
  // picking a folder.
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0], "--title");
  EXPECT_EQ(a[1], "Folder");
  EXPECT_EQ(a[2], "--getexistingdirectory");

  // zenity that cannot show a dialog (no display) exits with -1 (255).
  stub("zenity", "", 255);
  stub("kdialog", "/home/me/a.png\n", 0);
  // Exit code 1 is an answer, the cancel, and ends the search; 255 means that no dialog was shown,
  // so kdialog is asked.
  EXPECT_EQ(pick_files(FileRequest{FileDialogKind::OpenFile, "", FileFilter{"Images", {"png", "jpg"}}, ""}),
            (Paths{"/home/me/a.png"}));
  a = args_of("kdialog");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], "--getopenfilename");
  // kdialog wants the patterns first and the name after the bar, the reverse of zenity's order.
  EXPECT_EQ(a[2], "*.png *.jpg|Images");
}

TEST_F(Dialogs, StartFolderReachesEveryDialog) {
  {
    // Scoped to this block: once the portal is off the bus, the calls below reach the programs.
    PortalOnBus p(address_);
    p.portal.uris = {"file:///srv/library"};
    pick_in_background(FileRequest{FileDialogKind::PickFolder, "Folder", std::nullopt, "", "/srv/library"});
    // The portal takes the folder as bytes with a closing NUL: 12 characters of path and the NUL
    // make 13.
    EXPECT_EQ(p.portal.calls.back().options.value("current_folder").toByteArray(),
              QByteArray("/srv/library\0", 13));
  }
  stub("zenity", "/srv/library\n", 0);
  pick_files(FileRequest{FileDialogKind::PickFolder, "", std::nullopt, "", "/srv/library"});
  // zenity has a single option for both folder and file name. The folder alone ends in a slash,
  // which marks it as a place to open in; with a suggested name the two are joined, as in
  // /srv/rec/take 1.mkv.
  EXPECT_EQ(args_of("zenity"),
            (std::vector<std::string>{"--file-selection", "--directory", "--filename=/srv/library/"}));
  pick_files(FileRequest{FileDialogKind::SaveFile, "", std::nullopt, "take 1.mkv", "/srv/rec"});
  EXPECT_EQ(args_of("zenity"),
            (std::vector<std::string>{"--file-selection", "--save", "--filename=/srv/rec/take 1.mkv"}));

  stub("zenity", "", 255);
  stub("kdialog", "/srv/library\n", 0);
  pick_files(FileRequest{FileDialogKind::PickFolder, "", std::nullopt, "", "/srv/library"});
  // kdialog gets the folder as a plain argument after the mode, without the added slash.
  EXPECT_EQ(args_of("kdialog"), (std::vector<std::string>{"--getexistingdirectory", "/srv/library"}));
}

// The stub folder is empty and no portal is on the bus, so each way fails in turn and the result
// is the same as for a cancel.
TEST_F(Dialogs, NothingAvailableGivesNoPaths) { EXPECT_EQ(pick_files(FileRequest{}), Paths{}); }

}  // namespace
}  // namespace tavlin_ui
