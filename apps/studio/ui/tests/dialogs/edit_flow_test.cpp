// The input editor on the offscreen platform, over hand-built states: each
// press is recorded, applied to the state as the update handler applies
// it, and the body synced again.
#include "tavlin_studio_ui/dialogs/edit.hpp"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <unistd.h>

#include "../../../core/tests/fakes.hpp"
#include "../view_support.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/dialogs/edit_tabs.hpp"
#include "tavlin_studio_ui/dialogs/title_editor.hpp"
#include "tavlin_ui_test/gui.hpp"

namespace tavlin_1::ui {
namespace {

namespace kinds = tavlin_media::input::kinds;
using engine::actions::Action;
using engine::actions::ActionKind;
using engine::actions::TriggerWhen;
using engine::effects::Effects;

// Builds on InputConfig::fresh for the kind and then sets the name, so whatever a test does not
// set keeps its fresh value. The default kind, a test pattern, counts as a picture input: it has a
// position row and can be a source for mixes and layers.
engine::InputInfo info(InputId id, std::string name, tavlin_media::SourceKind kind = kinds::TestPattern{}) {
  engine::InputInfo i;
  i.id = id;
  i.config = engine::InputConfig::fresh(std::move(kind));
  i.config.name = std::move(name);
  return i;
}

// Stands in for the update handler. The body reports presses as messages to the recorder; apply()
// folds them into the draft held by the dialog and then syncs the body, so what a test reads from
// a widget afterwards has come back through the state. The state is built by hand and no engine
// runs behind it.
class EditFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    tavlin_ui::test::gui_app();
    tavlin_i18n::set_language("en");
  }
  // The language is shared by the whole process, so a test that switched to Arabic or German must
  // not leave it behind for the next one. The body goes first, before the language changes under
  // it.
  void TearDown() override {
    body.reset();
    tavlin_i18n::set_language("en");
  }

  // Opens the editor of input `id` of the list (as msg::Edit does, without
  // reading files or devices).
  void open(InputId id) {
    // The dialog receives its own two copies of the config, so edits to the draft cannot reach
    // app.inputs. An id that matches no input leaves the dialog as it was.
    for (auto& i : app.inputs)
      if (i.id == id)
        app.dialog = Dialog{dialog::Edit{id, std::make_unique<engine::InputConfig>(i.config),
                                         std::make_unique<engine::InputConfig>(i.config), EditTab::General,
                                         std::nullopt}};
    // The body is built once and then reused. A second open() in a test therefore checks that the
    // same widgets follow a different input, not that a new editor comes up right.
    if (!body) {
      body = std::make_unique<EditBody>(app, rec.sender());
      body->resize(560, 900);
      body->show();
    }
    body->sync(app);
  }
  // Needs an open() first: it dereferences app.dialog and throws if the dialog is not the editor.
  dialog::Edit& edit() { return std::get<dialog::Edit>(*app.dialog); }
  // The reference points into the current dialog. Another open() replaces that dialog, so do not
  // hold the reference across it.
  engine::InputConfig& draft() { return *edit().draft; }

  // Takes the recorded messages, applies the editor's ones to the state
  // and syncs the body; returns what was sent.
  std::vector<Message> apply() {
    // Taking empties the recorder, so the next call sees just what was sent since. A sync that
    // sent a message by itself would turn up there as one message too many.
    auto got = rec.take();
    for (auto& m : got) {
      // The half-composed trigger lives in the dialog beside the config, so apply_edit needs both.
      // Messages of other types, such as save, cancel or the LUT picker, are returned without
      // effect.
      if (auto* c = std::get_if<msg::EditChanged>(&m)) apply_edit(draft(), edit().trigger, c->field);
      if (auto* t = std::get_if<msg::EditTabChosen>(&m)) edit().tab = t->tab;
    }
    // Runs once, after the whole batch is applied: the widgets see the final state, not the steps
    // between.
    body->sync(app);
    return got;
  }
  // The one field sent, or a failure.
  EditField only_field() {
    // The messages are applied even if their number is wrong. In that case the failure is recorded
    // and LayerAdd is returned as a filler, which makes a caller's std::get for another field
    // throw instead of reading a wrong value.
    auto got = apply();
    EXPECT_EQ(got.size(), 1u);
    if (got.size() != 1 || !std::holds_alternative<msg::EditChanged>(got[0])) {
      ADD_FAILURE() << "expected one EditChanged";
      return edit_field::LayerAdd{};
    }
    return std::get<msg::EditChanged>(got[0]).field;
  }
  // Qt emits activated for a user's pick, but not for setCurrentIndex. Emitting it by hand leaves
  // the box's own index alone, so a new current text afterwards must come from the sync.
  void choose(QComboBox* box, int index) { emit box->activated(index); }

  // Declared ahead of the body, as is the recorder, so both outlive it: members are destroyed in
  // reverse order.
  Zezuvu app;
  test::Recorder rec;
  std::unique_ptr<EditBody> body;
};

