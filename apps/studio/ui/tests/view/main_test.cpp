// The main window's widgets over hand-built states, on the offscreen
// platform, with the messages they send recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <functional>

#include "../view_support.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/view/controls.hpp"
#include "tavlin_studio_ui/view/model.hpp"
#include "tavlin_studio_ui/view/picture.hpp"
#include "tavlin_studio_ui/view/side_panel.hpp"
#include "tavlin_studio_ui/view/tile.hpp"
#include "tavlin_studio_ui/view/views.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_1::ui {
namespace {

using namespace std::chrono_literals;
namespace colors = view::colors;

// The tests fill a Zezuvu by hand, sync a view with it and then look both ways: at the widgets for
// what the state shows, and at rec for what the widgets send. No runner stands between, so a
// message changes nothing in the state; a test that wants a reaction edits the state itself and
// syncs again.
class ViewMain : public ::testing::Test {
 protected:
  void SetUp() override {
    tavlin_ui::test::gui_app();
    tavlin_i18n::set_language("en");
  }
  void TearDown() override { tavlin_i18n::set_language("en"); }
  // Both take and names empty the recorder, so a check sees only what was sent since the one
  // before.
  test::Recorder rec;
};

// Fills in the least an input needs to be shown. With the default kind and has_audio left alone it
// counts as a still picture, which gets no strip in the mixer; tests add levels, position or
// submix where they need them.
engine::InputInfo input(InputId id, std::string name, tavlin_media::SourceKind kind = {}) {
  engine::InputInfo in;
  in.id = id;
  in.config.name = std::move(name);
  in.config.kind = std::move(kind);
  return in;
}

// One flat opaque colour, so that a pixel read back from a grabbed window can be compared exactly.
// The returned pointer is the frame's only owner, which the test of the wrapped pictures relies
// on.
Image frame(uint32_t w, uint32_t h) {
  return std::make_shared<const tavlin_media::Frame>(tavlin_media::Frame::solid(w, h, {10, 200, 30, 255}));
}

// Asks the style where the handle is drawn, since its place depends on range, position and style.
// The option is filled by hand because QSlider's own initStyleOption is protected; it must
// describe the slider fully, or the press would miss the handle and count as a click on the
// groove.
QPoint handle_centre(QSlider* s) {
  QStyleOptionSlider opt;
  opt.initFrom(s);
  opt.orientation = s->orientation();
  opt.minimum = s->minimum();
  opt.maximum = s->maximum();
  opt.sliderPosition = s->sliderPosition();
  opt.sliderValue = s->value();
  // A vertical QSlider has its minimum at the bottom unless its appearance is inverted, and the
  // style calls that upside down. Without the negation the handle would be looked for at the wrong
  // end.
  opt.upsideDown = s->orientation() == Qt::Vertical ? !s->invertedAppearance() : s->invertedAppearance();
  opt.subControls = QStyle::SC_All;
  return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
}

// Sends one raw event, so that a drag can be stopped halfway for a sync. buttons is what is held
// once the event has happened: the left button for a press or a move, none for a release. A move
// has no button of its own, hence NoButton as its cause.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// The bar has two masters, the hand and the state. While it is held the hand wins, and after the
// release the next sync puts the state's position back.
TEST_F(ViewMain, TbarDragSendsValuesThenOneRelease) {
  Zezuvu app;
  view::TransitionPanel panel(rec.sender());
  panel.resize(150, 700);
  panel.sync(app, true);
  panel.show();
  QSlider* bar = panel.tbar();
  // The drag covers 60 pixels, so a panel laid out too small would make the checks below
  // meaningless.
  ASSERT_GT(bar->height(), 100);
  const QPoint start = handle_centre(bar);
  mouse(bar, QEvent::MouseButtonPress, start, Qt::LeftButton);
  // Up is a smaller y. The offsets count from the press point and not from the previous move, so
  // the handle climbs 20 pixels at a time.
  for (int dy : {20, 40, 60}) mouse(bar, QEvent::MouseMove, start - QPoint(0, dy), Qt::LeftButton);
  // A tick arrives mid-drag with another position: the slider stays under the hand.
  const int held = bar->value();
  // 0.9 is step 180 on the bar, as the last sync of this test shows, far from where the short drag
  // has left it.
  app.status.switcher.tbar = 0.9f;
  panel.sync(app, false);
  EXPECT_EQ(bar->value(), held);
  mouse(bar, QEvent::MouseButtonRelease, start - QPoint(0, 60), Qt::NoButton);

  const auto got = rec.take();
  ASSERT_GE(got.size(), 2u);
  float last = 0.0f;
  // The loop stops one short because the last message must be the release. With last starting at
  // 0, even the first position has to be above the bottom, and repeats of the same value fail too.
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    ASSERT_TRUE(std::holds_alternative<msg::TBar>(got[i])) << message_name(got[i]);
    const float v = std::get<msg::TBar>(got[i]).value;
    EXPECT_GT(v, last) << "moving up raises the bar";
    last = v;
  }
  EXPECT_TRUE(std::holds_alternative<msg::TBarReleased>(got.back()));
  // The messages sent during the drag never reached app, so its position is still 0.9.
  panel.sync(app, false);
  EXPECT_EQ(bar->value(), 180) << "released: the state's position shows again";
  EXPECT_TRUE(rec.take().empty()) << "a sync sends nothing";
}

