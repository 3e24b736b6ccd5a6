/*
 * Turns hand-filled engine state into the strings, colours and numbers the studio shows, and
 * compares them with exact wanted values. Tables of cases cover the output lines, fader readouts,
 * strip names, badges and the silence warning; the other tests set a few fields between calls. No
 * window is opened and no engine is started, so a failure points at the view-model functions
 * themselves. The fixture fixes the language first, because the wanted texts are English.
 */
#include "tavlin_studio_ui/view/model.hpp"

#include <gtest/gtest.h>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/view/common.hpp"

namespace tavlin_1::ui::view {
namespace {

using namespace std::chrono_literals;
using State = tavlin_media::output::OutputStatus::State;
namespace target = tavlin_media::output::target;

class ViewModel : public ::testing::Test {
 protected:
  // Set before each test, so the wanted English texts do not depend on the machine's language or
  // on an earlier test.
  void SetUp() override { tavlin_i18n::set_language("en"); }
};

TEST_F(ViewModel, StatusAndAlertTexts) {
  engine::Stats stats;
  stats.fps = 29.97f;
  stats.frame_ms = 3.456f;
  // "30p" comes from the format and "30 fps" from the stats: 29.97 is rounded to a whole number,
  // 3.456 to one decimal.
  EXPECT_EQ(status_text({1920, 1080, 30}, stats), "1920×1080 30p · 30 fps · 3.5 ms");
  EXPECT_EQ(alerts_text(11), "⚠ 11");
  // At zero the tab drops both the sign and the count.
  EXPECT_EQ(alerts_tab(0), "Alerts");
  EXPECT_EQ(alerts_tab(2), "⚠ Alerts (2)");
}

TEST_F(ViewModel, OutputLines) {
  struct Case {
    tavlin_media::output::OutputTarget target;
    State state;
    std::chrono::nanoseconds running;
    // nullopt means that the output gets no line at all, as in the stopped row, even though it has
    // run for 5 s.
    std::optional<OutputLine> want;
  } cases[] = {
      {target::Record{}, State::Running, 3h + 4min + 5s + 900ms,
       OutputLine{"● REC 03:04:05", colors::on_air}},
      {target::Record{}, State::Running, 100h, OutputLine{"● REC 100:00:00", colors::on_air}},
      {target::Stream{"rtmps://192.0.2.10:443/app", "secret"}, State::Starting, 0s,
       OutputLine{"◌ LIVE 192.0.2.10 00:00:00", colors::warning}},
      {target::Stream{"192.0.2.10/app", ""}, State::Running, 61s,
       OutputLine{"● LIVE 192.0.2.10 00:01:01", colors::on_air}},
      {target::Stream{"srt://198.51.100.7:9000?mode=caller", ""}, State::Stopping, 0s,
       OutputLine{"◌ LIVE 198.51.100.7 00:00:00", colors::warning}},
      {target::Hls{}, State::Failed, 2s, OutputLine{"⚠ LiveLAN 00:00:02", colors::warning}},
      {target::Ndi{"Studio"}, State::Running, 0s, OutputLine{"● NDI Studio 00:00:00", colors::on_air}},
      {target::VirtualCamera{"/dev/video10"}, State::Running, 0s,
       OutputLine{"● Virtual camera 00:00:00", colors::on_air}},
      {target::Record{}, State::Stopped, 5s, std::nullopt},
  };
  // Time is cut, not rounded: 3 h 4 min 5.9 s reads 03:04:05. Hours do not wrap into days and may
  // take three digits. Starting and stopping share the hollow mark and the warning colour. A
  // stream shows its host alone, with or without a scheme in the address; port, path, query and
  // the stream key must stay out of the line.
  for (const auto& c : cases) {
    engine::OutputInfo o;
    o.target = c.target;
    o.status.state = c.state;
    o.running = c.running;
    EXPECT_EQ(output_line(o), c.want) << (c.want ? c.want->text : "stopped");
  }
  EXPECT_EQ(stream_host("rtmp://192.0.2.10:1935/app"), "192.0.2.10");
  // The first "://" decides where the host starts, so a second one later in the address must not
  // move it.
  EXPECT_EQ(stream_host("rtmp://a.example://b.example/x"), "a.example");
}

// A show with one microphone, recording.
struct Show {
  Zezuvu app;
  // The baseline must give no warning, so that a case which breaks one thing proves that this
  // thing causes it.
  Show() {
    app.recording = 1;
    engine::InputInfo mic;
    mic.id = 5;
    mic.has_audio = true;
    // With this on, the microphone would count as silent, since its id 5 is neither on program nor
    // on an overlay here.
    mic.config.audio_follows_video = false;
    app.inputs.push_back(mic);
  }
  engine::InputConfig& mic() { return app.inputs[0].config; }
};

TEST_F(ViewModel, SilenceWarning) {
  {
    Show s;
    EXPECT_FALSE(silence_warning(s.app)) << "an open microphone on the master";
    s.app.recording.reset();
    // Muting would warn during a recording; with the recording reset just before, it must not.
    s.mic().muted = true;
    EXPECT_FALSE(silence_warning(s.app)) << "nothing on air: no warning";
  }
  // Bit 0 of the bus mask is the master, so 0b10 takes the microphone off it. A volume of 0.01
  // already counts as silence, for the input as for the master.
  struct Case {
    const char* what;
    std::function<void(Show&)> change;
    bool warn;
  } cases[] = {
      {"muted input", [](Show& s) { s.mic().muted = true; }, true},
      {"input at 0.01", [](Show& s) { s.mic().volume = 0.01f; }, true},
      {"not on the master bus", [](Show& s) { s.mic().buses = 0b10; }, true},
      {"no sound yet", [](Show& s) { s.app.inputs[0].has_audio = false; }, true},
      {"master muted", [](Show& s) { s.app.status.switcher.master_muted = true; }, true},
      {"master at 0.01", [](Show& s) { s.app.status.switcher.master_volume = 0.01f; }, true},
      {"follows video, off air", [](Show& s) { s.mic().audio_follows_video = true; }, true},
      {"follows video, on program",
       [](Show& s) {
         s.mic().audio_follows_video = true;
         // 5 is the id the fixture gave the microphone, which puts it on program.
         s.app.status.switcher.program = 5;
       },
       false},
      {"follows video, hidden overlay",
       [](Show& s) {
         s.mic().audio_follows_video = true;
         // The slot names the microphone but is switched off at level 0, so the input is still not
         // heard; the next case turns the same slot on.
         s.app.status.switcher.overlays[2] = {5, 0.0f, false};
       },
       true},
      {"follows video, visible overlay",
       [](Show& s) {
         s.mic().audio_follows_video = true;
         s.app.status.switcher.overlays[2] = {5, 1.0f, true};
       },
       false},
      {"streaming instead of recording",
       [](Show& s) {
         // A stream output without any recording must be enough to count as on air.
         s.app.recording.reset();
         s.app.stream_outputs = {3};
         s.mic().muted = true;
       },
       true},
  };
  for (const auto& c : cases) {
    // A fresh show per case keeps one change from leaking into the next.
    Show s;
    c.change(s);
    EXPECT_EQ(silence_warning(s.app), c.warn) << c.what;
  }
}

TEST_F(ViewModel, FaderReadoutsAndStripNames) {
  // The readout follows 40·log10(v), rounded: 0.5 gives -12.04, shown as -12, and 1.4 gives 5.85,
  // shown as +6. The floor lies at 0.0001, which already reads -∞, while 0.00011 is still computed
  // as -158.
  const std::pair<float, const char*> faders[] = {{1.0f, "+0 dB"},  {0.5f, "-12 dB"},     {0.25f, "-24 dB"},
                                                  {0.1f, "-40 dB"}, {1.4f, "+6 dB"},      {0.0001f, "-∞ dB"},
                                                  {0.0f, "-∞ dB"},  {0.00011f, "-158 dB"}};
  for (auto [v, want] : faders) EXPECT_EQ(fader_db(v), want) << v;
  // Names of up to 9 characters stay whole; longer ones keep their first 8 and gain an ellipsis.
  // Counting scalars instead of bytes keeps "Müllerstr" whole and never splits an ó or an emoji.
  const std::pair<const char*, const char*> names[] = {
      {"Camera 1", "Camera 1"},     {"Guest mic", "Guest mic"},
      {"Microphone", "Micropho…"},  {"Mikrofón ü", "Mikrofón…"},  // 10 scalars, 11 bytes
      {"Müllerstr", "Müllerstr"},                                 // 9 scalars, 10 bytes: whole
      {"🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤🎤", "🎤🎤🎤🎤🎤🎤🎤🎤…"},
  };
  for (auto [name, want] : names) EXPECT_EQ(strip_name(name), want) << name;
}

TEST_F(ViewModel, Badges) {
  using Cfg = engine::InputConfig;
  struct Case {
    const char* what;
    std::function<void(Cfg&)> change;
    std::string want;
  } cases[] = {
      {"defaults", [](Cfg&) {}, ""},
      {"chroma key", [](Cfg& c) { c.effects.chroma.enabled = true; }, "✨🟩"},
      {"crop 0.0005", [](Cfg& c) { c.effects.view.crop[2] = 0.0005f; }, ""},
      {"crop 0.002", [](Cfg& c) { c.effects.view.crop[2] = 0.002f; }, "✨"},
      {"blur 0.5", [](Cfg& c) { c.effects.blur = 0.5f; }, ""},
      {"blur 0.6", [](Cfg& c) { c.effects.blur = 0.6f; }, "✨"},
      {"zoom", [](Cfg& c) { c.effects.view.zoom = 1.001f; }, "✨"},
      {"lut", [](Cfg& c) { c.effects.lut = "/tmp/a.cube"; }, "✨"},
      {"layers and a trigger",
       [](Cfg& c) {
         c.layers.resize(2);
         // An empty action is enough: the badge depends on the list having an entry, not on what
         // the entry does.
         c.triggers.on_live.push_back(engine::actions::Action{});
       },
       "▣⚡"},
      {"recorded apart", [](Cfg& c) { c.dirazudezar = true; }, "⏺"},
  };
  // Small crop and blur values are ignored: a crop of 0.0005 and a blur of 0.5 give no sparkle,
  // 0.002 and 0.6 do. Zoom is stricter, as 1.001 already counts. Chroma key adds its own square
  // after the general effects badge.
  for (const auto& c : cases) {
    Cfg cfg;
    c.change(cfg);
    EXPECT_EQ(badges(cfg), c.want) << c.what;
  }
}

TEST_F(ViewModel, FilePositionAndAlertAge) {
  const engine::MediaPosition p{5900ms, 1h + 2min + 5400ms};
  // 5.9 s of 3725.4 s is 0.00158. The rest is 3719.5 s, cut to 01:01:59.
  EXPECT_NEAR(seek_value(p), 0.0016f, 0.00005f);
  EXPECT_EQ(remaining_text(p), "01:01:59");
  // A position beyond the length must not give a negative time; the matching slider value stops at
  // 1.
  EXPECT_EQ(remaining_text(engine::MediaPosition{2h, 1h}), "00:00:00");
  EXPECT_EQ(seek_value(engine::MediaPosition{2h, 1h}), 1.0f);
  // A length of zero must give 0 instead of a division by zero.
  EXPECT_EQ(seek_value(engine::MediaPosition{1s, 0s}), 0.0f);
  EXPECT_EQ(seek_value(std::nullopt), 0.0f);
  // 2 s less 0.5 s leaves 1.5 s, cut to 1; subtracting the seconds fields alone would give 2.
  EXPECT_EQ(remaining_text(engine::MediaPosition{500ms, 2s}), "00:00:01")
      << "the borrow from the nanoseconds";

  // Read once and passed in, so the ages come out exact however slowly the test runs.
  const auto now = Steady::now();
  EXPECT_EQ(alert_age(now - 26h, now), "26:00:00");
  EXPECT_EQ(alert_age(now - (3h + 4min + 5s), now), "03:04:05");
  // An alert stamped later than now has age zero, not a negative one.
  EXPECT_EQ(alert_age(now + 5s, now), "00:00:00");
}

TEST_F(ViewModel, TileColoursLevelsAndTbar) {
  engine::Switcher sw;
  sw.program = 1;
  sw.preview = 1;
  EXPECT_EQ(tile_colour(sw, 1), colors::on_air) << "program and preview: live wins";
  sw.program = 2;
  EXPECT_EQ(tile_colour(sw, 1), colors::preview);
  EXPECT_EQ(tile_colour(sw, 3), colors::idle);
  // The louder channel wins and is capped at 1, so 1.7 gives 1.
  EXPECT_EQ(level_value({0.3f, 1.7f}), 1.0f);
  // NaN compares false with everything, so a careless maximum could let it through; the valid
  // channel must win.
  EXPECT_EQ(level_value({std::nanf(""), 0.4f}), 0.4f);

  Zezuvu app;
  app.tbar = 0.3f;
  // The sources are set one after another to show their rank: the app's own value gives way to the
  // switcher's, and that to the running progress, which is capped at 1.
  EXPECT_FLOAT_EQ(tbar_position(app), 0.3f);
  app.status.switcher.tbar = 0.6f;
  EXPECT_FLOAT_EQ(tbar_position(app), 0.6f);
  app.status.progress = 1.5f;
  EXPECT_FLOAT_EQ(tbar_position(app), 1.0f);
}

TEST_F(ViewModel, HeadphoneChoices) {
  const auto options = headphone_options();
  // Master plus the seven buses A to G, so an option's index is also its bus number: 3 is Bus C
  // and 7 is Bus G.
  ASSERT_EQ(options.size(), 8u);
  EXPECT_EQ(options[0], "Master");
  EXPECT_EQ(options[3], "Bus C");
  EXPECT_EQ(headphone_choice(3), engine::MonitorSource::bus(3));
  EXPECT_EQ(headphone_choice(7), engine::MonitorSource::bus(7));
  EXPECT_EQ(headphone_choice(0), engine::MonitorSource::master());
  EXPECT_EQ(headphone_choice(-1), engine::MonitorSource::master());  // the placeholder
  // One past the last option falls back to the master, like the placeholder.
  EXPECT_EQ(headphone_choice(8), engine::MonitorSource::master());

  Zezuvu app;
  engine::InputInfo in;
  in.id = 9;
  in.config.name = "Guest";
  app.inputs.push_back(in);
  app.status.source = engine::MonitorSource::solo(9);
  EXPECT_EQ(headphone_shown(app), "🎧 Guest");
  app.status.source = engine::MonitorSource::solo(10);
  EXPECT_EQ(headphone_shown(app), "🎧 ") << "a removed input leaves the name empty";
  app.status.source = engine::MonitorSource::bus(7);
  EXPECT_EQ(headphone_shown(app), "Bus G");
  app.status.source = engine::MonitorSource::bus(8);
  // There is no letter after G in the list, so bus 8 shows nothing.
  EXPECT_EQ(headphone_shown(app), "");
}

TEST_F(ViewModel, RemoteTipHidesThePassword) {
  // The whole query goes, together with the question mark; an address without one stays as it is.
  EXPECT_EQ(without_password("http://192.0.2.5:8090/?key=s%20cret"), "http://192.0.2.5:8090/");
  EXPECT_EQ(without_password("http://localhost:8090/"), "http://localhost:8090/");
}

TEST_F(ViewModel, WindowTitles) {
  Zezuvu app;
  app.out_windows[WindowId{7}].kind = OutWindow::Program;
  app.out_windows[WindowId{8}].kind = OutWindow::MultiView;
  // Id 1 is not in out_windows, and an unlisted window gets the plain main title.
  EXPECT_EQ(window_title(app, WindowId{1}), "Tavlin (Zezuvu)");
  EXPECT_EQ(window_title(app, WindowId{7}), "Tavlin (Zezuvu) — Program");
  EXPECT_EQ(window_title(app, WindowId{8}), "Tavlin (Zezuvu) — MultiView");
}

}  // namespace
}  // namespace tavlin_1::ui::view
