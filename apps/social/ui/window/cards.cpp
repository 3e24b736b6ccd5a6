/*
 * Presents a comment in two forms, a full card for the centre lists and a compact row for the
 * queue, each with a round avatar. Both are built once and then filled by sync(), which also
 * stores the comment's id. The button callbacks read that id when pressed, so one widget can serve
 * different comments over time, and it needs a sync before its buttons mean anything. Avatars draw
 * from a PictureCache passed in by reference, which has to outlive them.
 */
#include "tavlin_social_ui/window/cards.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "tavlin_i18n/i18n.hpp"
#include "tavlin_social/view/view_model.hpp"

namespace tavlin_4::ui {

using tavlin_i18n::t;
using tavlin_ui::dir_row;
using tavlin_ui::set_text;

// Returns null while the picture is absent or empty, and stores nothing in that case, so a later
// call tries again. Once an image is stored for an address it is returned without looking at the
// App. Avatar keeps the pointer between syncs, so entries must stay where they are while avatars
// use them.
const QImage* PictureCache::get(const App& app, const std::string& address) {
  if (auto it = images_.find(address); it != images_.end()) return &it->second;
  auto found = app.avatar_pictures.find(address);
  if (found == app.avatar_pictures.end() || !found->second || found->second->empty()) return nullptr;
  const auto& f = *found->second;
  // A copy of the pixels: the picture is small and made once per address.
  QImage image(f.data.data(), int(f.width), int(f.height), int(f.stride()), QImage::Format_RGBA8888);
  // The QImage above merely wraps the App's buffer. copy() gives the cache pixels of its own,
  // which remain valid when the App drops or replaces its frame.
  return &images_.emplace(address, image.copy()).first->second;
}

Avatar::Avatar(int size, PictureCache& pictures, QWidget* parent)
    : QWidget(parent), size_(size), pictures_(pictures) {
  setFixedSize(size, size);
}

void Avatar::sync(const App& app, const model::Comment& c) {
  const QImage* image = c.avatar ? pictures_.get(app, *c.avatar) : nullptr;
  std::string initials = c.initials();
  const Rgba colour = view::platform_colour(c.platform);
  // Comparing image pointers is enough, since the cache hands out the same entry for the same
  // address. A picture that arrives late turns null into a pointer and so causes the repaint.
  if (image == image_ && initials == initials_ && colour == colour_) return;
  image_ = image;
  initials_ = std::move(initials);
  colour_ = colour;
  update();
}

void Avatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath circle;
  circle.addEllipse(QRectF(0, 0, size_, size_));
  if (image_) {
    // The clip cuts the square image to the circle. The early return below leaves the initials for
    // avatars without a picture.
    p.setClipPath(circle);
    p.drawImage(QRectF(0, 0, size_, size_), *image_);
    return;
  }
  p.fillPath(circle, tavlin_ui::qcolor(colour_));
  QFont font = p.font();
  // The initials take 0.4 of the avatar, rounded down: 13 pixels for size 34 and 10 for size 26.
  // Qt rejects a pixel size of zero, hence the lower limit of 1.
  font.setPixelSize(std::max(1, int(0.4 * size_)));
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignCenter, tavlin_ui::qs(initials_));
}

namespace {

// The flat icon toggle of a card header: amber when active, grey when not.
QPushButton* icon_toggle(std::function<void()> press) {
  auto* b = button(12, ButtonStyle::Text, std::move(press));
  tavlin_ui::set_inset(b, {0, 4});
  return b;
}

void show_toggle(QPushButton* b, std::string_view icon, bool active) {
  set_text(b, icon);
  const QString sheet = QString("QPushButton { color: %1; }")
                            .arg(tavlin_ui::qs(tavlin_ui::css(active ? view::PINNED : view::GREY)));
  // Setting a style sheet makes Qt restyle the widget even when the text is the same, so equal
  // sheets are skipped.
  if (b->styleSheet() != sheet) b->setStyleSheet(sheet);
}

}  // namespace

