/*
 * Builds the studio's widgets and packs the state's boot, update, view and sync steps into one set
 * of callbacks. A click sends a message, p.update hands it to the state, and sync copies the
 * resulting state back into widgets that already exist. The main view's constructor therefore sets
 * up structure, style and connections, and leaves texts and visibility to sync. Output windows
 * take nothing from the state but their title.
 */
#include "views.hpp"

#include "ui/key_input.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/chrome.hpp"

namespace tavlin_1::ui {

using tavlin_i18n::t;
using tavlin_ui::qs;

MainView::MainView(const Zezuvu& app, Sender send, QWidget* parent) : QWidget(parent), send_(std::move(send)) {
  auto* trailing = new QWidget;
  auto* row = new QHBoxLayout(trailing);
  row->setContentsMargins(0, 0, 0, 0);
  record_ = new QPushButton;
  record_->setObjectName("studio-record");
  program_ = new QPushButton;
  program_->setObjectName("studio-program-window");
  tavlin_ui::set_button_style(record_, tavlin_ui::ButtonStyle::Primary);
  tavlin_ui::set_button_style(program_, tavlin_ui::ButtonStyle::Secondary);
  row->addWidget(program_);
  row->addWidget(record_);
  // Passing this as the context object makes Qt drop the connection when the view is destroyed, so
  // the lambda can't run on a dead view.
  connect(record_, &QPushButton::clicked, this, [this] { send_(msg::ToggleRecord{}); });
  connect(program_, &QPushButton::clicked, this, [this] { send_(msg::OpenWindow{OutWindow::Program}); });

  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  banner_ = new QLabel;
  banner_->setObjectName("studio-error");
  banner_->setWordWrap(true);
  notice_ = new QLabel;
  notice_->setObjectName("studio-notice");
  notice_->setWordWrap(true);
  col->addWidget(banner_);
  col->addWidget(notice_);

  // The plain quit confirmation: shown in the body while Dialog::Quit is open.
  quit_ = new QFrame;
  quit_->setObjectName("studio-quit");
  tavlin_ui::apply_panel(quit_, tavlin_ui::theme());
  auto* q = new QVBoxLayout(quit_);
  quit_title_ = new QLabel;
  QFont f = quit_title_->font();
  f.setBold(true);
  // A QFont has its size set in pixels or in points, and the unset one reads as -1, so the one in
  // use is scaled by 1.25. The pixel branch is integer arithmetic: 15 px gives 75 / 4 = 18 px.
  if (f.pixelSize() > 0)
    f.setPixelSize(f.pixelSize() * 5 / 4);
  else if (f.pointSizeF() > 0)
    f.setPointSizeF(f.pointSizeF() * 1.25);
  quit_title_->setFont(f);
  quit_body_ = new QLabel;
  quit_body_->setWordWrap(true);
  confirm_ = new QPushButton;
  confirm_->setObjectName("studio-quit-confirm");
  cancel_ = new QPushButton;
  cancel_->setObjectName("studio-quit-cancel");
  tavlin_ui::set_button_style(confirm_, tavlin_ui::ButtonStyle::Primary);
  tavlin_ui::set_button_style(cancel_, tavlin_ui::ButtonStyle::Secondary);
  auto* buttons = tavlin_ui::dir_row({cancel_, confirm_});
  q->addWidget(quit_title_);
  q->addWidget(quit_body_);
  q->addWidget(buttons);
  connect(confirm_, &QPushButton::clicked, this, [this] { send_(msg::QuitConfirmed{}); });
  connect(cancel_, &QPushButton::clicked, this, [this] { send_(msg::CloseDialog{}); });
  col->addWidget(quit_, 0, Qt::AlignHCenter);
  // The stretch takes the spare height, which keeps the labels and the quit panel at the top.
  col->addStretch(1);

  // The frame speaks its own LanguageMessage; the wrapped sender turns that into msg::Language, so
  // language choices take the same route as the button clicks.
  frame_ = new tavlin_ui::MainFrame(t("studio.product"), trailing, body,
                                    send_.wrapping<tavlin_ui::LanguageMessage>(
                                        [](tavlin_ui::LanguageMessage m) { return Message{msg::Language{m}}; }));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame_);
  // Must stay last: sync dereferences the frame and the labels and buttons created above.
  sync(app);
}

// Looks the labels up again on each call, so a change of language shows without rebuilding the
// widgets.
void MainView::sync(const Zezuvu& app) {
  frame_->sync(app.language_menu);
  frame_->bar()->set_title(t("studio.product"));
  record_->setText(qs(app.recording ? "■ " + t("studio.record") : "● " + t("studio.record")));
  program_->setText(qs(t("studio.program")));
  // Without a notice the text is emptied as well as hidden, so no old text remains in the label.
  // The error banner below works the same way.
  notice_->setText(app.notice ? qs(app.notice->text) : QString());
  notice_->setVisible(app.notice.has_value());
  banner_->setText(app.error ? qs(*app.error) : QString());
  banner_->setVisible(app.error.has_value());
  // The optional is tested before it is dereferenced. Another kind of dialog leaves the quit panel
  // hidden.
  const bool quitting = app.dialog && std::holds_alternative<dialog::Quit>(*app.dialog);
  quit_->setVisible(quitting);
  // A closed panel may hold outdated texts; they are renewed in the same call that shows it.
  if (quitting) {
    quit_title_->setText(qs(t("studio.quit.title")));
    quit_body_->setText(qs(t("studio.quit.body")));
    confirm_->setText(qs(t("studio.quit.confirm")));
    cancel_->setText(qs(t("common.cancel")));
  }
}

OutputView::OutputView(QWidget* parent) : QWidget(parent) {
  // Makes Qt fill the widget with the palette's Window colour before painting, even when it sits
  // inside another widget.
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
}

// An id that is not in out_windows gets the product name.
std::string title(const Zezuvu& app, WindowId id) {
  auto it = app.out_windows.find(id);
  if (it == app.out_windows.end()) return t("studio.product");
  return it->second.kind == OutWindow::Program ? t("studio.program") : "MultiView";
}

tavlin_ui::Program<Zezuvu, Message> program(BootOptions options) {
  tavlin_ui::Program<Zezuvu, Message> p;
  // The options are captured by value because boot runs after this function has returned.
  p.boot = [options] {
    auto [app, task] = Zezuvu::boot(options);
    return tavlin_ui::Boot<Zezuvu, Message>{std::move(app), std::move(task)};
  };
  p.update = [](Zezuvu& app, Message m) { return app.update(std::move(m)); };
  p.view = [](const Zezuvu& app, WindowId id, const Sender& send) -> QWidget* {
    // While main_window is unset, each id gets an OutputView.
    if (app.main_window && id == *app.main_window) return with_key_input(new MainView(app, send), send);
    return new OutputView;
  };
  p.sync = [](const Zezuvu& app, WindowId id, QWidget* view) {
    // An OutputView fails the cast and is left alone, since it draws nothing from the state.
    if (auto* main = dynamic_cast<MainView*>(view)) main->sync(app);
  };
  p.title = [](const Zezuvu& app, WindowId id) { return title(app, id); };
  p.tick = [] { return Message{msg::Tick{}}; };
  p.close_requested = [](WindowId id) { return Message{msg::CloseRequested{id}}; };
  p.window_closed = [](WindowId id) { return Message{msg::WindowClosed{id}}; };
  return p;
}

}  // namespace tavlin_1::ui
