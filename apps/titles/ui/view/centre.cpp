/*
 * Builds the middle column of the window: the template's name, a toolbar, the stage, the preset
 * buttons, a hint and a notice line. A press only sends a message; what App then holds comes back
 * through sync, which Centre passes on to the toolbar and the stage. Tips and the name's
 * placeholder are written only by a sync with relabel set, so they need one such call to appear
 * and another after the language changes.
 */
#include "tavlin_titles_ui/view/centre.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <tavlin_i18n/i18n.hpp>
#include <tavlin_media/template_presets.hpp>
#include <tavlin_ui/flow.hpp>

#include "tavlin_titles_ui/view/model.hpp"

namespace tavlin_5::view {

using tavlin_i18n::t;
using tavlin_ui::set_text;

namespace {

// Only the width matters; a height of 1 keeps the spacer from making its line of the toolbar
// taller.
QWidget* gap(int width) {
  auto* w = new QWidget;
  w->setFixedSize(width, 1);
  return w;
}

}  // namespace

Toolbar::Toolbar(Send send, QWidget* parent) : QWidget(parent) {
  // The two zoom factors are reciprocal, 0.8 × 1.25 = 1, so applied one after the other they
  // cancel out.
  auto* out = small_button("−", [send] { send(message::ZoomBy{0.8f}); });
  zoom_ = text_label(12);
  // A fixed width keeps the buttons after it in place when the text grows from "80%" to "100%".
  zoom_->setFixedWidth(44);
  zoom_->setAlignment(Qt::AlignCenter);
  auto* in = small_button("+", [send] { send(message::ZoomBy{1.25f}); });
  auto* fit = labels_.add(small_button({}, [send] { send(message::Fit{}); }), "titles.zoom_fit");
  grid_ = labels_.add(toggle_button({}, [send] { send(message::ToggleGrid{}); }), "titles.grid");
  snap_ = labels_.add(toggle_button({}, [send] { send(message::ToggleSnap{}); }), "titles.snap");
  safe_ = labels_.add(toggle_button({}, [send] { send(message::ToggleSafeArea{}); }), "titles.safe_area");
  // The position in this list is cast to AlignTo and also picks the tip in sync, so the three
  // orders must agree. Index 3, for example, shows ⤒, sends AlignTo(3) and gets the
  // titles.align_top tip.
  const char* signs[] = {"⇤", "↔", "⇥", "⤒", "↕", "⤓"};
  for (size_t i = 0; i < 6; ++i) {
    auto* b = small_button(signs[i], [send, i] { send(message::Align{AlignTo(i)}); });
    tavlin_ui::set_px(b, 13);
    align_[i] = b;
  }
  duplicate_ = labels_.add(small_button({}, [send] { send(message::Duplicate{}); }), "titles.duplicate");
  auto* spring = new QWidget;
  spring->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  spring->setFixedHeight(1);
  auto* preview_in =
      labels_.add(small_button({}, [send] { send(message::PreviewIn{}); }), "titles.preview_in", "▶ ");
  auto* preview_out =
      labels_.add(small_button({}, [send] { send(message::PreviewOut{}); }), "titles.preview_out", "◀ ");
  // This order is the order on screen, and a widget left out of the list is not placed by the
  // layout.
  pieces_ = {out,       zoom_,      in,        fit,        gap(8),     grid_,     snap_,
             safe_,     gap(8),     align_[0], align_[1],  align_[2],  align_[3], align_[4],
             align_[5], duplicate_, spring,    preview_in, preview_out};
  auto* f = new tavlin_ui::FlowLayout(4, 4, tavlin_ui::FlowLayout::Order::Reading, this);
  f->setContentsMargins(0, 0, 0, 0);
  for (auto* p : pieces_) f->addWidget(p);
}

void Toolbar::sync(const App& app, bool relabel) {
  if (relabel) {
    labels_.sync();
    const char* tips[] = {"titles.align_left", "titles.align_hcenter", "titles.align_right",
                          "titles.align_top",  "titles.align_vcenter", "titles.align_bottom"};
    for (size_t i = 0; i < 6; ++i) with_tip(align_[i], t(tips[i]));
    with_tip(duplicate_, t("titles.duplicate_hint"));
  }
  set_text(zoom_, zoom_text(app.zoom));
  show_toggle(grid_, app.grid);
  show_toggle(snap_, app.snap);
  show_toggle(safe_, app.safe_area);
  // A selection can be set and still point past the last layer; index 2 with two layers counts as
  // nothing selected and disables the layer buttons.
  bool selected = app.selection && *app.selection < app.template_.layers.size();
  for (auto* b : align_) tavlin_ui::set_enabled(b, selected);
  tavlin_ui::set_enabled(duplicate_, selected);
}

Centre::Centre(Send send, QWidget* parent) : QFrame(parent) {
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  name_ = new Field([send](std::string s) { send(message::Rename{std::move(s)}); });
  tavlin_ui::set_px(name_, 14);
  name_->setFixedWidth(320);
  toolbar_ = new Toolbar(send);
  stage_ = new editor::StageView(send);
  stage_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* start = text_label(12);
  tavlin_ui::set_colour(start, colors::caption);
  labels_.add(start, "titles.start_from");
  std::vector<QWidget*> row_items{start};
  // One presets() per build: the keys and their order.
  auto all = tavlin_media::presets();
  // Each button carries only its index, captured by value, so whoever handles PresetChosen must
  // count the presets in this same order.
  for (size_t i = 0; i < all.size(); ++i) {
    auto* b = labels_.add(small_button({}, [send, i] { send(message::PresetChosen{i}); }), all[i].first);
    presets_.push_back(b);
    row_items.push_back(b);
  }
  auto* hint = label();
  labels_.add(hint, "titles.editor_hint2");
  notice_ = text_label(12);
  tavlin_ui::set_colour(notice_, colors::notice);
  // The fixed height holds the line's place while there is no notice, so the stage does not change
  // size when one comes or goes.
  notice_->setFixedHeight(16);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(10, 10, 10, 10);
  box->setSpacing(8);
  box->addWidget(name_);
  box->addWidget(toolbar_);
  box->addWidget(stage_, 1);
  box->addWidget(flow(row_items, 6));
  box->addWidget(hint);
  box->addWidget(notice_);
}

void Centre::sync(const App& app, bool relabel) {
  if (relabel) {
    labels_.sync();
    name_->setPlaceholderText(tavlin_ui::qs(t("titles.template_name")));
  }
  name_->sync(app.template_.name);
  toolbar_->sync(app, relabel);
  stage_->sync(app);
  // Without a notice an empty text is written, which clears the previous one.
  set_text(notice_, app.notice ? app.notice->first : std::string());
}

}  // namespace tavlin_5::view
