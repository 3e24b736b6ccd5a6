/*
 * Assembles the studio's windows and connects them to the app's message loop. MainView lays out
 * the top bar, monitors, input tiles, side panel, bottom bar and dialogs; OutputView fills an
 * output window with pictures. Both send user actions as messages and are repainted from the app
 * state by sync, whose language check in MainView decides when texts are set again throughout the
 * window. At the end, program ties booting, updating, view creation, syncing and window events
 * into one object for the UI runtime.
 */
#include "tavlin_studio_ui/view/views.hpp"

#include "tavlin_studio_ui/dialogs/layer.hpp"
#include "tavlin_studio_ui/keys/key_input.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/view/common.hpp"
#include "tavlin_studio_ui/view/controls.hpp"
#include "tavlin_studio_ui/view/model.hpp"
#include "tavlin_studio_ui/view/picture.hpp"
#include "tavlin_studio_ui/view/side_panel.hpp"
#include "tavlin_studio_ui/view/tile.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/flow.hpp"

namespace tavlin_1::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::qs;
namespace colors = view::colors;

namespace {

// Takes no label, because most bar texts are translated and are set by MainView::sync. ctx bounds
// the life of the connection: once that object is destroyed, press is not called again.
QPushButton* bar_button(QObject* ctx, std::function<void()> press) {
  auto* b = new QPushButton;
  tavlin_ui::set_button_style(b, tavlin_ui::ButtonStyle::Text);
  view::set_px(b, 13);
  QObject::connect(b, &QPushButton::clicked, ctx, [press = std::move(press)] { press(); });
  return b;
}

// A transparent container with `x` px inset at the left and right.
QWidget* inset_row(QWidget* row, int x) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(x, 0, x, 0);
  l->addWidget(row);
  // The rows share the height by their stretch alone (5 : 4), whatever
  // their contents would like.
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  return box;
}

}  // namespace

