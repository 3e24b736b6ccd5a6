/*
 * Checks the answer of tick(), which tells whether the picture has changed and needs drawing
 * again. A table gives each case a setup and a series of time steps with the expected answer.
 * Messages draw on their own, so a change made by a message is not reported again by the tick
 * after it.
 */
#include "tavlin_titles/app/app.hpp"

#include <chrono>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "support/harness.hpp"

namespace tavlin_5 {
namespace {

using namespace std::chrono_literals;
using tavlin_media::ClockMode;
using tavlin_media::LayerKind;
using testing::Harness;

// The field of the last layer, a clock.
std::string clock_field(const App& app) {
  // The pointer is used without a check, so the last layer has to be a clock.
  return app.template_.layers.back().kind.get_if<LayerKind::Clock>()->field;
}

// Adding the clock selects it, which is why the two property edits reach it.
void clock(Harness& h, ClockMode mode, const char* format) {
  h.send(message::AddClock{});
  h.send(message::PropertyEdit{edit::Mode{mode}});
  h.send(message::PropertyEdit{edit::Format{format}});
}

TEST(TitlesTick, ReportsChangeOnlyWhenThePictureMoves) {
  struct Step {
    std::chrono::milliseconds advance;
    bool changed;
  };
  struct Case {
    const char* name;
    std::function<void(Harness&)> setup;  // starts from a template without layers, off air
    std::vector<Step> ticks;
  };
  // Steps add up within a case. The running clock shows a new second at 1 s, the same one at 1.25
  // s and the next at 2 s. The time of day stands at 21, 59 and then 60 seconds into the minute,
  // so the third tick alone changes "HH:MM".
  const Case cases[] = {
      {"nothing: a text off air", [](Harness& h) { h.send(message::AddText{}); }, {{1s, false}, {1s, false}}},
      {"a count-up clock never started",
       [](Harness& h) { clock(h, ClockMode::CountUp, "HH:MM:SS"); },
       {{1s, false}}},
      {"a count-up clock running",
       [](Harness& h) {
         clock(h, ClockMode::CountUp, "HH:MM:SS");
         h.send(message::ClockControl{clock_field(*h.app), clock_action::Start{}});
       },
       {{1s, true}, {250ms, false}, {750ms, true}}},
      {"a clock stopped by a message drawn since",
       [](Harness& h) {
         clock(h, ClockMode::CountUp, "HH:MM:SS");
         h.send(message::ClockControl{clock_field(*h.app), clock_action::Start{}});
         // The Stop message has already drawn the final three seconds, so the tick finds nothing
         // new.
         h.advance(3s);
         h.send(message::ClockControl{clock_field(*h.app), clock_action::Stop{}});
       },
       {{1s, false}}},
      {"a hidden running clock",
       [](Harness& h) {
         clock(h, ClockMode::CountUp, "HH:MM:SS");
         h.send(message::ClockControl{clock_field(*h.app), clock_action::Start{}});
         h.send(message::ToggleVisible{0});
       },
       {{1s, false}}},
      // The wall clock starts 20 s into a minute.
      {"time of day in minutes",
       [](Harness& h) { clock(h, ClockMode::TimeOfDay, "HH:MM"); },
       {{1s, false}, {38s, false}, {1s, true}}},
      {"a ticker on air",
       [](Harness& h) {
         h.send(message::AddTicker{});
         h.send(message::Take{});
       },
       {{33ms, true}, {10s, true}}},
      {"a text on air: its fade in, then still",
       [](Harness& h) {
         h.send(message::AddText{});
         h.send(message::Take{});
       },
       {{100ms, true}, {1s, false}}},
      {"a preview of the in animation",
       [](Harness& h) {
         h.send(message::AddText{});
         h.send(message::PreviewIn{});
       },
       {{100ms, true}, {1s, true}, {1s, false}}},
      {"a take off air: its fade out, its end, then nothing",
       [](Harness& h) {
         h.send(message::AddText{});
         h.send(message::Take{});
         // Lets the fade in finish, so that the ticks see the fade out alone.
         h.advance(1s);
         h.send(message::Take{});
       },
       {{100ms, true}, {1s, true}, {1s, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so that no clock or take carries over.
    Harness h;
    h.app->template_.layers.clear();
    h.app->values.clear();
    c.setup(h);
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      h.advance(c.ticks[i].advance);
      EXPECT_EQ(h.app->tick(), c.ticks[i].changed) << "tick " << i + 1;
    }
  }
}

// The Tick message has already ended the take-off and cleared its stamps, so a direct tick()
// afterwards has no end left to report.
TEST(TitlesTick, TheTickMessageEndsATakeOffAsTickDoes) {
  Harness h;
  h.send(message::Take{});
  h.advance(1s);
  h.send(message::Take{});
  h.advance(10s);
  h.send(message::Tick{});
  EXPECT_FALSE(h.app->shown_at);
  EXPECT_FALSE(h.app->tick());
}

}  // namespace
}  // namespace tavlin_5