TEST_F(EditFlow, TabsSwitchPagesAndTheFooterSavesOrCancels) {
  app.inputs = {info(1, "Pattern")};
  open(1);
  const std::vector<std::string> captions{"General", "Picture", "Sound", "Layers", "Triggers"};
  // EditTab(i) is a cast from the loop index, so the enum's order has to match the captions, from
  // 0 for General to 4 for Triggers.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(body->tab_button(EditTab(i))->text().toStdString(), captions[i]);
  EXPECT_TRUE(body->tab_button(EditTab::General)->selected());
  EXPECT_EQ(body->current_page(), body->general());
  EXPECT_FALSE(body->general()->isHidden());
  EXPECT_TRUE(body->picture()->isHidden());

  // The press becomes an EditTabChosen message; apply() stores the tab in the dialog and syncs,
  // and the page checks below read the result.
  QTest::mouseClick(body->tab_button(EditTab::Picture), Qt::LeftButton);
  auto got = apply();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<msg::EditTabChosen>(got[0]).tab, EditTab::Picture);
  EXPECT_TRUE(body->tab_button(EditTab::Picture)->selected());
  EXPECT_FALSE(body->tab_button(EditTab::General)->selected());
  EXPECT_TRUE(body->general()->isHidden());
  EXPECT_FALSE(body->picture()->isHidden());

  // A change on the picture tab, then one on the sound tab: both reach the
  // working copy only.
  auto* brightness = body->picture()->slider("studio.fx.brightness");
  ASSERT_NE(brightness, nullptr);
  // setValue emits valueChanged just as a drag does, so it counts as a change by the user.
  brightness->slider()->setValue(brightness->slider()->value() + 10);  // +0.10
  auto f = only_field();
  EXPECT_NEAR(std::get<edit_field::Effects>(f).value.color.brightness, 0.10f, 1e-4);
  QTest::mouseClick(body->tab_button(EditTab::Sound), Qt::LeftButton);
  apply();
  QTest::mouseClick(body->sound()->bus(1), Qt::LeftButton);
  // A fresh input starts with mask 1, the first bus. Pressing bus 1 flips bit 1, so 1 | 2 gives 3.
  EXPECT_EQ(std::get<edit_field::Buses>(only_field()).value, 3);
  // Both pages write to one draft: the sound change must not bring back an older brightness.
  EXPECT_NEAR(draft().effects.color.brightness, 0.10f, 1e-4);
  EXPECT_EQ(app.inputs[0].config.effects, Effects{}) << "the input itself is untouched";

  // Pressing the current tab still sends its message; storing the same tab again changes nothing.
  QTest::mouseClick(body->tab_button(EditTab::Sound), Qt::LeftButton);  // the tab already shown
  got = apply();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(edit().tab, EditTab::Sound);

  EXPECT_EQ(body->save()->text().toStdString(), "Save");
  EXPECT_EQ(body->cancel()->text().toStdString(), "Cancel");
  // Neither message is handled here, so the dialog stays open after Cancel and both presses arrive
  // in one take, in the order they were made.
  QTest::mouseClick(body->cancel(), Qt::LeftButton);
  QTest::mouseClick(body->save(), Qt::LeftButton);
  got = rec.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<msg::CloseDialog>(got[0]));
  EXPECT_TRUE(std::holds_alternative<msg::EditSave>(got[1]));
}

TEST_F(EditFlow, RightToLeftTabRowStartsWithTriggers) {
  app.inputs = {info(1, "Pattern")};
  open(1);
  // Positions on screen are settled by the layout, which needs its events processed before the row
  // is read, here and again after the language switch.
  QCoreApplication::processEvents();
  auto row = body->tab_row_on_screen();
  EXPECT_EQ(row.front(), body->tab_button(EditTab::General));
  // Arabic runs right to left. The front of the row is its leftmost button, so General moves from
  // the front to the back and Triggers, the last tab, comes to the front. The existing body is
  // synced, not rebuilt, and must also take the new captions.
  tavlin_i18n::set_language("ar");
  body->sync(app);
  QCoreApplication::processEvents();
  row = body->tab_row_on_screen();
  EXPECT_EQ(row.front(), body->tab_button(EditTab::Triggers));
  EXPECT_EQ(row.back(), body->tab_button(EditTab::General));
  EXPECT_NE(body->tab_button(EditTab::General)->text().toStdString(), "General") << "relabelled";
}

TEST_F(EditFlow, GeneralTabSendsEachField) {
  app.inputs = {info(1, "Clip", kinds::File{"/v/a.mp4", false}), info(2, "Stream", kinds::Stream{"srt://a"})};
  open(1);
  auto* g = body->general();
  // Rows tied to a kind exist for that kind alone, and their accessors return null otherwise. The
  // mix block below is different: it exists for this file input too and is merely hidden.
  ASSERT_NE(g->loop(), nullptr);
  EXPECT_EQ(g->address(), nullptr);
  EXPECT_EQ(g->name()->text().toStdString(), "Clip");
  // isVisibleTo also takes hidden parents up to the body into account, where isHidden looks at the
  // widget's own flag.
  EXPECT_FALSE(g->mix_block()->isVisibleTo(body.get())) << "not a Mix input";
  g->loop()->click();  // a wide check box: a press in its middle misses the box
  EXPECT_TRUE(std::get<edit_field::Looping>(only_field()).value);
  // The loop flag is part of the source kind, not of the config around it, so the edit has to
  // reach inside the kind variant.
  EXPECT_TRUE(std::get<kinds::File>(draft().kind.value).looping);
  QTest::mouseClick(g->position_button(engine::OverlayPosition::BottomRight), Qt::LeftButton);
  EXPECT_EQ(std::get<edit_field::Position>(only_field()).value, engine::OverlayPosition::BottomRight);
  g->dirazudezar()->click();
  EXPECT_TRUE(std::get<edit_field::DirazUdezar>(only_field()).value);
  EXPECT_TRUE(g->dirazudezar()->isChecked());

  // Another input's editor replaces this one: the pages follow its kind.
  open(2);
  // The draft is now a copy of input 2, a stream: the loop box is gone and an address row is
  // there. What was checked for input 1 lived in the replaced draft, so it must not show up here.
  g = body->general();
  ASSERT_NE(g->address(), nullptr);
  EXPECT_EQ(g->loop(), nullptr);
  EXPECT_EQ(g->address()->text().toStdString(), "srt://a");
  EXPECT_FALSE(g->dirazudezar()->isChecked());
}

