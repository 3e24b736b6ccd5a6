/*
 * Connects the application's runtime to Qt: it carries callbacks to the interface thread, starts
 * background jobs and controls how a window closes. Mailbox shares its receiver between threads
 * under a mutex, and shut has to run before that receiver is destroyed. The remaining functions
 * act directly on widgets.
 */
#include "tavlin_ui/runtime.hpp"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QVBoxLayout>

#include <tavlin/log.hpp>
#include <tavlin/worker.hpp>

namespace tavlin_ui::detail {

void Mailbox::post(std::function<void()> fn) {
  // Held until the call is queued, so shut cannot clear the receiver between the check and its
  // use. Posts after shut are dropped.
  std::lock_guard lock(mutex);
  if (!alive || !receiver) return;
  // Queued even on the interface thread, so a message never runs inside
  // the update that caused it.
  QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}

void Mailbox::shut() {
  std::lock_guard lock(mutex);
  alive = false;
  receiver = nullptr;
}

void run_in_background(std::function<void()> job) {
  // The worker logs an exception that escapes the job.
  if (auto started = tavlin::start_detached("ui job", std::move(job)); !started)
    tavlin::log::logger("tavlin_ui").error("background job not started: {}", started.error().to_string());
}

Window::Window(WindowId id, WindowSettings settings) : id_(id) {
  setAttribute(Qt::WA_DeleteOnClose, false);  // the runner deletes it
  resize(settings.width, settings.height);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
}

// Deletes the previous content first, so the argument must be a different widget. Null leaves the
// window empty.
void Window::set_content(QWidget* content) {
  if (content_) delete content_;
  content_ = content;
  if (content_) layout()->addWidget(content_);
}

void Window::close_now() {
  // Set before close(), so that closeEvent skips the request to the application.
  closing_ = true;
  close();
}

void Window::closeEvent(QCloseEvent* event) {
  if (!closing_ && on_close_request) {
    // The application decides (it may ask first); the window stays.
    event->ignore();
    on_close_request();
    return;
  }
  event->accept();
  if (closed_) return;
  // Set before the callback, so on_closed runs at most once even if another close event arrives.
  closed_ = true;
  if (on_closed) on_closed();
}

void set_title(QWidget* w, const std::string& title) {
  QString t = QString::fromStdString(title);
  if (w->windowTitle() != t) w->setWindowTitle(t);
}

void write_clipboard(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

// Ids are Qt object names, and the first window containing a match wins. The window is activated
// too, because focus in an inactive window receives no keys.
bool focus_widget(const std::vector<QWidget*>& windows, const std::string& id) {
  QString name = QString::fromStdString(id);
  for (QWidget* w : windows) {
    if (auto* target = w->findChild<QWidget*>(name)) {
      w->activateWindow();
      target->setFocus(Qt::OtherFocusReason);
      return true;
    }
  }
  return false;
}

void set_mode(QWidget* w, WindowMode mode) {
  if (mode == WindowMode::Fullscreen)
    w->showFullScreen();
  else
    w->showNormal();
}

void focus_window(QWidget* w) {
  w->show();
  w->raise();
  w->activateWindow();
}

}  // namespace tavlin_ui::detail