MainView::MainView(const Zezuvu& app, Sender send, QWidget* parent)
    : QWidget(parent), send_(std::move(send)) {
  // Top bar: status text and the window's own buttons.
  status_ = new QLabel;
  status_->setObjectName("studio-status");
  view::set_px(status_, 12);
  view::set_colour(status_, colors::muted);
  alerts_ = bar_button(this, [this] { send_(msg::SidePanel{SidePanel::Alerts}); });
  alerts_->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; }").arg(qs(tavlin_ui::css(colors::warning))));
  // remote_url_ is read when clicked, so the text copied is the address found by the latest check.
  // The copy carries the full address, whereas the tooltip set in sync goes through
  // without_password.
  remote_ = bar_button(this, [this] {
    if (remote_url_) send_(msg::CopyText{*remote_url_});
  });
  remote_->setObjectName("studio-remote");
  program_ = bar_button(this, [this] { send_(msg::OpenWindow{OutWindow::Program}); });
  program_->setObjectName("studio-program-window");
  multiview_ = bar_button(this, [this] { send_(msg::OpenWindow{OutWindow::MultiView}); });
  multiview_->setText(QStringLiteral("▦ MultiView"));
  open_ = bar_button(this, [this] { send_(msg::OpenProject{}); });
  save_ = bar_button(this, [this] { send_(msg::SaveProject{}); });
  settings_ = bar_button(this, [this] { send_(msg::OpenSettings{}); });
  trailing_ = tavlin_ui::dir_row({status_, alerts_, remote_, program_, multiview_, open_, save_, settings_});
  trailing_->box()->setSpacing(6);
  trailing_->box()->setContentsMargins(0, 0, 0, 0);

  body_ = new QWidget;
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);

  // Error banner.
  banner_ = new QFrame;
  banner_->setObjectName("studio-error");
  banner_->setAttribute(Qt::WA_StyledBackground);
  banner_->setStyleSheet(
      QStringLiteral("#studio-error { background: %1; }").arg(qs(tavlin_ui::css(colors::banner))));
  auto* brow = new QHBoxLayout(banner_);
  brow->setContentsMargins(14, 8, 14, 8);
  banner_text_ = new QLabel;
  banner_text_->setWordWrap(true);
  view::set_px(banner_text_, 14);
  view::set_colour(banner_text_, colors::white);
  auto* dismiss = bar_button(this, [this] { send_(msg::DismissError{}); });
  dismiss->setText(QStringLiteral("✕"));
  view::set_px(dismiss, tavlin_ui::sizes::default_text);
  dismiss->setStyleSheet(QStringLiteral("QPushButton { color: white; }"));
  brow->addWidget(banner_text_, 1);
  brow->addWidget(dismiss);
  col->addWidget(banner_);

  // Monitors row: preview, transition strip, program (5 : fixed : 5).
  preview_ = new view::Monitor(colors::preview);
  preview_->setObjectName("studio-preview-monitor");
  program_monitor_ = new view::Monitor(colors::on_air);
  program_monitor_->setObjectName("studio-program-monitor");
  transition_ = new view::TransitionPanel(send_);
  monitors_row_ = tavlin_ui::dir_row({preview_, transition_, program_monitor_});
  monitors_row_->box()->setSpacing(10);
  monitors_row_->box()->setContentsMargins(0, 0, 0, 0);
  // Equal factors give the two monitors equal shares of the width that is left once the transition
  // panel has its own.
  monitors_row_->box()->setStretchFactor(preview_, 5);
  monitors_row_->box()->setStretchFactor(program_monitor_, 5);
  col->addWidget(inset_row(monitors_row_, 10), 5);

  // Inputs row: the tiles (wrapping, scrolling) and the side panel.
  auto* inputs = new QFrame;
  inputs->setObjectName("studio-inputs");
  tavlin_ui::apply_panel(inputs, tavlin_ui::theme());
  auto* ic = new QVBoxLayout(inputs);
  ic->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  tiles_host_ = new QWidget;
  tiles_flow_ = new tavlin_ui::FlowLayout(8, 8, tavlin_ui::FlowLayout::Order::Reading, tiles_host_);
  tiles_flow_->setContentsMargins(4, 4, 4, 4);
  add_tile_ = new QPushButton;
  add_tile_->setObjectName("studio-add-tile");
  add_tile_->setFixedSize(150, 150);
  tavlin_ui::set_button_style(add_tile_, tavlin_ui::ButtonStyle::Secondary);
  auto* ac = new QVBoxLayout(add_tile_);
  ac->setSpacing(4);
  auto* plus = new QLabel(QStringLiteral("+"));
  view::set_px(plus, 40);
  plus->setAlignment(Qt::AlignCenter);
  add_caption_ = new QLabel;
  view::set_px(add_caption_, 13);
  add_caption_->setAlignment(Qt::AlignCenter);
  // The labels cover much of the button. Letting mouse events pass through them makes hovering and
  // clicking work over the whole tile.
  for (QLabel* l : {plus, add_caption_}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
  ac->addStretch(1);
  ac->addWidget(plus);
  ac->addWidget(add_caption_);
  ac->addStretch(1);
  connect(add_tile_, &QPushButton::clicked, this, [this] { send_(msg::OpenAddInput{}); });
  // The add button is the first item in the flow, but sync_tiles inserts input tiles at indexes 0
  // to n - 1, which pushes it back so that it always follows the last input.
  tiles_flow_->addWidget(add_tile_);
  scroll->setWidget(tiles_host_);
  ic->addWidget(scroll);
  side_ = new view::SidePanelView(send_);
  inputs_row_ = tavlin_ui::dir_row({inputs, side_});
  inputs_row_->box()->setSpacing(10);
  inputs_row_->box()->setContentsMargins(0, 0, 0, 0);
  inputs_row_->box()->setStretchFactor(inputs, 1);
  col->addWidget(inset_row(inputs_row_, 10), 4);

  bottom_ = new view::BottomBar(send_);
  col->addWidget(bottom_);

  // The frame speaks only LanguageMessage, so it gets a sender that wraps each of those in the
  // app's own Message type before passing it on.
  frame_ =
      new tavlin_ui::MainFrame("(" + t("studio.product") + ")", trailing_, body_,
                               send_.wrapping<tavlin_ui::LanguageMessage>(
                                   [](tavlin_ui::LanguageMessage m) { return Message{msg::Language{m}}; }));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame_);
  // The dialog layer covers the whole window, under the language list.
  dialogs_ = new DialogLayer(app, send_, frame_);
  // A child created later is stacked above its siblings, so the overlay must be raised once the
  // dialog layer exists. Without this the dialogs would cover the language list.
  frame_->overlay()->raise();
  // Comes last because sync uses nearly every widget made above. It also fills in the texts, so
  // the window is complete before it is first shown.
  sync(app);
}

