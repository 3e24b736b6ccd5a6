// The settings dialog in English and Arabic: where its tab, choice and
// footer rows stand (reading order), and a PNG of each page under
// TAVLIN_SHOT_DIR when it is set (the CTest case runs this under Xvfb).
#include <QDir>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "../view_support.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio/remote/remote.hpp"
#include "tavlin_studio_ui/dialogs/blocks.hpp"
#include "tavlin_studio_ui/dialogs/layer.hpp"
#include "tavlin_studio_ui/dialogs/settings.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_1::ui {
namespace {

// Runs once for each language code given at the end of the file. The window is held here, while
// the dialog layer lives inside the test.
class SettingsShots : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    tavlin_ui::test::gui_app();
    tavlin_i18n::set_language(GetParam());
    holder = std::make_unique<QWidget>();
  }
  // The language is global to the process, so it is put back to English for tests that run later.
  void TearDown() override {
    holder.reset();
    tavlin_i18n::set_language("en");
  }
  // Maps to the shared window, because widgets under different parents have x values that cannot
  // be compared directly.
  int left(QWidget* w) const { return w->mapTo(holder.get(), QPoint(0, 0)).x(); }
  void save(const std::string& page) {
    const char* dir = std::getenv("TAVLIN_SHOT_DIR");
    // Without the variable the layout checks still run; only the pictures are left out.
    if (!dir) return;
    QDir().mkpath(dir);
    const QString file = QString("%1/settings-%2-%3.png").arg(dir, GetParam(), QString::fromStdString(page));
    EXPECT_TRUE(holder->grab().save(file)) << file.toStdString();
  }

  Zezuvu app;
  test::Recorder rec;
  std::unique_ptr<QWidget> holder;
  QWidget& window_ref() { return *holder; }
};

TEST_P(SettingsShots, RowsFollowTheReadingOrder) {
  const bool rtl = std::string(GetParam()) == "ar";
  app.settings = settings::AppSettings::make_default();
  app.settings.stingers.resize(8);
  app.settings.stingers[0] = engine::StingerConfig{"/clips/wipe.webm", 0.5f};
  // A running server gives the remote page addresses to show in its picture.
  app.remote = remote::RemoteCtx::start(settings::RemoteSettings{true, 0, ""}, remote::Remote{});
  app.dialog.emplace(std::in_place_type<dialog::Settings>,
                     std::make_unique<settings::AppSettings>(app.settings), SettingsTab::Video);
  QWidget& window = *holder;
  window.resize(1280, 1000);
  // A local with the window as its parent: it is destroyed at the end of the test, before TearDown
  // deletes the window, so it is not deleted twice.
  DialogLayer layer(app, rec.sender(), &window);
  window.show();
  // Positions mean little until the window is shown and laid out; the short wait after this lets
  // pending layout events run.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(50);
  auto* body = dynamic_cast<SettingsBody*>(layer.body());
  ASSERT_NE(body, nullptr);

  const auto& tabs = body->tabs();
  for (size_t i = 0; i + 1 < tabs.size(); ++i) {
    if (rtl)
      EXPECT_GT(left(tabs[i]), left(tabs[i + 1])) << "tab " << i << " is not right of the next one";
    else
      EXPECT_LT(left(tabs[i]), left(tabs[i + 1])) << "tab " << i;
  }
  const auto& res = body->resolutions();
  // Comparing with rtl covers both directions in one check: the first choice must be further right
  // in Arabic and must not be in English.
  EXPECT_EQ(left(res[0]) > left(res[1]), rtl) << "the resolution row does not follow the reading order";
  EXPECT_EQ(left(body->cancel()) > left(body->apply()), rtl) << "Cancel and Apply in the wrong order";
  // The card stands in the middle of the window.
  const int centre = layer.card()->mapTo(&window, QPoint(layer.card()->width() / 2, 0)).x();
  // Two pixels of slack allow for rounding when widths are halved.
  EXPECT_NEAR(centre, window.width() / 2, 2);
  save("video");

  for (auto tab :
       {SettingsTab::Outputs, SettingsTab::Stingers, SettingsTab::Remote, SettingsTab::Shortcuts}) {
    // The tab is set in the state without a click, and the layer's sync then turns the page.
    std::get<dialog::Settings>(*app.dialog).tab = tab;
    layer.sync(app);
    QTest::qWait(30);
    // The file name takes the part of the key after its last dot. A key without a dot would be
    // used whole, since npos + 1 is 0.
    save(std::string(tab_key(tab).substr(tab_key(tab).rfind('.') + 1)));
  }
  // Shortcuts comes last in the loop, so its page is the one laid out now.
  const auto& row = body->action_rows()[0];
  EXPECT_EQ(left(row.label) > left(row.learn), rtl) << "a shortcut row does not follow the reading order";
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsShots, ::testing::Values("en", "ar"));

}  // namespace
}  // namespace tavlin_1::ui
