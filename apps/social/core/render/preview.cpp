/*
 * Draws a small preview of the overlay: a ticker bar, or a card for the comment on air, laid over
 * a checkerboard. key hashes the inputs so that a caller can tell whether a new drawing is needed.
 * draw renders into a transparent layer first and then puts it on the board, while draw_layer
 * returns the layer alone. Both go through draw_into, which holds the font lock and turns the
 * style's size into the factor k by which the measures are multiplied.
 */
#include "tavlin_social/render/preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "tavlin/json.hpp"
#include "tavlin_media/shapes.hpp"
#include "tavlin_media/template_render.hpp"
#include "tavlin_social/server/answers.hpp"

namespace tavlin_4::render {
namespace {

using style::Kind;
using style::Position;
using style::Rgb;

constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb LOWER_THIRD_TEXT{225, 228, 236};
constexpr Rgb BUBBLE_TEXT{24, 28, 38};
// Does not grow with k, so a larger size fits fewer characters on a line.
constexpr float WRAP = 396.8f;

Rgba opaque(Rgb c) { return Rgba{c[0], c[1], c[2], 255}; }

Rgb shifted(Rgb c, int by) {
  // Works in int and clamps, since a byte would wrap: 240 + 60 gives 255, not 44.
  auto one = [by](uint8_t v) { return uint8_t(std::clamp(int(v) + by, 0, 255)); };
  return {one(c[0]), one(c[1]), one(c[2])};
}

bool at_top(Position p) {
  return p == Position::TopLeft || p == Position::TopCenter || p == Position::TopRight;
}
bool at_right(Position p) { return p == Position::BottomRight || p == Position::TopRight; }
bool at_centre(Position p) { return p == Position::BottomCenter || p == Position::TopCenter; }

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}

// Besides the id this covers the text, which State::edit changes, and the picture's path, which
// State::set_avatar changes.
void put_comment(std::string& out, const model::Comment& c) {
  put_u64(out, c.id);
  out += c.text;
  // The byte 0xff does not occur in valid UTF-8, so it marks the end of the text without doubt.
  out.push_back(char(0xff));
  put_u64(out, c.avatar_path ? 1 : 0);
  if (c.avatar_path) {
    out += *c.avatar_path;
    out.push_back(char(0xff));
  }
}

// The style as the settings file spells it, members in its order.
void put_style(std::string& out, const style::OverlayStyle& s) {
  tavlin::json::Writer w(out);
  w.object();
  w.key("kind").string(style::kind_name(s.kind));
  w.key("position").string(style::position_name(s.position));
  w.key("platform_accent").boolean(s.platform_accent);
  w.key("accent").array().integer(s.accent[0]).integer(s.accent[1]).integer(s.accent[2]).end();
  w.key("show_avatar").boolean(s.show_avatar);
  w.key("show_platform").boolean(s.show_platform);
  w.key("size").unsigned_integer(s.size);
  w.key("ticker_speed").unsigned_integer(s.ticker_speed);
  w.end();
  out.push_back(char(0xff));
}

// The comments of a ticker: on air first, then the queue without it.
std::vector<const model::Comment*> ticker_list(const Inputs& in) {
  std::vector<const model::Comment*> out;
  out.reserve(in.queue.size() + 1);
  if (in.on_air) out.push_back(&*in.on_air);
  for (const auto& c : in.queue)
    if (!in.on_air || c.id != in.on_air->id) out.push_back(&c);
  return out;
}

// The frame stays owned by in.pictures. Null means no address, no entry or an empty entry, and
// avatar_or_initials then draws initials.
const Frame* picture_for(const Inputs& in, const model::Comment& c) {
  if (!c.avatar) return nullptr;
  auto it = in.pictures.find(*c.avatar);
  return it == in.pictures.end() || !it->second ? nullptr : it->second.get();
}

Rgb item_colour(const style::OverlayStyle& s, const model::Comment& c) {
  return s.platform_accent ? server::platform_colour(c.platform) : s.accent;
}

void draw_ticker(Frame& layer, const Inputs& in, float k) {
  const auto list = ticker_list(in);
  if (list.empty()) return;
  const style::OverlayStyle& s = in.style;
  // At size 100, k is about 1/3: the bar is 24 high, an avatar 16, and so the avatar sits 4 below
  // the bar's top.
  const int64_t H = px(72 * k);
  const int64_t y0 = at_top(s.position) ? 0 : int64_t(HEIGHT) - H;
  fill_round(layer, 0, y0, WIDTH, H, 0, BAR);
  // px cuts off fractions, so the stripe needs its minimum: at size 50, 4 * k is about 0.67 and
  // would vanish.
  const int64_t A = px(48 * k), g = px(12 * k), stripe = px(std::max(4 * k, 1.0f)), name_gap = px(14 * k);
  const float size = 32 * k;
  int64_t x = px(24 * k);
  for (const model::Comment* c : list) {
    // Ends the loop at the first comment that starts beyond the right edge, so a long queue is not
    // laid out in full.
    if (x >= int64_t(WIDTH) + 1) break;
    const Rgb C = item_colour(s, *c);
    // The stripe stands in the gap g before the comment, which is why x starts well inside the
    // bar.
    fill_round(layer, x - g, y0, stripe, H, 0, opaque(C));
    if (s.show_avatar) {
      avatar_or_initials(layer, *c, picture_for(in, *c), x, y0 + (H - A) / 2, A, C);
      x += A + g;
    }
    const Text name = layout(c->author, true, true, size, 0);
    draw_text(layer, name, x, y0 + (H - name.height) / 2, shifted(C, 60));
    x += name.width + name_gap;
    const Text text = layout(c->text, false, true, size, 0);
    draw_text(layer, text, x, y0 + (H - text.height) / 2, WHITE);
    x += text.width + A;
  }
}

// Measures everything first and draws afterwards, because a card at the right or the bottom can be
// placed only once its full size is known. Kinds other than LowerThird get the bubble form.
void draw_card(Frame& layer, const Inputs& in, float k) {
  if (!in.on_air) return;
  const model::Comment& c = *in.on_air;
  const style::OverlayStyle& s = in.style;
  const bool lower = s.kind == Kind::LowerThird;
  const Rgb C = item_colour(s, c);
  const int64_t P = px(24 * k);
  // Zero stands for "no avatar" from here on and also removes the gap beside it.
  const int64_t A = s.show_avatar ? (lower ? px(96 * k) : px(110 * k)) : 0;

  const Text name = layout(c.author, true, false, lower ? 40 * k : 34 * k, WRAP);
  std::optional<Text> label;
  if (s.show_platform) label = layout(server::platform_text(c.platform), true, true, 22 * k, 0);
  const Text text = layout(c.text, false, false, 34 * k, WRAP);

  // Room for the label and its box, before the name. At size 100 a label 30 wide gets a box of 34,
  // with its text 2 in from the left, and the name starts at 36.
  const int64_t BX = label ? label->width + px(20 * k) : 0;
  const int64_t RH = std::max<int64_t>(name.height, label ? label->height : 0);
  const int64_t CW = std::max<int64_t>(name.width + BX, text.width);
  const int64_t G6 = px(6 * k);
  const int64_t TOFF = RH + G6;
  const int64_t CH = TOFF + text.height;

  int64_t TW = 0, TH = 0, S = 0, W = 0, BH = 0, BW = 0, BB = 0, AC = 0;
  if (lower) {
    S = px(std::max(10 * k, 2.0f));
    // Size 100 with an avatar: P = 8 and A = 32, so contents 100 wide give W = 40 + 16 + 100 =
    // 156, to which the stripe adds 3.
    W = (A > 0 ? A + P : 0) + 2 * P + CW;
    BH = 2 * P + std::max(A, CH);
    TW = S + W;
    TH = BH;
  } else {
    BW = CW + 2 * P;
    BB = CH + 2 * P;
    // The avatar stands outside the bubble, so its width and gap add to TW but not to BW.
    AC = A > 0 ? A + px(18 * k) : 0;
    TW = AC + BW;
    TH = std::max(A, BB);
  }
  // A right-hand card ends at 602 whatever its width: TW = 158 puts x at 444. In the same way a
  // bottom card ends at 328 and grows upwards.
  const int64_t x = at_centre(s.position) ? (int64_t(WIDTH) - TW) / 2 : at_right(s.position) ? 602 - TW : 38;
  const int64_t y = at_top(s.position) ? 32 : 328 - TH;

  int64_t cx = 0, cy = 0;
  Rgb name_colour = WHITE, text_colour = LOWER_THIRD_TEXT;
  if (lower) {
    fill_round(layer, x, y, S, BH, 0, opaque(C));
    fill_round(layer, x + S, y, W, BH, 0, BAR);
    cx = x + S + P;
    if (A > 0) {
      avatar_or_initials(layer, c, picture_for(in, c), cx, y + (BH - A) / 2, A, C);
      cx += A + P;
    }
    cy = y + (BH - CH) / 2;
  } else {
    const bool right = at_right(s.position);
    // On the right the order is mirrored: the bubble comes first and the avatar stands at the
    // card's outer edge.
    const int64_t bx = right ? x : x + AC;
    const int64_t ax = right ? x + TW - A : x;
    const int64_t by = y + (TH - BB) / 2;
    fill_round(layer, bx, by, BW, BB, px(28 * k), BUBBLE);
    if (A > 0) {
      avatar_or_initials(layer, c, picture_for(in, c), ax, by + BB - A, A, C);
      const int64_t t = px(18 * k);
      // Fills in the rounded bottom corner next to the avatar, so that the bubble has a square
      // corner pointing at it. It has to follow the bubble and precede the accent line, which runs
      // across the same corner.
      fill_round(layer, right ? bx + BW - t : bx, by + BB - 2 * t, t, 2 * t, 0, BUBBLE);
    }
    fill_round(layer, bx, by + BB - G6, BW, px(std::max(6 * k, 1.0f)), 0, opaque(C));
    cx = bx + P;
    cy = by + P;
    name_colour = shifted(C, -30);
    text_colour = BUBBLE_TEXT;
  }
  if (label) {
    const int64_t bh = label->height + px(4 * k);
    fill_round(layer, cx, cy + (RH - bh) / 2, label->width + px(12 * k), bh, px(5 * k), opaque(C));
    draw_text(layer, *label, cx + G6, cy + (RH - label->height) / 2, WHITE);
  }
  // The name and the label are each centred on the row height RH, so they line up though their
  // font sizes differ.
  draw_text(layer, name, cx + BX, cy + (RH - name.height) / 2, name_colour);
  draw_text(layer, text, cx, cy + TOFF, text_colour);
}

void blend(uint8_t* pixel, Rgba colour) { tavlin_media::shapes::blend_straight(pixel, colour); }

}  // namespace

