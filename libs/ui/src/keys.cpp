#include "tavlin_ui/keys.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

namespace tavlin_ui {

bool takes_text(const QWidget* w) {
  if (!w) return false;
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
  if (auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
  if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
  if (qobject_cast<const QAbstractSpinBox*>(w)) return true;
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->isEditable();
  return false;
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event) {
  // A press passes the application's filters once for its window and again
  // for each widget it is offered to; the window is the one place every
  // press reaches exactly once.
  if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
  if (takes_text(QApplication::focusWidget())) return false;
  auto* k = static_cast<QKeyEvent*>(event);
  KeyPress p;
  p.key = k->key();
  p.name = QKeySequence(k->key()).toString(QKeySequence::PortableText).toStdString();
  p.text = k->text().toStdString();
  Qt::KeyboardModifiers m = k->modifiers();
  p.ctrl = m.testFlag(Qt::ControlModifier);
  p.shift = m.testFlag(Qt::ShiftModifier);
  p.alt = m.testFlag(Qt::AltModifier);
  p.meta = m.testFlag(Qt::MetaModifier);
  p.repeat = k->isAutoRepeat();
  if (on_press_) on_press_(p);
  return false;
}

}  // namespace tavlin_ui
