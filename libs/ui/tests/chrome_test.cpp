/*
 * Builds the shared window chrome as real widgets and checks its texts, positions and styles in
 * left-to-right and right-to-left languages. The first tests look at single widgets; those with
 * OverlayWindow play the application's part themselves, passing messages to the menu state and
 * syncing the overlay from it; two run the menu inside a Runtime, where messages and focus travel
 * through the event loop. The current language is shared by the whole program, so the fixture sets
 * it to English around each test.
 */
#include "tavlin_ui/chrome.hpp"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <tavlin_i18n/i18n.hpp>

#include "tavlin_test/env.hpp"
#include "tavlin_test/temp_dir.hpp"
#include "tavlin_ui/runtime.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_ui {
namespace {

namespace lm = language_message;

// Points XDG_CONFIG_HOME at a temporary folder, so that settings stored through it stay out of the
// user's own. The order of the members matters: dir_ is initialised from temp_, and config_,
// declared last, is destroyed while the folder's object still exists.
class Chrome : public ::testing::Test {
 protected:
  void SetUp() override {
    // First of all, since no widget can be made before the QApplication exists.
    test::gui_app();
    config_.set(dir_.string());
    tavlin_i18n::set_language("en");
  }
  // Keeps a test that ends in Arabic or Hebrew from turning the widgets of later tests around.
  void TearDown() override { tavlin_i18n::set_language("en"); }
  tavlin_test::TempDir temp_{"tavlin-ui-chrome"};
  const std::filesystem::path dir_ = temp_.path();
  tavlin_test::ScopedEnv config_{"XDG_CONFIG_HOME"};
};

QLabel* label(const QString& text) { return new QLabel(text); }

// The texts of a row from left to right, with "~" for a null entry. The cast is unchecked, so the
// row may hold nothing but QLabels.
std::vector<QString> texts(const DirRow* row) {
  std::vector<QString> out;
  for (QWidget* w : row->on_screen()) out.push_back(w ? static_cast<QLabel*>(w)->text() : QString("~"));
  return out;
}

// Turning the row reverses its whole order, gap included: A B ~ C becomes C ~ B A. A change of
// language alone moves nothing; the row turns when it is synced, either through an ancestor or by
// its own sync().
TEST_F(Chrome, DirRowFollowsTheLanguageDirection) {
  std::unique_ptr<DirRow> row(dir_row({label("A"), label("B"), nullptr, label("C")}));
  EXPECT_EQ(texts(row.get()), (std::vector<QString>{"A", "B", "~", "C"}));
  EXPECT_EQ(row->box()->spacing(), 0);
  tavlin_i18n::set_language("ar");
  EXPECT_EQ(texts(row.get()), (std::vector<QString>{"A", "B", "~", "C"}));  // until synced
  // A plain parent, to show that sync_direction() finds rows below the widget it is given.
  QWidget holder;
  row->setParent(&holder);
  sync_direction(&holder);
  EXPECT_EQ(texts(row.get()), (std::vector<QString>{"C", "~", "B", "A"}));
  tavlin_i18n::set_language("en");
  row->sync();
  EXPECT_EQ(texts(row.get()), (std::vector<QString>{"A", "B", "~", "C"}));
  // `holder` is destroyed before `row` and would delete its child, which the unique_ptr would then
  // delete a second time.
  row->setParent(nullptr);
}

// Where the pieces of a laid-out top bar are, left to right.
struct BarGeometry {
  int brand, title, trailing, button;
};
// Lays the bar out at a width of 1000, on which the callers' sums rely. It is shown and events are
// processed so that the layouts have placed the pieces; mapTo() then gives left edges in the bar's
// coordinates, however deeply a piece is nested.
BarGeometry lay_out_bar(TopBar* bar, QWidget* trailing, QWidget* button) {
  bar->resize(1000, 50);
  bar->show();
  QCoreApplication::processEvents();
  auto x = [bar](QWidget* w) { return w->mapTo(bar, QPoint(0, 0)).x(); };
  return {x(bar->brand()), x(bar->title()), x(trailing), x(button)};
}

TEST_F(Chrome, TopBarLeftToRight) {
  auto* trailing = new QLabel("controls");
  auto* button = new LanguageButton([](LanguageMessage) {});
  std::unique_ptr<TopBar> bar(top_bar("Studio", trailing, button));
  auto g = lay_out_bar(bar.get(), trailing, button);
  EXPECT_LT(g.brand, g.title);
  EXPECT_LT(g.title, g.trailing);
  EXPECT_LT(g.trailing, g.button);
  EXPECT_EQ(g.brand, sizes::top_bar_pad_x);
  // The button's right edge, so the padding is the same at both ends of the bar.
  EXPECT_EQ(g.button + button->width(), 1000 - sizes::top_bar_pad_x);
  EXPECT_GT(g.trailing - (g.title + bar->title()->width()), 400);  // the space takes the free width
  EXPECT_EQ(bar->brand()->text(), QString("Tavlin"));
  EXPECT_EQ(bar->brand()->palette().color(QPalette::WindowText), QColor(47, 124, 246));
  EXPECT_EQ(bar->brand()->font().pixelSize(), 18);
  EXPECT_EQ(bar->title()->font().pixelSize(), 18);
  EXPECT_EQ(bar->row()->box()->spacing(), 12);
  EXPECT_TRUE(bar->styleSheet().contains("#0F1115"));
}

// The groups change sides but brand and title keep their order, so from the left the bar reads
// button, controls, brand, title. The bar is built after the switch to Arabic and needs no sync.
TEST_F(Chrome, TopBarRightToLeftPutsTheLanguageButtonAtTheFarLeft) {
  tavlin_i18n::set_language("ar");
  auto* trailing = new QLabel("controls");
  auto* button = new LanguageButton([](LanguageMessage) {});
  std::unique_ptr<TopBar> bar(top_bar("Studio", trailing, button));
  auto g = lay_out_bar(bar.get(), trailing, button);
  EXPECT_EQ(g.button, sizes::top_bar_pad_x);
  EXPECT_LT(g.button, g.trailing);
  EXPECT_LT(g.trailing, g.brand);
  EXPECT_LT(g.brand, g.title);  // brand still before title within its group
  EXPECT_EQ(g.title + bar->title()->width(), 1000 - sizes::top_bar_pad_x);
}

// The name passed in becomes an id selector, "#p", which keeps the border and background from
// spreading to the panel's children.
TEST_F(Chrome, PanelStyle) {
  QString s = panel_style(theme(), "p");
  EXPECT_TRUE(s.startsWith("#p {"));
  EXPECT_TRUE(s.contains("background: #1E2128"));
  EXPECT_TRUE(s.contains("border: 1px solid #383A3E"));
  EXPECT_TRUE(s.contains("border-radius: 6px"));
}

// The globe, the name and the arrow are separate labels, joined here in the order findChildren()
// returns them. A click only sends Toggle; opening the menu is left to whoever receives the
// message.
TEST_F(Chrome, LanguageButtonShowsTheCurrentLanguageAndToggles) {
  std::vector<LanguageMessage> sent;
  LanguageButton b([&sent](LanguageMessage m) { sent.push_back(m); });
  auto shown = [&b] {
    QStringList parts;
    for (auto* l : b.findChildren<QLabel*>()) parts << l->text();
    return parts.join(' ');
  };
  EXPECT_EQ(shown(), QString("🌐 English ▾"));
  tavlin_i18n::set_language("pt");
  b.sync();
  EXPECT_EQ(shown(), QString("🌐 Português ▾"));
  b.click();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<lm::Toggle>(sent[0]));
}