QPushButton* MainView::record_button() const { return bottom_->record(); }

// Follows order_, the order on screen, and not that of the map. at() finds each id, as sync_tiles
// updates both together.
std::vector<view::InputTile*> MainView::tiles() const {
  std::vector<view::InputTile*> out;
  for (InputId id : order_) out.push_back(tiles_.at(id));
  return out;
}

// Matches tiles to inputs by id, so a tile and its widgets survive reordering. As long as the ids
// and their order are the same, the layout is not touched and the tiles are only synced.
void MainView::sync_tiles(const Zezuvu& app, bool relabel) {
  std::vector<InputId> order;
  order.reserve(app.inputs.size());
  for (const auto& in : app.inputs) order.push_back(in.id);
  if (order != order_) {
    for (auto it = tiles_.begin(); it != tiles_.end();) {
      if (std::find(order.begin(), order.end(), it->first) == order.end()) {
        delete it->second;  // leaves the layout with it
        it = tiles_.erase(it);
      } else {
        // Tiles that stay are taken out of the layout but kept alive, since the indexes used for
        // inserting below count from an empty row with just the add button in it.
        tiles_flow_->removeWidget(it->second);
        ++it;
      }
    }
    // Going from {1, 2} to {2, 1, 3}, tile 2 goes in at 0, tile 1 at 1 and a new tile 3 at 2, and
    // the add button ends up at 3. The map lookup yields null for an unknown id, which is what
    // triggers the creation.
    for (size_t i = 0; i < order.size(); ++i) {
      auto& tile = tiles_[order[i]];
      if (!tile) tile = new view::InputTile(order[i], send_);
      tiles_flow_->insert_widget(int(i), tile);
    }
    // order is moved from here and must not be read further down; the loop below goes by
    // app.inputs instead.
    order_ = std::move(order);
    relabel = true;  // new tiles take their texts
  }
  for (size_t i = 0; i < app.inputs.size(); ++i)
    tiles_.at(app.inputs[i].id)->sync(app, i, app.inputs[i], relabel);
}

// Brings the whole window up to date from the app state. The language is checked once, at the top,
// and the result is handed down to the transition panel, tiles, side panel and bottom bar, so they
// all change their texts in the same pass.
void MainView::sync(const Zezuvu& app) {
  const bool relabel = language_(tavlin_i18n::current_language().code);

  frame_->sync(app.language_menu);
  if (dialogs_) dialogs_->sync(app);
  if (relabel) {
    frame_->bar()->set_title("(" + t("studio.product") + ")");
    view::set_text(program_, "🖥 " + t("studio.program"));
    view::tip(program_, t("studio.window.tip"));
    view::set_text(open_, t("studio.project.open"));
    view::set_text(save_, t("studio.project.save"));
    view::set_text(settings_, "⚙ " + t("studio.settings.title"));
    view::set_text(add_caption_, t("studio.add_input"));
  }
  // Formatted only when a figure it shows has changed.
  const bool figures = status_figures_({app.settings.video, app.frame_stats.fps, app.frame_stats.frame_ms});
  // figures is worked out in its own statement so that the new values are recorded even when
  // relabel is true. In the alert test below, the tracker stands to the left of || for the same
  // reason.
  if (figures || relabel) view::set_text(status_, view::status_text(app.settings.video, app.frame_stats));
  if (alert_count_(app.alerts.size()) || relabel)
    view::set_text(alerts_, view::alerts_text(app.alerts.size()));
  view::set_visible(alerts_, !app.alerts.empty());

  const auto now = Steady::now();
  // The address is looked up at most once a second, except on a language change, because sync runs
  // far more often than it can change. An empty remote_checked_ makes the first call go through,
  // and the steady clock keeps the interval right if the system time is altered.
  if (relabel || !remote_checked_ || now - *remote_checked_ >= std::chrono::seconds(1)) {
    remote_checked_ = now;
    auto url = app.remote_url();
    if (relabel || url != remote_url_) {
      // Moved only after the comparison above, and url is not used again. The lines below work on
      // remote_url_, including the case where the address has gone and the button is hidden.
      remote_url_ = std::move(url);
      view::set_text(remote_, "📱 " + t("studio.remote.short"));
      if (remote_url_)
        view::tip(remote_, tf("studio.remote.tip", {{"url", view::without_password(*remote_url_)}}));
    }
    view::set_visible(remote_, remote_url_.has_value());
  }

  view::set_visible(banner_, app.error.has_value());
  // The text is set only when there is an error; otherwise the banner is already hidden and keeps
  // its old words unseen.
  if (app.error) view::set_text(banner_text_, "⚠ " + *app.error);

  if (relabel) {
    view::set_text(preview_->label(), t("studio.preview"));
    view::set_text(program_monitor_->label(), t("studio.program"));
  }
  // The generation goes along with the image so that a frame rewritten in place can be told from
  // one already shown.
  preview_->box()->sync(app.preview_image, app.monitor_generation);
  program_monitor_->box()->sync(app.program_image, app.monitor_generation);
  transition_->sync(app, relabel);
  sync_tiles(app, relabel);
  side_->sync(app, relabel);
  bottom_->sync(app, relabel);
}

