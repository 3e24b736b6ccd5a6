/*
 * Builds the main window's content and describes the program that drives it. Widgets send
 * messages, App::update changes the state, and sync then copies the state into the widgets, which
 * keep little of their own beyond the strings their copy buttons need. The main view places three
 * panels side by side in a frame and passes each sync on to them. The program's functions tie
 * boot, update, view and sync together.
 */
#include "tavlin_social_ui/window/main_view.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_social/view/view_model.hpp"

namespace tavlin_4::ui {

using tavlin_i18n::t;
using tavlin_ui::set_text;

MainView::MainView(const App& app, Sender send, QWidget* parent) : QWidget(parent) {
  notice_ = plain(12, view::NOTICE);
  std::vector<QWidget*> trailing{notice_};
  for (size_t i = 0; i < links_.size(); ++i) {
    // The button captures its position rather than a link, and reads link_copies_ when pressed. It
    // therefore copies what the last sync stored, including after a change of port.
    links_[i] = button(12, ButtonStyle::Text, [this, send, i] { send(msg::CopyLink{link_copies_[i]}); });
    trailing.push_back(links_[i]);
  }
  trailing_ = tavlin_ui::dir_row(trailing);
  trailing_->box()->setSpacing(4);
  sources_ = new SourcesPanel(send);
  centre_ = new CentrePanel(send, pictures_);
  air_ = new AirPanel(send, pictures_);
  columns_ = tavlin_ui::dir_row({sources_, centre_, air_});
  columns_->box()->setSpacing(10);
  columns_->box()->setContentsMargins(10, 10, 10, 10);
  // The centre panel alone has a stretch factor, so it takes the spare width when the window
  // grows.
  columns_->box()->setStretchFactor(centre_, 1);
  frame_ =
      new tavlin_ui::MainFrame("(" + t("social.product") + ")", trailing_, columns_,
                               send.wrapping<tavlin_ui::LanguageMessage>(
                                   [](tavlin_ui::LanguageMessage m) { return Message{msg::Language{m}}; }));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(frame_);
  // The texts and link copies are first filled here, so this call has to stay after the widgets
  // are created.
  sync(app);
}

void MainView::sync(const App& app) {
  frame_->bar()->set_title("(" + t("social.product") + ")");
  set_text(notice_, app.toast ? app.toast->text : "");
  tavlin_ui::set_visible(notice_, app.toast.has_value());
  // The loop runs over the links returned and indexes links_ and link_copies_ with the same i, so
  // overlay_links must not return more entries than those arrays hold.
  const auto links = view::overlay_links(app.saved.port);
  for (size_t i = 0; i < links.size(); ++i) {
    link_copies_[i] = links[i].second;
    set_text(links_[i], t(links[i].first) + " ⧉");
  }
  trailing_->sync();
  columns_->sync();
  sources_->sync(app);
  centre_->sync(app);
  air_->sync(app);
  frame_->sync(app.language_menu);
}

tavlin_ui::Program<App, Message> program(BootOptions options) {
  tavlin_ui::Program<App, Message> p;
  // The lambda is mutable because it moves the options into the App. They are spent after one
  // call.
  p.boot = [options = std::move(options)]() mutable {
    auto app = std::make_unique<App>(std::move(options));
    // Opening the window answers with a Tick, the same message the timer below sends, so no
    // separate message is needed for a window that has just opened.
    auto [id, open] =
        Task::open_window({1400, 880}, [](tavlin_ui::WindowId) { return Message{msg::Tick{}}; });
    return tavlin_ui::Boot<App, Message>{std::move(app), std::move(open)};
  };
  p.update = [](App& app, Message m) { return app.update(std::move(m)); };
  p.view = [](const App& app, tavlin_ui::WindowId, const Sender& send) { return new MainView(app, send); };
  p.sync = [](const App& app, tavlin_ui::WindowId, QWidget* view) {
    // The cast relies on the view function above, which creates a MainView for each window.
    static_cast<MainView*>(view)->sync(app);
  };
  p.title = [](const App& app, tavlin_ui::WindowId) { return app.title(); };
  p.timers = {{250, [] { return Message{msg::Tick{}}; }}};
  return p;
}

}  // namespace tavlin_4::ui