// A window with the overlay, fed by a menu state the test drives.
struct OverlayWindow {
  // Declared before `overlay`, which is created as its child and deleted with it.
  QWidget window;
  std::vector<LanguageMessage> sent;
  LanguageMenu menu{"tavlin-studio"};
  LanguageOverlay* overlay;
  // The callback holds `this`, so an OverlayWindow has to stay where it was made.
  OverlayWindow() : overlay(new LanguageOverlay(&window, [this](LanguageMessage m) { sent.push_back(m); })) {
    window.resize(1500, 940);
    window.show();
  }
  // One round of what a running application does: update the state, then bring the overlay in line
  // with it. The task returned by update() is dropped, so Toggle does not move the keyboard focus
  // here.
  void feed(LanguageMessage m) {
    menu.update(std::move(m));
    overlay->sync(menu);
    QCoreApplication::processEvents();
  }
};

// The overlay filters nothing by itself: typing only sends a message, and the list changes once
// the state has taken it and is synced back.
TEST_F(Chrome, OverlayListsWhatTheSearchFinds) {
  OverlayWindow w;
  w.overlay->sync(w.menu);
  EXPECT_FALSE(w.overlay->isVisible());
  w.feed(lm::Toggle{});
  ASSERT_TRUE(w.overlay->isVisible());
  EXPECT_EQ(w.overlay->listed_codes().size(), 134u);
  EXPECT_EQ(w.overlay->geometry(), w.window.rect());
  EXPECT_EQ(w.overlay->search_field()->objectName(), QString("tavlin-language-search"));
  EXPECT_EQ(w.overlay->search_field()->placeholderText(), QString("Search language…"));

  // Typing sends Search; the state then narrows the list.
  QTest::keyClicks(w.overlay->search_field(), "zh");
  ASSERT_FALSE(w.sent.empty());
  // Search carries the field's whole text and not just the last key, so it is enough to feed the
  // last message and skip the one for "z".
  EXPECT_EQ(std::get<lm::Search>(w.sent.back()).text, "zh");
  w.feed(w.sent.back());
  EXPECT_EQ(w.overlay->listed_codes(), (std::vector<std::string>{"zh-CN", "zh-TW"}));
  // A search without a match empties the list but leaves the menu open, with the field there to
  // correct it.
  w.feed(lm::Search{"nothing like it"});
  EXPECT_TRUE(w.overlay->listed_codes().empty());
  EXPECT_TRUE(w.overlay->isVisible());
  EXPECT_TRUE(w.overlay->search_field()->isVisible());

  // Closing and opening again shows the whole list.
  w.feed(lm::Toggle{});
  EXPECT_FALSE(w.overlay->isVisible());
  w.feed(lm::Toggle{});
  EXPECT_EQ(w.overlay->listed_codes().size(), 134u);
  EXPECT_EQ(w.overlay->search_field()->text(), QString(""));
}

