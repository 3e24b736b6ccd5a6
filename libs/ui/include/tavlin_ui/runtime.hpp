#pragma once
// The desktop runner: boots an application's state, feeds every message to
// its update on the interface thread, carries out the returned tasks and
// keeps one retained view per window in step with the state.
//
//   tavlin_ui::Program<App, Message> p;
//   p.boot = [] { auto [id, open] = Task<Message>::open_window({1500, 940}, ...); return Boot{...}; };
//   p.update = [](App& app, Message m) { return app.update(std::move(m)); };
//   p.view = [](const App& app, WindowId id, const Sender<Message>& send) { return new MainView(app, send);
//   }; p.sync = [](const App& app, WindowId id, QWidget* view) { static_cast<MainView*>(view)->sync(app); };
//   p.tick = [] { return Message{Tick{}}; };
//   p.timers = {{250, [] { return Message{Poll{}}; }}};  // any other period
//   return tavlin_ui::run(std::move(p), argc, argv);
//
// After a message, every window is synced, unless update returned
// Task::unchanged(): a tick that changed nothing the windows show answers
// that, and an idle window is then neither synced nor repainted.
//
// Threads: everything here runs on the interface thread, except
// Sender::post, which any thread may call: the message is queued to the
// interface thread.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <tavlin/util.hpp>
#include <tavlin_i18n/i18n.hpp>

#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/dialogs.hpp"
#include "tavlin_ui/keys.hpp"
#include "tavlin_ui/task.hpp"

namespace tavlin_ui {

inline constexpr int tick_interval_ms = 33;

namespace detail {

// The queue into the interface thread. `receiver` lives on that thread;
// once the runtime is gone `alive` is false and posts are dropped.
struct Mailbox {
  std::mutex mutex;  // guards receiver and alive
  QObject* receiver = nullptr;
  bool alive = true;

  // Queues `fn` to run on the receiver's thread.
  void post(std::function<void()> fn);
  void shut();
};

// Runs `job` on a thread of its own (a file dialog may wait minutes for
// the user, so jobs do not share a small pool). Exceptions are logged.
void run_in_background(std::function<void()> job);

// A top-level window of the runner. A close request from the window system
// goes to `on_close_request` unless the runner itself closes the window.
class Window : public QWidget {
 public:
  Window(WindowId id, WindowSettings settings);
  WindowId id() const { return id_; }
  void set_content(QWidget* content);
  QWidget* content() const { return content_; }
  // Closes for real (no request to the application).
  void close_now();

  std::function<void()> on_close_request;
  std::function<void()> on_closed;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  WindowId id_;
  QWidget* content_ = nullptr;
  bool closing_ = false;
  bool closed_ = false;
};

void set_title(QWidget* w, const std::string& title);
void write_clipboard(const std::string& text);
// Focuses the widget with this object name in any of `windows`; false when
// none has it.
bool focus_widget(const std::vector<QWidget*>& windows, const std::string& id);
void set_mode(QWidget* w, WindowMode mode);
void focus_window(QWidget* w);

}  // namespace detail

// Posts messages to the application from any thread. The queue is Qt's
// event queue and has no bound: post results and events, never a stream
// (pictures and levels are pulled by the application on its tick). Posts
// after the runtime has gone are dropped.
template <class Message>
class Sender {
 public:
  Sender() = default;
  Sender(std::shared_ptr<detail::Mailbox> box, std::shared_ptr<std::function<void(Message)>> deliver)
      : box_(std::move(box)), deliver_(std::move(deliver)) {}

  void post(Message m) const {
    if (!box_) return;
    auto held = std::make_shared<Message>(std::move(m));
    box_->post([deliver = deliver_, held] { (*deliver)(std::move(*held)); });
  }
  void operator()(Message m) const { post(std::move(m)); }

  // A sender of a component's messages (the language menu's) that wraps
  // each one into this application's message.
  template <class Inner, class Wrap>
  std::function<void(Inner)> wrapping(Wrap wrap) const {
    return [self = *this, wrap = std::move(wrap)](Inner m) { self.post(wrap(std::move(m))); };
  }