CommentCard::CommentCard(Sender send, PictureCache& pictures, QWidget* parent) : QFrame(parent) {
  // Makes the callback for one button. id_ is read through `this` at the press, so it is the id
  // from the latest sync. `op` is a view that is kept as long as the button, so pass string
  // literals, as done below.
  auto moderate = [this, send](std::string_view op) {
    return [this, send, op] { send(msg::Moderate{op, id_}); };
  };
  avatar_ = new Avatar(34, pictures);
  badge_ = badge();
  author_ = plain(13);
  username_ = plain(11, view::GREY);
  photo_ = plain(11, view::GREY);
  photo_->setText(QStringLiteral("🖼"));
  time_ = plain(11, view::GREY);
  pin_ = icon_toggle(moderate("pin"));
  favourite_ = icon_toggle(moderate("favourite"));
  block_ = icon_toggle(moderate("block"));
  header_ = dir_row({badge_, author_, username_, photo_, nullptr, time_, pin_, favourite_, block_});
  header_->box()->setSpacing(6);
  text_ = plain(14, {232, 234, 240}, true);
  approve_ = button(12, ButtonStyle::Success, moderate("approve"));
  air_ = button(12, ButtonStyle::Primary, moderate("air"));
  remove_ = button(11, ButtonStyle::Text, moderate("dismiss"));
  set_text(remove_, "✕");
  actions_ = dir_row({approve_, air_, nullptr, remove_});
  actions_->box()->setSpacing(6);
  auto* body = new QWidget;
  auto* col = column(body, 4);
  col->addWidget(header_);
  col->addWidget(text_);
  col->addWidget(actions_);
  row_ = dir_row({avatar_, body});
  row_->box()->setSpacing(8);
  // Keeps the avatar beside the header when a long text wraps and makes the body taller.
  row_->box()->setAlignment(avatar_, Qt::AlignTop);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  outer->addWidget(row_);
  card_look(this);
}

// Flags worked out from the App decide the toggles, the button styles and the border, so the card
// keeps no state of its own beyond the id. `in_favourites` hides block and remove, and the other
// actions stay.
void CommentCard::sync(const App& app, const model::Comment& c, bool in_favourites) {
  id_ = c.id;
  const view::CardFlags flags = view::card_flags(app, c);
  avatar_->sync(app, c);
  show_badge(badge_, c.platform);
  set_text(author_, c.author);
  set_text(username_, c.username);
  // A username equal to the author's name is not repeated: "ann" with username "ann" shows once.
  tavlin_ui::set_visible(username_, !c.username.empty() && c.username != c.author);
  tavlin_ui::set_visible(photo_, c.photo.has_value());
  set_text(time_, c.time);
  show_toggle(pin_, "📌", flags.pinned);
  tavlin_ui::tip(pin_, t("social.pin"));
  show_toggle(favourite_, flags.favourite ? "★" : "☆", flags.favourite);
  tavlin_ui::tip(favourite_, t("social.favourite"));
  // Blocking has no active state on a card, so the icon stays grey.
  show_toggle(block_, "⊘", false);
  tavlin_ui::tip(block_, t("social.block_user"));
  tavlin_ui::set_visible(block_, !in_favourites);
  set_text(text_, c.text);
  // A queued comment changes the button's label and style but not its message: a press still sends
  // "approve". The air button below works the same way while the comment is on air.
  set_text(approve_, t(flags.queued ? "social.queued" : "social.to_queue"));
  tavlin_ui::set_button_style(approve_, flags.queued ? ButtonStyle::Secondary : ButtonStyle::Success);
  set_text(air_, t("social.air_now"));
  tavlin_ui::set_button_style(air_, flags.on_air ? ButtonStyle::Danger : ButtonStyle::Primary);
  tavlin_ui::set_visible(remove_, !in_favourites);
  const view::Border border = view::card_border(flags);
  card_look(this, border.width, border.colour);
  header_->sync();
  actions_->sync();
  row_->sync();
}