// Messages can arrive after more keys were typed. Writing an older search text back into the field
// would then swallow the newer letters, so the list follows the state while the field keeps what
// the user typed.
TEST_F(Chrome, AStaleSearchNeverOverwritesTheFieldBeingTyped) {
  OverlayWindow w;
  w.feed(lm::Toggle{});
  // The case under test is a sync that meets a field in use, so the field must really have the
  // focus, and a widget gets that only in an active window.
  w.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  w.overlay->search_field()->setFocus();
  ASSERT_TRUE(test::wait_until([&] { return w.overlay->search_field()->hasFocus(); }));
  QTest::keyClicks(w.overlay->search_field(), "zhx");
  // One message for each key: "z", "zh", "zhx".
  ASSERT_EQ(w.sent.size(), 3u);
  w.feed(w.sent[1]);  // "zh" arrives while "zhx" is in the field
  EXPECT_EQ(w.overlay->search_field()->text(), QString("zhx"));
  // For a moment list and field disagree: the list shows the matches of "zh", the field already
  // says "zhx".
  EXPECT_EQ(w.overlay->listed_codes(), (std::vector<std::string>{"zh-CN", "zh-TW"}));
  w.feed(w.sent[2]);
  EXPECT_EQ(w.overlay->search_field()->text(), QString("zhx"));
  EXPECT_TRUE(w.overlay->listed_codes().empty());

  // Closing and opening again empties the field even though it had focus.
  w.feed(lm::Toggle{});
  w.feed(lm::Toggle{});
  EXPECT_EQ(w.overlay->search_field()->text(), QString(""));
}

// The fixture's English is the current language, so its entry alone of the two has the primary
// style. The click is not fed back, as the test is about the message and not about the change of
// language.
TEST_F(Chrome, OverlayHighlightsTheCurrentLanguageAndSendsPick) {
  OverlayWindow w;
  w.feed(lm::Toggle{});
  EXPECT_EQ(w.overlay->entry("en")->property("tavlinStyle").toString(), QString("primary"));
  EXPECT_EQ(w.overlay->entry("de")->property("tavlinStyle").toString(), QString("text"));
  w.overlay->entry("de")->click();
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(std::get<lm::Pick>(w.sent[0]).code, "de");
}

