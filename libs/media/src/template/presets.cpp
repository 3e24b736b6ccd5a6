// The built-in templates. Layers are listed bottom first; bounds are canvas
// pixels (x, y, w, h); animations are kind, duration, delay in seconds.
#include "tavlin_media/template_presets.hpp"

namespace tavlin_media {

namespace {

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kDark{20, 20, 25, 255};
// The last value is alpha: 225 of 255 lets about 12% of the picture below show through.
constexpr Rgba kPanel{16, 20, 32, 225};
constexpr Rgba kBlue{47, 124, 246, 255};
constexpr Rgba kRed{210, 30, 40, 255};

Anim anim(AnimKind kind, float duration, float delay) { return Anim{kind, duration, delay}; }

// Needed because text_layer() and clock_layer() return layers with default animations. It replaces
// both, so pass the in and the out animation each time.
Layer with_anims(Layer layer, Anim in, Anim out) {
  layer.anim_in = in;
  layer.anim_out = out;
  return layer;
}

Layer rect(std::string name, Box2 bounds, Rgba color, float radius, Anim in, Anim out,
           std::optional<Gradient> gradient = std::nullopt) {
  kind::Rect r;
  r.color = color;
  r.radius = radius;
  r.gradient = gradient;
  return Layer{std::move(name), bounds, LayerKind(std::move(r)), true, in, out};
}

// A Text layer whose field is its own name.
Layer text(std::string name, std::string content, float size, Box2 bounds, bool bold, Rgba color, Align align,
           Anim in, Anim out) {
  // Copied before `name` is moved. The order in which call arguments are evaluated is unspecified,
  // so copying inside the call could read a string already emptied.
  std::string field = name;
  return with_anims(
      text_layer(std::move(name), std::move(field), std::move(content), size, bounds, bold, color, align), in,
      out);
}
// A Text layer that no data field can change.
Layer fixed_text(std::string name, std::string content, float size, Box2 bounds, bool bold, Rgba color,
                 Align align, Anim in, Anim out) {
  return with_anims(text_layer(std::move(name), "", std::move(content), size, bounds, bold, color, align), in,
                    out);
}

// Only for Text layers: std::get throws std::bad_variant_access on another kind. The reference
// points into `layer`, so use it before the layer is moved into a template's list.
TextStyle& style_of(Layer& layer) { return std::get<kind::Text>(layer.kind).style; }

using enum AnimKind;

Template lower_third() {
  return {
      std::string(Template::kFormat),
      "Lower third",
      {rect("Bar", {130, 820, 900, 150}, kPanel, 8, anim(WipeLeft, 0.5f, 0.15f), anim(WipeLeft, 0.4f, 0.1f)),
       rect("Accent", {112, 820, 14, 150}, kBlue, 0, anim(SlideBottom, 0.4f, 0), anim(Fade, 0.3f, 0.3f)),
       text("Name", "Nome Sobrenome", 58, {160, 835, 850, 70}, true, kWhite, Align::Start,
            anim(Fade, 0.4f, 0.45f), anim(Fade, 0.25f, 0)),
       text("Role", "Repórter · Tavlin", 36, {160, 905, 850, 50}, false, {215, 220, 230, 255}, Align::Start,
            anim(Fade, 0.4f, 0.6f), anim(Fade, 0.25f, 0))}};
}

// SlideLeft moves a layer by its box's x + w, here 0 + 360 for both the label and its text, so
// with equal timing they travel as one. Keep those two boxes and animations in step. The bar
// starts where the label ends, and 360 + 1560 reaches the right edge at 1920.
Template breaking() {
  return {std::string(Template::kFormat),
          "Breaking news",
          {rect("Label", {0, 880, 360, 110}, kRed, 0, anim(SlideLeft, 0.4f, 0), anim(SlideLeft, 0.4f, 0.2f)),
           fixed_text("Label text", "AO VIVO", 52, {0, 895, 360, 80}, true, kWhite, Align::Center,
                      anim(SlideLeft, 0.4f, 0), anim(SlideLeft, 0.4f, 0.2f)),
           rect("Bar", {360, 880, 1560, 110}, {250, 250, 250, 240}, 0, anim(WipeLeft, 0.5f, 0.3f),
                anim(WipeLeft, 0.4f, 0)),
           text("Headline", "Manchete principal aqui", 54, {400, 895, 1480, 80}, true, kDark, Align::Start,
                anim(Fade, 0.4f, 0.7f), anim(Fade, 0.2f, 0))}};
}

Template score_bug() {
  // One fade for every layer, both ways, so the whole bug comes and goes as a unit. Score and its
  // box share x 290 and width 140, which keeps the centred text in the middle of the box.
  const Anim f = anim(Fade, 0.4f, 0);
  return {std::string(Template::kFormat),
          "Score bug",
          {rect("Back", {80, 60, 560, 80}, kPanel, 10, f, f),
           text("Home", "CASA", 40, {100, 72, 180, 56}, true, kWhite, Align::Start, f, f),
           rect("Score box", {290, 68, 140, 64}, kBlue, 8, f, f),
           text("Score", "2 - 1", 42, {290, 72, 140, 56}, true, kWhite, Align::Center, f, f),
           text("Away", "VISIT", 40, {440, 72, 180, 56}, true, kWhite, Align::End, f, f)}};
}

// The background covers the whole canvas, so it must stay first or it would hide the rest. Its out
// fade waits 0.3 s, just as long as the other layers take to fade, so the texts are gone before
// the picture behind shows.
Template full_screen() {
  Layer subtitle = text("Subtitle", "Tavlin", 48, {160, 640, 1600, 80}, false, {190, 200, 220, 255},
                        Align::Center, anim(Fade, 0.5f, 0.8f), anim(Fade, 0.3f, 0));
  // text() has no parameter for spacing, so it is set here, before the layer is moved into the
  // list.
  style_of(subtitle).letter_spacing = 6;
  return {std::string(Template::kFormat),
          "Full screen",
          {rect("Background", {0, 0, 1920, 1080}, {12, 16, 28, 255}, 0, anim(Fade, 0.6f, 0),
                anim(Fade, 0.6f, 0.3f), Gradient{{30, 50, 90, 255}, 90}),
           rect("Line", {760, 600, 400, 8}, kBlue, 4, anim(Scale, 0.5f, 0.5f), anim(Fade, 0.3f, 0)),
           text("Title", "Já voltamos", 120, {160, 420, 1600, 160}, true, kWhite, Align::Center,
                anim(SlideBottom, 0.6f, 0.3f), anim(Fade, 0.3f, 0)),
           std::move(subtitle)}};
}

// Radius 35 is half the height of 70, which makes the ends fully round; change the two together.
// Scale works about the centre of the layer's box, so the tag grows in place, and the text starts
// at 0.25 s, when the tag is almost full size.
Template corner() {
  return {
      std::string(Template::kFormat),
      "Corner tag",
      {rect("Tag", {1500, 60, 340, 70}, {16, 20, 32, 200}, 35, anim(Scale, 0.35f, 0), anim(Scale, 0.3f, 0)),
       text("Text", "Tavlin", 36, {1500, 70, 340, 50}, true, kWhite, Align::Center, anim(Fade, 0.3f, 0.25f),
            anim(Fade, 0.2f, 0))}};
}

Template news_ticker() {
  // SlideBottom starts a layer with the top of its box at the canvas bottom. The bar at y 990
  // travels 90 px and the label text at y 995 only 85, so the text settles into its place on the
  // label as they rise.
  const Anim slide = anim(SlideBottom, 0.4f, 0);
  kind::Ticker ticker;
  ticker.field = "Ticker";
  ticker.text = "Primeira notícia do dia | Segunda notícia | Terceira notícia";
  ticker.size = 40;
  ticker.bold = true;
  ticker.color = kDark;
  ticker.shadow = false;
  ticker.speed = 150;
  ticker.separator = "   •   ";
  ticker.direction = TickerDirection::Left;
  // The label lies over the left end of the bar, so it must come after it. The ticker's box starts
  // at 280, 20 px past the label's edge at 260, and its fade waits 0.4 s, until the slide is over.
  return {
      std::string(Template::kFormat),
      "News ticker",
      {rect("Bar", {0, 990, 1920, 70}, {250, 250, 250, 245}, 0, slide, slide),
       rect("Label", {0, 990, 260, 70}, kRed, 0, slide, slide),
       fixed_text("Label text", "NOTÍCIAS", 38, {0, 995, 260, 60}, true, kWhite, Align::Center, slide, slide),
       Layer{"Ticker",
             {280, 995, 1620, 60},
             LayerKind(std::move(ticker)),
             true,
             anim(Fade, 0.3f, 0.4f),
             anim(Fade, 0.2f, 0)}}};
}

// The digits' box is inset 8 px from the panel at top and bottom (58 to 122 inside 50 to 130).
// They start 0.1 s after the panel and are gone 0.1 s before it.
Template clock() {
  return {std::string(Template::kFormat),
          "Clock",
          {rect("Back", {1620, 50, 250, 80}, kPanel, 12, anim(Fade, 0.3f, 0), anim(Fade, 0.3f, 0)),
           with_anims(clock_layer("Clock", "Clock", {1620, 58, 250, 64}, 0, 48, kWhite, Align::Center, true,
                                  ClockMode::TimeOfDay, "HH:MM:SS"),
                      anim(Fade, 0.3f, 0.1f), anim(Fade, 0.2f, 0))}};
}

// The panel wipes in from its left edge and, with WipeRight on the way out, also disappears from
// the left. Halfway out, at 0.35 s, progress is 0.5, the eased value 1 - 0.125 = 0.875, and the
// left 12.5% is already clipped away.
Template scoreboard() {
  // Shared by every layer but the panel: they fade within 0.2 s, while the panel waits 0.15 s
  // before it starts to wipe, so little is left standing without a background.
  const Anim out = anim(Fade, 0.2f, 0);
  Layer period = text("Period", "1º TEMPO", 26, {60, 135, 200, 40}, true, kDark, Align::Center,
                      anim(WipeTop, 0.3f, 0.55f), out);
  style_of(period).letter_spacing = 2;
  // The two scores are separate fields in boxes 290 to 360 and 380 to 450, with the fixed dash
  // centred between them at 370, the middle of the score box. The period strip starts at y 134,
  // where the panel ends (50 + 84).
  return {
      std::string(Template::kFormat),
      "Scoreboard",
      {rect("Back", {60, 50, 760, 84}, kPanel, 10, anim(WipeLeft, 0.45f, 0), anim(WipeRight, 0.4f, 0.15f)),
       rect("Home colour", {60, 50, 12, 84}, kBlue, 0, anim(Fade, 0.3f, 0.2f), out),
       text("Home", "CASA", 40, {84, 62, 200, 60}, true, kWhite, Align::Start, anim(Fade, 0.3f, 0.3f), out),
       rect("Score box", {290, 58, 160, 68}, {250, 250, 250, 255}, 6, anim(Scale, 0.35f, 0.25f), out),
       text("Home score", "0", 46, {290, 62, 70, 60}, true, kDark, Align::Center, anim(Fade, 0.3f, 0.4f),
            out),
       text("Away score", "0", 46, {380, 62, 70, 60}, true, kDark, Align::Center, anim(Fade, 0.3f, 0.4f),
            out),
       fixed_text("Dash", "-", 40, {355, 62, 30, 60}, true, kDark, Align::Center, anim(Fade, 0.3f, 0.4f),
                  out),
       text("Away", "VISIT", 40, {456, 62, 200, 60}, true, kWhite, Align::End, anim(Fade, 0.3f, 0.3f), out),
       rect("Away colour", {668, 50, 12, 84}, kRed, 0, anim(Fade, 0.3f, 0.2f), out),
       with_anims(clock_layer("Game clock", "Game clock", {690, 62, 120, 60}, 0, 38, {240, 200, 60, 255},
                              Align::Center, true, ClockMode::CountUp, "MM:SS"),
                  anim(Fade, 0.3f, 0.45f), out),
       rect("Period back", {60, 134, 200, 42}, {250, 250, 250, 235}, 0, anim(WipeTop, 0.3f, 0.5f), out),
       std::move(period)}};
}

// The halves mirror each other: bars at 100 to 860 and 1060 to 1820, each sliding 860 px from its
// own side. The right half runs 0.1 s behind on the way in. Move a box on one side and its partner
// must move too.
Template two_people() {
  const Anim out = anim(Fade, 0.2f, 0);
  const Rgba role{215, 220, 230, 255};
  return {
      std::string(Template::kFormat),
      "Two people",
      {rect("Bar left", {100, 840, 760, 130}, kPanel, 8, anim(SlideLeft, 0.5f, 0), anim(SlideLeft, 0.4f, 0)),
       rect("Accent left", {100, 958, 760, 12}, kBlue, 0, anim(WipeLeft, 0.4f, 0.4f), out),
       text("Name 1", "Nome Sobrenome", 50, {130, 850, 700, 60}, true, kWhite, Align::Start,
            anim(Fade, 0.4f, 0.4f), out),
       text("Role 1", "Apresentadora", 32, {130, 908, 700, 44}, false, role, Align::Start,
            anim(Fade, 0.4f, 0.55f), out),
       rect("Bar right", {1060, 840, 760, 130}, kPanel, 8, anim(SlideRight, 0.5f, 0.1f),
            anim(SlideRight, 0.4f, 0)),
       rect("Accent right", {1060, 958, 760, 12}, kRed, 0, anim(WipeRight, 0.4f, 0.5f), out),
       text("Name 2", "Outro Nome", 50, {1090, 850, 700, 60}, true, kWhite, Align::End,
            anim(Fade, 0.4f, 0.5f), out),
       text("Role 2", "Convidado", 32, {1090, 908, 700, 44}, false, role, Align::End, anim(Fade, 0.4f, 0.65f),
            out)}};
}

// On the way out the front layers take 0.3 s and the background starts at 0.2 s. At 0.3 s its
// progress is still 0.83, which eases to over 99% opacity, so the texts vanish before the
// background visibly thins.
Template countdown() {
  Layer title = text("Title", "Começamos em breve", 96, {160, 330, 1600, 140}, true, kWhite, Align::Center,
                     anim(SlideTop, 0.6f, 0.2f), anim(Fade, 0.3f, 0));
  style_of(title).uppercase = true;
  return {std::string(Template::kFormat),
          "Starting soon",
          {rect("Background", {0, 0, 1920, 1080}, {20, 24, 48, 255}, 0, anim(Fade, 0.6f, 0),
                anim(Fade, 0.6f, 0.2f), Gradient{{70, 20, 90, 255}, 35}),
           std::move(title),
           rect("Clock box", {760, 510, 400, 150}, {255, 255, 255, 30}, 20, anim(Scale, 0.5f, 0.4f),
                anim(Fade, 0.3f, 0)),
           with_anims(clock_layer("Countdown", "Countdown", {760, 515, 400, 140}, 300, 110, kWhite,
                                  Align::Center, true, ClockMode::CountDown, "MM:SS"),
                      anim(Fade, 0.4f, 0.6f), anim(Fade, 0.3f, 0)),
           text("Subtitle", "Tavlin", 44, {160, 720, 1600, 70}, false, {200, 205, 225, 255}, Align::Center,
                anim(Fade, 0.5f, 0.9f), anim(Fade, 0.3f, 0))}};
}

}  // namespace

// `field` is separate from `name`: text() passes the same string for both, fixed_text() does not.
// Shadow is off and the animations are default; callers change these on the returned layer.
Layer text_layer(std::string name, std::string field, std::string text, float size, Box2 bounds, bool bold,
                 Rgba color, Align align) {
  kind::Text t;
  t.field = std::move(field);
  t.text = std::move(text);
  t.size = size;
  t.bold = bold;
  t.color = color;
  t.align = align;
  t.shadow = false;
  return Layer{std::move(name), bounds, LayerKind(std::move(t)), true, Anim{}, Anim{}};
}

// `duration` comes before `size` and both are floats, so swapping them compiles without an error.
// In clock(), "0, 48" means duration 0 and size 48.
Layer clock_layer(std::string name, std::string field, Box2 bounds, float duration, float size, Rgba color,
                  Align align, bool bold, ClockMode mode, std::string format) {
  kind::Clock c;
  c.field = std::move(field);
  c.size = size;
  c.bold = bold;
  c.color = color;
  c.align = align;
  c.shadow = false;
  c.mode = mode;
  c.format = std::move(format);
  c.duration = duration;
  // Not a parameter, so a caller that needs a target sets it on the returned layer.
  c.target = "";
  return Layer{std::move(name), bounds, LayerKind(std::move(c)), true, Anim{}, Anim{}};
}

// Builds each template afresh on every call, so callers may change what they get. The keys are not
// derived from the function names or the templates' own names ("score" is "Score bug"), and
// nothing here checks for duplicates, so a new entry needs its own key.
std::vector<std::pair<std::string, Template>> presets() {
  std::vector<std::pair<std::string, Template>> out;
  out.emplace_back("titles.preset.lower_third", lower_third());
  out.emplace_back("titles.preset.breaking", breaking());
  out.emplace_back("titles.preset.score", score_bug());
  out.emplace_back("titles.preset.full_screen", full_screen());
  out.emplace_back("titles.preset.corner", corner());
  out.emplace_back("titles.preset.ticker", news_ticker());
  out.emplace_back("titles.preset.clock", clock());
  out.emplace_back("titles.preset.scoreboard", scoreboard());
  out.emplace_back("titles.preset.two_people", two_people());
  out.emplace_back("titles.preset.countdown", countdown());
  return out;
}

// Uses the same builder as the first preset, so an edit to lower_third() changes the default
// template too.
Template Template::default_() { return lower_third(); }

}  // namespace tavlin_media
