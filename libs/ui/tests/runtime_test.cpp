/*
 * Checks the Runtime, which runs a Program: boot makes the state and a first task, messages go
 * through update one at a time on the interface thread, and the task that update returns is
 * carried out. The small App here records each message it gets, so a test acts from outside (keys,
 * clicks, other threads, timers) and then reads the record. Posted messages wait in the event
 * loop, hence the many wait_until calls, while dispatch runs update at once. Most tests start from
 * program() and replace single handlers before handing it to the Runtime.
 */
#include "tavlin_ui/runtime.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include "tavlin_ui_test/gui.hpp"

namespace tavlin_ui {
namespace {

struct Opened {
  WindowId id;
};
// Carries the thread that made the message, which may differ from the one that handles it, and a
// number to tell jobs apart.
struct Job {
  std::thread::id ran_on;
  int n = 0;
};
struct Key {
  KeyPress press;
};
struct CloseRequested {
  WindowId id;
};
struct Closed {
  WindowId id;
};
struct Tick {};
// Lets a test run any task through update: the message brings a function that builds it from the
// main window's id. `struct Msg` here also declares the type, which can only be defined after Do
// since it contains one.
struct Do {
  std::function<Task<struct Msg>(WindowId)> task;
};
struct Released {};
struct Msg {
  std::variant<Opened, Job, Key, CloseRequested, Closed, Tick, Do, Released> v;
};

// A small application that records what reaches it and on which thread.
struct App {
  // Known from boot on, before the message that the window has opened arrives.
  WindowId main;
  std::vector<Msg> got;
  // One entry per message, in the order of `got`.
  std::vector<std::thread::id> update_threads;
  int syncs = 0;
  bool answer_close = false;   // answer a close request by closing
  bool watch_release = false;  // post Released for a left-button release
  // Points to a flag outside the state, so a test can see the destructor run after the state is
  // gone.
  std::atomic<bool>* dropped = nullptr;
  ~App() {
    if (dropped) dropped->store(true);
  }

  // Copies out the messages of one type in the order they arrived.
  template <class T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& m : got)
      if (auto* p = std::get_if<T>(&m.v)) out.push_back(*p);
    return out;
  }
};

// Window content: a text field and a button.
struct View : QWidget {
  QLineEdit* field = new QLineEdit;
  QPushButton* button = new QPushButton("b");
  View() {
    auto* box = new QVBoxLayout(this);
    // Object names are the ids that the focus task looks for.
    field->setObjectName("field");
    button->setObjectName("button");
    // Lets the button hold the focus, so the key test can move it away from the text field.
    button->setFocusPolicy(Qt::StrongFocus);
    box->addWidget(field);
    box->addWidget(button);
  }
};

// The default program. `boot_extra` adds a task that starts together with opening the window.
Program<App, Msg> program(std::function<Task<Msg>()> boot_extra = {}) {
  Program<App, Msg> p;
  p.boot = [boot_extra] {
    auto app = std::make_unique<App>();
    // open_window gives the id at once and a task that opens the window later, so the state can
    // store the id before the window exists.
    auto [id, open] = Task<Msg>::open_window({400, 300}, [](WindowId w) { return Msg{Opened{w}}; });
    app->main = id;
    Task<Msg> t = std::move(open);
    if (boot_extra) t = Task<Msg>::batch({std::move(t), boot_extra()});
    return Boot<App, Msg>{std::move(app), std::move(t)};
  };
  // Runs the task of a Do, answers a close request if told to, and records the message whatever it
  // is.
  p.update = [](App& app, Msg m) -> Task<Msg> {
    app.update_threads.push_back(std::this_thread::get_id());
    Task<Msg> out;
    if (auto* d = std::get_if<Do>(&m.v)) out = d->task(app.main);
    if (auto* c = std::get_if<CloseRequested>(&m.v); c && app.answer_close)
      out = Task<Msg>::close_window(c->id);
    // Moved into the record last, because `d` and `c` point into the message.
    app.got.push_back(std::move(m));
    return out;
  };
  p.view = [](const App&, WindowId, const Sender<Msg>&) { return new View; };
  // sync is given a read-only state; the cast is there just to count the calls.
  p.sync = [](const App& app, WindowId, QWidget*) { const_cast<App&>(app).syncs++; };
  p.title = [](const App& app, WindowId) { return "got " + std::to_string(app.got.size()); };
  p.key = [](const KeyPress& k) -> std::optional<Msg> { return Msg{Key{k}}; };
  // No value means no message, so the application can decide from its state whether a release
  // interests it.
  p.left_release = [](const App& app) -> std::optional<Msg> {
    if (!app.watch_release) return std::nullopt;
    return Msg{Released{}};
  };
  p.close_requested = [](WindowId id) { return Msg{CloseRequested{id}}; };
  p.window_closed = [](WindowId id) { return Msg{Closed{id}}; };
  return p;
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override { test::gui_app(); }
};

