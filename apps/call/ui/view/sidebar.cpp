// The sidebar of Call's window.
#include "tavlin_call_ui/view/sidebar.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_ui/blocks.hpp"
#include "tavlin_ui/chrome.hpp"
#include "tavlin_ui/flow.hpp"

namespace call::ui {

using tavlin_i18n::t;
using tavlin_i18n::tf;
using tavlin_ui::set_text;
using tavlin_ui::set_visible;
namespace colors = view::colors;
using view::Style;

namespace {
// Builds the side column for the return picture, the microphone, the waiting room and recording,
// and keeps it in step with App. The constructor creates the fixed widgets and wires them to send
// messages, but leaves their translated texts to the first sync. Camera buttons are different:
// sync_cameras deletes and rebuilds them when the list of names changes. The microphone handler
// looks up its index in mic_devices_, so sync has to refill that list together with the combo box.
constexpr tavlin_ui::Inset inset{5, 10};

QLabel* title() {
  auto* l = plain_label(14);
  return l;
}
// Wraps, so a long translation or error grows downwards inside the fixed width of the sidebar.
QLabel* hint(tavlin_ui::Rgba colour = colors::grey) {
  auto* l = plain_label(11, colour, true);
  l->setWordWrap(true);
  return l;
}
// Stacks the items of one topic at a spacing of 6, while the sidebar's own column keeps 18 between
// blocks, so the topics stay visibly apart. Adding the items to the layout makes the new widget
// their parent.
QWidget* block(std::initializer_list<QWidget*> items) {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  for (QWidget* i : items) col->addWidget(i);
  return w;
}
}  // namespace

Sidebar::Sidebar(Sender send, QWidget* parent) : QFrame(parent), send_(std::move(send)) {
  setObjectName("call-sidebar");
  tavlin_ui::apply_panel(this, tavlin_ui::theme());
  // With the outer margins of 12 on both sides, 296 pixels remain for the scroll area.
  setFixedWidth(320);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  auto* scroll = new QScrollArea;
  // Makes the content follow the width of the viewport, which the word-wrapped hints need in order
  // to break their lines.
  scroll->setWidgetResizable(true);
  tavlin_ui::thin_scroll_bar(scroll);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  outer->addWidget(scroll);
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(18);
  scroll->setWidget(content);

  // What guests see and hear.
  return_title_ = title();
  return_hint_ = hint();
  preview_ = new tavlin_ui::PictureBox;
  preview_->setFixedHeight(160);
  preview_->setObjectName("call-return-preview");
  sources_ = new QWidget;
  sources_flow_ = new tavlin_ui::FlowLayout(4, 4, tavlin_ui::FlowLayout::Order::Reading, sources_);
  sources_flow_->setContentsMargins(0, 0, 0, 0);
  test_ =
      button(12, inset, Style::Secondary, [this] { send_(msg::ReturnPreset{app::choice::TestPattern{}}); });
  screen_ = button(12, inset, Style::Secondary, [this] { send_(msg::ReturnPreset{app::choice::Screen{}}); });
  color_ = button(12, inset, Style::Secondary, [this] { send_(msg::ReturnPreset{app::choice::Color{}}); });
  // The three presets enter the flow first, so the camera buttons that sync_cameras appends come
  // after them.
  for (QPushButton* b : {test_, screen_, color_}) sources_flow_->addWidget(b);
  address_ = new QLineEdit;
  address_->setObjectName("call-return-address");
  address_->setPlaceholderText(QStringLiteral("srt://127.0.0.1:9100"));
  tavlin_ui::set_px(address_, 12);
  // textEdited fires for the user's typing but not for setText, so an address written by the
  // program is not sent back as a ReturnUrl.
  connect(address_, &QLineEdit::textEdited, this,
          [this](const QString& text) { send_(msg::ReturnUrl{text.toStdString()}); });
  // Return and the button send the same message. It carries no address, because the typed text has
  // already gone out in ReturnUrl messages.
  connect(address_, &QLineEdit::returnPressed, this, [this] { send_(msg::UseReturnUrl{}); });
  use_ = button(12, inset, Style::Primary, [this] { send_(msg::UseReturnUrl{}); });
  auto* address_row = new QWidget;
  auto* ar = new QHBoxLayout(address_row);
  ar->setContentsMargins(0, 0, 0, 0);
  ar->setSpacing(4);
  ar->addWidget(address_, 1);
  ar->addWidget(use_);
  studio_hint_ = hint();
  return_error_ = hint(colors::red);
  col->addWidget(
      block({return_title_, return_hint_, preview_, sources_, address_row, studio_hint_, return_error_}));

  // Your microphone.
  mic_title_ = title();
  mic_hint_ = hint();
  mics_ = new QComboBox;
  mics_->setObjectName("call-microphones");
  tavlin_ui::set_px(mics_, 12);
  // activated reports only choices made by the user, not an index set by sync. The bounds check
  // drops an index that has no device in mic_devices_.
  connect(mics_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && size_t(i) < mic_devices_.size()) send_(msg::Microphone{mic_devices_[size_t(i)]});
  });
  mic_level_ = new tavlin_ui::LevelBar(Qt::Horizontal, 8);
  mic_mute_ = button(12, inset, Style::Secondary, [this] { send_(msg::ToggleMicMute{}); });
  auto* level_row = new QWidget;
  auto* lr = new QHBoxLayout(level_row);
  lr->setContentsMargins(0, 0, 0, 0);
  lr->setSpacing(6);
  lr->addWidget(mic_level_, 1, Qt::AlignVCenter);
  lr->addWidget(mic_mute_, 0, Qt::AlignVCenter);
  mic_error_ = hint(colors::red);
  col->addWidget(block({mic_title_, mic_hint_, mics_, level_row, mic_error_}));

  // Waiting room and recording.
  waiting_title_ = title();
  waiting_ = new QCheckBox;
  waiting_->setObjectName("call-waiting-room");
  tavlin_ui::set_px(waiting_, 12);
  // clicked, unlike toggled, stays silent when the program sets the check mark, so sync does not
  // send WaitingRoom back.
  connect(waiting_, &QCheckBox::clicked, this, [this](bool on) { send_(msg::WaitingRoom{on}); });
  waiting_hint_ = hint();
  record_title_ = title();
  record_hint_ = hint();
  record_all_ = button(12, inset, Style::Secondary, [this] { send_(msg::RecordAll{}); });
  record_all_->setObjectName("call-record-all");
  col->addWidget(block({waiting_title_, waiting_, waiting_hint_, record_title_, record_hint_, record_all_}));
  // Takes the spare height, which keeps the blocks together at the top when the window is tall.
  col->addStretch(1);
}

