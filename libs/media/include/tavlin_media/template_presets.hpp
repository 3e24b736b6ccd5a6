#pragma once
// The ten built-in title templates, in the order of Titles' preset buttons.
// Their sample texts are Portuguese and part of the product.
#include <string>
#include <utility>
#include <vector>

#include "tavlin_media/template.hpp"

namespace tavlin_media {

// (translation key, template) pairs, built anew on every call.
std::vector<std::pair<std::string, Template>> presets();

// A visible Text layer with shadow off, the default style and both
// animations None 0.5 s / 0 s.
Layer text_layer(std::string name, std::string field, std::string text, float size, Box2 bounds, bool bold,
                 Rgba color, Align align);
// A visible Clock layer with shadow off, the default style, no target and
// the same default animations.
Layer clock_layer(std::string name, std::string field, Box2 bounds, float duration, float size, Rgba color,
                  Align align, bool bold, ClockMode mode, std::string format);

}  // namespace tavlin_media