// Returns the whole dialog layer, not a separate panel for quitting; the two buttons below are
// looked up through the same layer.
QWidget* MainView::quit_panel() const { return dialogs_; }
QPushButton* MainView::quit_confirm() const { return dialogs_->quit_confirm(); }
QPushButton* MainView::quit_cancel() const { return dialogs_->quit_cancel(); }

// Searches the bottom bar's children by object name at each call, and gives null if no label
// carries that name.
QLabel* MainView::notice() const { return bottom_->findChild<QLabel*>("studio-notice"); }

OutputView::OutputView(WindowId id, Sender send, QWidget* parent)
    : QWidget(parent), id_(id), send_(std::move(send)) {
  // Without auto-fill the black palette colour would not be painted, and the areas around the
  // pictures would show the normal window colour.
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
  tiles_ = new view::TilesView;
  tiles_->on_double_click = [this] { send_(msg::ToggleFullscreen{id_}); };
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(tiles_);
}

// If the window's entry has already gone from the app state, nothing is updated and the last
// pictures stay up until the view is destroyed.
void OutputView::sync(const Zezuvu& app) {
  auto it = app.out_windows.find(id_);
  if (it != app.out_windows.end()) tiles_->sync(it->second, app.monitor_generation);
}

std::string title(const Zezuvu& app, WindowId id) { return view::window_title(app, id); }

// Collects the functions through which the runtime drives the app. Most of them only wrap an id or
// an event in a Message, so every change of state still goes through Zezuvu::update.
tavlin_ui::Program<Zezuvu, Message> program(BootOptions options) {
  tavlin_ui::Program<Zezuvu, Message> p;
  // options is captured by value, because boot is called after this function has returned and its
  // parameter is gone.
  p.boot = [options] {
    auto [app, task] = Zezuvu::boot(options);
    return tavlin_ui::Boot<Zezuvu, Message>{std::move(app), std::move(task)};
  };
  p.update = [](Zezuvu& app, Message m) { return app.update(std::move(m)); };
  p.view = [](const Zezuvu& app, WindowId id, const Sender& send) -> QWidget* {
    // An id listed among the output windows gets an OutputView, and any other id is taken to be
    // the main window. The output view is synced by hand here, as its constructor, unlike
    // MainView's, does not do so.
    if (app.out_windows.contains(id)) {
      auto* v = new OutputView(id, send);
      v->sync(app);
      return v;
    }
    return with_key_input(new MainView(app, send), send);
  };
  p.sync = [](const Zezuvu& app, WindowId, QWidget* view) {
    // The runtime hands back a plain QWidget, so its actual type decides which sync to run; a
    // widget of neither type is left as it is.
    if (auto* main = dynamic_cast<MainView*>(view))
      main->sync(app);
    else if (auto* out = dynamic_cast<OutputView*>(view))
      out->sync(app);
  };
  p.title = [](const Zezuvu& app, WindowId id) { return title(app, id); };
  p.tick = [] { return Message{msg::Tick{}}; };
  p.close_requested = [](WindowId id) { return Message{msg::CloseRequested{id}}; };
  p.window_closed = [](WindowId id) { return Message{msg::WindowClosed{id}}; };
  return p;
}

}  // namespace tavlin_1::ui