TEST_F(EditFlow, SoundOnlyInputsHaveNoPositionRowAndAreNoSources) {
  app.inputs = {info(1, "Mic", kinds::Microphone{"m"}), info(2, "Cam")};
  open(1);
  // A microphone has no picture to place. The same body then opens a picture input, which shows
  // that the block comes back after it was hidden.
  EXPECT_FALSE(body->general()->position_block()->isVisibleTo(body.get()));
  open(2);
  EXPECT_TRUE(body->general()->position_block()->isVisibleTo(body.get()));
}

TEST_F(EditFlow, CameraSoundSendsTheDeviceNotTheText) {
  app.inputs = {info(1, "Cam", kinds::Camera{"/dev/video0", std::nullopt})};
  open(1);
  // The device list belongs to the editor's state. open() leaves it empty, so the test fills it in
  // and syncs before looking at the box.
  edit().sound_devices = {"USB Mic"};
  body->sync(app);
  QComboBox* audio = body->general()->camera_audio();
  ASSERT_NE(audio, nullptr);
  // One row for no sound, then one for the single device.
  ASSERT_EQ(audio->count(), 2);
  EXPECT_EQ(audio->currentText().toStdString(), "No sound");
  choose(audio, 1);
  EXPECT_EQ(std::get<edit_field::CameraAudio>(only_field()).value, "USB Mic");
  EXPECT_EQ(audio->currentText().toStdString(), "USB Mic");
  // In another language "No sound" is still no device.
  tavlin_i18n::set_language("de");
  body->sync(app);
  choose(audio, 0);
  EXPECT_EQ(std::get<edit_field::CameraAudio>(only_field()).value, std::nullopt);
  EXPECT_FALSE(std::get<kinds::Camera>(draft().kind.value).audio);

  // A stored microphone that is gone is still shown.
  std::get<kinds::Camera>(draft().kind.value).audio = "Old Mic";
  body->sync(app);
  EXPECT_EQ(audio->currentText().toStdString(), "Old Mic");
}

TEST_F(EditFlow, MixSourcesAreKeptByIdAndLeaveOutTheEditedInput) {
  // What makes an input a Mix is its submix, not its kind, so a plain colour source will do.
  auto mix = info(3, "Mix", kinds::Color{});
  mix.config.submix = engine::SubMix{};
  app.inputs = {info(1, "Cam"), info(2, "Mic", kinds::Microphone{"m"}), mix};
  open(3);
  auto* g = body->general();
  EXPECT_TRUE(g->mix_block()->isVisibleTo(body.get()));
  // Of the three inputs the microphone has no picture and the Mix is the one being edited, which
  // leaves Cam.
  ASSERT_EQ(g->mix_buttons().size(), 1u);
  QPushButton* cam = g->mix_buttons()[0].second;
  EXPECT_EQ(cam->text().toStdString(), "Cam");

  // Typing another input's name does not hide that input, nor show this one.
  g->name()->setText("Cam");
  emit g->name()->textEdited("Cam");
  EXPECT_EQ(std::get<edit_field::Name>(only_field()).value, "Cam");
  ASSERT_EQ(g->mix_buttons().size(), 1u);
  // The first member of the pair is the input's id. A filter by name would now drop Cam, since the
  // edited input has the same name in the draft.
  EXPECT_EQ(g->mix_buttons()[0].first, 1u);

  QTest::mouseClick(cam, Qt::LeftButton);
  EXPECT_EQ(std::get<edit_field::SubMixToggle>(only_field()).name, "Cam");
  // The button is found by id, but the draft stores the source by name.
  EXPECT_EQ(draft().submix->sources, std::vector<std::string>{"Cam"});

  // A new input gets a button; the old button stays the same widget.
  app.inputs.insert(app.inputs.begin(), info(4, "Slides"));
  body->sync(app);
  ASSERT_EQ(g->mix_buttons().size(), 2u);
  EXPECT_EQ(g->mix_buttons()[0].first, 4u);
  EXPECT_EQ(g->mix_buttons()[1].second, cam);
  // A renamed input keeps its button and sends its new name.
  app.inputs[1].config.name = "Camera";
  body->sync(app);
  EXPECT_EQ(g->mix_buttons()[1].second, cam);
  EXPECT_EQ(cam->text().toStdString(), "Camera");
  // The name sent is the one the input has now, not the one it had when the button was made.
  QTest::mouseClick(cam, Qt::LeftButton);
  EXPECT_EQ(std::get<edit_field::SubMixToggle>(only_field()).name, "Camera");
}

