// The input editor drawn by a real X server (the CTest case runs these
// under Xvfb with QT_QPA_PLATFORM=xcb; on other platforms they are
// skipped). Each language's pages are saved as PNG under TAVLIN_SHOT_DIR
// for looking at; the checks compare where widgets stand, not pixels.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "../view_support.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/dialogs/edit.hpp"
#include "tavlin_studio_ui/dialogs/edit_tabs.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_1::ui {
namespace {

namespace kinds = tavlin_media::input::kinds;

// Lays out one input editor per language and compares the left edges of widget pairs, which must
// swap sides in Arabic while the bus buttons keep their order. The test fills the app state, opens
// an edit dialog in it and builds the body from that state. It then moves through the tabs by
// writing the tab into the dialog and syncing. The helpers therefore need a body, and show_tab
// also needs an open edit dialog.
class EditShots : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    tavlin_ui::test::gui_app();
    // The skip leaves SetUp before the language changes; gtest then passes over the test body but
    // still runs TearDown.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run under Xvfb)";
    tavlin_i18n::set_language(GetParam());
  }
  void TearDown() override { tavlin_i18n::set_language("en"); }

  // Left edge of `w` in the body's coordinates.
  int left(QWidget* w) const { return w->mapTo(body.get(), QPoint(0, 0)).x(); }
  void save(const std::string& page) {
    const char* dir = std::getenv("TAVLIN_SHOT_DIR");
    if (!dir) return;
    QDir().mkpath(dir);
    const QString file = QString("%1/edit-%2-%3.png").arg(dir, GetParam(), QString::fromStdString(page));
    // A failed write is reported without stopping the test, so the layout checks still run.
    EXPECT_TRUE(body->window()->grab().save(file)) << file.toStdString();
  }
  void show_tab(EditTab tab) {
    std::get<dialog::Edit>(*app.dialog).tab = tab;
    body->sync(app);
    // Runs the event loop briefly so that the new page is laid out before edges are measured.
    QTest::qWait(50);
  }

  Zezuvu app;
  test::Recorder rec;
  // Declared last so that it is destroyed first, while the state and recorder it was built with
  // still exist.
  std::unique_ptr<EditBody> body;
};

TEST_P(EditShots, RowsFollowTheReadingOrderExceptTheBusRow) {
  const bool rtl = std::string(GetParam()) == "ar";
  engine::InputInfo mix;
  mix.id = 3;
  mix.config = engine::InputConfig::fresh(kinds::Color{});
  mix.config.name = "Mix";
  mix.config.submix = engine::SubMix{{"Cam"}, 0};
  // This one layer supplies the card that the Layers tab check looks up at index 0.
  mix.config.layers = {{"Cam", {0.65f, 0.05f, 0.3f, 0.3f}}};
  mix.config.triggers.on_live = {engine::actions::Action::unit(engine::actions::ActionKind::ToggleRecord)};
  engine::InputInfo cam;
  cam.id = 1;
  cam.config = engine::InputConfig::fresh(kinds::TestPattern{});
  cam.config.name = "Cam";
  app.inputs = {cam, mix};
  // The id matches the mix, and the two configs are separate copies owned by the dialog.
  app.dialog =
      Dialog{dialog::Edit{3, std::make_unique<engine::InputConfig>(mix.config),
                          std::make_unique<engine::InputConfig>(mix.config), EditTab::General, std::nullopt}};
  body = std::make_unique<EditBody>(app, rec.sender());
  body->resize(640, 1000);
  body->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(body.get()));
  QTest::qWait(50);
  save("general");

  const auto row = body->tab_row_on_screen();
  EXPECT_EQ(row.front(), body->tab_button(rtl ? EditTab::Triggers : EditTab::General));
  EXPECT_EQ(row.back(), body->tab_button(rtl ? EditTab::General : EditTab::Triggers));
  // Comparing against rtl covers both directions: in English Save must not be left of Cancel, in
  // Arabic it must be.
  EXPECT_EQ(left(body->save()) < left(body->cancel()), rtl) << "Save stands at the row's end";
  auto* g = body->general();
  EXPECT_EQ(left(g->position_button(engine::OverlayPosition::Full)) >
                left(g->position_button(engine::OverlayPosition::TopLeft)),
            rtl);

  show_tab(EditTab::Picture);
  save("picture");
  auto* p = body->picture();
  EXPECT_EQ(left(p->slider("studio.fx.left")) > left(p->slider("studio.fx.right")), rtl);

  show_tab(EditTab::Layers);
  save("layers");
  auto* card = body->layers()->card(0);
  EXPECT_EQ(left(card->title()) > left(card->remove()), rtl);
  show_tab(EditTab::Triggers);
  save("triggers");
  EXPECT_EQ(left(body->triggers()->moment(engine::actions::TriggerWhen::Live)) >
                left(body->triggers()->moment(engine::actions::TriggerWhen::End)),
            rtl);

  show_tab(EditTab::Sound);
  save("sound");
  // Bus letters M to G run left to right in every language.
  for (size_t bit = 1; bit < 8; ++bit)
    EXPECT_LT(left(body->sound()->bus(bit - 1)), left(body->sound()->bus(bit))) << bit;
}

// The test treats "ar" alone as right to left, so another such language would need the rtl test
// widened.
INSTANTIATE_TEST_SUITE_P(Languages, EditShots, ::testing::Values("en", "ar"));

}  // namespace
}  // namespace tavlin_1::ui
