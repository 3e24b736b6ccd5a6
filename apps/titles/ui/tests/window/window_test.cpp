#include "tavlin_titles_ui/window/window.hpp"

#include <memory>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <tavlin_test/env.hpp>
#include <tavlin_test/temp_dir.hpp>
#include <tavlin_ui/runtime.hpp>

#include "tavlin_ui_test/gui.hpp"

namespace tavlin_5::window {
namespace {

// The Titles program as tavlin-titles runs it, with its window syncs
// counted and its files in a folder of its own.
struct Counted {
  tavlin_test::TempDir home{"titles-window-test"};
  tavlin_test::ScopedEnv home_env{"HOME", home.string()};
  tavlin_test::ScopedEnv config_env{"XDG_CONFIG_HOME", (home / "config").string()};
  tavlin_test::ScopedEnv data_env{"XDG_DATA_HOME", (home / "data").string()};
  std::shared_ptr<int> syncs = std::make_shared<int>(0);
  std::unique_ptr<tavlin_ui::Runtime<App, Message>> runtime;

  Counted() {
    tavlin_ui::test::gui_app();
    Options options;
    options.read_settings = false;
    options.serve_live = false;
    auto p = program(options);
    auto sync = p.sync;
    p.sync = [sync, count = syncs](const App& app, tavlin_ui::WindowId id, QWidget* w) {
      ++*count;
      sync(app, id, w);
    };
    runtime = std::make_unique<tavlin_ui::Runtime<App, Message>>(std::move(p));
    runtime->start();
  }
  ~Counted() { runtime.reset(); }
};

TEST(TitlesWindow, AnIdleWindowIsNotSyncedAndAChangeOrAnAnimationSyncsIt) {
  Counted w;
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return w.runtime->window_ids().size() == 1u; }));
  // Start-up work (the font scan, the library scan, the first picture)
  // answers in its own time on a busy machine: wait for a quiet 300 ms.
  for (int settled = 0, last = -1; settled < 40 && last != *w.syncs; ++settled) {
    last = *w.syncs;
    tavlin_ui::test::run_for(300);
  }

  // Idle: nothing on air, no preview, no clock. The runner still ticks
  // every 33 ms.
  int before = *w.syncs;
  tavlin_ui::test::run_for(1500);
  EXPECT_EQ(*w.syncs, before) << "an idle window is not synced";

  // A change the window shows syncs it once.
  before = *w.syncs;
  w.runtime->dispatch(Message{message::ToggleGrid{}});
  EXPECT_EQ(*w.syncs, before + 1);

  // A preview plays an animation: its ticks change the picture and sync.
  w.runtime->dispatch(Message{message::AddText{}});
  before = *w.syncs;
  w.runtime->dispatch(Message{message::PreviewIn{}});
  EXPECT_TRUE(tavlin_ui::test::wait_until([&] { return *w.syncs >= before + 4; }, 5000))
      << "ticks of a playing preview sync the window";

  // Once the preview is over the window goes quiet again.
  ASSERT_TRUE(
      tavlin_ui::test::wait_until([&] { return !w.runtime->state()->subscription().tick_ms; }, 10000));
  tavlin_ui::test::run_for(100);
  before = *w.syncs;
  tavlin_ui::test::run_for(1000);
  EXPECT_EQ(*w.syncs, before) << "no sync once the preview ended";
}

// Counts paint events of one window's widgets.
struct Paints : QObject {
  QWidget* root = nullptr;
  int count = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint)
      if (auto* w = qobject_cast<QWidget*>(o); w && root && (w == root || root->isAncestorOf(w))) ++count;
    return false;
  }
};

TEST(TitlesWindow, AnIdleWindowWithItsPanelsNeitherSyncsNorRepaints) {
  Counted w;
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return w.runtime->window_ids().size() == 1u; }));
  auto* window = w.runtime->window(w.runtime->window_ids()[0]);
  // Every panel with content: a layer selected, data rows listed.
  w.runtime->dispatch(Message{message::AddText{}});
  w.runtime->dispatch(Message{message::SelectTab{RightTab::PlayOutTab}});
  tavlin_ui::test::run_for(800);
  Paints paints;
  paints.root = window;
  qApp->installEventFilter(&paints);
  int syncs = *w.syncs;
  tavlin_ui::test::run_for(3000);
  qApp->removeEventFilter(&paints);
  EXPECT_EQ(*w.syncs, syncs) << "syncs while idle";
  EXPECT_EQ(paints.count, 0) << "paints while idle";
  // The count is live: a change repaints.
  qApp->installEventFilter(&paints);
  w.runtime->dispatch(Message{message::ToggleGrid{}});
  tavlin_ui::test::run_for(200);
  qApp->removeEventFilter(&paints);
  EXPECT_GT(paints.count, 0);
}

}  // namespace
}  // namespace tavlin_5::window
