// One layer to one sprite: dispatch by kind, field lookup, cache keys, the
// shape rasteriser, picture fitting and the ticker crawl.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "locks.hpp"
#include "tavlin/utf8.hpp"
#include "tavlin/util.hpp"
#include "tavlin_media/pool.hpp"
#include "tavlin_media/template_clock.hpp"
#include "tavlin_media/template_render.hpp"
#include "tavlin_media/template_text.hpp"

namespace tavlin_media::template_ {

namespace {

using tavlin::round_cast;
using tavlin::saturate_cast;

// Turns one template layer into a positioned sprite. layer_sprite scales the layer's bounds to the
// output size and picks a builder by kind. Text, clocks, shapes and pictures are looked up in
// SPRITES under a hash from sprite_key and drawn only on a miss. A ticker caches its long styled
// strip in STRIPS instead and composes a new box-sized frame on each call, because its offset
// moves with time. Whatever cannot be drawn comes back as nullopt and is not cached, so the next
// call tries again.
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// Hashes the bit pattern, not the value: 0.0 and -0.0 give different keys although they compare
// equal.
void put_f32(std::string& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put_u32(out, bits);
}

// b must stay in 1..63, since a shift of a 64-bit value by 64 is undefined.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The field's value when the layer names a field the values hold, else the
// layer's own content.
const std::string& lookup(const FieldValues& values, const std::string& field, const std::string& fallback) {
  // A field that is held with an empty value still wins over the fallback. The result refers into
  // values or to the fallback itself, so both must outlive its use.
  if (!field.empty())
    if (auto it = values.find(field); it != values.end()) return it->second;
  return fallback;
}

// The factors come from 32-bit sizes, so the 64-bit product cannot wrap. A zero side is refused
// too, which spares the callers an empty frame.
bool too_big(uint64_t w, uint64_t h) { return w == 0 || h == 0 || w * h > kMaxSpritePixels; }

// Picture sprites carry the file's stamp in their key so that an edited
// picture is drawn anew.
std::string picture_key_text(const std::filesystem::path& path, FileStamp stamp) {
  std::string text = path.native();
  // 0xFF does not occur in valid UTF-8, so the end of such a path cannot be confused with the
  // stamp bytes after it.
  text.push_back('\xFF');
  put_u64(text, static_cast<uint64_t>(stamp.mtime_ns));
  put_u64(text, stamp.size);
  return text;
}

std::optional<Sprite> picture_sprite(const Layer& layer, const kind::Image& image, const FieldValues& values,
                                     uint32_t width, uint32_t height, float X, float Y, float W, float H) {
  // Needs a name of its own: lookup may return a reference to it, and value below is a view into
  // that string.
  const std::string own = tavlin::utf8::lossy(image.path.native());
  const std::string_view value = tavlin::utf8::trim(lookup(values, image.field, own));
  // A value that is blank after trimming selects the layer's own picture.
  const std::filesystem::path path = value.empty() ? image.path : std::filesystem::path(std::string(value));
  // The stamp is read before the cache lookup on every call. That is how a changed file misses the
  // old sprite; a file without a stamp gives no sprite even if an older drawing is cached.
  const auto stamp = file_stamp(path);
  if (!stamp) return std::nullopt;
  const uint64_t key = sprite_key(layer, picture_key_text(path, *stamp), width, height);
  if (auto hit = SPRITES.get(key)) return hit;

  FramePtr picture = IMAGES.load(path, *stamp);
  if (!picture || picture->empty()) return std::nullopt;

  // Fit the whole picture inside the box, aspect kept.
  const float bw = static_cast<float>(saturate_cast<uint32_t>(std::fmax(W, 2.0f)));
  const float bh = static_cast<float>(saturate_cast<uint32_t>(std::fmax(H, 2.0f)));
  const float iw = static_cast<float>(picture->width), ih = static_cast<float>(picture->height);
  // The smaller ratio keeps both sides inside the box: a 400 x 300 picture in a 200 x 200 box has
  // ratios 0.5 and 0.667, so f = 0.5 and the result is 200 x 150.
  float f = std::fmin(bw / iw, bh / ih);
  if (std::isnan(bh / ih)) f = bw / iw;
  // Sides become even by dropping the lowest bit, and are at least 2: 151 becomes 150, and 1
  // becomes 2.
  auto fitted = [](float v) {
    uint32_t n = saturate_cast<uint32_t>(v);
    if (n < 3) n = 2;
    return n & ~uint32_t(1);
  };
  const uint32_t tw = fitted(iw * f), th = fitted(ih * f);
  if (too_big(tw, th)) return std::nullopt;
  // Width alone decides the path: a result narrower than the source goes through scaled(), an
  // equal or wider one through resize().
  Frame fitted_frame = tw < picture->width ? picture->scaled(tw, th) : resize(*picture, tw, th);
  if (fitted_frame.empty()) return std::nullopt;
  // Centres what is left over on each axis: X = 100, W = 200 and tw = 150 put the left edge at 100
  // + 25 = 125.
  Sprite sprite{share(std::move(fitted_frame)), round_cast<int32_t>(X + (W - float(tw)) * 0.5f),
                round_cast<int32_t>(Y + (H - float(th)) * 0.5f)};
  SPRITES.insert(key, sprite);
  return sprite;
}

// Draws the whole crawl line once. Each item is followed by the separator, the last one too, so
// copies laid end to end join without a seam: items A and B with separator " - " give "A - B - ".
// The shaped width of that text is the distance between copies.
std::optional<Strip> build_strip(const kind::Ticker& ticker, std::string_view text, float sy) {
  const auto items = ticker_strip(text);
  if (items.empty()) return std::nullopt;
  std::string strip_text;
  for (const auto& item : items) {
    strip_text += item;
    strip_text += ticker.separator;
  }
  // Applied after joining, so letters in the separator are raised as well.
  if (ticker.style.uppercase) strip_text = upper_case(strip_text);

  const TextStyle& style = ticker.style;
  const TextParams params{style, ticker.size, ticker.color, Align::Start, ticker.bold, ticker.shadow};
  // Margin for what is painted outside the glyphs. With sy = 1, outline 3, blur 4 and shadow
  // offset (2, 5) it is 3 + 2 = 5, then 8 + 5 + 1 more, 19 in all.
  float p = std::fmax(style.outline, 0.0f) * sy + 2.0f;
  if (ticker.shadow)
    p += 2.0f * std::fmax(style.shadow_blur, 0.0f) * sy +
         std::fmax(std::fabs(style.shadow_offset[0]), std::fabs(style.shadow_offset[1])) * sy + 1.0f;
  // The cap bounds the extra pixels a huge blur or offset could ask for. The same pad must go to
  // rasterize, style_text and the Strip, because ticker_sprite subtracts it again when placing the
  // image.
  const uint64_t pad = std::min<uint64_t>(saturate_cast<uint64_t>(std::ceil(p)), 400);

  GlyphMask mask;
  float shaped_width = 0, shaped_height = 0;
  {
    // The engine is held just for shaping and rasterising; the block ends before style_text so
    // that other text work need not wait for the styling.
    auto engine = TEXT.lock();
    ShapedText shaped = engine->shape(strip_text, params, false, std::fmax(ticker.size * sy, 1.0f), 0.0f);
    shaped_width = shaped.width;
    shaped_height = shaped.height;
    mask = engine->rasterize(shaped, Align::Start, static_cast<uint32_t>(pad), shaped.width, shaped.height);
  }
  if (mask.width == 0) return std::nullopt;
  Frame image = style_text(mask, params, static_cast<uint32_t>(pad), sy);
  // The width is the step between copies and a divisor in ticker_positions, which returns nothing
  // for a step of 0; hence the floor of 1.
  return Strip{share(std::move(image)), pad, std::fmax(shaped_width, 1.0f), shaped_height};
}

std::optional<Sprite> ticker_sprite(const Layer& layer, const kind::Ticker& ticker, const FieldValues& values,
                                    const Timing& timing, uint32_t width, uint32_t height, float X, float Y,
                                    float W, float H) {
  const float sx = static_cast<float>(width) / 1920.0f, sy = static_cast<float>(height) / 1080.0f;
  const std::string& text = lookup(values, ticker.field, ticker.text);
  const uint64_t key = sprite_key(layer, text, width, height);
  std::optional<Strip> strip = STRIPS.get(key);
  if (!strip) {
    strip = build_strip(ticker, text, sy);
    if (!strip) return std::nullopt;
    STRIPS.insert(key, *strip);
  }
  const Frame& image = *strip->image;
  const float pad = static_cast<float>(strip->pad);
  // Width of the drawn text without the margin on either side.
  const float content = static_cast<float>(image.width) - 2.0f * pad;

  float off;
  // Distance travelled so far, in output pixels: 2 seconds at speed 120 on a 960 wide output is 2
  // * 120 * 0.5 = 120. Without a show time the offset is chosen so that the first copy rests
  // exactly at the box's left edge X, in both directions.
  if (timing.since_shown)
    off = std::fmax(*timing.since_shown, 0.0f) * ticker.speed * sx;
  else
    off = ticker.direction == TickerDirection::Right ? content : W;

  float y = Y;
  switch (ticker.style.valign) {
    case Align::Start:
      y = Y;
      break;
    case Align::Center:
      y = Y + (H - strip->height) * 0.5f;
      break;
    case Align::End:
      y = Y + H - strip->height;
      break;
  }
  const int32_t yi = round_cast<int32_t>(y);

  // The frame is as wide as the box, which cuts the copies off at its sides, but as high as the
  // strip, so outline and shadow may reach above and below the box.
  const uint32_t fw = saturate_cast<uint32_t>(std::fmax(std::ceil(W), 1.0f));
  const uint32_t fh = image.height;
  if (too_big(fw, fh)) return std::nullopt;
  Frame frame = Frame::make(fw, fh);
  if (frame.empty()) return std::nullopt;
  const int32_t x0 = round_cast<int32_t>(X);
  const ClipRect clip{0, 0, saturate_cast<int32_t>(double(fw)), saturate_cast<int32_t>(double(fh))};
  for (float p : ticker_positions(ticker.direction, X, W, strip->width, content, off)) {
    // From output coordinates to the frame's own, less the margin: p = 140, x0 = 100 and pad = 19
    // give 21. The subtraction runs in double so that extreme positions cannot overflow an
    // int32_t.
    const double at = double(round_cast<int32_t>(p)) - x0 - pad;
    composite(frame, image, saturate_cast<int32_t>(at), 0, clip, 1.0f);
  }
  // Raised by the margin so that the text itself, not its padding, starts at y.
  return Sprite{share(std::move(frame)), x0, saturate_cast<int32_t>(double(yi) - pad)};
}

// Signed distance from (dx, dy), relative to the centre, to the shape's edge;
// negative inside.
float shape_distance(bool ellipse, float dx, float dy, float hx, float hy, float r) {
  // An estimate scaled by the shorter half-axis, exact for a circle. With hx = 40 and hy = 20, the
  // point (44, 0) gives 20 * (1.1 - 1) = 2. A half-axis of 0, as when a border fills the shape,
  // gives 1, which the caller turns into zero coverage.
  if (ellipse) {
    if (hx > 0 && hy > 0)
      return std::fmin(hx, hy) * (std::sqrt((dx / hx) * (dx / hx) + (dy / hy) * (dy / hy)) - 1.0f);
    return 1.0f;
  }
  // The radius is limited to the shorter half side so that corners cannot overlap. With hx = 50,
  // hy = 20, r = 10, the point (50, 0) has qx = 10 and qy = -10, so the result is 0 + 10 - 10 = 0,
  // on the edge.
  const float k = std::fmin(std::fmin(hx, hy), r);
  const float qx = std::fabs(dx) - hx + k, qy = std::fabs(dy) - hy + k;
  const float ox = std::fmax(qx, 0.0f), oy = std::fmax(qy, 0.0f);
  return std::fmin(std::fmax(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - k;
}

}  // namespace

// ---- keys ---------------------------------------------------------------------

uint64_t siphash(std::string_view bytes, uint64_t k0, uint64_t k1, int c_rounds, int d_rounds) {
  // SipHash with free round counts: c_rounds after each 8-byte word, d_rounds at the end.
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  const size_t full = bytes.size() / 8 * 8;
  for (size_t i = 0; i < full; i += 8) {
    uint64_t m = 0;
    // Words are assembled low byte first by shifts, so the hash does not depend on the machine's
    // byte order.
    for (int b = 0; b < 8; ++b) m |= uint64_t(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
    v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) round();
    v0 ^= m;
  }
  // The top byte holds the length modulo 256 and the 0 to 7 leftover bytes fill the places below
  // it. Ten bytes make one full word, then a last word with two bytes and the length 10, so
  // trailing zero bytes change the hash.
  uint64_t last = uint64_t(bytes.size()) << 56;
  for (size_t i = full; i < bytes.size(); ++i)
    last |= uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * (i - full));
  v3 ^= last;
  for (int r = 0; r < c_rounds; ++r) round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Covers what affects the drawing: the kind with all its fields, the bounds, the resolved text and
// the output size. Layer name, visibility and movements are left out, so changing them reuses the
// sprite. A new input to the drawing that is not part of the kind must be added here, or stale
// sprites are returned.
uint64_t sprite_key(const Layer& layer, std::string_view text, uint32_t width, uint32_t height) {
  std::string buf;
  buf.reserve(512 + text.size());
  if (auto json = layer_kind_key_json(layer.kind)) buf += *json;
  buf.push_back('\xFF');
  put_u64(buf, 4);
  put_f32(buf, layer.bounds.x);
  put_f32(buf, layer.bounds.y);
  put_f32(buf, layer.bounds.w);
  put_f32(buf, layer.bounds.h);
  buf.append(text);
  buf.push_back('\xFF');
  put_u32(buf, width);
  put_u32(buf, height);
  return siphash(buf, 0, 0, 1, 3);
}

// ---- tickers ----------------------------------------------------------------------

std::vector<std::string> ticker_strip(std::string_view text) {
  // Splits at newlines and bars, trims, and drops blank pieces: "A| |B" gives A and B.
  std::vector<std::string> items;
  size_t start = 0;
  // start may equal the size once, for an empty last piece; the step past end then finishes the
  // loop.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\n|", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = tavlin::utf8::trim(text.substr(start, end - start));
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

// Left edges of the strip copies that can touch the box. Moving left with x = 0, box 100, period
// 40, content 30 and offset 150, the first copy is at -50 and already gone, so k runs from
// ceil(0.5) = 1 to floor(3.75) = 3 and the copies are at -10, 30 and 70.
std::vector<float> ticker_positions(TickerDirection direction, float x, float box_width, float period_width,
                                    float content_width, float offset) {
  std::vector<float> out;
  const float s = period_width;
  // Written as a negation so that NaN is refused along with 0 and negative steps.
  if (!(s > 0)) return out;
  const float C = content_width, W = box_width, off = offset;
  int64_t kmin, kmax;
  float a;
  if (direction == TickerDirection::Right) {
    a = x - C + off;
    // Floor plus one, not ceil: a copy starting exactly at the right edge is dropped. The example
    // above, moving right, has a = 120 and k from 1 to 3, giving 80, 40 and 0.
    kmin = tavlin::saturating_add<int64_t>(
        std::max<int64_t>(saturate_cast<int64_t>(std::floor((off - C - W) / s)), -1), 1);
  } else {
    a = x + W - off;
    kmin = std::max<int64_t>(saturate_cast<int64_t>(std::ceil((off - C - W) / s)), 0);
  }
  // Copy k enters only after k whole periods have passed. The second bound limits the result to
  // 201 copies when the step is tiny against the box.
  kmax = std::min<int64_t>(saturate_cast<int64_t>(std::floor(off / s)),
                           tavlin::saturating_add<int64_t>(kmin, 200));
  for (int64_t k = kmin; k <= kmax; ++k) {
    const float step = static_cast<float>(k) * s;
    out.push_back(direction == TickerDirection::Right ? a - step : a + step);
    // Leaves before ++k could overflow.
    if (k == INT64_MAX) break;
  }
  return out;
}

// ---- shapes --------------------------------------------------------------------------

std::optional<Sprite> shape_sprite(const kind::Rect& rect, float X, float Y, float W, float H, float sy) {
  // The bitmap covers every pixel the shape touches: X = 10.3 and W = 5.4 run from floor 10 to
  // ceil 16, six pixels. The fraction stays in the centre below, so edges keep their subpixel
  // place.
  const float fx0 = std::floor(X), fy0 = std::floor(Y);
  const uint32_t sw = std::max<uint32_t>(saturate_cast<uint32_t>(std::ceil(X + W) - fx0), 1);
  const uint32_t sh = std::max<uint32_t>(saturate_cast<uint32_t>(std::ceil(Y + H) - fy0), 1);
  if (too_big(sw, sh)) return std::nullopt;
  Frame frame = Frame::make(sw, sh);
  if (frame.empty()) return std::nullopt;

  const float cx = X + W * 0.5f, cy = Y + H * 0.5f, hx = W * 0.5f, hy = H * 0.5f;
  const float r = std::fmax(rect.radius * sy, 0.0f), b = std::fmax(rect.border * sy, 0.0f);
  float c = 1, s = 0;
  if (rect.gradient) {
    const float a = rect.gradient->angle * 0.017453292f;
    c = std::cos(a);
    s = std::sin(a);
  }
  // Length of the box along the gradient direction, W at 0 degrees and H at 90, so that t reaches
  // 0 and 1 at opposite extremes of the box.
  const float L = std::fabs(W * c) + std::fabs(H * s);
  // The shape inside the border: half sides and radius shrink by the same b, which keeps the band
  // even around a rectangle's corners.
  const float ihx = std::fmax(hx - b, 0.0f), ihy = std::fmax(hy - b, 0.0f), ir = std::fmax(r - b, 0.0f);
  auto channel = [](const Rgba& col, int i) { return static_cast<float>(col[i]); };

  // Each call writes just its own row and only reads what it captures; keep it so, since rows are
  // then independent of their order.
  for_rows(0, sh, size_t(sw) * 4, [&](uint32_t j) {
    uint8_t* row = frame.row(j);
    const float py = fy0 + float(j) + 0.5f;
    const float dy = py - cy;
    for (uint32_t i = 0; i < sw; ++i) {
      const float px = fx0 + float(i) + 0.5f;
      const float dx = px - cx;
      // Measured at the pixel's centre and spread over one pixel: distance -0.5 gives full
      // coverage, 0 gives half, 0.5 gives none.
      const float coverage = std::clamp(0.5f - shape_distance(rect.ellipse, dx, dy, hx, hy, r), 0.0f, 1.0f);
      if (!(coverage > 0.0f)) continue;
      float col[4];
      for (int k = 0; k < 4; ++k) col[k] = channel(rect.color, k);
      if (rect.gradient && L > 0) {
        const float t = std::clamp((dx * c + dy * s) / L + 0.5f, 0.0f, 1.0f);
        for (int k = 0; k < 4; ++k) col[k] += (channel(rect.gradient->color, k) - col[k]) * t;
      }
      // inner is 1 inside the border and 0 on it, so the values between give a smooth inner edge.
      // Alpha is mixed as well, and a see-through fill may have an opaque border.
      if (b > 0) {
        const float inner = std::clamp(0.5f - shape_distance(rect.ellipse, dx, dy, ihx, ihy, ir), 0.0f, 1.0f);
        for (int k = 0; k < 4; ++k) {
          const float bc = channel(rect.border_color, k);
          col[k] = bc + (col[k] - bc) * inner;
        }
      }
      uint8_t* p = row + size_t(i) * 4;
      // Colour is stored without multiplying by coverage; coverage goes into alpha alone.
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::clamp(col[k], 0.0f, 255.0f));
      p[3] = static_cast<uint8_t>(std::clamp(std::round(coverage * col[3]), 0.0f, 255.0f));
    }
  });
  return Sprite{share(std::move(frame)), saturate_cast<int32_t>(fx0), saturate_cast<int32_t>(fy0)};
}

// ---- dispatch -----------------------------------------------------------------------

std::optional<Sprite> layer_sprite(const Layer& layer, const FieldValues& values, const Timing& timing,
                                   uint32_t width, uint32_t height) {
  // Visibility and movements are not looked at here; this yields the layer's still picture and its
  // position.
  if (width == 0 || height == 0) return std::nullopt;
  const float sx = static_cast<float>(width) / 1920.0f, sy = static_cast<float>(height) / 1080.0f;
  const Box2& b = layer.bounds;
  const float X = b.x * sx, Y = b.y * sy, W = b.w * sx, H = b.h * sy;

  // Shared by Text and Clock. The key holds the finished text, so a clock showing "MM:SS" is drawn
  // again when its digits change, not on each frame.
  auto text_layer = [&](const std::string& text, const TextParams& params) -> std::optional<Sprite> {
    const uint64_t key = sprite_key(layer, text, width, height);
    if (auto hit = SPRITES.get(key)) return hit;
    auto sprite = text_sprite(text, params, X, Y, W, H, sy);
    if (sprite) SPRITES.insert(key, *sprite);
    return sprite;
  };

  if (auto* t = layer.kind.get_if<kind::Text>()) {
    const std::string& text = lookup(values, t->field, t->text);
    if (tavlin::utf8::is_blank(text)) return std::nullopt;
    return text_layer(text, TextParams{t->style, t->size, t->color, t->align, t->bold, t->shadow});
  }
  if (auto* r = layer.kind.get_if<kind::Rect>()) {
    const uint64_t key = sprite_key(layer, "", width, height);
    if (auto hit = SPRITES.get(key)) return hit;
    // The negated tests refuse NaN too.
    if (!(W > 0) || !(H > 0)) return std::nullopt;
    auto sprite = shape_sprite(*r, X, Y, W, H, sy);
    if (sprite) SPRITES.insert(key, *sprite);
    return sprite;
  }
  if (auto* i = layer.kind.get_if<kind::Image>())
    return picture_sprite(layer, *i, values, width, height, X, Y, W, H);
  if (auto* k = layer.kind.get_if<kind::Ticker>())
    return ticker_sprite(layer, *k, values, timing, width, height, X, Y, W, H);
  if (auto* c = layer.kind.get_if<kind::Clock>()) {
    ClockState state;
    if (!c->field.empty())
      if (auto it = values.find(c->field); it != values.end()) state = ClockState::parse(it->second);
    const std::string text = clock_text(c->mode, c->format, c->target, c->duration, state, timing.now_ms);
    return text_layer(text, TextParams{c->style, c->size, c->color, c->align, c->bold, c->shadow});
  }
  return std::nullopt;
}

}  // namespace tavlin_media::template_