TEST_F(Runner, BootOpensTheWindowAndPostsItsId) {
  Runtime<App, Msg> rt(program());
  // Boots and opens the window before returning, so it can be looked up right away; the Opened
  // message is still queued at that point.
  rt.start();
  App& app = *rt.state();
  ASSERT_NE(rt.window(app.main), nullptr);
  EXPECT_TRUE(rt.window(app.main)->isVisible());
  EXPECT_EQ(rt.window(app.main)->size(), QSize(400, 300));
  ASSERT_TRUE(test::wait_until([&] { return app.all<Opened>().size() == size_t(1); }))
      << "app.all<Opened>().size()";
  EXPECT_EQ(app.all<Opened>()[0].id, app.main);
  // The title follows the state after each message.
  EXPECT_EQ(rt.window(app.main)->windowTitle(), QString("got 1"));
}

TEST_F(Runner, BackgroundResultsAndOtherThreadsReachUpdateOnTheInterfaceThread) {
  Runtime<App, Msg> rt(program([] {
    return Task<Msg>::perform([] { return Msg{Job{std::this_thread::get_id(), 1}}; });
  }));
  rt.start();
  App& app = *rt.state();
  Sender<Msg> send = rt.sender();
  // Posts the numbers 2 to 50, which with the background job's 1 makes 50 messages.
  std::thread other([send] {
    for (int i = 2; i <= 50; ++i) send.post(Msg{Job{std::this_thread::get_id(), i}});
  });
  // The thread has ended before the event loop runs, so its messages have to wait in the queue and
  // outlive it.
  other.join();
  ASSERT_TRUE(test::wait_until([&] { return app.all<Job>().size() == size_t(50); }))
      << "app.all<Job>().size()";
  auto jobs = app.all<Job>();
  const auto gui = std::this_thread::get_id();
  std::vector<int> from_thread;
  for (const auto& j : jobs) {
    EXPECT_NE(j.ran_on, gui);  // the job itself ran elsewhere
    // Number 1 comes from another thread and may fall anywhere between the others, so it is left
    // out of the order check.
    if (j.n >= 2) from_thread.push_back(j.n);
  }
  // One sender's messages keep their order.
  for (size_t i = 0; i < from_thread.size(); ++i) EXPECT_EQ(from_thread[i], int(i) + 2);
  for (auto id : app.update_threads) EXPECT_EQ(id, gui);
}

