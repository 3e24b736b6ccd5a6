/*
 * Copies the engine state that a drawing pass reads into one Snapshot, and builds the small styled
 * widgets used by the dialogs and the moments panel. Snapshot::of reads through app.engine, so
 * that pointer must be set. The widgets from button and panel_frame have no parent yet; the caller
 * has to place them in a layout or under a parent, which then owns them.
 */
#include "tavlin_replay_ui/view/common.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tavlin_3::ui {

Snapshot Snapshot::of(const App& app) {
  ReplayEngine& e = *app.engine;
  Snapshot s;
  s.both = {e.play_state(0), e.play_state(1)};
  // Channels other than 0 read the second state, so the index stays inside both.
  s.play = s.both[app.channel == 0 ? 0 : 1];
  s.cameras = e.cameras();
  s.outputs = e.outputs();
  s.range = e.buffer_range();
  s.settings = e.settings();
  s.listening = e.listening();
  s.sync_b = e.shared()->sync_b.load();
  return s;
}

QPushButton* button(int px, Inset inset, ButtonStyle style, std::function<void()> press) {
  auto* b = new QPushButton;
  tavlin_ui::set_button_style(b, style);
  if (px > 0) tavlin_ui::set_px(b, px);
  tavlin_ui::set_inset(b, inset);
  QObject::connect(b, &QPushButton::clicked, b, [press = std::move(press)] { press(); });
  return b;
}

QLabel* label(int px, Rgba c) {
  auto* l = tavlin_ui::text_label(px);
  tavlin_ui::set_colour(l, c);
  return l;
}

tavlin_ui::DirRow* row_of(std::vector<QWidget*> children, int spacing) {
  auto* r = tavlin_ui::dir_row(std::move(children));
  r->box()->setSpacing(spacing);
  r->box()->setContentsMargins(0, 0, 0, 0);
  r->box()->setAlignment(Qt::AlignVCenter);
  return r;
}

QFrame* panel_frame(const char* name, int padding, int spacing) {
  auto* f = new QFrame;
  f->setObjectName(name);
  tavlin_ui::apply_panel(f, tavlin_ui::theme());
  auto* box = new QVBoxLayout(f);
  box->setContentsMargins(padding, padding, padding, padding);
  box->setSpacing(spacing);
  return f;
}

}  // namespace tavlin_3::ui
