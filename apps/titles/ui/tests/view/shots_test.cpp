// The Titles window drawn by a real X server in English and then, after
// the language is switched on the open window, in Arabic: PNGs of the
// Layer and Data tabs are left in the shot folder, and the mirrored order
// and unclipped texts are checked on the widgets.
#include <fstream>

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

#include <tavlin_i18n/i18n.hpp>
#include <tavlin_test/env.hpp>
#include <tavlin_test/temp_dir.hpp>
#include <tavlin_ui/runtime.hpp>

#include "tavlin_titles_ui/window/window.hpp"
#include "tavlin_ui_test/gui.hpp"
#include "tavlin_ui_test/shots.hpp"

namespace tavlin_5::view {
namespace {

// Runs the whole program in a home folder of its own, so neither settings nor data of the user who
// runs the tests can change the pictures. The members depend on their order: the folder exists
// before the variables that point to it, and the runtime is made after both.
struct Running {
  tavlin_test::TempDir home{"titles-shots"};
  tavlin_test::ScopedEnv home_env{"HOME", home.string()};
  tavlin_test::ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "config").string()};
  tavlin_test::ScopedEnv data_env{"XDG_DATA_HOME", (home / "data").string()};
  std::unique_ptr<tavlin_ui::Runtime<App, Message>> runtime;

  Running() {
    tavlin_ui::test::gui_app();
    tavlin_i18n::set_language("en");
    Options options;
    options.read_settings = false;
    options.serve_live = false;
    runtime = std::make_unique<tavlin_ui::Runtime<App, Message>>(window::program(options));
    runtime->start();
  }
  // Ends the program while the folder and the variables are still in place.
  ~Running() { runtime.reset(); }
  QWidget* window() const { return runtime->window(runtime->window_ids().at(0)); }
  window::TitlesView* view() const {
    // The cast is unchecked and holds as long as the window's content is a TitlesView.
    return static_cast<window::TitlesView*>(runtime->window(runtime->window_ids().at(0))->content());
  }
  const App& app() const { return *runtime->state(); }
  // Dispatches and then lets the event loop run for 150 ms, so that the layout has settled before
  // a test reads positions.
  void send(Message m) {
    runtime->dispatch(std::move(m));
    tavlin_ui::test::run_for(150);
  }
};

// Left edge in window coordinates, which makes widgets with different parents comparable.
int x_in(QWidget* w, QWidget* window) { return w->mapTo(window, QPoint(0, 0)).x(); }

// Texts shown whole: a visible button or one-line label is at least as
// wide as its text needs (labels meant to elide are left out).
std::vector<std::string> clipped(QWidget* root) {
  std::vector<std::string> out;
  for (auto* b : root->findChildren<QAbstractButton*>()) {
    if (!b->isVisibleTo(root) || b->text().isEmpty()) continue;
    // One pixel of slack: with a hint of 100, a width of 99 passes and 98 is reported.
    if (b->width() + 1 < b->sizeHint().width()) out.push_back("button " + b->text().toStdString());
  }
  for (auto* l : root->findChildren<QLabel*>()) {
    if (!l->isVisibleTo(root) || l->wordWrap() || l->text().isEmpty()) continue;
    // An Ignored policy marks a label that may be cut short, since the layout then takes no notice
    // of its hint.
    if (l->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) continue;
    if (l->width() + 1 < l->sizeHint().width()) out.push_back("label " + l->text().toStdString());
  }
  return out;
}