// Whatever moves the bar, the take ends with exactly one release, after
// the positions, so the state settles as after a drag.
TEST_F(ViewMain, EveryWayOfMovingTheTbarEndsWithOneRelease) {
  // name labels a failure through SCOPED_TRACE; move does the one thing to the bar that the case
  // is about.
  struct Case {
    const char* name;
    std::function<void(QSlider*)> move;
  };
  const Case cases[] = {
      {"wheel",
       [](QSlider* s) {
         // 120 is one notch of an ordinary wheel, in eighths of a degree, and positive means away
         // from the user, which raises the bar.
         QWheelEvent e(QPointF(8, 8), s->mapToGlobal(QPointF(8, 8)), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(s, &e);
       }},
      {"arrow key", [](QSlider* s) { QTest::keyClick(s, Qt::Key_Up); }},
      {"page key", [](QSlider* s) { QTest::keyClick(s, Qt::Key_PageUp); }},
      {"end key", [](QSlider* s) { QTest::keyClick(s, Qt::Key_End); }},
      {"click on the groove",
       [](QSlider* s) {
         const QPoint at(s->width() / 2, 10);  // far above the handle at the bottom
         mouse(s, QEvent::MouseButtonPress, at, Qt::LeftButton);
         mouse(s, QEvent::MouseButtonRelease, at, Qt::NoButton);
       }},
  };
  // Each round builds a new state and panel, so the bar starts at 0 and cannot inherit a position.
  // The recorder is shared, but take empties it before the next round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Zezuvu app;
    view::TransitionPanel panel(rec.sender());
    panel.resize(150, 700);
    panel.sync(app, true);
    panel.show();
    QSlider* bar = panel.tbar();
    bar->setFocus();
    ASSERT_EQ(bar->value(), 0);
    c.move(bar);
    const auto got = rec.take();
    // At least one position and the release; some ways of moving may send several positions.
    ASSERT_GE(got.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<msg::TBarReleased>(got.back()));
    size_t releases = 0;
    // Adds 1 for each release anywhere in the list, so an early one between two positions is
    // caught as well as a double one at the end.
    for (const auto& m : got) releases += std::holds_alternative<msg::TBarReleased>(m);
    EXPECT_EQ(releases, 1u);
    // The message just before the release must be a position, and above 0, or the release would
    // settle a bar that never moved.
    ASSERT_TRUE(std::holds_alternative<msg::TBar>(got[got.size() - 2]));
    EXPECT_GT(std::get<msg::TBar>(got[got.size() - 2]).value, 0.0f);
  }
}

// The state is synced twice, first with values at the low end and no stinger running, then past
// the high end with one in progress. Only after that do clicks and a slider move go the other way.
TEST_F(ViewMain, TransitionPanelShowsTheState) {
  Zezuvu app;
  app.settings.transition = engine::TransitionKind::Cut;
  app.settings.transition_ms = 40;
  app.settings.stingers.resize(8);
  // Slots count from 0 and the buttons from 1, so slot 3 is the fourth button. It is the one slot
  // with a clip, hence enabled, while slot 0 stays disabled.
  app.settings.stingers[3] = engine::StingerConfig{"/clips/s4.webm", 0.5f};
  view::TransitionPanel panel(rec.sender());
  panel.sync(app, true);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_FALSE(panel.kind_button(i)->styleSheet().contains("#2F7CF6", Qt::CaseInsensitive))
        << "Cut selects none";
  // The slider cannot go below 100, so 40 ms shows at its lower end while the caption keeps the
  // true number. Further down 5000 ms stops at 3000 in the same way.
  EXPECT_EQ(panel.duration()->value(), 100);
  EXPECT_EQ(panel.duration_caption()->text().toStdString(), "Duration: 40 ms");
  EXPECT_EQ(panel.stinger(0)->text().toStdString(), "S1");
  EXPECT_EQ(panel.stinger(7)->text().toStdString(), "S8");
  EXPECT_FALSE(panel.stinger(0)->isEnabled());
  EXPECT_TRUE(panel.stinger(3)->isEnabled());
  EXPECT_FALSE(panel.auto_button()->styleSheet().contains("#E0303A", Qt::CaseInsensitive));

  app.settings.transition = engine::TransitionKind::Wipe;
  app.settings.transition_ms = 5000;
  // The run lives in the switcher's status and not in the settings. It must light both the button
  // of its slot and the auto button.
  app.status.switcher.stinger_run = engine::StingerRun{};
  app.status.switcher.stinger_run->slot = 3;
  panel.sync(app, false);
  EXPECT_TRUE(panel.kind_button(1)->styleSheet().contains("#2F7CF6", Qt::CaseInsensitive));
  EXPECT_EQ(panel.duration()->value(), 3000);
  EXPECT_TRUE(panel.stinger(3)->styleSheet().contains("#E0303A", Qt::CaseInsensitive));
  EXPECT_TRUE(panel.auto_button()->styleSheet().contains("#E0303A", Qt::CaseInsensitive))
      << "red during a stinger";
  // Matters most for the clamped durations: if a sync sent what the slider shows, looking at a
  // setting of 5000 ms would turn it into 3000.
  EXPECT_TRUE(rec.take().empty());

  QTest::mouseClick(panel.stinger(3), Qt::LeftButton);
  QTest::mouseClick(panel.stinger(0), Qt::LeftButton);  // empty: nothing
  QTest::mouseClick(panel.kind_button(4), Qt::LeftButton);
  // The message below carries 1200, so the duration is brought to a coarser step before it is
  // sent.
  panel.duration()->setValue(1234);
  const auto got = rec.take();
  // Four actions, three messages: the click on the disabled stinger drops out, and the others keep
  // their order.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::get<msg::Stinger>(got[0]).slot, 3u);
  EXPECT_EQ(std::get<msg::SetTransition>(got[1]).kind, engine::TransitionKind::BarnDoor);
  EXPECT_EQ(std::get<msg::SetTransitionMs>(got[2]).ms, 1200u);
}