TEST_F(EditFlow, TemplateFieldsComeFromTheEditorStateNotTheFile) {
  // The path leads to no file, so rows that appear later cannot have been read from it. The card
  // stores a value for one field, name.
  app.inputs = {info(1, "Card", kinds::Template{"/nowhere/card.tvtitle", {{"name", "Ada"}}})};
  open(1);
  EXPECT_TRUE(body->general()->template_fields().empty());
  // The stored value fills the row for name, while role has no value yet and starts empty.
  edit().template_fields = {"name", "role"};
  body->sync(app);
  const auto& rows = body->general()->template_fields();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].second->text().toStdString(), "Ada");
  EXPECT_EQ(rows[1].second->text().toStdString(), "");
  rows[1].second->setText("Engineer");
  emit rows[1].second->textEdited("Engineer");
  const auto f = std::get<edit_field::TemplateValue>(only_field());
  EXPECT_EQ(f.field, "role");
  EXPECT_EQ(f.value, "Engineer");
  // The same editor opened again with another list of fields.
  edit().template_fields = {"title"};
  body->sync(app);
  ASSERT_EQ(body->general()->template_fields().size(), 1u);
  EXPECT_EQ(body->general()->template_fields()[0].first, "title");
  EXPECT_EQ(body->general()->template_fields()[0].second->text().toStdString(), "");
}

TEST_F(EditFlow, PlaylistSecondsOutsideTheSliderShowTheStoredNumber) {
  app.inputs = {info(1, "List", kinds::Playlist{{"/a.png", "/b.png", "/c.png"}, 90, false})};
  open(1);
  auto* g = body->general();
  EXPECT_EQ(g->playlist_items()->text().toStdString(), "3 items");
  EXPECT_EQ(g->seconds_value()->text().toStdString(), "90 s");
  // The slider stops at its end, but that is display alone. The label still reads 90 s, so showing
  // the playlist has not cut down the stored number.
  EXPECT_EQ(g->seconds()->slider()->value(), g->seconds()->slider()->maximum());
  g->seconds()->slider()->setValue(9);  // 1 + 9 steps
  EXPECT_EQ(std::get<edit_field::ImageSecs>(only_field()).value, 10u);
  EXPECT_EQ(g->seconds_value()->text().toStdString(), "10 s");
}

TEST_F(EditFlow, TypingSurvivesASync) {
  app.inputs = {info(1, "Cam"), info(2, "Web", kinds::Browser{"https://a", false})};
  open(2);
  body->activateWindow();
  // A widget gets keyboard focus only in an active window, and this test depends on the address
  // field having it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(body.get()));
  QLineEdit* url = body->general()->address();
  url->setFocus();
  url->setCursorPosition(static_cast<int>(url->text().size()));
  // Two keys, each sending the whole text so far, with no sync between them. The second message
  // therefore holds the full address.
  QTest::keyClicks(url, "/b");
  auto got = apply();
  ASSERT_EQ(got.size(), 2u) << "one message per edit";
  EXPECT_EQ(std::get<edit_field::Url>(std::get<msg::EditChanged>(got[1]).field).value, "https://a/b");
  url->setCursorPosition(3);
  url->setSelection(2, 3);
  // Meanwhile the state says something else (another message changed it):
  std::get<kinds::Browser>(draft().kind.value).url = "https://other";
  // While the field has focus the sync must leave it alone, text and selection both, although the
  // draft now holds a different address.
  body->sync(app);
  EXPECT_EQ(url->text().toStdString(), "https://a/b");
  EXPECT_EQ(url->selectionStart(), 2);
  EXPECT_EQ(url->selectedText().toStdString(), "tps");
  // Once focus leaves, the field shows the state.
  body->general()->name()->setFocus();
  body->sync(app);
  EXPECT_EQ(url->text().toStdString(), "https://other");
}

TEST_F(EditFlow, TitleCardEditsGoThroughTheWorkingCopy) {
  tavlin_media::title::TitleSpec card;
  // Matches none of the swatches, so the editor must open with none marked.
  card.accent_rgb = {1, 2, 3};
  app.inputs = {info(1, "Title", kinds::Title{card})};
  open(1);
  dialogs::TitleEditor* te = body->general()->title_editor();
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->headline()->text().toStdString(), "Tavlin");
  EXPECT_FALSE(te->selected_swatch()) << "an accent that is no swatch";
  // The swatch is marked after the sync, from the accent in the draft. The same editor widget
  // stays in use through the changes below.
  QTest::mouseClick(te->swatch(1), Qt::LeftButton);
  auto f = std::get<edit_field::Title>(only_field());
  EXPECT_EQ(std::get<title_field::Accent>(f.field).rgb, (std::array<uint8_t, 3>{224, 48, 58}));
  EXPECT_EQ(te->selected_swatch(), 1u);
  QTest::mouseClick(te->layout_button(2), Qt::LeftButton);
  f = std::get<edit_field::Title>(only_field());
  EXPECT_EQ(std::get<title_field::Layout>(f.field).value, tavlin_media::title::TitleLayout::TopBanner);
  // The field's text is emptied while the signal carries two spaces, so the value checked below
  // can have come from the signal's argument alone.
  te->subline()->setText("");
  emit te->subline()->textEdited("  ");
  f = std::get<edit_field::Title>(only_field());
  EXPECT_EQ(std::get<title_field::Subline>(f.field).value, "  ") << "nothing trimmed";
  EXPECT_EQ(std::get<kinds::Title>(draft().kind.value).spec.subline, "  ");
}

