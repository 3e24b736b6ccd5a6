/*
 * Builds the replay window's widget tree and describes the whole program as a set of callbacks.
 * Control runs in a loop: child widgets post messages through a Sender, the update callback hands
 * them to App::update, and the sync callback pushes the App's state back into the widgets.
 * MainView gets the App by const reference, so it can only ask for changes by sending messages.
 * Ticks, key presses and the end of a drag enter the same loop as messages.
 */
#include "tavlin_replay_ui/view/main_window.hpp"

#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"

namespace tavlin_3::ui {

using tavlin_i18n::t;

std::string title() { return "Tavlin (" + t("replay.product") + ")"; }

// The parameter send is moved from here, so the body must use send_ for the buttons and panels.
MainView::MainView(const App& app, Sender send, QWidget* parent) : QWidget(parent), send_(std::move(send)) {
  summary_ = label(12, colour::grey);
  summary_->setObjectName("replay-summary");
  settings_ = button(13, {5, 10}, ButtonStyle::Text, [this] { send_(msg::OpenSettings{}); });
  settings_->setObjectName("replay-settings");
  trailing_ = tavlin_ui::dir_row({summary_, settings_});
  trailing_->box()->setSpacing(10);
  trailing_->box()->setContentsMargins(0, 0, 0, 0);

  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  cameras_ = new CamerasPanel(send_);
  centre_ = new CentrePanel(send_);
  events_ = new EventsPanel(send_);
  body_row_ = tavlin_ui::dir_row({cameras_, centre_, events_});
  body_row_->box()->setSpacing(10);
  body_row_->box()->setContentsMargins(10, 10, 10, 10);
  // Only the centre panel has a stretch factor, so it takes the spare width when the window grows.
  body_row_->box()->setStretchFactor(centre_, 1);
  col->addWidget(body_row_, 1);
  footer_ = new Footer(send_);
  col->addWidget(footer_);

  frame_ =
      new tavlin_ui::MainFrame("(" + t("replay.product") + ")", trailing_, body,
                               send_.wrapping<tavlin_ui::LanguageMessage>(
                                   [](tavlin_ui::LanguageMessage m) { return Message{msg::Language{m}}; }));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame_);
  dialogs_ = new Dialogs(send_, frame_);
  dialogs_->hide();
  frame_->overlay()->raise();
  // Has to come last: sync() reaches through the widget pointers set above, dialogs_ included.
  sync(app);
}

void MainView::sync(const App& app) {
  const bool relabel = language_(tavlin_i18n::current_language().code);
  frame_->sync(app.language);
  // One snapshot serves all four panels, so they show the same moment of the App.
  const Snapshot s = Snapshot::of(app);
  if (relabel) {
    frame_->bar()->set_title("(" + t("replay.product") + ")");
    // The constructor gives this button no text; it is set here, together with the title, when
    // relabel is true.
    tavlin_ui::set_text(settings_, "⚙ " + t("replay.settings"));
  }
  trailing_->sync();
  body_row_->sync();
  tavlin_ui::set_text(summary_, app::summary(s.settings));
  cameras_->sync(app, s, relabel);
  centre_->sync(app, s, relabel);
  events_->sync(app, s, relabel);
  footer_->sync(app, s, relabel);
  dialogs_->sync(app);
}

app::KeyEvent key_event(const tavlin_ui::KeyPress& k) { return {k.named, k.character, k.shift, k.repeat}; }

tavlin_ui::Program<App, Message> program(app::Options options) {
  tavlin_ui::Program<App, Message> p;
  // Held by shared_ptr so that the lambda stays copyable. The boot callback moves the options out,
  // so a second run would find them moved-from.
  auto shared = std::make_shared<app::Options>(std::move(options));
  p.boot = [shared] {
    auto app = App::boot(std::move(*shared));
    auto [id, open] = tavlin_ui::Task<Message>::open_window(
        {1500, 940}, [](tavlin_ui::WindowId) { return Message{msg::Tick{}}; });
    return tavlin_ui::Boot<App, Message>{std::move(app), std::move(open)};
  };
  p.update = [](App& app, Message m) { return app.update(std::move(m)); };
  p.view = [](const App& app, tavlin_ui::WindowId, const Sender& send) -> QWidget* {
    return new MainView(app, send);
  };
  p.sync = [](const App& app, tavlin_ui::WindowId, QWidget* view) {
    // The cast holds because the view callback above creates a MainView for every window.
    static_cast<MainView*>(view)->sync(app);
  };
  p.title = [](const App&, tavlin_ui::WindowId) { return title(); };
  p.tick = [] { return Message{msg::Tick{}}; };
  p.key = [](const tavlin_ui::KeyPress& k) -> std::optional<Message> { return msg::Key{key_event(k)}; };
  p.left_release = [](const App& app) -> std::optional<Message> {
    // Releases outside a drag yield no message.
    if (!app.dragging) return std::nullopt;
    return msg::DragEnd{};
  };
  return p;
}

}  // namespace tavlin_3::ui