TEST_F(ViewMain, TileDoubleClickSendsPreviewPreviewQuickPlay) {
  Zezuvu app;
  app.inputs.push_back(input(4, "Cam"));
  view::InputTile tile(4, rec.sender());
  tile.sync(app, 0, app.inputs[0], true);
  tile.show();
  QTest::mouseClick(tile.picture(), Qt::LeftButton);
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"Preview"}));
  // A real double click: press, release, then the second press arrives as
  // a double-click event.
  QTest::mouseClick(tile.picture(), Qt::LeftButton);
  // A single click was just shown to send one Preview, so this call has to add the second Preview
  // and the QuickPlay.
  QTest::mouseDClick(tile.picture(), Qt::LeftButton);
  const auto got = rec.take();
  std::vector<std::string> names;
  for (const auto& m : got) names.emplace_back(message_name(m));
  EXPECT_EQ(names, (std::vector<std::string>{"Preview", "Preview", "QuickPlay"}));
  ASSERT_EQ(got.size(), 3u);
  // The messages carry the engine's id, 4, and not the tile's place in the list, which is 0.
  EXPECT_EQ(std::get<msg::Preview>(got[1]).id, 4u);
  EXPECT_EQ(std::get<msg::QuickPlay>(got[2]).id, 4u);
  QTest::mouseDClick(tile.picture(), Qt::RightButton);
  EXPECT_TRUE(rec.take().empty()) << "other buttons do nothing";
}

// One file input gets everything a tile can show at once, so that every row is checked in a single
// sync. A microphone then shows which rows go away.
TEST_F(ViewMain, TileShowsTheInput) {
  Zezuvu app;
  auto file = input(7, "Clip", tavlin_media::input::kinds::File{"/clips/a.mp4"});
  // 5.9 s into 3725.4 s. The fraction is 0.00158, which rounds to 2 thousandths on the seek
  // slider. What remains is 3719.5 s, shown as 01:01:59: the subtraction comes first and the half
  // second is dropped after it. Cutting both times to whole seconds first would give 01:02:00.
  file.position = engine::MediaPosition{5900ms, 1h + 2min + 5400ms};
  file.playing = true;
  // The item index counts from 0, so 2 of 12 reads as "3 / 12".
  file.item = std::pair<size_t, size_t>{2, 12};
  file.config.submix = engine::SubMix{{"Cam 1", "Cam 2"}, 1};
  file.config.effects.chroma.enabled = true;
  file.error = "no decoder";
  app.inputs.push_back(file);
  app.status.switcher.program = 7;
  // Overlay slot 2 shows input 7, so its button alone should turn amber; the neighbouring slot is
  // checked as the counterpart.
  app.status.switcher.overlays[2] = {7, 1.0f, true};
  const Image thumb = frame(224, 126);
  app.thumbnails[7] = thumb;
  app.monitor_generation = 1;

  view::InputTile tile(7, rec.sender());
  // 11 is the place in the list, counted from 0, and shows as number 12. It is separate from the
  // id 7, which the messages carry.
  tile.sync(app, 11, app.inputs[0], true);
  EXPECT_EQ(tile.number()->text().toStdString(), "12 ");
  EXPECT_EQ(tile.name()->text().toStdString(), "Clip");
  // Chroma is the one effect switched on above, and it brings both badges.
  EXPECT_EQ(tile.badges()->text().toStdString(), "✨🟩");
  EXPECT_TRUE(tile.styleSheet().contains("#E0303A", Qt::CaseInsensitive)) << "live border";
  EXPECT_TRUE(tile.live()->styleSheet().contains("#E0303A", Qt::CaseInsensitive));
  EXPECT_TRUE(tile.overlay(2)->styleSheet().contains("#F0A020", Qt::CaseInsensitive));
  EXPECT_FALSE(tile.overlay(1)->styleSheet().contains("#F0A020", Qt::CaseInsensitive));
  ASSERT_EQ(tile.sources().size(), 2u);
  EXPECT_TRUE(tile.sources()[1]->styleSheet().contains("#2F7CF6", Qt::CaseInsensitive));
  EXPECT_FALSE(tile.sources()[0]->styleSheet().contains("#2F7CF6", Qt::CaseInsensitive));
  EXPECT_EQ(tile.item_text()->text().toStdString(), "3 / 12");
  EXPECT_EQ(tile.play()->text().toStdString(), "⏸");
  EXPECT_EQ(tile.seek()->value(), 2);  // 0.0016 in thousandths
  EXPECT_EQ(tile.remaining()->text().toStdString(), "01:01:59");
  EXPECT_EQ(tile.error()->text().toStdString(), "no decoder");
  EXPECT_FALSE(tile.error()->isHidden());
  EXPECT_TRUE(tile.picture()->placeholder()->isHidden());
  EXPECT_TRUE(rec.take().empty());

  QTest::mouseClick(tile.sources()[0], Qt::LeftButton);
  QTest::mouseClick(tile.overlay(2), Qt::LeftButton);
  QTest::mouseClick(tile.play(), Qt::LeftButton);
  // The slider runs in thousandths, so 500 must arrive as the fraction 0.5.
  tile.seek()->setValue(500);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(std::get<msg::SubMixSelect>(got[0]).index, 0u);
  EXPECT_EQ(std::get<msg::Overlay>(got[1]).slot, 2u);
  EXPECT_EQ(std::get<msg::Overlay>(got[1]).id, 7u);
  // The clip is playing, so the button shows the pause sign and a click sends Pause. The sign and
  // the message have to agree.
  EXPECT_EQ(std::get<msg::Pause>(got[2]).id, 7u);
  EXPECT_FLOAT_EQ(std::get<msg::Seek>(got[3]).fraction, 0.5f);

  // A microphone: no switching or overlay rows, a level bar in the box.
  auto mic = input(8, "Mic", tavlin_media::input::kinds::Microphone{});
  // 1.7 is above full scale. The bar must stop at its maximum instead of being handed a value
  // outside its range.
  mic.levels = {0.3f, 1.7f};
  app.inputs.push_back(mic);
  view::InputTile mtile(8, rec.sender());
  mtile.sync(app, 1, app.inputs[1], true);
  EXPECT_TRUE(mtile.switching()->isHidden());
  EXPECT_TRUE(mtile.overlays()->isHidden());
  EXPECT_TRUE(mtile.transport()->isHidden());
  EXPECT_TRUE(mtile.stepper()->isHidden());
  EXPECT_EQ(mtile.picture()->level()->value(), mtile.picture()->level()->maximum());
  EXPECT_TRUE(mtile.error()->isHidden());
}