TEST_F(EditFlow, TitleEditorWrapsForItsCaller) {
  test::Recorder r;
  tavlin_media::title::TitleSpec card;  // accent 47, 124, 246: the first swatch
  // The editor knows nothing of its surroundings: the function passed in wraps each TitleField in
  // the caller's own message, here one for a new title instead of an edit to an input.
  auto* te = dialogs::title_editor(
      card, [](TitleField f) { return Message{msg::AddTitleChanged{std::move(f)}}; }, r.sender());
  // The widget was given no parent, so the test has to own and delete it.
  std::unique_ptr<QWidget> owner(te);
  EXPECT_EQ(te->selected_swatch(), 0u);
  QTest::mouseClick(te->swatch(0), Qt::LeftButton);  // already selected: sent again
  auto got = r.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<title_field::Accent>(std::get<msg::AddTitleChanged>(got[0]).field).rgb,
            (std::array<uint8_t, 3>{47, 124, 246}));
}

TEST_F(EditFlow, LayersStopAtFourAndRenumberOnRemove) {
  auto pip = info(1, "Pip");
  // One layer for each case: a source that exists, a name with no input behind it, and an empty
  // source with a width above 1.
  pip.config.layers = {
      {"Cam", {0, 0, 0.5f, 0.5f}}, {"Gone", {0.5f, 0, 0.5f, 0.5f}}, {"", {0, 0.5f, 1.2f, 0.5f}}};
  app.inputs = {pip, info(2, "Cam"), info(3, "Mic", kinds::Microphone{"m"}), info(4, "Slides")};
  open(1);
  QTest::mouseClick(body->tab_button(EditTab::Layers), Qt::LeftButton);
  apply();
  auto* layers = body->layers();
  ASSERT_EQ(layers->card_count(), 3u);
  EXPECT_FALSE(layers->add()->isHidden());
  EXPECT_EQ(layers->add()->text().toStdString(), "+ Add layer");

  // Sources: the other picture inputs, and a stored name that is gone.
  QComboBox* src = layers->card(1)->source();
  // Cam and Slides, plus this card's own stored name Gone at the end. Pip is being edited and Mic
  // has no picture.
  ASSERT_EQ(src->count(), 3);
  EXPECT_EQ(src->itemText(0).toStdString(), "Cam");
  EXPECT_EQ(src->itemText(1).toStdString(), "Slides");
  EXPECT_EQ(src->currentText().toStdString(), "Gone");
  // An empty source matches no entry, and index -1 makes the box show its placeholder. This card's
  // list has just Cam and Slides, so choosing entry 1 below means Slides.
  EXPECT_EQ(layers->card(2)->source()->currentIndex(), -1);
  EXPECT_EQ(layers->card(2)->source()->placeholderText().toStdString(), "Choose an input");
  EXPECT_EQ(layers->card(2)->rect(2)->readout()->text().toStdString(), "120%");
  choose(layers->card(2)->source(), 1);
  auto layer = std::get<edit_field::Layer>(only_field());
  EXPECT_EQ(layer.index, 2u);
  // The message carries the whole layer. The width of 1.2 comes through unchanged: picking a
  // source must not clamp the rectangle.
  EXPECT_EQ(layer.value, (engine::LayerConfig{"Slides", {0, 0.5f, 1.2f, 0.5f}}));
  // The slider counts steps of 0.01 from 0, so 25 is 0.25. The source and the other sides travel
  // along as they were.
  layers->card(0)->rect(0)->slider()->setValue(25);
  layer = std::get<edit_field::Layer>(only_field());
  EXPECT_EQ(layer.index, 0u);
  EXPECT_EQ(layer.value.source, "Cam");
  EXPECT_NEAR(layer.value.rect[0], 0.25f, 1e-5);
  EXPECT_EQ(layer.value.rect[2], 0.5f);

  QTest::mouseClick(layers->add(), Qt::LeftButton);
  EXPECT_TRUE(std::holds_alternative<edit_field::LayerAdd>(only_field()));
  ASSERT_EQ(layers->card_count(), 4u);
  EXPECT_TRUE(layers->add()->isHidden()) << "four layers: no add button";
  EXPECT_EQ(draft().layers[3], (engine::LayerConfig{"", {0.65f, 0.05f, 0.3f, 0.3f}}));
  // One that arrives anyway changes nothing.
  apply_edit(draft(), edit().trigger, edit_field::LayerAdd{});
  EXPECT_EQ(draft().layers.size(), 4u);

  // The layers are Cam, Gone, Slides and an empty one. Without the first, Slides moves from place
  // 2 to place 1 and its card must read Layer 2.
  QTest::mouseClick(layers->card(0)->remove(), Qt::LeftButton);
  EXPECT_EQ(std::get<edit_field::LayerRemove>(only_field()).index, 0u);
  ASSERT_EQ(layers->card_count(), 3u);
  EXPECT_FALSE(layers->add()->isHidden());
  EXPECT_EQ(layers->card(1)->title()->text().toStdString(), "Layer 2");
  EXPECT_EQ(layers->card(1)->source()->currentText().toStdString(), "Slides") << "the former third card";
}