QueueRow::QueueRow(Sender send, PictureCache& pictures, QWidget* parent) : QFrame(parent) {
  auto moderate = [this, send](std::string_view op) {
    return [this, send, op] { send(msg::Moderate{op, id_}); };
  };
  number_ = plain(12, view::GREY);
  avatar_ = new Avatar(26, pictures);
  badge_ = badge();
  author_ = plain(12);
  text_ = plain(12, {232, 234, 240}, true);
  head_ = dir_row({badge_, author_, nullptr});
  head_->box()->setSpacing(4);
  // The shown text and the editor are separate containers inside one content column, and sync()
  // makes exactly one of them visible. The number, avatar and buttons lie outside both, so they
  // stay in place during an edit.
  shown_ = new QWidget;
  auto* shown_col = column(shown_, 2);
  shown_col->addWidget(head_);
  shown_col->addWidget(text_);
  // Typing sends the draft to the App without an id. The App holds the id of the comment being
  // edited in `editing`, set off by the StartEdit message.
  editor_ = field(12, [send](std::string text) { send(msg::EditText{std::move(text)}); });
  // Enter sends the same message as the save button. Naming the editor as context ends the
  // connection when the editor is destroyed.
  QObject::connect(editor_, &QLineEdit::returnPressed, editor_, [send] { send(msg::SaveEdit{}); });
  cancel_ = button(11, ButtonStyle::Secondary, [send] { send(msg::CancelEdit{}); });
  save_ = button(11, ButtonStyle::Primary, [send] { send(msg::SaveEdit{}); });
  edit_row_ = dir_row({cancel_, save_, nullptr});
  edit_row_->box()->setSpacing(4);
  editing_ = new QWidget;
  auto* edit_col = column(editing_, 4);
  edit_col->addWidget(editor_);
  edit_col->addWidget(edit_row_);
  auto* content = new QWidget;
  auto* content_col = column(content, 0);
  content_col->addWidget(shown_);
  content_col->addWidget(editing_);
  air_ = button(11, ButtonStyle::Primary, moderate("air"));
  up_ = button(11, ButtonStyle::Secondary, moderate("up"));
  edit_ = button(11, ButtonStyle::Secondary, [this, send] { send(msg::StartEdit{id_}); });
  remove_ = button(11, ButtonStyle::Text, moderate("unqueue"));
  set_text(air_, "▶");
  set_text(up_, "↑");
  set_text(edit_, "✎");
  set_text(remove_, "✕");
  buttons_ = dir_row({air_, up_, edit_, remove_});
  buttons_->box()->setSpacing(2);
  row_ = dir_row({number_, avatar_, content, buttons_});
  row_->box()->setSpacing(6);
  // The content takes the spare width, which pushes the buttons to the end of the row.
  row_->box()->setStretchFactor(content, 1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  outer->addWidget(row_);
  card_look(this);
}

void QueueRow::sync(const App& app, size_t position, const model::Comment& c) {
  id_ = c.id;
  // Positions count from 0 in the queue and from 1 on screen.
  set_text(number_, std::to_string(position + 1));
  avatar_->sync(app, c);
  show_badge(badge_, c.platform);
  set_text(author_, c.author);
  set_text(text_, c.text);
  // Compares ids and not positions, so when the queue moves, the editor appears in whichever row
  // now holds the edited comment.
  const bool editing = app.editing && app.editing->id == c.id;
  tavlin_ui::set_visible(shown_, !editing);
  tavlin_ui::set_visible(editing_, editing);
  // app.editing may be empty outside this branch, so the draft is read just while editing.
  if (editing) tavlin_ui::show_field(editor_, app.editing->text);
  set_text(cancel_, t("common.cancel"));
  set_text(save_, t("social.save"));
  head_->sync();
  edit_row_->sync();
  buttons_->sync();
  row_->sync();
}

}  // namespace tavlin_4::ui