// set reports whether there is something new to draw, judged by the frame's buffer and by the
// number passed with it; a change in either is enough. Since the image borrows the bytes and holds
// no share in the frame, whoever owns the frame must keep it alive for as long as the image may be
// read.
TEST_F(ViewMain, PicturesWrapTheStateFramesWithoutCopying) {
  Image pic = frame(64, 36);
  view::FrameImage img;
  EXPECT_TRUE(img.set(pic, 1));
  EXPECT_EQ(img.bits(), pic->data.data()) << "the QImage reads the frame's own bytes";
  EXPECT_EQ(pic.use_count(), 1) << "the view does not keep the frame, so the state can reuse it";
  EXPECT_FALSE(img.set(pic, 1)) << "nothing new";
  EXPECT_TRUE(img.set(pic, 2)) << "the same buffer holds a new picture";
  EXPECT_EQ(img.bits(), pic->data.data());
  Image other = frame(64, 36);
  // The number stays at 2, so here only the other buffer tells that the picture has changed.
  EXPECT_TRUE(img.set(other, 2));
  EXPECT_EQ(img.bits(), other->data.data());
  // Going from a picture to none is a change as well; without true here the old picture would stay
  // on screen.
  EXPECT_TRUE(img.set(nullptr, 3));
  EXPECT_TRUE(img.empty());
}