TEST_F(Chrome, BackdropPressClosesPanelPressDoesNot) {
  OverlayWindow w;
  w.feed(lm::Toggle{});
  QRect panel = w.overlay->panel()->geometry();
  // At the right end: 1500 wide, less a margin of 12 and the panel's 320, puts the left edge at
  // 1168.
  EXPECT_EQ(panel.topLeft(), QPoint(1500 - 12 - 320, 48));
  EXPECT_EQ(panel.width(), 320);

  // The panel's padding is empty panel area.
  QTest::mouseClick(w.overlay->panel(), Qt::LeftButton, {}, QPoint(5, 5));
  // Qt hands a press that a widget ignores on to its parent, so this also shows that none got
  // through to the backdrop as a Close.
  EXPECT_TRUE(w.sent.empty());
  // x = 100 is far left of the panel's edge at 1168, so this place is backdrop.
  QTest::mouseClick(w.overlay, Qt::LeftButton, {}, QPoint(100, 500));
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<lm::Close>(w.sent[0]));
}

TEST_F(Chrome, AfterPickingHebrewThePanelOpensTopLeft) {
  OverlayWindow w;
  w.feed(lm::Toggle{});
  // Pick changes the language and closes the menu in one step, so it takes another Toggle to see
  // the panel on its new side.
  w.feed(lm::Pick{"he"});
  EXPECT_FALSE(w.overlay->isVisible());
  w.feed(lm::Toggle{});
  EXPECT_EQ(w.overlay->panel()->geometry().topLeft(), QPoint(12, 48));
  EXPECT_EQ(w.overlay->entry("he")->property("tavlinStyle").toString(), QString("primary"));
  EXPECT_EQ(w.overlay->entry("en")->property("tavlinStyle").toString(), QString("text"));
  // The panel follows the window's size.
  w.window.resize(900, 700);
  QCoreApplication::processEvents();
  // The overlay takes the new size while the panel stays put, since in Hebrew it is anchored to
  // the left edge.
  EXPECT_EQ(w.overlay->geometry(), QRect(0, 0, 900, 700));
  EXPECT_EQ(w.overlay->panel()->geometry().topLeft(), QPoint(12, 48));
}

// The menu inside a running application: Toggle's task puts the keyboard
// focus in the search field.
struct MenuApp {
  LanguageMenu menu{"tavlin-studio"};
};
struct MenuView : QWidget {
  // The parts are public so that the tests can reach them through the window's content.
  LanguageButton* button;
  DirRow* row;
  LanguageOverlay* overlay;
  // Both the button and the overlay send through the runtime's sender. The program's message type
  // is LanguageMessage itself, so the function given to wrapping() returns its argument unchanged.
  explicit MenuView(const Sender<LanguageMessage>& send)
      : button(new LanguageButton(send.wrapping<LanguageMessage>([](LanguageMessage m) { return m; }))),
        row(dir_row({label("A"), label("B")}, this)),
        overlay(new LanguageOverlay(this, [send](LanguageMessage m) { send.post(std::move(m)); })) {
    button->setParent(this);
  }
};

// A one-window program around the language menu; `main` receives its window.
Program<MenuApp, LanguageMessage> menu_program(WindowId& main) {
  // `main` is captured by reference and written when boot runs, so the caller's variable must
  // outlive the program and means nothing before start().
  Program<MenuApp, LanguageMessage> p;
  p.boot = [&main] {
    // The id is handed out together with the task that opens the window, so it can be stored
    // before the window exists.
    auto [id, open] = Task<LanguageMessage>::open_window({800, 600}, {});
    main = id;
    return Boot<MenuApp, LanguageMessage>{std::make_unique<MenuApp>(), std::move(open)};
  };
  // Returning the menu's task lets the runtime carry it out, which is what moves the focus after a
  // Toggle.
  p.update = [](MenuApp& a, LanguageMessage m) { return a.menu.update(std::move(m)); };
  p.view = [](const MenuApp&, WindowId, const Sender<LanguageMessage>& s) { return new MenuView(s); };
  return p;
}