TEST_F(Runner, KeyFilterPassesOnlyPressesNoTextFieldTook) {
  Runtime<App, Msg> rt(program());
  rt.start();
  App& app = *rt.state();
  auto* w = rt.window(app.main);
  auto* view = static_cast<View*>(w->content());
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));

  view->field->setFocus();
  ASSERT_TRUE(test::wait_until([&] {
    return QApplication::focusWidget() == static_cast<QWidget*>(view->field);
  })) << "QApplication::focusWidget()";
  // The field has the focus and uses the letter. F5 does nothing in it, yet is held back too:
  // while typing, no key is a shortcut.
  QTest::keyClick(w->windowHandle(), Qt::Key_A);
  QTest::keyClick(w->windowHandle(), Qt::Key_F5);
  ASSERT_TRUE(test::wait_until([&] { return view->field->text() == QString("a"); })) << "view->field->text()";
  // Time for a wrongly passed key to arrive, since an empty list proves little right after the
  // event.
  QTest::qWait(50);
  EXPECT_TRUE(app.all<Key>().empty());

  view->button->setFocus();
  ASSERT_TRUE(test::wait_until([&] {
    return QApplication::focusWidget() == static_cast<QWidget*>(view->button);
  })) << "QApplication::focusWidget()";
  // QTest also presses the Control key itself, so this line and the next make three presses:
  // Control, F5 and B.
  QTest::keyClick(w->windowHandle(), Qt::Key_F5, Qt::ControlModifier);
  QTest::keyClick(w->windowHandle(), Qt::Key_B);
  // Modifier keys are presses too; the application decides what they mean.
  ASSERT_TRUE(test::wait_until([&] { return app.all<Key>().size() == size_t(3); }));
  QTest::qWait(50);
  auto keys = app.all<Key>();
  ASSERT_EQ(keys.size(), 3u);  // each press once, not once per widget it passed
  EXPECT_EQ(keys[0].press.named, "Control");
  EXPECT_EQ(keys[1].press.named, "F5");
  EXPECT_TRUE(keys[1].press.ctrl);
  EXPECT_FALSE(keys[1].press.shift);
  EXPECT_EQ(keys[2].press.character, "b");
  EXPECT_EQ(keys[2].press.text, "b");
  EXPECT_FALSE(keys[2].press.ctrl);
  // The letter typed with the focus on the button did not end up in the field.
  EXPECT_EQ(view->field->text(), QString("a"));

  // A read-only field takes no typing: its presses go to the application.
  view->field->setReadOnly(true);
  view->field->setFocus();
  QTest::keyClick(w->windowHandle(), Qt::Key_C);
  ASSERT_TRUE(test::wait_until([&] { return app.all<Key>().size() == size_t(4); }));
  EXPECT_EQ(app.all<Key>()[3].press.character, "c");
}

TEST_F(Runner, LeftReleasesReachTheApplicationWhileItAsks) {
  Runtime<App, Msg> rt(program());
  rt.start();
  App& app = *rt.state();
  auto* view = static_cast<View*>(rt.window(app.main)->content());
  QWindow* window = rt.window(app.main)->windowHandle();
  ASSERT_TRUE(window);
  // Through the window system, as real presses come: the window sees them
  // first, then the widget under the pointer (which takes the grab).
  auto at = [&](QWidget* w) { return w->mapTo(rt.window(app.main), w->rect().center()); };
  auto click = [&](Qt::MouseButton b) {
    QTest::mousePress(window, b, {}, at(view->button));
    QTest::mouseRelease(window, b, {}, at(view->button));
    test::run_for(50);
  };
  click(Qt::LeftButton);
  // The application has not asked yet, so the click leaves no message.
  EXPECT_TRUE(app.all<Released>().empty());
  app.watch_release = true;
  click(Qt::RightButton);
  // Now it asks, but the right button does not count.
  EXPECT_TRUE(app.all<Released>().empty());
  click(Qt::LeftButton);
  EXPECT_EQ(app.all<Released>().size(), 1u);
  // Pressed on the button, released over the text field: one release.
  QTest::mousePress(window, Qt::LeftButton, {}, at(view->button));
  QTest::mouseRelease(window, Qt::LeftButton, {}, at(view->field));
  test::run_for(50);
  // The button had grabbed the mouse and so got the release over the field as well. The total is
  // 2, one from the click before and one from this drag.
  EXPECT_EQ(app.all<Released>().size(), 2u);
}

TEST_F(Runner, CloseRequestsGoToTheApplication) {
  Runtime<App, Msg> rt(program());
  rt.start();
  App& app = *rt.state();
  WindowId id = app.main;
  auto* w = rt.window(id);
  // As the window system asks: the window stays, the application hears.
  EXPECT_FALSE(w->close());
  ASSERT_TRUE(test::wait_until([&] { return app.all<CloseRequested>().size() == size_t(1); }))
      << "app.all<CloseRequested>().size()";
  EXPECT_EQ(app.all<CloseRequested>()[0].id, id);
  EXPECT_NE(rt.window(id), nullptr);
  EXPECT_TRUE(rt.window(id)->isVisible());
  EXPECT_TRUE(app.all<Closed>().empty());

  // The application answers with a close task: now it closes.
  app.answer_close = true;
  // The same request as before; this time update returns close_window, so the window goes once
  // that task has run.
  rt.window(id)->close();
  ASSERT_TRUE(test::wait_until([&] { return app.all<Closed>().size() == size_t(1); }))
      << "app.all<Closed>().size()";
  EXPECT_EQ(app.all<Closed>()[0].id, id);
  // An id whose window has closed gives null, so an old id can be looked up without harm.
  EXPECT_EQ(rt.window(id), nullptr);
}

