/*
 * Implements the grid's two in-place editors, a frameless line edit and a popup list, each
 * reporting its end through one signal. A `done_` flag in each makes that report happen once, even
 * when Enter is followed by the focus leaving, or a chosen item by the popup hiding. The line edit
 * catches Tab in `event()` before the focus handling sees it. The popup filters its list's keys
 * and its viewport's mouse events, and reports `dismissed` when it hides without having reported.
 */
#include "ui/x_list_editors.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tarnbell {

XEdit::XEdit(QWidget* parent) : QLineEdit(parent) {
  setContextMenuPolicy(Qt::NoContextMenu);
  setFrame(false);
}

void XEdit::Finish(bool take_value) {
  if (done_) return;
  done_ = true;
  Q_EMIT finished(take_value);
}

bool XEdit::event(QEvent* event) {
  // Tab never reaches keyPressEvent: the widget would pass the focus on by itself.
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      // Shift+Tab arrives as Key_Backtab, so it goes backward; Tab with Shift held also counts as
      // backward.
      const bool forward = key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier) == 0;
      // Ending the edit first lets the grid take this cell's value before it handles the request
      // to move.
      Finish(true);
      Q_EMIT tabbed(forward);
      return true;
    }
  }
  return QLineEdit::event(event);
}

void XEdit::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Finish(true);
      return;
    case Qt::Key_Escape:
      Finish(false);
      return;
    default:
      QLineEdit::keyPressEvent(event);
  }
}

void XEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // Losing the focus to a popup window does not end the edit.
  if (event->reason() != Qt::PopupFocusReason) Finish(true);
}

XComboList::XComboList(QWidget* parent) : QFrame(parent, Qt::Popup) {
  setFrameShape(QFrame::Box);
  setLineWidth(1);
  list_ = new QListWidget(this);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(list_);
  // Key presses reach the list itself, while mouse presses and releases reach its viewport, so
  // both are filtered.
  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);
  // Focusing the frame puts the keyboard focus on the list, so its keys pass through the filter.
  setFocusProxy(list_);
}

void XComboList::Finish(bool take_value, int row) {
  if (done_) return;
  done_ = true;
  Q_EMIT finished(take_value, row);
}

bool XComboList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Finish(true, list_->currentRow());
      return true;
    }
    if (key == Qt::Key_Escape) {
      Finish(false, -1);
      return true;
    }
  } else if (watched == list_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      // Only a release that follows a press inside the viewport can pick an item.
      pressed_inside_ = true;
    } else if (event->type() == QEvent::MouseButtonRelease && pressed_inside_) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      pressed_inside_ = false;
      if (mouse->button() == Qt::LeftButton) {
        // A release over empty space below the items takes nothing and leaves the popup open.
        if (QListWidgetItem* item = list_->itemAt(mouse->position().toPoint())) {
          Finish(true, list_->row(item));
          return true;
        }
      }
    }
  }
  return QFrame::eventFilter(watched, event);
}

void XComboList::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // Skipped after Finish or MarkDone, so hiding an ended list reports nothing more.
  if (!done_) {
    done_ = true;
    Q_EMIT dismissed();
  }
}

}  // namespace tarnbell