TEST_F(ViewMain, OutputWindowLetterboxesItsTilesAndTogglesFullScreen) {
  Zezuvu app;
  const WindowId id{42};
  app.out_windows[id].kind = OutWindow::Program;
  OutputView view(id, rec.sender());
  view.sync(app);
  // With no tiles yet a program window shows three dots, while a MultiView window shows its name,
  // so the placeholder has to follow the kind on every sync.
  EXPECT_EQ(view.tiles()->placeholder()->text().toStdString(), "…");
  EXPECT_FALSE(view.tiles()->placeholder()->isHidden());
  app.out_windows[id].kind = OutWindow::MultiView;
  view.sync(app);
  EXPECT_EQ(view.tiles()->placeholder()->text().toStdString(), "MultiView");

  const Image pic = frame(160, 90);
  // At 160 by 90 the picture is small enough to come out as a single tile, which the count below
  // confirms.
  app.out_windows[id].tiles = cut_tiles(*pic);
  app.out_windows[id].aspect = 16.0f / 9.0f;
  app.monitor_generation = 5;
  view.sync(app);
  EXPECT_TRUE(view.tiles()->placeholder()->isHidden());
  EXPECT_EQ(view.tiles()->tile_count(), 1u);

  view.resize(400, 300);  // 4:3: bars above and below
  view.show();
  // The aspect is a float and the bars may end on half pixels, so the rectangles are compared with
  // a small tolerance.
  auto near = [](QRectF a, QRectF b) {
    return std::abs(a.x() - b.x()) < 0.01 && std::abs(a.y() - b.y()) < 0.01 &&
           std::abs(a.width() - b.width()) < 0.01 && std::abs(a.height() - b.height()) < 0.01;
  };
  // 400 wide at 16:9 is 225 high, which leaves 75 of the 300 and so 37.5 above and below.
  EXPECT_TRUE(near(view.tiles()->picture_rect(), QRectF(0, 37.5, 400, 225)));
  view.resize(630, 270);  // 21:9: bars left and right
  // 270 high at 16:9 is 480 wide, which leaves 150 of the 630 and so 75 on each side.
  EXPECT_TRUE(near(view.tiles()->picture_rect(), QRectF(75, 0, 480, 270)));
  const QImage shot = view.grab().toImage();
  // x 10 lies in the left bar, which is 75 wide, and x 315 in the middle of the picture; y 135 is
  // half the height. The second pixel must have the exact colour that frame fills in.
  EXPECT_EQ(shot.pixelColor(10, 135), QColor(Qt::black));
  EXPECT_EQ(shot.pixelColor(315, 135), QColor(10, 200, 30));

  QTest::mouseClick(view.tiles(), Qt::LeftButton);
  EXPECT_TRUE(rec.take().empty()) << "a single click does nothing";
  QTest::mouseDClick(view.tiles(), Qt::LeftButton);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::ToggleFullscreen>(got[0]).id, id);
}

TEST_F(ViewMain, MixerKeepsStripsByInputAndSendsItsMessages) {
  Zezuvu app;
  app.inputs = {input(1, "Microphone", tavlin_media::input::kinds::Microphone{}), input(2, "Still"),
                input(3, "Camera 1")};
  app.inputs[2].has_audio = true;
  // Bits 0 and 2 are set, so buses 0 and 2 are lit and bus 1 is not. Bus 0 lights in red, bus 2 in
  // blue.
  app.inputs[0].config.buses = 0b0000'0101;
  app.inputs[0].config.volume = 0.5f;
  app.status.headphones = true;
  // The solo names input 3 by its id. That is Camera 1, the second strip, since the still picture
  // between them has none.
  app.status.source = engine::MonitorSource::solo(3);
  view::MixerBody mixer(rec.sender());
  mixer.sync(app, true);
  auto strips = mixer.strips();
  ASSERT_EQ(strips.size(), 2u) << "the still picture gets no strip";
  // A long name is cut to eight letters and an ellipsis.
  EXPECT_EQ(strips[0]->name()->text().toStdString(), "Micropho…");
  // Volume 0.5 puts the fader at 50 but reads -12 dB. Taken plainly as a gain, 0.5 would be about
  // -6 dB; -12 dB is a gain of 0.25, the square of the volume.
  EXPECT_EQ(strips[0]->readout()->text().toStdString(), "-12 dB");
  EXPECT_EQ(strips[0]->fader()->value(), 50);
  EXPECT_TRUE(strips[0]->bus(0)->styleSheet().contains("#E0303A", Qt::CaseInsensitive));
  EXPECT_TRUE(strips[0]->bus(2)->styleSheet().contains("#2F7CF6", Qt::CaseInsensitive));
  EXPECT_FALSE(strips[0]->bus(1)->styleSheet().contains("#2F7CF6", Qt::CaseInsensitive));
  EXPECT_FALSE(strips[0]->solo()->styleSheet().contains("#F0A020", Qt::CaseInsensitive));
  EXPECT_TRUE(strips[1]->solo()->styleSheet().contains("#F0A020", Qt::CaseInsensitive));

  // Kept as a pointer to prove that reordering moves the widget and does not build a new one. A
  // strip made anew would lose a fader drag in progress.
  view::Strip* mic = strips[0];
  std::swap(app.inputs[0], app.inputs[2]);
  mixer.sync(app, false);
  EXPECT_EQ(mixer.strips(), (std::vector<view::Strip*>{strips[1], mic})) << "same strips, new order";
  // The source still says solo 3, but with the headphones off nobody hears it, so the button must
  // go dark.
  app.status.headphones = false;
  mixer.sync(app, false);
  EXPECT_FALSE(mixer.strips()[0]->solo()->styleSheet().contains("#F0A020", Qt::CaseInsensitive));
  EXPECT_TRUE(rec.take().empty());

  mic->fader()->setValue(100);
  QTest::mouseClick(mic->bus(3), Qt::LeftButton);
  QTest::mouseClick(mic->solo(), Qt::LeftButton);
  // The faders count in hundredths. The master may go above 1.0: 140 is sent as 1.4.
  mixer.master()->setValue(140);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_FLOAT_EQ(std::get<msg::Volume>(got[0]).value, 1.0f);
  // The microphone is now the second strip, yet its messages still carry id 1.
  EXPECT_EQ(std::get<msg::Volume>(got[0]).id, 1u);
  EXPECT_EQ(std::get<msg::Bus>(got[1]).bus, 3u);
  EXPECT_EQ(std::get<msg::Solo>(got[2]).id, 1u);
  EXPECT_FLOAT_EQ(std::get<msg::MasterVolume>(got[3]).value, 1.4f);

  // After the swap the microphone is the last input, so its strip goes and Camera 1's stays.
  app.inputs.pop_back();
  mixer.sync(app, false);
  EXPECT_EQ(mixer.strips().size(), 1u);
}

