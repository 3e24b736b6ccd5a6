#pragma once
// What an application's update asks of the desktop besides changing its
// state: a small list of commands that the runner carries out after update
// returns. Qt-free, so update() and its tasks are tested without a window.
//
//   Task<Message> t = Task<Message>::perform([path] { return Loaded{read(path)}; });
//   auto [id, open] = Task<Message>::open_window({1500, 940}, [](WindowId w) { return Opened{w}; });
//   return Task<Message>::batch({std::move(t), std::move(open)});
#include <atomic>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavlin_ui {

// A window of the application. Ids are handed out once per process from 1
// upward and never reused, so an id held by old state never names a new
// window.
struct WindowId {
  std::uint64_t value = 0;

  static WindowId unique() {
    static std::atomic<std::uint64_t> next{1};
    return WindowId{next.fetch_add(1, std::memory_order_relaxed)};
  }
  friend auto operator<=>(const WindowId&, const WindowId&) = default;
};

// Size in logical pixels; the rest of a window's settings are Qt's defaults.
struct WindowSettings {
  int width = 1024;
  int height = 768;
};

enum class WindowMode { Windowed, Fullscreen };

// A native file dialog: what to ask for, with an optional title and one
// filter of a name and extensions without the dot ("mp4").
enum class FileDialogKind { OpenFile, OpenFiles, PickFolder, SaveFile };
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};
struct FileRequest {
  FileDialogKind kind = FileDialogKind::OpenFile;
  std::string title;
  std::optional<FileFilter> filter;
  std::string suggested_name;  // SaveFile only
  // The folder the dialog opens in; empty: the dialog's own choice.
  std::filesystem::path start_folder;
  friend bool operator==(const FileRequest&, const FileRequest&) = default;
};

namespace command {
// Runs `job` on a background thread; its result is posted to update() on
// the interface thread.
template <class Message>
struct Perform {
  std::function<Message()> job;
};
// Opens window `id`; once it exists `opened(id)` is posted.
template <class Message>
struct OpenWindow {
  WindowId id;
  WindowSettings settings;
  std::function<Message(WindowId)> opened;
};
// Shows a native file dialog from a background thread; the chosen paths
// (none when cancelled) are posted through `chosen`.
template <class Message>
struct PickFiles {
  FileRequest request;
  std::function<Message(std::vector<std::filesystem::path>)> chosen;
};
struct CloseWindow {
  WindowId id;
};
struct FocusWindow {
  WindowId id;
};
struct SetMode {
  WindowId id;
  WindowMode mode = WindowMode::Windowed;
};
struct WriteClipboard {
  std::string text;
};
// Gives keyboard focus to the widget whose id (Qt object name) is `id`.
struct FocusWidget {
  std::string id;
};
// Ends the event loop; the runner then drops the state.
struct Exit {};
}  // namespace command

template <class Message>
using Command = std::variant<command::Perform<Message>, command::OpenWindow<Message>,
                             command::PickFiles<Message>, command::CloseWindow, command::FocusWindow,
                             command::SetMode, command::WriteClipboard, command::FocusWidget, command::Exit>;

template <class Message>
class Task {
 public:
  Task() = default;  // none

  static Task none() { return {}; }
  // No commands, and nothing the windows show changed: the runner does not
  // sync them (an idle tick). Every other task syncs the windows.
  static Task unchanged() {
    Task t;
    t.unchanged_ = true;
    return t;
  }
  // The commands of all; unchanged only when every one is.
  static Task batch(std::vector<Task> tasks) {
    Task out;
    out.unchanged_ = !tasks.empty();
    for (auto& t : tasks) {
      out.unchanged_ = out.unchanged_ && t.unchanged_;
      for (auto& c : t.commands_) out.commands_.push_back(std::move(c));
    }
    return out;
  }
  static Task perform(std::function<Message()> job) {
    return Task{command::Perform<Message>{std::move(job)}};
  }
  // The id is known at once, before the window exists, so the caller can
  // keep it in its state.
  static std::pair<WindowId, Task> open_window(WindowSettings settings,
                                               std::function<Message(WindowId)> opened) {
    WindowId id = WindowId::unique();
    return {id, Task{command::OpenWindow<Message>{id, settings, std::move(opened)}}};
  }
  static Task pick_files(FileRequest request,
                         std::function<Message(std::vector<std::filesystem::path>)> chosen) {
    return Task{command::PickFiles<Message>{std::move(request), std::move(chosen)}};
  }
  static Task close_window(WindowId id) { return Task{command::CloseWindow{id}}; }
  static Task focus_window(WindowId id) { return Task{command::FocusWindow{id}}; }
  static Task set_mode(WindowId id, WindowMode mode) { return Task{command::SetMode{id, mode}}; }
  static Task write_clipboard(std::string text) { return Task{command::WriteClipboard{std::move(text)}}; }
  static Task focus_widget(std::string id) { return Task{command::FocusWidget{std::move(id)}}; }
  static Task exit() { return Task{command::Exit{}}; }

  // The same commands, their messages turned into another message type
  // (how an application embeds a component's task, e.g. the language
  // menu's, in its own).
  template <class F, class Out = std::invoke_result_t<F, Message>>
  Task<Out> map(F f) && {
    std::function<Out(Message)> wrap = std::move(f);
    Task<Out> out = unchanged_ ? Task<Out>::unchanged() : Task<Out>{};
    for (auto& c : commands_) {
      out.push(std::visit(
          [&](auto& cmd) -> Command<Out> {
            using C = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<C, command::Perform<Message>>) {
              return command::Perform<Out>{[job = std::move(cmd.job), wrap] { return wrap(job()); }};
            } else if constexpr (std::is_same_v<C, command::OpenWindow<Message>>) {
              return command::OpenWindow<Out>{
                  cmd.id, cmd.settings,
                  [opened = std::move(cmd.opened), wrap](WindowId w) { return wrap(opened(w)); }};
            } else if constexpr (std::is_same_v<C, command::PickFiles<Message>>) {
              return command::PickFiles<Out>{
                  std::move(cmd.request),
                  [chosen = std::move(cmd.chosen), wrap](std::vector<std::filesystem::path> p) {
                    return wrap(chosen(std::move(p)));
                  }};
            } else {
              return std::move(cmd);
            }
          },
          c));
    }
    return out;
  }

  void push(Command<Message> c) { commands_.push_back(std::move(c)); }
  bool empty() const { return commands_.empty(); }
  // The application said that nothing the windows show changed.
  bool changes_nothing() const { return unchanged_; }
  const std::vector<Command<Message>>& commands() const { return commands_; }
  std::vector<Command<Message>> take() && { return std::move(commands_); }

 private:
  explicit Task(Command<Message> c) { commands_.push_back(std::move(c)); }
  std::vector<Command<Message>> commands_;
  bool unchanged_ = false;
};

}  // namespace tavlin_ui
