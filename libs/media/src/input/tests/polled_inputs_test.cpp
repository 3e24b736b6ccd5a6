#include "tavlin_media/input.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tavlin_media/image.hpp"
#include "tavlin_media/template_render.hpp"
#include "tavlin_test/http_server.hpp"
#include "test_util.hpp"

namespace tavlin_media::input {
namespace {

using tavlin_test::HttpReply;
using tavlin_test::HttpServer;
using tavlin_test::wait_for;
using namespace std::chrono_literals;

bool transparent(const Frame& f) {
  for (size_t i = 3; i < f.data.size(); i += 4)
    if (f.data[i] != 0) return false;
  return true;
}

// Waits until the server answered `more` further requests.
bool polls_pass(const HttpServer& server, int more, std::chrono::milliseconds timeout) {
  const int target = server.requests() + more;
  return wait_for([&] { return server.requests() >= target; }, timeout);
}

class DataTitleTest : public ::testing::Test {
 protected:
  HttpServer server{[](const std::string&) { return HttpReply{200, "application/json", "{}"}; }};
};

TEST_F(DataTitleTest, EmptyRecordHeadlineRepeatOutageAndHiding) {
  auto input =
      InputRuntime::start(kinds::DataTitle{server.url("/api/current"), TitleLayout::LowerThird}, 320, 180);
  ASSERT_TRUE(input->latest_frame()) << "transparent picture before start returns";
  EXPECT_TRUE(transparent(*input->latest_frame()));

  // {}: an empty headline, visible: transparent and no error.
  ASSERT_TRUE(polls_pass(server, 2, 3s));
  EXPECT_FALSE(input->error());
  EXPECT_TRUE(transparent(*input->latest_frame()));

  // A headline draws the default card.
  server.set_body(R"({"headline":"Breaking","subline":"news","id":"x1"})");
  TitleSpec spec;
  spec.headline = "Breaking";
  spec.subline = "news";
  const Frame card = title::render(spec, 320, 180);
  ASSERT_TRUE(wait_for([&] { return *input->latest_frame() == card; }, 3s));
  const FramePtr drawn = input->latest_frame();

  // The same answer again and again is not drawn again.
  ASSERT_TRUE(polls_pass(server, 3, 3s));
  EXPECT_EQ(input->latest_frame(), drawn);

  // Only the presence of the accent changes: drawn again, same pixels.
  server.set_body(R"({"headline":"Breaking","subline":"news","accent":[47,124,246]})");
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() != drawn; }, 3s));
  const FramePtr again = input->latest_frame();
  EXPECT_EQ(*again, card);

  // Outage: the error shows, the card stays; back: the error clears and the
  // unchanged record is not drawn again.
  server.close();
  ASSERT_TRUE(wait_for([&] { return input->error().has_value(); }, 3s));
  EXPECT_EQ(input->latest_frame(), again);
  server.open();
  ASSERT_TRUE(wait_for([&] { return !input->error().has_value(); }, 3s));
  ASSERT_TRUE(polls_pass(server, 1, 3s));
  EXPECT_EQ(input->latest_frame(), again);

  // Text after the record is an error with its position; the card stays.
  server.set_body(R"({"headline":"x"} junk)");
  ASSERT_TRUE(wait_for([&] { return input->error().has_value(); }, 3s));
  EXPECT_NE(input->error()->find("trailing characters at line 1 column"), std::string::npos)
      << *input->error();
  EXPECT_EQ(input->latest_frame(), again);

  // Hidden, then a blank headline: transparent.
  server.set_body(R"({"headline":"Breaking","visible":false})");
  ASSERT_TRUE(wait_for([&] { return transparent(*input->latest_frame()); }, 3s));
  EXPECT_FALSE(input->error());
  server.set_body(R"({"headline":"Shown"})");
  ASSERT_TRUE(wait_for([&] { return !transparent(*input->latest_frame()); }, 3s));
  server.set_body("{\"headline\":\" \\u3000\\n\"}");
  EXPECT_TRUE(wait_for([&] { return transparent(*input->latest_frame()); }, 3s))
      << "a blank headline draws nothing";

  // Stopping ends the thread: no more requests.
  input->stop();
  std::this_thread::sleep_for(500ms);
  const int after_stop = server.requests();
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(server.requests(), after_stop);
}