TEST_F(ViewMain, HeadphonesCardAndAlerts) {
  Zezuvu app;
  app.side_panel = SidePanel::Buses;
  view::SidePanelView panel(rec.sender());
  panel.sync(app, true);
  auto* buses = panel.buses();
  EXPECT_EQ(buses->headphones()->text().toStdString(), "Off");
  ASSERT_EQ(buses->source()->count(), 8);
  EXPECT_EQ(buses->source()->currentText().toStdString(), "Master");
  // QComboBox emits activated when a user picks an entry, not when code sets one. Entry 0 is the
  // master, and entry 3 must come back as bus 3.
  emit buses->source()->activated(3);
  QTest::mouseClick(buses->headphones(), Qt::LeftButton);
  auto got = rec.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<msg::HeadphonesSource>(got[0]).source, engine::MonitorSource::bus(3));
  EXPECT_TRUE(std::get<msg::Headphones>(got[1]).on);
  // The option is known by its place, whatever its text says (here the
  // text of another language, as left by a switch while the list was open).
  buses->source()->setItemText(5, "Bus E (Arabic)");
  emit buses->source()->activated(5);
  got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::HeadphonesSource>(got[0]).source, engine::MonitorSource::bus(5));

  // One moment serves both for the alerts' times and for the sync further down, so the ages come
  // out exact however slowly the test runs.
  const auto now = Steady::now();
  // 26 hours, to show that the age does not start again at 00 after a day.
  app.alerts = {{"No sound on air for several seconds.", now - 26h, "silence"},
                {"Clipping", now - 5s, "clip"}};
  app.side_panel = SidePanel::Alerts;
  panel.sync(app, false);
  EXPECT_EQ(panel.tab(SidePanel::Alerts)->text().toStdString(), "⚠ Alerts (2)");
  EXPECT_EQ(panel.stack()->currentWidget(), panel.alerts());
  // Syncs the list a second time with the fixed moment, so the ages no longer depend on the clock.
  panel.alerts()->sync(app, false, now);
  const auto items = panel.alerts()->items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "26:00:00");
  EXPECT_EQ(items[1].second, "00:00:05");
  EXPECT_TRUE(panel.alerts()->fine()->isHidden());
  // An empty list must bring back the line that all is well, which was hidden while there were
  // alerts.
  app.alerts.clear();
  panel.sync(app, false);
  EXPECT_TRUE(panel.alerts()->items().empty());
  EXPECT_FALSE(panel.alerts()->fine()->isHidden());
  EXPECT_EQ(panel.alerts()->fine()->text().toStdString(), "✓ Everything looks fine");
  QTest::mouseClick(panel.tab(SidePanel::Scopes), Qt::LeftButton);
  got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::SidePanel>(got[0]).panel, SidePanel::Scopes);
}

TEST_F(ViewMain, SideCardsHaveTheirInsetOnceAndAMicrophoneLevelRunsFullWidth) {
  Zezuvu app;
  app.alerts = {{"Clipping", Steady::now(), "clip"}};
  view::SidePanelView panel(rec.sender());
  panel.sync(app, true);
  // Called on the alerts directly, so that the alert card exists whichever tab the state has open.
  panel.alerts()->sync(app, true);
  struct Case {
    const char* card;
    int inset;
  } cases[] = {{"studio-master", 3}, {"studio-headphones", 6}, {"studio-alert", 6}};
  for (const auto& c : cases) {
    auto* card = panel.findChild<QFrame*>(c.card);
    ASSERT_NE(card, nullptr) << c.card;
    ASSERT_NE(card->layout(), nullptr) << c.card;
    // A frame and its layout can both have margins, and on screen they add up. Checking the sum on
    // all four sides catches an inset that is set in both places.
    const QMargins total = card->contentsMargins() + card->layout()->contentsMargins();
    EXPECT_EQ(total, QMargins(c.inset, c.inset, c.inset, c.inset)) << c.card;
  }

  auto mic = input(8, "Mic", tavlin_media::input::kinds::Microphone{});
  mic.levels = {0.5f, 0.2f};
  app.inputs.push_back(mic);
  view::InputTile tile(8, rec.sender());
  tile.sync(app, 0, app.inputs[0], true);
  tile.show();
  // The layout gives widgets their final width only when its events are handled; read earlier, the
  // two widths would mean nothing.
  QApplication::processEvents();
  EXPECT_EQ(tile.picture()->level()->width(), tile.picture()->width());
  EXPECT_EQ(tile.picture()->level()->height(), 6);
}

