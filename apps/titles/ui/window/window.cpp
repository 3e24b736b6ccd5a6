#include "tavlin_titles_ui/window/window.hpp"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QThread>
#include <QVBoxLayout>

#include <mutex>

#include <tavlin_i18n/i18n.hpp>

namespace tavlin_5::window {

namespace {

std::string product_title() { return "(" + tavlin_i18n::t("titles.product") + ")"; }

}  // namespace

TitlesView::TitlesView(const App& app, const tavlin_ui::Sender<Message>& send) {
  setStyleSheet(view::sheet());
  view::Send post = [send](Message m) { send.post(std::move(m)); };
  struct File {
    const char* key;
    Message m;
  };
  const File files[] = {{"titles.open", message::Open{}},
                        {"titles.save", message::Save{}},
                        {"titles.save_as", message::SaveAs{}},
                        {"titles.export_png", message::ExportPng{}},
                        {"titles.export_sequence", message::ExportSequence{}}};
  std::vector<QWidget*> buttons;
  for (size_t i = 0; i < 5; ++i) {
    files_[i] =
        labels_.add(view::text_button({}, 13, {5, 10}, [post, m = files[i].m] { post(m); }), files[i].key);
    buttons.push_back(files_[i]);
  }
  files_row_ = view::row(buttons, 2);
  left_ = new view::LeftPanel(post);
  centre_ = new view::Centre(post);
  right_ = new view::RightPanel(post);
  main_row_ = view::row({left_, centre_, right_}, 10);
  main_row_->box()->setContentsMargins(10, 10, 10, 10);
  main_row_->box()->setStretchFactor(centre_, 1);
  for (QWidget* w :
       {static_cast<QWidget*>(left_), static_cast<QWidget*>(centre_), static_cast<QWidget*>(right_)})
    main_row_->box()->setAlignment(w, {});
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  frame_ =
      new tavlin_ui::MainFrame(product_title(), files_row_, main_row_,
                               send.wrapping<tavlin_ui::LanguageMessage>([](tavlin_ui::LanguageMessage m) {
                                 return Message{message::Language{std::move(m)}};
                               }));
  box->addWidget(frame_);
  sync(app);
}

void TitlesView::sync(const App& app) {
  bool relabel = language_(std::string(tavlin_i18n::current_language().code));
  if (relabel) frame_->bar()->set_title(product_title());
  labels_.sync();
  tavlin_ui::set_enabled(files_[4], app.exporting == 0);
  frame_->sync(app.language_menu);
  left_->sync(app, relabel);
  centre_->sync(app, relabel);
  right_->sync(app);
}

KeyEvent key_event(const tavlin_ui::KeyPress& k) {
  KeyEvent e;
  e.named = k.named;
  e.character = k.character;
  e.ctrl = k.ctrl;
  e.alt = k.alt;
  e.shift = k.shift;
  e.logo = k.super;
  return e;
}

std::optional<std::string> read_system_clipboard() {
  std::optional<std::string> out;
  auto read = [&out] {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data && data->hasText()) out = data->text().toStdString();
  };
  if (QThread::currentThread() == qApp->thread())
    read();
  else
    QMetaObject::invokeMethod(qApp, read, Qt::BlockingQueuedConnection);
  return out;
}

namespace {

// Messages from other threads before the window (and its sender) exists are
// kept and posted once it does.
struct PostBox {
  std::mutex mutex;  // guards sender and pending
  std::optional<tavlin_ui::Sender<Message>> sender;
  std::vector<Message> pending;

  void post(Message m) {
    std::lock_guard lock(mutex);
    if (sender)
      sender->post(std::move(m));
    else if (pending.size() < 16)
      pending.push_back(std::move(m));  // bounded: drop the newest beyond
  }
  void open(const tavlin_ui::Sender<Message>& s) {
    std::lock_guard lock(mutex);
    sender = s;
    for (auto& m : pending) sender->post(std::move(m));
    pending.clear();
  }
};

}  // namespace

tavlin_ui::Program<App, Message> program(Options options) {
  using Program = tavlin_ui::Program<App, Message>;
  Program p;
  auto box = std::make_shared<PostBox>();
  options.post = [box](Message m) { box->post(std::move(m)); };
  // The runner ticks every 33 ms; the state says whether it wants that, a
  // 250 ms tick or none, so ticks are passed on by that rule.
  auto last_tick = std::make_shared<Instant>();
  p.boot = [options] {
    auto [app, task] = App::new_(options);
    app->clipboard_reader = read_system_clipboard;
    auto [id, open] =
        Task::open_window({1500, 940}, [](tavlin_ui::WindowId) -> Message { return message::FontsLoaded{}; });
    (void)id;
    // The open notice is not needed: drop its message by not asking for one.
    Task opened;
    for (auto& c : std::move(open).take())
      if (auto* o = std::get_if<tavlin_ui::command::OpenWindow<Message>>(&c)) {
        o->opened = nullptr;
        opened.push(std::move(c));
      }
    return tavlin_ui::Boot<App, Message>{std::move(app), Task::batch({std::move(opened), std::move(task)})};
  };
  // A tick only moves time on (App::update runs nothing else for it), so
  // the glue runs App::tick itself and tells the runner when the window's
  // picture stayed, sparing an idle window its sync and repaint. A tick or
  // data tick that the state does not want changes nothing either.
  p.update = [last_tick](App& app, Message m) -> Task {
    if (std::holds_alternative<message::Tick>(m)) {
      auto want = app.subscription().tick_ms;
      Instant now = app.now();
      if (!want || now - *last_tick < std::chrono::milliseconds(*want - 5)) return Task::unchanged();
      *last_tick = now;
      return app.tick() ? Task{} : Task::unchanged();
    }
    if (std::holds_alternative<message::DataTick>(m) && !app.subscription().data_tick)
      return Task::unchanged();
    return app.update(std::move(m));
  };
  p.view = [box](const App& app, tavlin_ui::WindowId, const tavlin_ui::Sender<Message>& send) -> QWidget* {
    box->open(send);
    return new TitlesView(app, send);
  };
  p.sync = [](const App& app, tavlin_ui::WindowId, QWidget* w) { static_cast<TitlesView*>(w)->sync(app); };
  p.title = [](const App& app, tavlin_ui::WindowId) { return app.title(); };
  p.tick = [] { return Message{message::Tick{}}; };
  p.timers.push_back({1000, [] { return Message{message::DataTick{}}; }});
  p.key = [](const tavlin_ui::KeyPress& k) -> std::optional<Message> {
    return Message{message::Key{key_event(k)}};
  };
  return p;
}

}  // namespace tavlin_5::window