TEST_F(Chrome, OpeningTheMenuFocusesTheSearchField) {
  WindowId main;
  auto p = menu_program(main);
  // Without this the overlay would never learn that the state's menu is open, as the view only
  // builds it.
  p.sync = [](const MenuApp& a, WindowId, QWidget* v) { static_cast<MenuView*>(v)->overlay->sync(a.menu); };
  Runtime<MenuApp, LanguageMessage> rt(std::move(p));
  rt.start();
  auto* w = rt.window(main);
  w->activateWindow();
  // QApplication::focusWidget() stays null while no window of the program is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  rt.dispatch(lm::Toggle{});
  auto* overlay = static_cast<MenuView*>(w->content())->overlay;
  // The focus is set by a task and may come after dispatch() has returned, hence the wait.
  ASSERT_TRUE(test::wait_until([&] {
    return QApplication::focusWidget() == static_cast<QWidget*>(overlay->search_field());
  })) << "QApplication::focusWidget()";
  // Typing lands in the field and comes back through update.
  for (char c : std::string("deu")) QTest::keyClick(w->windowHandle(), c);
  // The keys went to the window's handle and not to the field, so they get here only if the
  // keyboard focus is right.
  ASSERT_TRUE(test::wait_until([&] { return rt.state()->menu.search == std::string("deu"); }))
      << "rt.state()->menu.search";
  EXPECT_EQ(overlay->listed_codes(), std::vector<std::string>{"de"});
}

// The program has no sync function of its own, so the row and the button can only have been
// brought to Hebrew by the runtime.
TEST_F(Chrome, RunnerBringsTheChromeToANewLanguage) {
  WindowId main;
  auto p = menu_program(main);
  Runtime<MenuApp, LanguageMessage> rt(std::move(p));
  rt.start();
  auto* view = static_cast<MenuView*>(rt.window(main)->content());
  view->button->click();  // through the sender, as a Toggle
  // The click is posted and takes effect in the event loop; the dispatch() below has done its work
  // when it returns, so its results are read without waiting.
  ASSERT_TRUE(test::wait_until([&] { return rt.state()->menu.open; }));
  rt.dispatch(lm::Pick{"he"});
  EXPECT_EQ(texts(view->row), (std::vector<QString>{"B", "A"}));
  QStringList shown;
  for (auto* l : view->button->findChildren<QLabel*>()) shown << l->text();
  EXPECT_EQ(shown.join(' '), QString("🌐 עברית ▾"));
}

// The frame only reports clicks and shows the state it is given, so the test keeps the menu state
// and calls sync() after each change.
TEST_F(Chrome, MainFrameStacksBarBodyAndMenu) {
  std::vector<LanguageMessage> sent;
  LanguageMenu menu("tavlin-titles");
  auto* body = new QLabel("body");
  // Null stands for a bar without trailing controls.
  MainFrame frame("Titles", nullptr, body, [&sent](LanguageMessage m) { sent.push_back(m); });
  frame.resize(1200, 800);
  frame.show();
  frame.sync(menu);
  QCoreApplication::processEvents();
  EXPECT_EQ(frame.bar()->geometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(frame.bar()->width(), 1200);
  EXPECT_EQ(body->y(), frame.bar()->height());
  // The body takes all the height the bar leaves, down to the frame's lower edge at 800.
  EXPECT_EQ(body->y() + body->height(), 800);
  EXPECT_FALSE(frame.overlay()->isVisible());

  frame.language_button()->click();
  ASSERT_EQ(sent.size(), 1u);
  menu.update(sent[0]);
  frame.sync(menu);
  QCoreApplication::processEvents();
  EXPECT_TRUE(frame.overlay()->isVisible());
  EXPECT_EQ(frame.overlay()->geometry(), frame.rect());
  // The list lies over the bar and the body: a press on the body's place
  // reaches the backdrop.
  EXPECT_EQ(frame.childAt(600, 700), frame.overlay());
  // This point lies on the bar, which the overlay covers as well.
  EXPECT_EQ(frame.childAt(5, 5), frame.overlay());

  menu.update(lm::Pick{"pt"});
  // A single sync both hides the overlay and renames the button.
  frame.sync(menu);
  EXPECT_FALSE(frame.overlay()->isVisible());
  QStringList shown;
  for (auto* l : frame.language_button()->findChildren<QLabel*>()) shown << l->text();
  EXPECT_EQ(shown.join(' '), QString("🌐 Português ▾"));
}

}  // namespace
}  // namespace tavlin_ui