TEST_F(ViewMain, BottomBarShowsOutputsAndTheSilenceWarning) {
  Zezuvu app;
  engine::OutputInfo rec_out;
  rec_out.id = 1;
  rec_out.target = tavlin_media::output::target::Record{};
  rec_out.status.state = tavlin_media::output::OutputStatus::State::Running;
  rec_out.running = 3h + 4min + 5s;
  // A copy with the same target and running time, so only its state keeps it from showing up as a
  // second recording in the status texts.
  engine::OutputInfo stopped = rec_out;
  stopped.id = 2;
  stopped.status.state = tavlin_media::output::OutputStatus::State::Stopped;
  app.outputs = {rec_out, stopped};
  // The id of the output that records, not a count.
  app.recording = 1;
  app.notice = Notice{"Recording to /tmp/x.mp4", Steady::now()};
  view::BottomBar bar(rec.sender());
  bar.sync(app, true);
  // The order is fixed: the running output, the warning, then the notice. Three texts for two
  // outputs also show that the stopped one is left out.
  EXPECT_EQ(bar.status_texts(),
            (std::vector<std::string>{"● REC 03:04:05", "⚠ " + tavlin_i18n::t("studio.warn.no_audio"),
                                      "Recording to /tmp/x.mp4"}));
  EXPECT_EQ(bar.record()->text().toStdString(), "● Stop recording");
  EXPECT_TRUE(bar.record()->styleSheet().contains("#E0303A", Qt::CaseInsensitive));
  EXPECT_EQ(bar.stream()->text().toStdString(), "◉ Go live");

  // Output, recording and notice go together, after which no text may linger, the sound warning
  // included.
  app.recording.reset();
  app.outputs.clear();
  app.notice.reset();
  bar.sync(app, false);
  EXPECT_TRUE(bar.status_texts().empty());
  EXPECT_EQ(bar.record()->text().toStdString(), "● Record");
  QTest::mouseClick(bar.record(), Qt::LeftButton);
  QTest::mouseClick(bar.extra(Extra::Ndi), Qt::LeftButton);
  QTest::mouseClick(bar.stream(), Qt::LeftButton);
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"ToggleRecord", "ToggleExtra", "ToggleStream"}));
}

TEST_F(ViewMain, MainWindowLayoutAndTiles) {
  Zezuvu app;
  app.settings.video = {1920, 1080, 30};
  app.frame_stats.fps = 29.97f;
  // 29.97 is rounded to 30 fps and 3.456 to 3.5 ms in the status line.
  app.frame_stats.frame_ms = 3.456f;
  for (int i = 0; i < 11; ++i) app.alerts.push_back({"x", Steady::now(), "late"});
  // The constructor already shows the state it is given; the first checks run without a sync.
  MainView view(app, rec.sender());
  view.resize(1500, 940);
  view.show();
  EXPECT_EQ(view.status()->text().toStdString(), "1920×1080 30p · 30 fps · 3.5 ms");
  EXPECT_EQ(view.alerts_button()->text().toStdString(), "⚠ 11");
  EXPECT_FALSE(view.alerts_button()->isHidden());
  EXPECT_TRUE(view.banner()->isHidden());
  EXPECT_TRUE(view.remote_button()->isHidden()) << "no remote server: no remote button";
  EXPECT_TRUE(view.tiles().empty());
  EXPECT_FALSE(view.add_tile()->isHidden()) << "with no inputs only the add tile";
  // The row heights are settled only once the pending layout events have run.
  QCoreApplication::processEvents();
  const int monitors = view.monitors_row()->height(), inputs = view.inputs_row()->height();
  // The two rows share the height 5 to 4. The tolerance leaves room for rounding to whole pixels.
  EXPECT_NEAR(double(monitors) / inputs, 5.0 / 4.0, 0.1) << monitors << " : " << inputs;

  app.error = "Recording failed";
  app.inputs = {input(1, "A"), input(2, "B")};
  view.sync(app);
  EXPECT_FALSE(view.banner()->isHidden());
  EXPECT_EQ(view.banner_text()->text().toStdString(), "⚠ Recording failed");
  auto tiles = view.tiles();
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_EQ(tiles[1]->number()->text().toStdString(), "2 ");
  std::swap(app.inputs[0], app.inputs[1]);
  view.sync(app);
  // Tiles are matched by id, so after the swap the same two widgets stand in the other order. Only
  // the numbers are dealt out anew: A, first before, now shows 2.
  EXPECT_EQ(view.tiles(), (std::vector<view::InputTile*>{tiles[1], tiles[0]})) << "tiles kept by engine id";
  EXPECT_EQ(tiles[0]->number()->text().toStdString(), "2 ");
  QCoreApplication::processEvents();
  EXPECT_LT(tiles[1]->x(), tiles[0]->x());
  EXPECT_LT(tiles[0]->x(), view.add_tile()->x()) << "the add tile comes last";

  QTest::mouseClick(view.alerts_button(), Qt::LeftButton);
  QTest::mouseClick(view.program_button(), Qt::LeftButton);
  QTest::mouseClick(view.add_tile(), Qt::LeftButton);
  EXPECT_EQ(rec.names(), (std::vector<std::string>{"SidePanel", "OpenWindow", "OpenAddInput"}));
}