TEST_F(EditFlow, TriggerComposer) {
  app.inputs = {info(1, "Clip", kinds::File{"/v/a.mp4", false})};
  open(1);
  QTest::mouseClick(body->tab_button(EditTab::Triggers), Qt::LeftButton);
  apply();
  auto* tr = body->triggers();
  const auto catalogue = action_catalogue();
  // Reads the selection from the highlight colour in the button's style sheet. The picture and
  // sound tests look for the same colour, so a new highlight has to be changed in each of them.
  auto selected = [&](TriggerWhen w) {
    return tr->moment(w)->styleSheet().contains("#2f7cf6", Qt::CaseInsensitive);
  };
  // Fresh: on air selected, the placeholder, Add off.
  EXPECT_TRUE(selected(TriggerWhen::Live));
  EXPECT_FALSE(selected(TriggerWhen::End));
  EXPECT_EQ(tr->actions()->currentIndex(), -1);
  EXPECT_EQ(tr->actions()->placeholderText().toStdString(), "Choose an action");
  EXPECT_EQ(tr->actions()->count(), static_cast<int>(catalogue.size()));
  EXPECT_FALSE(tr->add()->isEnabled());

  // No action is chosen yet, so pressing a moment fills in Record. A pending trigger thus has both
  // a moment and an action, and Add can be enabled.
  QTest::mouseClick(tr->moment(TriggerWhen::End), Qt::LeftButton);
  auto d = std::get<edit_field::TriggerDraft>(only_field());
  EXPECT_EQ(d.when, TriggerWhen::End);
  EXPECT_EQ(d.action, Action::unit(ActionKind::ToggleRecord));
  EXPECT_TRUE(selected(TriggerWhen::End));
  EXPECT_EQ(tr->actions()->currentText().toStdString(), "Record");
  EXPECT_TRUE(tr->add()->isEnabled());

  choose(tr->actions(), 4);
  d = std::get<edit_field::TriggerDraft>(only_field());
  EXPECT_EQ(d.when, TriggerWhen::End) << "the moment stays";
  EXPECT_EQ(d.action, catalogue[4]);

  // Adding moves the pending trigger into the draft's list and clears it, which puts the composer
  // back to its fresh look.
  QTest::mouseClick(tr->add(), Qt::LeftButton);
  EXPECT_TRUE(std::holds_alternative<edit_field::TriggerAdd>(only_field()));
  EXPECT_EQ(tr->entries(TriggerWhen::End), std::vector<std::string>{action_label(catalogue[4])});
  EXPECT_TRUE(selected(TriggerWhen::Live)) << "back to on air";
  EXPECT_EQ(tr->actions()->currentIndex(), -1);
  EXPECT_FALSE(tr->add()->isEnabled());

  // The same action twice, then the first removed.
  for (int i = 0; i < 2; ++i) {
    choose(tr->actions(), 0);
    // Called for its effect: it applies the message and syncs, without which Add would still be
    // disabled. With no moment pressed, the trigger goes to on air.
    only_field();
    QTest::mouseClick(tr->add(), Qt::LeftButton);
    only_field();
  }
  ASSERT_EQ(draft().triggers.on_live.size(), 2u);
  ASSERT_EQ(tr->removes(TriggerWhen::Live).size(), 2u);
  // Two equal actions cannot be told apart by value, so a remove button sends the place in the
  // list.
  QTest::mouseClick(tr->removes(TriggerWhen::Live)[0], Qt::LeftButton);
  const auto r = std::get<edit_field::TriggerRemove>(only_field());
  EXPECT_EQ(r.when, TriggerWhen::Live);
  EXPECT_EQ(r.index, 0u);
  EXPECT_EQ(draft().triggers.on_live, std::vector<Action>{catalogue[0]});
  EXPECT_EQ(tr->entries(TriggerWhen::Live).size(), 1u);
  EXPECT_TRUE(app.inputs[0].config.triggers.on_live.empty()) << "only the working copy changed";
}

