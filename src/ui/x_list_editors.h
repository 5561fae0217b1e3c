#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QListWidget>

namespace tarnbell {

// The grid's in-place text editor. Enter or the focus leaving it ends the edit with a value,
// Escape without; Tab and Shift+Tab end it with a value and ask for the next or previous cell;
// it reports once.
class XEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit XEdit(QWidget* parent);

 Q_SIGNALS:
  void finished(bool take_value);
  void tabbed(bool forward);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Finish(bool take_value);

  bool done_ = false;
};

// The grid's drop-down list: a popup frame below the cell holding the list. A click on an item
// or Enter takes the current item, Escape takes nothing; when the popup closes otherwise (a
// click elsewhere, the focus moving away) it reports `dismissed` and the grid decides. It
// reports once.
class XComboList : public QFrame {
  Q_OBJECT

 public:
  explicit XComboList(QWidget* parent);
  QListWidget* List() const { return list_; }
  // Marks the list as ended by its owner, so closing it reports nothing more.
  void MarkDone() { done_ = true; }

 Q_SIGNALS:
  void finished(bool take_value, int row);
  void dismissed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void Finish(bool take_value, int row);

  QListWidget* list_ = nullptr;
  bool done_ = false;
  bool pressed_inside_ = false;  // the release that follows the grid's opening click is ignored
};

}  // namespace tarnbell