TEST_F(ViewMain, ArabicRunsTheRowsRightToLeft) {
  // Set before the view is built, so the rows are laid out from right to left from the start.
  tavlin_i18n::set_language("ar");
  Zezuvu app;
  MainView view(app, rec.sender());
  view.resize(1500, 940);
  view.show();
  // on_screen lists a row's widgets from left to right as they are seen, so in Arabic the first in
  // reading order is at the back.
  auto monitors = view.monitors_row()->on_screen();
  ASSERT_EQ(monitors.size(), 3u);
  EXPECT_EQ(monitors.front(), static_cast<QWidget*>(view.program_monitor()));
  EXPECT_EQ(monitors.back(), static_cast<QWidget*>(view.preview_monitor()));
  // Checks the real coordinates too, so the test does not rest on what on_screen says alone.
  EXPECT_LT(view.program_monitor()->mapTo(&view, QPoint()).x(),
            view.preview_monitor()->mapTo(&view, QPoint()).x());
  auto bottom = view.bottom_bar()->row()->on_screen();
  EXPECT_EQ(bottom.front(), static_cast<QWidget*>(view.bottom_bar()->stream()));
  EXPECT_EQ(bottom.back(), static_cast<QWidget*>(view.bottom_bar()->add_input()));
  auto inputs = view.inputs_row()->on_screen();
  EXPECT_EQ(inputs.front(), static_cast<QWidget*>(view.side_panel()));
  EXPECT_EQ(view.side_panel()->tabs()->on_screen()[1],
            static_cast<QWidget*>(view.side_panel()->tab(SidePanel::Alerts)));

  // A tile: overlay 1 at the right, the mix sources still left to right.
  auto mix = input(3, "Mix");
  mix.config.submix = engine::SubMix{{"Cam 1", "Cam 2"}, 0};
  app.inputs.push_back(mix);
  view.sync(app);
  QCoreApplication::processEvents();
  ASSERT_EQ(view.tiles().size(), 1u);
  view::InputTile* tile = view.tiles()[0];
  // Overlay 1 is index 0 and overlay 8 index 7. The overlay buttons are mirrored with the
  // language, the mix sources below are not.
  EXPECT_GT(tile->overlay(0)->x(), tile->overlay(7)->x());
  ASSERT_EQ(tile->sources().size(), 2u);
  EXPECT_LT(tile->sources()[0]->x(), tile->sources()[1]->x());
}

TEST_F(ViewMain, SyncLeavesTheLanguageSearchBeingTyped) {
  Zezuvu app;
  MainView view(app, rec.sender());
  view.resize(1200, 800);
  view.show();
  app.language_menu.open = true;
  view.sync(app);
  QLineEdit* field = view.frame()->overlay()->search_field();
  ASSERT_TRUE(field->isVisible());
  // A field gets the keyboard focus only in the active window, and that may take a moment, hence
  // the wait before typing.
  QApplication::setActiveWindow(&view);
  field->setFocus();
  ASSERT_TRUE(tavlin_ui::test::wait_until([&] { return field->hasFocus(); }, 2000));
  QTest::keyClicks(field, "arab");
  // Setting a line edit's text moves its cursor to the end. Parked in the middle, the cursor shows
  // whether the sync has touched the field at all.
  field->setCursorPosition(2);
  app.language_menu.search = "ar";  // the state is a step behind the typing
  view.sync(app);
  EXPECT_EQ(field->text().toStdString(), "arab");
  EXPECT_EQ(field->cursorPosition(), 2);
}

}  // namespace
}  // namespace tavlin_1::ui

namespace tavlin_1::ui {
namespace {

// Until the state has scope pictures the panel shows three dots, and the first sync with them must
// take the dots away. The second half checks that each monitor's colour goes with its role,
// whichever side it stands on.
TEST_F(ViewMain, ScopesWaitForTheirPicturesAndMonitorsKeepTheirColours) {
  Zezuvu app;
  app.side_panel = SidePanel::Scopes;
  view::SidePanelView panel(rec.sender());
  panel.sync(app, true);
  EXPECT_FALSE(panel.scopes()->waiting()->isHidden());
  EXPECT_EQ(panel.scopes()->waiting()->text().toStdString(), "…");
  const auto program = frame(320, 180);
  app.scopes = std::pair{waveform(*program), vectorscope(*program)};
  panel.sync(app, false);
  EXPECT_TRUE(panel.scopes()->waiting()->isHidden());
  EXPECT_FALSE(panel.scopes()->waveform()->picture().empty());
  // The waveform is 360 by 200 although the frame it was made from is 320 by 180, so its size is
  // its own.
  EXPECT_EQ(panel.scopes()->waveform()->picture().size(), QSize(360, 200));

  for (const char* lang : {"en", "ar"}) {
    tavlin_i18n::set_language(lang);
    MainView view(app, rec.sender());
    EXPECT_TRUE(view.preview_monitor()->label()->styleSheet().contains("#22B45A", Qt::CaseInsensitive))
        << lang;
    EXPECT_TRUE(view.program_monitor()->label()->styleSheet().contains("#E0303A", Qt::CaseInsensitive))
        << lang;
    // Unlike an output window, a monitor in the main window does not answer a double click; the
    // check after the loop covers both languages.
    QTest::mouseDClick(view.program_monitor()->box(), Qt::LeftButton);
  }
  EXPECT_TRUE(rec.take().empty()) << "monitors react to no click";
}

}  // namespace
}  // namespace tavlin_1::ui