TEST_F(Runner, WithoutACloseHandlerTheWindowJustCloses) {
  auto p = program();
  // An empty handler means nobody has to be asked: close succeeds at once, and Closed is still
  // reported.
  p.close_requested = nullptr;
  Runtime<App, Msg> rt(std::move(p));
  rt.start();
  App& app = *rt.state();
  WindowId id = app.main;
  EXPECT_TRUE(rt.window(id)->close());
  EXPECT_EQ(rt.window(id), nullptr);
  ASSERT_TRUE(test::wait_until([&] { return app.all<Closed>().size() == 1u; }));
  EXPECT_EQ(app.all<Closed>()[0].id, id);
}

TEST_F(Runner, PostsAfterTheRuntimeIsGoneAreDropped) {
  // Shared, because the count is read after the runtime and its copy of update are gone.
  auto updates = std::make_shared<std::atomic<int>>(0);
  auto p = program();
  auto update = p.update;
  p.update = [update, updates](App& app, Msg m) {
    ++*updates;
    return update(app, std::move(m));
  };
  Sender<Msg> send;
  {
    Runtime<App, Msg> rt(std::move(p));
    rt.start();
    // This copy of the sender outlives the runtime, which is the case under test.
    send = rt.sender();
    send.post(Msg{Tick{}});  // queued, never delivered
  }
  int before = updates->load();
  // Posts once from another thread and once from this one, both after the end.
  std::thread([send] { send.post(Msg{Tick{}}); }).join();
  send.post(Msg{Tick{}});
  // A post that reached the destroyed runtime would run update on freed
  // state (the sanitizer build reports it) or count here.
  QCoreApplication::processEvents();
  EXPECT_EQ(updates->load(), before);
  EXPECT_EQ(before, 0);  // boot's opened-window message was still queued too
}

TEST_F(Runner, WindowAndDesktopCommands) {
  Runtime<App, Msg> rt(program());
  rt.start();
  App& app = *rt.state();
  WindowId main = app.main;

  rt.dispatch(Msg{Do{[](WindowId) { return Task<Msg>::write_clipboard("Tavlin ✓"); }}});
  // Read straight after dispatch: the command has run by the time it returns, with no event loop
  // in between.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("Tavlin ✓"));

  rt.dispatch(Msg{Do{[](WindowId m) { return Task<Msg>::set_mode(m, WindowMode::Fullscreen); }}});
  EXPECT_TRUE(rt.window(main)->windowState().testFlag(Qt::WindowFullScreen));
  rt.dispatch(Msg{Do{[](WindowId m) { return Task<Msg>::set_mode(m, WindowMode::Windowed); }}});
  EXPECT_FALSE(rt.window(main)->windowState().testFlag(Qt::WindowFullScreen));

  // A second window; the focus task finds a widget by id in any window.
  WindowId second;
  // The id is stored while update runs, before the window is there. The task needs an explicit
  // move on return because a structured binding is not moved by itself.
  rt.dispatch(Msg{Do{[&second](WindowId) {
    auto [id, t] = Task<Msg>::open_window({200, 100}, [](WindowId w) { return Msg{Opened{w}}; });
    second = id;
    return std::move(t);
  }}});
  ASSERT_NE(rt.window(second), nullptr);
  EXPECT_EQ(rt.window_ids().size(), 2u);
  ASSERT_TRUE(test::wait_until([&] { return app.all<Opened>().size() == size_t(2); }))
      << "app.all<Opened>().size()";
  // Both windows hold a widget named "field". The main one is made active because focusWidget
  // reports the focus of the active window.
  rt.window(main)->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(rt.window(main)));
  rt.dispatch(Msg{Do{[](WindowId) { return Task<Msg>::focus_widget("field"); }}});
  ASSERT_TRUE(test::wait_until([&] {
    return QApplication::focusWidget() == static_cast<View*>(rt.window(main)->content())->field;
  })) << "QApplication::focusWidget()";

  rt.dispatch(Msg{Do{[second](WindowId) { return Task<Msg>::close_window(second); }}});
  EXPECT_EQ(rt.window(second), nullptr);
  ASSERT_TRUE(test::wait_until([&] { return app.all<Closed>().size() == size_t(1); }))
      << "app.all<Closed>().size()";
  EXPECT_EQ(app.all<Closed>()[0].id, second);
  EXPECT_TRUE(app.all<CloseRequested>().empty());  // closing by task asks nobody
  // The six dispatched messages alone give more than five syncs.
  EXPECT_GT(app.syncs, 5);
}