TEST_F(DataTitleTest, PicturePathsMustBePlainFiles) {
  test::TempDir dir;
  const auto fifo = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto picture = dir / "face.png";
  {
    auto bytes = image::encode_png(Frame::solid(40, 40, {0, 200, 0, 255}));
    ASSERT_TRUE(bytes);
    std::FILE* f = std::fopen(picture.c_str(), "wb");
    std::fwrite(bytes->data(), 1, bytes->size(), f);
    std::fclose(f);
  }
  TitleSpec spec;
  spec.headline = "Guest";
  const Frame plain = title::render(spec, 320, 180);
  spec.avatar = picture.string();
  const Frame with_picture = title::render(spec, 320, 180);
  ASSERT_NE(plain, with_picture);

  auto input = InputRuntime::start(kinds::DataTitle{server.url("/"), TitleLayout::LowerThird}, 320, 180);
  // A FIFO would block the reader for ever: it is left out like a missing picture.
  server.set_body(R"({"headline":"Guest","image_path":")" + fifo.string() + R"("})");
  ASSERT_TRUE(wait_for([&] { return *input->latest_frame() == plain; }, 3s));
  server.set_body(R"({"headline":"Guest","image_path":")" + picture.string() + R"("})");
  EXPECT_TRUE(wait_for([&] { return *input->latest_frame() == with_picture; }, 3s));
  server.set_body(R"({"headline":"Guest","image_path":")" + dir.path().string() + R"("})");
  EXPECT_TRUE(wait_for([&] { return *input->latest_frame() == plain; }, 3s)) << "a folder is not a picture";
}

// A live-title record: one full-canvas box with 0.5 s fades in and out.
std::string live_json(bool visible, const std::string& value = "Ada", bool with_visible = true) {
  Template t;
  t.name = "box";
  Layer box;
  box.name = "box";
  box.bounds = {0, 0, 1920, 1080};
  box.kind = kind::Rect{.color = {20, 120, 240, 255}};
  box.anim_in = {AnimKind::Fade, 0.5f, 0.0f};
  box.anim_out = {AnimKind::Fade, 0.5f, 0.0f};
  t.layers.push_back(box);
  Layer text;
  text.name = "text";
  text.bounds = {0, 0, 1920, 300};
  text.kind = kind::Text{.field = "name", .text = "", .size = 100, .color = {255, 255, 255, 255}};
  text.anim_in = box.anim_in;
  text.anim_out = box.anim_out;
  t.layers.push_back(text);
  std::string out = R"({"template":)" + *t.to_compact() + R"(,"values":{"name":")" + value + R"("})";
  if (with_visible) out += std::string(R"(,"visible":)") + (visible ? "true" : "false");
  return out + R"(,"shown_at_ms":null,"hidden_at_ms":null})";
}

// Samples the alpha of one pixel and the picture changes until `until`.
struct Samples {
  std::vector<uint8_t> alphas;
  int changes = 0;
};
Samples sample(const InputRuntime& input, std::chrono::milliseconds duration) {
  Samples s;
  FramePtr last = input.latest_frame();
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    FramePtr now = input.latest_frame();
    s.alphas.push_back(now->pixel(60, 90)[3]);
    s.changes += now != last;
    last = now;
    std::this_thread::sleep_for(10ms);
  }
  return s;
}

bool has_partial(const std::vector<uint8_t>& alphas) {
  return std::any_of(alphas.begin(), alphas.end(), [](uint8_t a) { return a > 10 && a < 245; });
}