TEST(TitlesShots, EnglishThenArabicOnTheOpenWindow) {
  tavlin_ui::test::gui_app();
  if (!tavlin_ui::test::on_x_server()) GTEST_SKIP() << "needs an X server";
  Running r;
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return r.runtime->window_ids().size() == 1u; }));
  tavlin_ui::test::run_for(800);
  auto csv = r.home / "scores.csv";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // picked. It has a header and three rows, separated by semicolons.
  std::ofstream(csv) << "Name;Role\nAna Lima;Reporter\nRio Costa;Host\nX;Y\n";

  r.send(message::PresetChosen{0});
  // The loop does not stop at a match, so the last text layer is taken. One is needed to get the
  // text controls into the Layer tab's picture.
  std::optional<size_t> text_layer;
  for (size_t i = 0; i < r.app().template_.layers.size(); ++i)
    if (r.app().template_.layers[i].kind.get_if<tavlin_media::kind::Text>()) text_layer = i;
  ASSERT_TRUE(text_layer);
  r.send(message::Select{text_layer});
  r.send(message::DataFilePicked{csv});
  // Loading ends some time after the message, so the test waits for the flag; otherwise the Data
  // tab could be drawn without its rows.
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return !r.app().data_loading; }));
  r.send(message::SelectTab{RightTab::LayerTab});

  auto shoot = [&](const std::string& name) {
    tavlin_ui::test::run_for(300);
    QImage img = tavlin_ui::test::grab_window(r.window());
    EXPECT_FALSE(img.isNull());
    EXPECT_TRUE(tavlin_ui::test::save_shot(img, name));
    // Each clipped text is a failure of its own with the picture's name, and the test carries on
    // to the next picture.
    for (const auto& c : clipped(r.window())) ADD_FAILURE() << name << ": clipped " << c;
  };
  shoot("titles-en-layer");
  r.send(message::SelectTab{RightTab::DataTab});
  shoot("titles-en-data");

  auto* v = r.view();
  auto* win = r.window();
  // Checks the left-to-right order first, so that the mirrored order below is a change and not how
  // the window began.
  EXPECT_LT(x_in(v->left(), win), x_in(v->right(), win));
  EXPECT_LT(x_in(v->file_button(0), win), x_in(v->file_button(4), win));

  // Picks the language through the program's own message. The view and window pointers taken above
  // are used again afterwards, so the switch has to keep those widgets.
  r.send(message::Language{tavlin_ui::language_message::Pick{"ar"}});
  ASSERT_TRUE(tavlin_i18n::is_rtl());
  shoot("titles-ar-data");
  r.send(message::SelectTab{RightTab::LayerTab});
  shoot("titles-ar-layer");

  // Mirrored: the side panel first from the left, then the centre and the
  // layers; every row runs right to left.
  EXPECT_LT(x_in(v->right(), win), x_in(v->centre(), win));
  EXPECT_LT(x_in(v->centre(), win), x_in(v->left(), win));
  EXPECT_GT(x_in(v->file_button(0), win), x_in(v->file_button(4), win)) << "file buttons";
  // In a mirrored row the first item has the largest x, so eye, name and remove must come in
  // falling order.
  auto* row = v->left()->layers()->rows().front();
  EXPECT_GT(x_in(row->eye(), win), x_in(row->name(), win)) << "layer row";
  EXPECT_GT(x_in(row->name(), win), x_in(row->remove(), win)) << "layer row";
  auto* bar = v->centre()->toolbar();
  EXPECT_GT(x_in(bar->zoom(), win), x_in(bar->grid(), win)) << "toolbar";
  EXPECT_GT(x_in(bar->align(0), win), x_in(bar->align(5), win)) << "toolbar";
  auto* props = v->right()->properties();
  EXPECT_GT(x_in(props->box(0), win), x_in(props->box(3), win)) << "X Y W H";
  r.send(message::SelectTab{RightTab::DataTab});
  auto* data = v->right()->data();
  EXPECT_GT(x_in(data->address(), win), x_in(data->connect_button(), win)) << "address row";
  EXPECT_GT(x_in(data->row_of(), win), x_in(data->next(), win)) << "row navigation";
  // The three rows loaded before the switch are still there.
  EXPECT_EQ(data->rows().size(), 3u);
  EXPECT_EQ(v->right()->tab(2)->text().toStdString(), tavlin_i18n::t("titles.tab.data"));
  EXPECT_NE(tavlin_i18n::t("titles.tab.data"), "Data") << "the Arabic catalogue is used";
  // The language is shared by the whole process, so it is put back for tests that run later.
  tavlin_i18n::set_language("en");
}

}  // namespace
}  // namespace tavlin_5::view
