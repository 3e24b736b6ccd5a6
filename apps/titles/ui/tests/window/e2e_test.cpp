// An operator session on a real X server: clicks and keys go through
// xdotool and the X server to the running program, the live link is read
// with curl and the still export answers through a fake file chooser.
// Runs in a network namespace of its own (the live link's port is fixed).
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include <tavlin_i18n/i18n.hpp>
#include <tavlin_test/env.hpp>
#include <tavlin_test/temp_dir.hpp>
#include <tavlin_ui/runtime.hpp>

#include "tavlin_titles_ui/window/window.hpp"
#include "tavlin_ui_test/gui.hpp"
#include "tavlin_ui_test/portal.hpp"
#include "tavlin_ui_test/shots.hpp"

namespace tavlin_5::window {
namespace {

bool xdotool(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

// A click in the middle of `w`, as the pointer would make it.
bool click(QWidget* w) {
  // Let a panel that just appeared finish its layout first.
  tavlin_ui::test::run_for(250);
  if (!w->isVisible()) return false;
  QPoint p = w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2));
  bool ok = xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click", "1"});
  tavlin_ui::test::run_for(150);
  return ok;
}

// Replaces the text of the field under the pointer.
bool type_into(QWidget* w, const QString& text) {
  if (!click(w)) return false;
  bool ok = xdotool({"key", "ctrl+a"}) && xdotool({"type", "--delay", "15", text});
  tavlin_ui::test::run_for(200);
  return ok;
}

std::string curl(const std::string& url) {
  QProcess p;
  p.start(QStringLiteral("curl"), {"-s", "--max-time", "5", QString::fromStdString(url)});
  if (!p.waitForFinished(10000)) return {};
  return p.readAllStandardOutput().toStdString();
}

TEST(TitlesEndToEnd, AnOperatorMakesAndTakesATitleAndExportsAStill) {
  tavlin_ui::test::gui_app();
  if (!tavlin_ui::test::on_x_server()) GTEST_SKIP() << "needs an X server";
  tavlin_test::TempDir home{"titles-e2e"};
  tavlin_test::ScopedEnv home_env{"HOME", home.string()};
  tavlin_test::ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "config").string()};
  tavlin_ui::test::PrivateBus bus;
  ASSERT_TRUE(bus.start()) << bus.error();
  tavlin_ui::test::PortalOnBus portal(bus.address());
  ASSERT_TRUE(portal.registered);
  fs::path still = home / "still.png";
  portal.portal.uris = {QString::fromStdString("file://" + still.string())};
  tavlin_i18n::set_language("en");

  Options options;
  options.read_settings = false;
  auto runtime = std::make_unique<tavlin_ui::Runtime<App, Message>>(program(options));
  runtime->start();
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return runtime->window_ids().size() == 1u; }));
  tavlin_ui::test::run_for(1000);
  const App& app = *runtime->state();
  auto* view = static_cast<TitlesView*>(runtime->window(runtime->window_ids()[0])->content());
  ASSERT_FALSE(app.server_error) << *app.server_error;

  // A text layer from the toolbar, its text typed into the properties.
  size_t layers = app.template_.layers.size();
  ASSERT_TRUE(click(view->left()->layers()->add_button(0)));
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return app.template_.layers.size() == layers + 1; }));
  ASSERT_TRUE(type_into(view->right()->properties()->text_input(), "Typed by hand"));
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] {
    auto* t = app.template_.layers.back().kind.get_if<tavlin_media::kind::Text>();
    return t && t->text == "Typed by hand";
  })) << "the text typed into the properties";

  // A preset, its headline typed at play out, then on air.
  ASSERT_TRUE(click(view->centre()->preset(1)));
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return app.template_.name != ""; }));
  ASSERT_TRUE(click(view->right()->tab(1)));
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return app.right_tab == RightTab::PlayOutTab; }));
  const auto& fields = view->right()->playout()->fields();
  ASSERT_FALSE(fields.empty());
  std::string field = fields[0]->field();
  ASSERT_TRUE(type_into(fields[0]->input(), "Storm closes the bridge"));
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] {
    auto it = app.values.find(field);
    return it != app.values.end() && it->second == "Storm closes the bridge";
  })) << "field "
      << field;
  ASSERT_TRUE(click(view->right()->take()));
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return app.on_air; }));
  EXPECT_EQ(view->right()->take()->text().toStdString(), "Take off air");
  tavlin_ui::test::save_shot(tavlin_ui::test::grab_window(view->window()), "titles-e2e-on-air");

  std::string json = curl("http://127.0.0.1:8089/api/title/current");
  EXPECT_NE(json.find("Storm closes the bridge"), std::string::npos) << json;
  EXPECT_NE(json.find("\"visible\":true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"template\""), std::string::npos) << json;

  // Export PNG: the chooser answers with a path, the still is written.
  ASSERT_TRUE(click(view->file_button(3)));
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return fs::exists(still); }, 15000));
  EXPECT_GT(fs::file_size(still), 1000u);
  ASSERT_TRUE(
      tavlin_ui::test::wait_until([&] { return view->centre()->notice()->text().startsWith("Saved to"); }));

  // The language switched on the open window, through the language list.
  ASSERT_TRUE(click(view->frame()->language_button()));
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return view->frame()->overlay()->isVisible(); }))
      << "the language list opens";
  ASSERT_TRUE(xdotool({"type", "--delay", "15", "ar"}));
  tavlin_ui::test::run_for(300);
  auto* arabic = view->frame()->overlay()->entry("ar");
  ASSERT_NE(arabic, nullptr);
  ASSERT_TRUE(click(arabic));
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return tavlin_i18n::is_rtl(); }));
  tavlin_ui::test::run_for(300);
  EXPECT_FALSE(view->frame()->overlay()->isVisible());
  EXPECT_EQ(view->right()->take()->text().toStdString(), tavlin_i18n::t("titles.take_off"));
  EXPECT_LT(view->right()->mapTo(view, QPoint()).x(), view->left()->mapTo(view, QPoint()).x());
  tavlin_ui::test::save_shot(tavlin_ui::test::grab_window(view->window()), "titles-e2e-arabic");
  runtime.reset();
  tavlin_i18n::set_language("en");
}

}  // namespace
}  // namespace tavlin_5::window