TEST_F(Runner, TicksAndTimersArriveAndSyncTheViews) {
  auto p = program();
  p.tick = [] { return Msg{Tick{}}; };
  // A timer has its own period in milliseconds, next to the tick. Both make their message on the
  // interface thread, as the recorded thread shows.
  p.timers.push_back({10, [] { return Msg{Job{std::this_thread::get_id(), -1}}; }});
  Runtime<App, Msg> rt(std::move(p));
  rt.start();
  App& app = *rt.state();
  ASSERT_TRUE(test::wait_until([&] { return app.all<Tick>().size() >= 5; }, 3000));
  EXPECT_GE(app.syncs, 5);
  // The 10 ms timer ran about three times as often as the 33 ms tick.
  EXPECT_GE(app.all<Job>().size(), app.all<Tick>().size());
  for (const auto& j : app.all<Job>()) EXPECT_EQ(j.ran_on, std::this_thread::get_id());
}

// A window that counts its paints.
struct Counted : QWidget {
  // Goes up with each real paint event, so a repaint without a sync would be noticed too.
  int paints = 0;
  void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST_F(Runner, AnIdleApplicationIsNeitherSyncedNorRepaintedButItsTimersRun) {
  Program<App, Msg> p = program();
  p.tick = [] { return Msg{Tick{}}; };
  p.timers.push_back({250, [] { return Msg{Job{{}, 250}}; }});
  p.timers.push_back({66, [] { return Msg{Job{{}, 66}}; }});
  auto update = p.update;
  // Ticks and timers change nothing the window shows; the rest does.
  p.update = [update](App& app, Msg m) -> Task<Msg> {
    // Looked up before the message is moved into the wrapped update.
    const bool idle = std::holds_alternative<Tick>(m.v) || std::holds_alternative<Job>(m.v);
    Task<Msg> t = update(app, std::move(m));
    // unchanged tells the runtime that the state looks the same, so it skips the sync. The other
    // messages keep their own task and count as a change.
    return idle ? Task<Msg>::unchanged() : t;
  };
  p.view = [](const App&, WindowId, const Sender<Msg>&) { return new Counted; };
  Runtime<App, Msg> rt(std::move(p));
  rt.start();
  App& app = *rt.state();
  ASSERT_TRUE(test::wait_until([&] { return app.all<Opened>().size() == 1u; }));
  auto* view = static_cast<Counted*>(rt.window(app.main)->content());
  test::run_for(300);  // the first paints of a new window
  // Starting values taken once the new window has settled; the idle time that follows must leave
  // both as they are.
  const int syncs = app.syncs, paints = view->paints;
  const size_t ticks = app.all<Tick>().size();
  test::run_for(3000);
  EXPECT_EQ(app.syncs, syncs) << "no sync while idle";
  EXPECT_EQ(view->paints, paints) << "no repaint while idle";
  const size_t more_ticks = app.all<Tick>().size() - ticks;
  // Three seconds hold about 90 ticks of 33 ms, so 30 leaves ample room for a slow machine.
  EXPECT_GT(more_ticks, 30u) << "the ticks kept coming";
  size_t at_250 = 0, at_66 = 0;
  for (const auto& j : app.all<Job>()) (j.n == 250 ? at_250 : at_66)++;
  // These counts include the first 300 ms: about 13 for the 250 ms timer and 50 for the 66 ms one,
  // well clear of the limits.
  EXPECT_GE(at_250, 8u);
  EXPECT_GT(at_66, 2 * at_250) << "each timer at its own period";
  EXPECT_LT(at_66, more_ticks + ticks);

  // A message that changes something syncs again.
  rt.dispatch(Msg{Do{[](WindowId) { return Task<Msg>::none(); }}});
  // none has no command, but unlike unchanged it leaves open that the state changed, so exactly
  // one sync follows, before dispatch returns.
  EXPECT_EQ(app.syncs, syncs + 1);
}

// changes_nothing is a promise by update, not a test for an empty task. One part of a batch
// without the promise cancels it, and an empty batch makes none. map keeps whatever the task had.
TEST(RunnerTask, UnchangedSurvivesBatchAndMapOnlyWhenAllAgree) {
  EXPECT_FALSE(Task<int>::none().changes_nothing());
  EXPECT_TRUE(Task<int>::unchanged().changes_nothing());
  EXPECT_TRUE(Task<int>::batch({Task<int>::unchanged(), Task<int>::unchanged()}).changes_nothing());
  EXPECT_FALSE(Task<int>::batch({Task<int>::unchanged(), Task<int>::none()}).changes_nothing());
  EXPECT_FALSE(Task<int>::batch({}).changes_nothing());
  EXPECT_TRUE(Task<int>::unchanged().map([](int n) { return n + 1; }).changes_nothing());
  EXPECT_FALSE(Task<int>::exit().map([](int n) { return n + 1; }).changes_nothing());
}

TEST_F(Runner, ComponentMessagesComeBackWrapped) {
  Runtime<App, Msg> rt(program());
  rt.start();
  App& app = *rt.state();
  // Gives a component a plain function of its own message type; wrapping it into Msg happens on
  // the way, also from another thread.
  std::function<void(int)> send = rt.sender().wrapping<int>([](int n) { return Msg{Job{{}, n}}; });
  // Joined before 42 is sent, so the order 41, 42 is certain.
  std::thread([send] { send(41); }).join();
  send(42);
  ASSERT_TRUE(test::wait_until([&] { return app.all<Job>().size() == 2u; }));
  EXPECT_EQ(app.all<Job>()[0].n, 41);
  EXPECT_EQ(app.all<Job>()[1].n, 42);
}

TEST_F(Runner, ExitEndsTheLoopThenDropsTheState) {
  std::atomic<bool> dropped{false};
  auto p = program();
  auto boot = p.boot;
  p.boot = [boot, &dropped] {
    auto b = boot();
    // Hooks the flag into the state that boot made, so its destructor reports when the state goes.
    b.state->dropped = &dropped;
    return b;
  };
  // Once the window is open, a background job asks to exit.
  auto update = p.update;
  p.update = [update](App& app, Msg m) {
    // Read first, because the next line moves the message away.
    bool opened = std::holds_alternative<Opened>(m.v);
    auto t = update(app, std::move(m));
    // The exit takes the long way: the worker's result is a Do message, update runs it on the
    // interface thread, and the task it returns ends the loop.
    if (opened) return Task<Msg>::perform([] { return Msg{Do{[](WindowId) { return Task<Msg>::exit(); }}}; });
    return t;
  };
  QWidget* window = nullptr;
  int code = -1;
  {
    Runtime<App, Msg> rt(std::move(p));
    // Fires once the loop runs, when boot has already opened the window, and so proves there was
    // one.
    QTimer::singleShot(0, [&] { window = rt.window(rt.state()->main); });
    QTimer guard;  // a failing test must still end
    guard.setSingleShot(true);
    // Ends with 7, which the check for code 0 below turns into a failure instead of a hang.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(10000);
    // Boots, runs the loop until the exit task, and closes the windows and drops the state before
    // it returns.
    code = rt.exec();
    EXPECT_TRUE(dropped.load());  // before exec returned
    EXPECT_TRUE(rt.exited());
    EXPECT_EQ(rt.state(), nullptr);
    EXPECT_TRUE(rt.window_ids().empty());
  }
  EXPECT_EQ(code, 0);
  // The pointer is just compared with null: the runtime has no windows left by now, so it must not
  // be followed.
  EXPECT_NE(window, nullptr);
}

}  // namespace
}  // namespace tavlin_ui
