/*
 * Shows the open dialog of the application state as a card. sync is the way in for state changes:
 * it builds a body when the dialog changes, passes the state to that body, then refreshes title
 * and width. User actions go out through the sender as messages, and the card closes once the
 * state comes back without a dialog.
 */
#include "tavlin_studio_ui/dialogs/layer.hpp"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include "tavlin/util.hpp"
#include "tavlin_i18n/i18n.hpp"
#include "tavlin_studio_ui/dialogs/add_input.hpp"
#include "tavlin_studio_ui/dialogs/edit.hpp"
#include "tavlin_studio_ui/dialogs/settings.hpp"
#include "tavlin_studio_ui/dialogs/stream.hpp"
#include "tavlin_ui/chrome.hpp"

namespace tavlin_1::ui {

using tavlin_i18n::t;
using tavlin_ui::qs;

// ---- the layer ---------------------------------------------------------------------------

DialogLook dialog_look(const Dialog& dialog) {
  // There is no catch-all case, so a new dialog type fails to compile until it has a title and a
  // width. The title is translated on each call.
  return std::visit(tavlin::overloaded{
                        [](const dialog::Add&) {
                          return DialogLook{t("studio.add_input"), 640};
                        },
                        [](const dialog::Edit&) {
                          return DialogLook{t("studio.edit_input"), 640};
                        },
                        [](const dialog::Stream&) {
                          return DialogLook{t("studio.stream.settings"), 680};
                        },
                        [](const dialog::Settings&) {
                          return DialogLook{t("studio.settings.title"), 700};
                        },
                        [](const dialog::Quit&) {
                          return DialogLook{t("studio.quit.title"), 420};
                        },
                    },
                    dialog);
}

// The base is initialised before send_, so its close callback copies send before the move empties
// it.
DialogLayer::DialogLayer(const Zezuvu& app, Sender send, QWidget* parent)
    : tavlin_ui::DialogLayer([send] { send(msg::CloseDialog{}); }, parent), send_(std::move(send)) {
  setObjectName("studio-dialog-layer");
  sync(app);
}

QWidget* DialogLayer::make_body(const Zezuvu& app, const Dialog& dialog) {
  return std::visit(tavlin::overloaded{
                        [&](const dialog::Add&) -> QWidget* { return new AddInputBody(app, send_); },
                        [&](const dialog::Edit&) -> QWidget* { return new EditBody(app, send_); },
                        [&](const dialog::Stream&) -> QWidget* { return new StreamBody(app, send_); },
                        [&](const dialog::Settings&) -> QWidget* { return new SettingsBody(app, send_); },
                        [&](const dialog::Quit&) -> QWidget* {
                          // Kept in quit_ because sync_body hands this body its texts; the other
                          // bodies take the whole state.
                          quit_ = new tavlin_ui::ConfirmBody([send = send_] { send(msg::CloseDialog{}); },
                                                             [send = send_] { send(msg::QuitConfirmed{}); });
                          quit_->setObjectName("studio-quit-body");
                          return quit_;
                        },
                    },
                    dialog);
}

void DialogLayer::sync_body(const Zezuvu& app) {
  QWidget* b = body();
  if (auto* add = dynamic_cast<AddInputBody*>(b)) add->sync(app);
  if (auto* stream = dynamic_cast<StreamBody*>(b)) stream->sync(app);
  if (auto* settings = dynamic_cast<SettingsBody*>(b)) settings->sync(app);
  if (auto* edit = dynamic_cast<EditBody*>(b)) edit->sync(app);
  if (quit_) quit_->sync(t("studio.quit.body"), t("common.cancel"), t("studio.quit.confirm"));
}

void DialogLayer::sync(const Zezuvu& app) {
  if (!app.dialog) {
    // Forgetting the key makes a reopening of the same dialog build a new body.
    shown_.forget();
    quit_ = nullptr;
    close_card();
    return;
  }
  const Dialog& d = *app.dialog;
  const auto* edit = std::get_if<dialog::Edit>(&d);
  // The key pairs the dialog type with the input id, so moving from editing input 3 to input 5
  // rebuilds the body although the type is the same.
  if (shown_({d.index(), edit ? edit->id : 0})) {
    // Cleared before make_body, which sets it again for a quit dialog. A stale pointer would make
    // sync_body call the replaced body.
    quit_ = nullptr;
    set_body(nullptr);
    set_body(make_body(app, d));
  }
  sync_body(app);
  const DialogLook look = dialog_look(d);
  show_card(look.title, look.width);
}

}  // namespace tavlin_1::ui