 private:
  std::shared_ptr<detail::Mailbox> box_;
  std::shared_ptr<std::function<void(Message)>> deliver_;
};

// A timer subscription: `make()` is posted every `interval_ms`.
template <class Message>
struct Every {
  int interval_ms = tick_interval_ms;
  std::function<Message()> make;
};

template <class State, class Message>
struct Boot {
  std::unique_ptr<State> state;
  Task<Message> task;
};

// What an application hands the runner. Only boot, update and view are
// required.
template <class State, class Message>
struct Program {
  std::function<Boot<State, Message>()> boot;
  std::function<Task<Message>(State&, Message)> update;
  // Builds a window's widgets once, when the window opens.
  std::function<QWidget*(const State&, WindowId, const Sender<Message>&)> view;
  // After every message: bring the window's widgets up to date.
  std::function<void(const State&, WindowId, QWidget*)> sync;
  std::function<std::string(const State&, WindowId)> title;
  // Posted every tick_interval_ms.
  std::function<Message()> tick;
  // Further timers, for applications that need other rates.
  std::vector<Every<Message>> timers;
  // Key presses that no text field took.
  std::function<std::optional<Message>(const KeyPress&)> key;
  // A release of the left mouse button anywhere in the application: the
  // message to post for it in the current state, or none (e.g. posted only
  // while something is being dragged).
  std::function<std::optional<Message>(const State&)> left_release;
  // A window asked to be closed; without this the window just closes.
  std::function<Message(WindowId)> close_requested;
  std::function<Message(WindowId)> window_closed;
};

template <class State, class Message>
class Runtime {
 public:
  // Needs a QApplication.
  explicit Runtime(Program<State, Message> program)
      : program_(std::move(program)),
        context_(std::make_unique<QObject>()),
        box_(std::make_shared<detail::Mailbox>()),
        deliver_(
            std::make_shared<std::function<void(Message)>>([this](Message m) { dispatch(std::move(m)); })) {
    box_->receiver = context_.get();
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Windows go first, then the state: whatever the state owns (running
  // outputs) finishes while the process is still whole.
  ~Runtime() {
    box_->shut();
    timer_.reset();
    timers_.clear();
    keys_.reset();
    releases_.reset();
    auto windows = std::move(windows_);
    for (auto& [id, w] : windows) {
      w->on_closed = nullptr;
      delete w;
    }
    state_.reset();
  }

  // Boots the state, starts the tick and the key filter, runs the boot task.
  void start() {
    Boot<State, Message> boot = program_.boot();
    state_ = std::move(boot.state);
    language_ = tavlin_i18n::current_language().code;
    if (program_.tick) {
      timer_ = std::make_unique<QTimer>();
      timer_->setTimerType(Qt::PreciseTimer);
      timer_->setInterval(tick_interval_ms);
      QObject::connect(timer_.get(), &QTimer::timeout, context_.get(), [this] { dispatch(program_.tick()); });
      timer_->start();
    }
    for (const auto& every : program_.timers) {
      auto t = std::make_unique<QTimer>();
      t->setInterval(std::max(every.interval_ms, 1));
      QObject::connect(t.get(), &QTimer::timeout, context_.get(),
                       [this, make = every.make] { dispatch(make()); });
      t->start();
      timers_.push_back(std::move(t));
    }
    if (program_.key) {
      keys_ = std::make_unique<KeyFilter>([this](const KeyPress& k) {
        if (auto m = program_.key(k)) sender().post(std::move(*m));
      });
      qApp->installEventFilter(keys_.get());
    }
    if (program_.left_release) {
      releases_ = std::make_unique<ReleaseWatcher>([this] {
        if (!state_) return;
        if (auto m = program_.left_release(*state_)) sender().post(std::move(*m));
      });
      qApp->installEventFilter(releases_.get());
    }
    perform(std::move(boot.task));
  }

  // start(), then the event loop; returns its exit code after the windows
  // and the state are gone.
  int exec() {
    start();
    int code = exited_ ? 0 : QApplication::exec();
    box_->shut();
    timer_.reset();
    timers_.clear();
    for (auto& [id, w] : std::exchange(windows_, {})) {
      w->on_closed = nullptr;
      delete w;
    }
    // Windows closed during the loop were handed to deleteLater; no loop
    // runs any more to delete them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state_.reset();
    return code;
  }

  // Runs one message through update on the interface thread, then syncs
  // the windows unless update answered Task::unchanged() (and the language
  // stayed).
  void dispatch(Message m) {
    if (exited_ || !state_) return;
    Task<Message> task = program_.update(*state_, std::move(m));
    if (!task.changes_nothing() || tavlin_i18n::current_language().code != language_) sync_windows();
    perform(std::move(task));
  }

  Sender<Message> sender() const { return Sender<Message>(box_, deliver_); }
  State* state() { return state_.get(); }
  bool exited() const { return exited_; }
  detail::Window* window(WindowId id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<WindowId> window_ids() const {
    std::vector<WindowId> out;
    for (auto& [id, w] : windows_) out.push_back(id);
    return out;
  }

 private:
  void sync_windows() {
    // The chrome follows a language change by itself; the application's
    // sync sees the new language too.
    std::string_view language = tavlin_i18n::current_language().code;
    bool changed = language != language_;
    language_ = language;
    for (auto& [id, w] : windows_) {
      if (changed) sync_chrome(w);
      if (program_.sync) program_.sync(*state_, id, w->content());
      if (program_.title) detail::set_title(w, program_.title(*state_, id));
    }
  }

  std::vector<QWidget*> all_windows() const {
    std::vector<QWidget*> out;
    for (auto& [id, w] : windows_) out.push_back(w);
    return out;
  }

  void perform(Task<Message> task) {
    for (auto& c : std::move(task).take()) {
      if (exited_) return;
      std::visit(
          tavlin::overloaded{
              [this](command::Perform<Message>& p) {
                detail::run_in_background([job = std::move(p.job), send = sender()] { send.post(job()); });
              },
              [this](command::PickFiles<Message>& p) {
                detail::run_in_background([req = std::move(p.request), chosen = std::move(p.chosen),
                                           send = sender()] { send.post(chosen(pick_files(req))); });
              },
              [this](command::OpenWindow<Message>& o) { open(o); },
              [this](command::CloseWindow& c) {
                if (auto* w = window(c.id)) w->close_now();
              },
              [this](command::FocusWindow& f) {
                if (auto* w = window(f.id)) detail::focus_window(w);
              },
              [this](command::SetMode& s) {
                if (auto* w = window(s.id)) detail::set_mode(w, s.mode);
              },
              [](command::WriteClipboard& c) { detail::write_clipboard(c.text); },
              [this](command::FocusWidget& f) { detail::focus_widget(all_windows(), f.id); },
              [this](command::Exit&) {
                exited_ = true;
                if (timer_) timer_->stop();
                for (auto& t : timers_) t->stop();
                QCoreApplication::exit(0);
              },
          },
          c);
    }
  }

  void open(command::OpenWindow<Message>& o) {
    auto* w = new detail::Window(o.id, o.settings);
    windows_[o.id] = w;
    WindowId id = o.id;
    if (program_.close_requested)
      w->on_close_request = [this, id] { sender().post(program_.close_requested(id)); };
    w->on_closed = [this, id] {
      auto it = windows_.find(id);
      if (it == windows_.end()) return;
      it->second->deleteLater();
      windows_.erase(it);
      if (program_.window_closed) sender().post(program_.window_closed(id));
    };
    w->set_content(program_.view(*state_, id, sender()));
    if (program_.sync) program_.sync(*state_, id, w->content());
    if (program_.title) detail::set_title(w, program_.title(*state_, id));
    w->show();
    if (o.opened) sender().post(o.opened(id));
  }

  Program<State, Message> program_;
  std::unique_ptr<QObject> context_;  // receives queued messages; lives on the interface thread
  std::shared_ptr<detail::Mailbox> box_;
  std::shared_ptr<std::function<void(Message)>> deliver_;
  std::unique_ptr<State> state_;
  std::map<WindowId, detail::Window*> windows_;
  std::unique_ptr<QTimer> timer_;
  std::vector<std::unique_ptr<QTimer>> timers_;
  std::unique_ptr<KeyFilter> keys_;
  std::unique_ptr<ReleaseWatcher> releases_;
  std::string_view language_;  // code of the language the windows show (static storage)
  bool exited_ = false;
};

// Makes the QApplication, applies the theme "Tavlin" and runs the program
// until the last window closes or a task exits.
template <class State, class Message>
int run(Program<State, Message> program, int& argc, char** argv) {
  QApplication app(argc, argv);
  apply_theme(app);
  int code = 0;
  {
    Runtime<State, Message> runtime(std::move(program));
    code = runtime.exec();
  }
  return code;
}

}  // namespace tavlin_ui