TEST_F(EditFlow, PictureControlsSendTheWholeRecord) {
  auto in = info(1, "Cam");
  in.config.effects.color.gain = {1.2f, 1.0f, 1.0f};
  in.config.effects.blur = 5;
  in.config.effects.lut = "/luts/film.cube";
  app.inputs = {in};
  open(1);
  QTest::mouseClick(body->tab_button(EditTab::Picture), Qt::LeftButton);
  apply();
  auto* p = body->picture();
  const Effects before = draft().effects;
  // Warmth is red gain minus blue gain: 1.2 - 1.0 reads +0.20.
  auto* warmth = p->slider("studio.fx.warmth");
  EXPECT_EQ(warmth->readout()->text().toStdString(), "+0.20");
  warmth->slider()->setValue(60);  // -0.5 + 60 x 0.01
  auto fx = std::get<edit_field::Effects>(only_field()).value;
  // The new 0.10 is split evenly around 1, giving 1.05 and 0.95. The old red gain of 1.2 does not
  // enter into it.
  EXPECT_NEAR(fx.color.gain[0], 1.05f, 1e-5);
  EXPECT_NEAR(fx.color.gain[2], 0.95f, 1e-5);
  // Putting the old gain back makes the whole records comparable, so a change to some other effect
  // would show.
  fx.color.gain = before.color.gain;
  EXPECT_EQ(fx, before) << "only warmth moved";
  EXPECT_EQ(warmth->readout()->text().toStdString(), "+0.10");

  EXPECT_EQ(p->lut_name()->text().toStdString(), "film.cube");
  QTest::mouseClick(p->preset(0), Qt::LeftButton);
  fx = std::get<edit_field::Effects>(only_field()).value;
  EXPECT_TRUE(fx.chroma.enabled);
  EXPECT_EQ(fx.blur, 5) << "the rest as it was";
  EXPECT_TRUE(p->preset(0)->styleSheet().contains("#2f7cf6", Qt::CaseInsensitive));
  QTest::mouseClick(p->clear_lut(), Qt::LeftButton);
  EXPECT_FALSE(std::get<edit_field::Effects>(only_field()).value.lut);
  EXPECT_EQ(p->lut_name()->text().toStdString(), "No LUT");
  QTest::mouseClick(p->choose_lut(), Qt::LeftButton);
  // The request for a file is no EditChanged, so only_field() would fail on it.
  auto got = rec.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<msg::PickLut>(got[0]));
  // The reset sends a default record, so the blur and the gain set at the start go as well, not
  // just the key.
  QTest::mouseClick(p->reset(), Qt::LeftButton);
  EXPECT_EQ(std::get<edit_field::Effects>(only_field()).value, Effects{});
  EXPECT_FALSE(p->chroma_on()->isChecked());
}

// The wheel over the editor scrolls the page; a control takes it only once
// it has focus.
TEST_F(EditFlow, TheWheelChangesOnlyAFocusedControl) {
  auto in = info(1, "Cam");
  app.inputs = {in};
  open(1);
  QTest::mouseClick(body->tab_button(EditTab::Picture), Qt::LeftButton);
  apply();
  auto wheel = [](QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    // An angle of 120 is one notch of a common wheel. sendEvent delivers it at once, so the value
    // can be checked right after.
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  };
  QSlider* contrast = body->picture()->slider("studio.fx.contrast")->slider();
  const int before = contrast->value();
  wheel(contrast);
  EXPECT_EQ(contrast->value(), before);
  EXPECT_TRUE(rec.take().empty());
  EXPECT_FALSE(contrast->hasFocus()) << "the wheel gave no focus";

  body->activateWindow();
  contrast->setFocus();
  // Focus may arrive late, and a wheel event sent before it would be ignored as above.
  ASSERT_TRUE(QTest::qWaitFor([&] { return contrast->hasFocus(); }, 2000));
  wheel(contrast);
  // How far one notch moves a slider depends on the scroll settings, so the test asks for a change
  // and not for an amount.
  EXPECT_NE(contrast->value(), before);
  rec.take();
}

TEST_F(EditFlow, SoundControlsKeepTheirOwnFields) {
  app.inputs = {info(1, "Mic", kinds::Microphone{"m"})};
  // A fresh input already has the first bus on; zero makes a start with none.
  app.inputs[0].config.buses = 0;
  open(1);
  QTest::mouseClick(body->tab_button(EditTab::Sound), Qt::LeftButton);
  apply();
  auto* s = body->sound();
  for (size_t bit = 0; bit < 8; ++bit)
    EXPECT_FALSE(s->bus(bit)->styleSheet().contains("#2f7cf6", Qt::CaseInsensitive))
        << "no bus lit at mask 0";
  EXPECT_EQ(s->bus(0)->text().toStdString(), "M");
  EXPECT_EQ(s->bus(7)->text().toStdString(), "G");
  std::vector<int> masks;
  // Each press flips one bit of the draft's mask: 0 becomes 1, then 1 | 2 = 3, then 3 without bit
  // 0 is 2. only_field() has to run between presses so that the next one starts from the new mask.
  for (size_t bit : {0u, 1u, 0u}) {
    QTest::mouseClick(s->bus(bit), Qt::LeftButton);
    masks.push_back(std::get<edit_field::Buses>(only_field()).value);
  }
  EXPECT_EQ(masks, (std::vector<int>{1, 3, 2}));
  EXPECT_TRUE(s->bus(1)->styleSheet().contains("#2f7cf6", Qt::CaseInsensitive));

  auto* bass = s->slider("studio.sound.low");
  // Bass moves in steps of 0.5 dB, so six steps are 3 dB.
  bass->slider()->setValue(bass->slider()->value() + 6);  // +3 dB
  auto fx = std::get<edit_field::AudioFx>(only_field()).value;
  EXPECT_FLOAT_EQ(fx.low_db, 3.0f);
  EXPECT_FALSE(fx.eq) << "moving Bass leaves the equaliser off";
  EXPECT_EQ(bass->readout()->text().toStdString(), "+3.0");
  // The toggle sends the whole sound record, so the bass set before must still be in it.
  s->toggle("studio.sound.gate")->click();
  fx = std::get<edit_field::AudioFx>(only_field()).value;
  EXPECT_TRUE(fx.gate);
  EXPECT_FLOAT_EQ(fx.low_db, 3.0f);
  EXPECT_EQ(s->slider("studio.sound.gain")->readout()->text().toStdString(), "+0.0 dB");
}

