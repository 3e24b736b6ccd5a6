/*
 * Builds Task values and reads back the command lists they carry, without an event loop: a command
 * is taken out by its variant type, and where it holds a callback the test calls that callback
 * itself. Inner plays the message type of an embedded component and Outer that of the application
 * around it, which gives map() two distinct types to convert between.
 */
#include "tavlin_ui/task.hpp"

#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace tavlin_ui {
namespace {

struct Inner {
  int n = 0;
};
struct Outer {
  std::string text;
};

TEST(Task, NoneIsEmptyAndBatchKeepsEveryCommandInOrder) {
  EXPECT_TRUE(Task<Inner>::none().empty());
  // Batches are spliced flat and none() adds nothing: 1 command from the clipboard, 0 from none()
  // and 2 from the inner batch make 3.
  auto t = Task<Inner>::batch({Task<Inner>::write_clipboard("a"), Task<Inner>::none(),
                               Task<Inner>::batch({Task<Inner>::focus_widget("w"), Task<Inner>::exit()})});
  ASSERT_EQ(t.commands().size(), 3u);
  EXPECT_EQ(std::get<command::WriteClipboard>(t.commands()[0]).text, "a");
  EXPECT_EQ(std::get<command::FocusWidget>(t.commands()[1]).id, "w");
  EXPECT_TRUE(std::holds_alternative<command::Exit>(t.commands()[2]));
}

TEST(Task, WindowIdsAreKnownAtOnceAndNeverRepeat) {
  auto [a, ta] = Task<Inner>::open_window({640, 480}, [](WindowId) { return Inner{}; });
  auto [b, tb] = Task<Inner>::open_window({800, 600}, [](WindowId) { return Inner{}; });
  EXPECT_NE(a, b);
  // Order is checked rather than exact ids, because another test in this process opens a window
  // too.
  EXPECT_LT(a, b);
  EXPECT_NE(a.value, 0u);
  auto& open = std::get<command::OpenWindow<Inner>>(tb.commands()[0]);
  EXPECT_EQ(open.id, b);
  EXPECT_EQ(open.settings.width, 800);
  EXPECT_EQ(open.settings.height, 600);
}

// map() is how an application embeds a component's task: every message
// the commands produce must come out wrapped, the rest unchanged.
TEST(Task, MapWrapsEveryMessageTheCommandsProduce) {
  auto [id, open] = Task<Inner>::open_window({1, 1}, [](WindowId w) { return Inner{int(w.value)}; });
  auto inner = Task<Inner>::batch({
      Task<Inner>::perform([] { return Inner{7}; }),
      std::move(open),
      Task<Inner>::pick_files(FileRequest{FileDialogKind::OpenFiles, "t", FileFilter{"Video", {"mp4"}}, ""},
                              [](std::vector<std::filesystem::path> p) { return Inner{int(p.size())}; }),
      Task<Inner>::close_window(id),
      Task<Inner>::set_mode(id, WindowMode::Fullscreen),
  });
  Task<Outer> outer = std::move(inner).map([](Inner i) { return Outer{"n=" + std::to_string(i.n)}; });
  const auto& c = outer.commands();
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(std::get<command::Perform<Outer>>(c[0]).job().text, "n=7");
  // Calling the callback with 42 instead of the real id shows that the argument travels through
  // the wrapper: 42 becomes Inner{42}, then "n=42".
  EXPECT_EQ(std::get<command::OpenWindow<Outer>>(c[1]).opened(WindowId{42}).text, "n=42");
  EXPECT_EQ(std::get<command::OpenWindow<Outer>>(c[1]).id, id);
  const auto& pick = std::get<command::PickFiles<Outer>>(c[2]);
  EXPECT_EQ(pick.request.kind, FileDialogKind::OpenFiles);
  EXPECT_EQ(pick.request.filter->extensions, std::vector<std::string>{"mp4"});
  EXPECT_EQ(pick.chosen({"/a", "/b"}).text, "n=2");
  EXPECT_EQ(std::get<command::CloseWindow>(c[3]).id, id);
  EXPECT_EQ(std::get<command::SetMode>(c[4]).mode, WindowMode::Fullscreen);
}

}  // namespace
}  // namespace tavlin_ui
