// Call's main window and the program's hooks.
#include "tavlin_call_ui/view/main_view.hpp"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/flow.hpp"

namespace call::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::set_text;
namespace colors = view::colors;
using view::Style;

// Assembles the window once in the constructor and afterwards only pushes App state into it
// through sync. Widgets report user actions as messages through the sender, the program's update
// hook hands them to App::update, and its sync hook brings the widgets in line with the new state.
// sync passes the same App on to the sidebar, the cards and the dialog layer, so they all show one
// state.
MainView::MainView(const App& app, Sender send, QWidget* parent) : QWidget(parent), send_(std::move(send)) {
  status_ = plain_label(13);
  status_->setObjectName("call-status");
  server_ = button(13, {5, 10}, Style::Primary, [this] { send_(msg::ToggleServer{}); });
  server_->setObjectName("call-server");
  settings_ = button(13, {5, 10}, Style::Text, [this] { send_(msg::OpenSettings{}); });
  settings_->setObjectName("call-settings");
  auto* tools = tavlin_ui::dir_row({status_, server_, settings_});
  tools->box()->setSpacing(10);
  tools->box()->setContentsMargins(0, 0, 0, 0);

  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  sidebar_ = new Sidebar(send_);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Without sideways scrolling the cards have to fit the viewport's width, which is what makes the
  // flow layout wrap them.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  cards_area_ = new QWidget;
  cards_area_->setObjectName("call-cards");
  // Guests run 1 to 8 from left to right in every language.
  auto* flow = new tavlin_ui::FlowLayout(10, 10, tavlin_ui::FlowLayout::Order::LeftToRight, cards_area_);
  flow->setContentsMargins(4, 4, 4, 4);
  // The position in cards_ is the slot index that the card puts into its messages and uses to look
  // itself up in App.
  for (uint8_t i = 0; i < settings::SLOTS; ++i) {
    cards_[i] = new SlotCard(i, send_);
    flow->addWidget(cards_[i]);
  }
  scroll->setWidget(cards_area_);
  body_row_ = tavlin_ui::dir_row({sidebar_, scroll});
  body_row_->box()->setSpacing(10);
  body_row_->box()->setContentsMargins(10, 10, 10, 10);
  body_row_->box()->setStretchFactor(scroll, 1);
  col->addWidget(body_row_, 1);

  invite_ = plain_label(12, colors::grey, true);
  invite_->setObjectName("call-invite");
  toast_ = plain_label(12);
  toast_->setObjectName("call-toast");
  auto* footer = tavlin_ui::dir_row({invite_, nullptr, toast_});
  footer->box()->setSpacing(10);
  footer->box()->setContentsMargins(12, 6, 12, 6);
  col->addWidget(footer);

  // The frame speaks only LanguageMessage; the wrapped sender turns it into msg::Language so that
  // it takes the same way as the other messages.
  frame_ =
      new tavlin_ui::MainFrame("(" + t("call.product") + ")", tools, body,
                               send_.wrapping<tavlin_ui::LanguageMessage>(
                                   [](tavlin_ui::LanguageMessage m) { return Message{msg::Language{m}}; }));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame_);
  dialogs_ = new DialogLayer(send_, frame_);
  frame_->overlay()->raise();
  // Most labels have no text until now. This first sync touches the frame, the cards and the
  // dialogs, so it has to stay after all of them are made.
  sync(app);
}

void MainView::sync(const App& app) {
  frame_->sync(app.language);
  // Guards the texts that depend on the language alone. Texts that also contain state, such as the
  // invite line, are set on every sync below.
  if (language_(std::string(tavlin_i18n::current_language().code))) {
    frame_->bar()->set_title("(" + t("call.product") + ")");
    set_text(settings_, "⚙ " + t("call.settings"));
  }
  view::Coloured status = view::status_line(app.status);
  set_text(status_, status.text);
  tavlin_ui::set_colour(status_, status.colour);
  show_button(server_, view::server_button(app.network_running));
  sidebar_->sync(app);
  for (SlotCard* c : cards_) c->sync(app);
  set_text(invite_, tf("call.invite_base", {{"url", app.invite_base}}));
  tavlin_ui::set_visible(toast_, app.toast.has_value());
  // Without a toast the hidden label simply keeps its last text.
  if (app.toast) set_text(toast_, app.toast->text);
  dialogs_->sync(app);
}

tavlin_ui::Program<App, Message> program(std::function<std::unique_ptr<App>()> boot) {
  tavlin_ui::Program<App, Message> p;
  p.boot = [boot = std::move(boot)] {
    auto [id, open] = app::Task::open_window({WINDOW_WIDTH, WINDOW_HEIGHT}, nullptr);
    return tavlin_ui::Boot<App, Message>{boot(), std::move(open)};
  };
  p.update = [](App& app, Message m) { return app.update(std::move(m)); };
  p.view = [](const App& app, tavlin_ui::WindowId, const Sender& send) -> QWidget* {
    return new MainView(app, send);
  };
  p.sync = [](const App& app, tavlin_ui::WindowId, QWidget* view) {
    // The cast holds because the view hook above creates nothing but a MainView.
    static_cast<MainView*>(view)->sync(app);
  };
  p.title = [](const App&, tavlin_ui::WindowId) { return App::title(); };
  p.timers = {{app::TICK_MS, [] { return Message{msg::Tick{}}; }}};
  return p;
}

}  // namespace call::ui