// Returns the presets first and then the cameras in the order of camera_names_. The camera
// pointers hold only until sync_cameras next rebuilds them.
std::vector<QPushButton*> Sidebar::source_buttons() const {
  std::vector<QPushButton*> out{test_, screen_, color_};
  out.insert(out.end(), cameras_.begin(), cameras_.end());
  return out;
}

// Covers the texts that change with the language alone. The record hint contains the folder and
// the mute and record buttons depend on state, so sync sets those itself.
void Sidebar::sync_texts(const App&) {
  set_text(return_title_, t("call.return.title"));
  set_text(return_hint_, t("call.return.hint"));
  set_text(test_, t("call.return.test"));
  set_text(screen_, t("call.return.screen"));
  set_text(color_, t("call.return.color"));
  set_text(use_, t("call.use"));
  set_text(studio_hint_, t("call.return.studio_hint"));
  set_text(mic_title_, t("call.mic.title"));
  set_text(mic_hint_, t("call.mic.hint"));
  set_text(waiting_title_, t("call.waiting_room.title"));
  set_text(waiting_, t("call.waiting_room.enable"));
  set_text(waiting_hint_, t("call.waiting_room.hint"));
  set_text(record_title_, t("call.record.title"));
}

void Sidebar::sync_cameras(const App& app) {
  // The comparison includes the order. An unchanged list keeps its buttons, since replacing one
  // while it is held down would lose the click.
  if (app.cameras == camera_names_) return;
  for (QPushButton* b : cameras_) delete b;  // leaves the flow with it
  // The pointers dangle after the deletes above, and source_buttons would hand them out if they
  // stayed.
  cameras_.clear();
  camera_names_ = app.cameras;
  for (const std::string& name : camera_names_) {
    // The name is captured by value because camera_names_ is overwritten at the next change, while
    // the button still needs its own.
    auto* b = button(12, inset, Style::Secondary,
                     [this, name] { send_(msg::ReturnPreset{app::choice::Camera{name}}); });
    b->setText(tavlin_ui::qs("📷 " + name));
    sources_flow_->addWidget(b);
    cameras_.push_back(b);
  }
}

void Sidebar::sync(const App& app) {
  if (language_(std::string(tavlin_i18n::current_language().code))) sync_texts(app);
  sync_cameras(app);
  preview_->sync(app.return_picture, app.thumbnail_generation);
  tavlin_ui::show_field(address_, app.return_address);
  set_visible(return_error_, app.return_error.has_value());
  if (app.return_error) set_text(return_error_, *app.return_error);

  view::MicList mics = view::mic_list(app.microphones, app.config.microphone);
  // Labels and devices come from the same MicList, so position i in the combo box means
  // mic_devices_[i]. Updating just one of them would make a choice select another microphone.
  mic_devices_ = mics.devices;
  show_choices(mics_, mics.labels, int(mics.selected));
  mic_level_->show_level(view::peak(app.mic.levels));
  show_button(mic_mute_, view::mic_button(app.mic.muted));
  set_visible(mic_error_, app.mic.error.has_value());
  // Like the return error, the text is written only when there is one; otherwise the label is
  // hidden with its old text.
  if (app.mic.error) set_text(mic_error_, *app.mic.error);

  tavlin_ui::set_checked(waiting_, app.config.waiting_room);
  set_text(record_hint_, tf("call.record.hint", {{"folder", app.config.record_dir.string()}}));
  show_button(record_all_, view::record_all_button(app.slots));
}

}  // namespace call::ui