TEST(TemplateLiveTest, FadesInAndOutAsVisibleChanges) {
  HttpServer server([](const std::string&) { return HttpReply{200, "application/json", live_json(false)}; });
  auto input = InputRuntime::start(kinds::TemplateLive{server.url("/api/title/current")}, 320, 180);
  const FramePtr first = input->latest_frame();
  ASSERT_TRUE(first);
  EXPECT_TRUE(transparent(*first));
  ASSERT_TRUE(polls_pass(server, 3, 3s));
  EXPECT_FALSE(input->error());
  EXPECT_EQ(input->latest_frame(), first) << "never shown: nothing drawn";

  server.set_body(live_json(true));
  ASSERT_TRUE(wait_for([&] { return input->latest_frame()->pixel(60, 90)[3] > 0; }, 2s));
  Samples in = sample(*input, 700ms);
  EXPECT_TRUE(has_partial(in.alphas)) << "the fade in is drawn step by step";
  EXPECT_TRUE(std::is_sorted(in.alphas.begin(), in.alphas.end()));
  EXPECT_EQ(in.alphas.back(), 255);
  Samples still = sample(*input, 500ms);
  EXPECT_EQ(still.changes, 0) << "a static title on air costs no drawing";

  // A missing `visible` is an error; the last good record goes on.
  server.set_body(live_json(true, "Ada", false));
  ASSERT_TRUE(wait_for([&] { return input->error().has_value(); }, 2s));
  EXPECT_NE(input->error()->find("missing field `visible`"), std::string::npos) << *input->error();
  EXPECT_EQ(input->latest_frame()->pixel(60, 90)[3], 255);

  // A new value while on air is drawn at once, without a new fade.
  server.set_body(live_json(true, "Grace"));
  const FramePtr before_edit = input->latest_frame();
  ASSERT_TRUE(wait_for([&] { return input->latest_frame() != before_edit; }, 2s));
  EXPECT_FALSE(input->error());
  EXPECT_EQ(input->latest_frame()->pixel(60, 90)[3], 255);

  server.set_body(live_json(false, "Grace"));
  ASSERT_TRUE(wait_for([&] { return input->latest_frame()->pixel(60, 90)[3] < 255; }, 2s));
  Samples out = sample(*input, 800ms);
  EXPECT_TRUE(has_partial(out.alphas) || out.alphas.front() > 10) << "the fade out is drawn";
  EXPECT_TRUE(std::is_sorted(out.alphas.rbegin(), out.alphas.rend()));
  EXPECT_TRUE(transparent(*input->latest_frame())) << "one transparent picture at the end";
  // A value change while hidden draws nothing.
  server.set_body(live_json(false, "Someone else"));
  Samples hidden = sample(*input, 500ms);
  EXPECT_EQ(hidden.changes, 0);

  // Shown again: the in animation plays again from its start.
  server.set_body(live_json(true, "Grace"));
  ASSERT_TRUE(wait_for([&] { return input->latest_frame()->pixel(60, 90)[3] > 0; }, 2s));
  EXPECT_LT(input->latest_frame()->pixel(60, 90)[3], 245);
}

TEST(TemplateLiveTest, PicturePathsInTheLiveRecordMustBePlainFiles) {
  test::TempDir dir;
  const auto fifo = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Template t;
  Layer box;
  box.bounds = {0, 0, 1920, 1080};
  box.kind = kind::Rect{.color = {20, 120, 240, 255}};
  t.layers.push_back(box);
  Layer picture;
  picture.bounds = {0, 0, 1920, 1080};
  picture.kind = kind::Image{.path = fifo, .opacity = 1.0f, .field = "photo"};
  t.layers.push_back(picture);
  const std::string body = R"({"template":)" + *t.to_compact() + R"(,"values":{"photo":")" + fifo.string() +
                           R"("},"visible":true})";
  HttpServer server([&](const std::string&) { return HttpReply{200, "application/json", body}; });
  auto input = InputRuntime::start(kinds::TemplateLive{server.url("/")}, 64, 36);
  // The box is drawn and the picture left out; without the check the render
  // thread would block in open() on the FIFO and draw nothing.
  ASSERT_TRUE(wait_for([&] { return input->latest_frame()->pixel(32, 18) == Rgba{20, 120, 240, 255}; }, 3s));
  EXPECT_FALSE(input->error());
  std::weak_ptr<InputRuntime> weak = input;
  input.reset();
  EXPECT_TRUE(wait_for([&] { return weak.expired(); }, 1s));
}

}  // namespace
}  // namespace tavlin_media::input