int32_t px(float v) {
  // Converting NaN or an out-of-range float to an integer is undefined in C++, so these cases are
  // settled first. Other values are cut towards zero: 6.67 gives 6.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

// Sizes outside 50 to 200 are clamped. Size 100 gives about 1/3, so a measure of 72 becomes 24
// pixels.
float scale(uint32_t size) { return float(std::clamp<uint32_t>(size, 50, 200)) * (1.0f / 3.0f) / 100.0f; }

uint64_t key(const Inputs& in) {
  // Called on every tick: one buffer per thread, reused.
  thread_local std::string bytes;
  bytes.clear();
  put_style(bytes, in.style);
  // Only a ticker shows the queue, so for a card a change in the queue leaves the key alone.
  // Comment 7 on air with 8 queued hashes like 7 and 8 both queued, and the two draw the same
  // ticker.
  if (in.style.kind == Kind::Ticker) {
    if (in.on_air) put_comment(bytes, *in.on_air);
    for (const auto& c : in.queue) put_comment(bytes, c);
  } else if (in.on_air) {
    put_comment(bytes, *in.on_air);
  }
  return tavlin_media::template_::siphash(bytes, 0, 0, 1, 3);
}

Frame checkerboard() {
  // Made once; every preview starts from a copy.
  static const Frame board = [] {
    Frame canvas = Frame::solid(WIDTH, HEIGHT, CANVAS);
    for (uint32_t row = 0; row < HEIGHT; ++row) {
      uint8_t* p = canvas.row(row);
      // Squares are 20 pixels wide: columns 0 to 19 of the first row take CHECKER, 20 to 39 keep
      // CANVAS.
      for (uint32_t col = 0; col < WIDTH; ++col, p += 4)
        if ((row / 20 + col / 20) % 2 == 0) std::copy(CHECKER.begin(), CHECKER.end(), p);
    }
    return canvas;
  }();
  return board;
}

namespace {

void draw_into(Frame& layer, const Inputs& in) {
  // Held for the whole drawing, because layout and draw_text use the shared fonts and the wrappers
  // here do not lock them.
  std::lock_guard lock(tavlin_media::text::fonts().mutex);
  const float k = scale(in.style.size);
  if (in.style.kind == Kind::Ticker)
    draw_ticker(layer, in, k);
  else
    draw_card(layer, in, k);
}

}  // namespace

Frame draw_layer(const Inputs& in) {
  Frame layer = Frame::make(WIDTH, HEIGHT);
  draw_into(layer, in);
  return layer;
}

Frame draw(const Inputs& in) {
  // The layer is scratch: one per thread, cleared and drawn again.
  thread_local Frame layer = Frame::make(WIDTH, HEIGHT);
  // Without this the previous preview would show through wherever the new one draws nothing.
  std::fill(layer.data.begin(), layer.data.end(), uint8_t{0});
  draw_into(layer, in);
  Frame canvas = checkerboard();
  canvas.draw(layer, {0, 0, 1, 1}, 1.0f);
  return canvas;
}

Text layout(std::string_view text, bool bold, bool no_wrap, float size_px, float wrap_px) {
  Text out;
  // A negative width asks for no wrapping, so a negative wrap_px is raised to 0 to keep it from
  // meaning that by accident.
  out.block = tavlin_media::text::layout(
      text, {.bold = bold, .size_px = size_px, .wrap_px = no_wrap ? -1.0f : std::max(wrap_px, 0.0f)});
  // Rounded up before px cuts, so the box is not narrower than the text: 20.3 gives 21.
  out.width = px(std::ceil(out.block.width));
  out.height = px(std::ceil(out.block.height));
  return out;
}

void draw_text(Frame& f, const Text& text, int64_t x, int64_t y, Rgb rgb) {
  tavlin_media::text::draw(f, text.block, x, y, rgb, &blend);
}

void fill_round(Frame& f, int64_t x, int64_t y, int64_t w, int64_t h, int64_t radius, Rgba colour) {
  tavlin_media::shapes::fill_round(f, x, y, w, h, radius, colour);
}

void avatar_or_initials(Frame& f, const model::Comment& c, const Frame* picture, int64_t x, int64_t y,
                        int64_t d, Rgb rgb) {
  if (picture && !picture->empty() && d > 0) {
    tavlin_media::shapes::round_picture(f, *picture, x, y, d);
    return;
  }
  // A radius of half the side makes the square a disc. The initials scale with it: d = 32 gives a
  // font size of 13.44.
  fill_round(f, x, y, d, d, d / 2, opaque(rgb));
  const Text initials = layout(c.initials(), true, true, 0.42f * float(d), 0);
  draw_text(f, initials, x + (d - initials.width) / 2, y + (d - initials.height) / 2, WHITE);
}

// Asks for the shared fonts ahead of the first drawing, so any work their first use needs is done
// by then.
void warm_up() { (void)tavlin_media::text::fonts(); }

}  // namespace tavlin_4::render