// The same body over the real update handler and a fake engine: changes on
// several tabs reach the input only on Save, a rename follows into the
// layers of another input, and Cancel keeps the input as it was.
class EditRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    tavlin_ui::test::gui_app();
    tavlin_i18n::set_language("en");
    // The process id keeps test runs at the same time out of each other's settings.
    dir = fs::temp_directory_path() / ("studio-edit-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    BootOptions o;
    o.settings_path = dir / "studio-settings.json";
    // No default inputs, no mixer and fake inputs: the engine holds just what the test adds and
    // opens no device.
    o.default_inputs = false;
    o.engine.run_mixer = false;
    o.engine.start_input = [](const tavlin_media::SourceKind& kind, uint32_t, uint32_t) {
      return std::make_shared<engine::testing::FakeInput>(kind);
    };
    app = Zezuvu::boot(o).first;
  }
  // The body was built over the app, so it goes first; the app goes before the directory that
  // holds its settings file.
  void TearDown() override {
    body.reset();
    app.reset();
    fs::remove_all(dir);
  }
  // Hands what was sent to the update handler, refreshes, syncs.
  void run() {
    // The refresh comes after the updates and before the sync, so the body is shown the state that
    // the messages led to.
    for (auto& m : rec.take()) app->update(std::move(m));
    app->refresh();
    if (body) body->sync(*app);
  }
  // Reads a copy from the engine, not from the app's state or the draft, so it shows what has
  // really reached the input.
  engine::InputConfig config(InputId id) {
    for (auto& i : app->engine->inputs())
      if (i.id == id) return i.config;
    ADD_FAILURE() << "no input " << id;
    return {};
  }

  fs::path dir;
  std::unique_ptr<Zezuvu> app;
  test::Recorder rec;
  std::unique_ptr<EditBody> body;
};

TEST_F(EditRoundTrip, SaveAppliesEveryTabAtOnceAndCancelNothing) {
  auto cam_cfg = engine::InputConfig::fresh(kinds::TestPattern{});
  cam_cfg.name = "Cam";
  auto pip_cfg = engine::InputConfig::fresh(kinds::TestPattern{});
  pip_cfg.name = "Pip";
  pip_cfg.layers = {{"Cam", {0.6f, 0.1f, 0.3f, 0.3f}}};
  const InputId cam = app->engine->add_input(cam_cfg);
  const InputId pip = app->engine->add_input(pip_cfg);
  // The inputs were added to the engine directly, so the app has to refresh before it is asked to
  // edit one of them.
  app->refresh();
  const engine::InputConfig before = config(cam);

  app->update(msg::Edit{cam});
  body = std::make_unique<EditBody>(*app, rec.sender());
  body->show();
  auto* g = body->general();
  g->name()->setText("Camera 1");
  emit g->name()->textEdited("Camera 1");
  run();
  QTest::mouseClick(body->tab_button(EditTab::Sound), Qt::LeftButton);
  run();
  QTest::mouseClick(body->sound()->bus(2), Qt::LeftButton);
  run();
  QTest::mouseClick(body->tab_button(EditTab::Triggers), Qt::LeftButton);
  run();
  // Pressing the moment fills in Record, so Add works without an action being picked.
  QTest::mouseClick(body->triggers()->moment(TriggerWhen::Off), Qt::LeftButton);
  run();
  QTest::mouseClick(body->triggers()->add(), Qt::LeftButton);
  run();
  EXPECT_EQ(config(cam), before) << "nothing reaches the input before Save";

  QTest::mouseClick(body->save(), Qt::LeftButton);
  run();
  EXPECT_FALSE(app->dialog);
  const auto saved = config(cam);
  EXPECT_EQ(saved.name, "Camera 1");
  // Bus 2 is bit 2, worth 4, on top of the first bus that a fresh input has on.
  EXPECT_EQ(saved.buses, 1 | 4);
  EXPECT_EQ(saved.triggers.on_off, std::vector<Action>{Action::unit(ActionKind::ToggleRecord)});
  // A layer names its source, so without this step the rename would leave Pip pointing at an input
  // that no longer exists.
  EXPECT_EQ(config(pip).layers[0].source, "Camera 1") << "the layer follows the rename";

  // Cancel after changes: the input stays as saved.
  app->update(msg::Edit{cam});
  body->sync(*app);
  QTest::mouseClick(body->tab_button(EditTab::Picture), Qt::LeftButton);
  run();
  QTest::mouseClick(body->picture()->preset(1), Qt::LeftButton);
  run();
  QTest::mouseClick(body->cancel(), Qt::LeftButton);
  run();
  EXPECT_FALSE(app->dialog);
  EXPECT_EQ(config(cam), saved);
}

}  // namespace
}  // namespace tavlin_1::ui
