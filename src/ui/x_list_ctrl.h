#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <vector>

class QLineEdit;
class QListWidget;
class QValidator;

namespace tarnbell {

class XEdit;
class XComboList;

// The per-cell state of CXListCtrl.
struct XCellRecord {
  bool enabled = true;    // read on the row's first cell
  bool modified = false;  // set when the operator changes the cell
  bool drop_down = false;
  bool sort_items = false;
  QStringList items;  // the drop-down's choices
  int list_height = 10;
  int initial_choice = -1;  // put into the cell the next time the drop-down opens, once;
                            // dropped when the cell's text is set later
  bool editable = false;    // double-click opens the in-place editor
  const QValidator* validator = nullptr;  // what the editor lets be typed; null: anything
  QColor text_colour;                     // invalid: the palette's text colour
  QColor background;                      // invalid: the palette's base colour
  int check = -1;                         // -1 no check box, 0 clear, 1 ticked
};

// A report-style grid whose cells can carry a check box, be edited in place (double-click) or
// offer a drop-down of fixed choices, each with its own colours. Rows, columns and cells are
// changed only through the operations below (not through QTableWidget's own row calls), which
// keep the cell records in step. Indexes outside the grid are refused (false, -1 or an empty
// text) and change nothing. Window thread only.
class CXListCtrl : public QTableWidget {
  Q_OBJECT

 public:
  explicit CXListCtrl(QWidget* parent = nullptr);
  ~CXListCtrl() override;

  // Inserts a column with its heading, width in pixels and heading alignment; returns its index
  // or -1.
  int InsertColumn(int column, const QString& heading, int width,
                   Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
  // Inserts a row of default cells at `row` (0..row count) with the first cell's text; returns
  // its index or -1.
  int AddRow(int row, const QString& first_cell_text);
  void RemoveAllRows();

  bool SetCellText(int row, int column, const QString& text);
  QString GetCellText(int row, int column) const;
  // -1 removes the check box, 0 clears it, 1 ticks it.
  bool SetCellCheck(int row, int column, int state);
  // The check box state; -1 when the cell has none or does not exist.
  int GetCellCheck(int row, int column) const;
  bool SetCellEditable(int row, int column, bool editable);
  // What the in-place editor lets the operator type (null: anything). Not owned: it must outlive
  // the cell. Text set otherwise (a loaded document) is not checked.
  bool SetCellValidator(int row, int column, const QValidator* validator);
  // Tab and Shift+Tab: the current cell moves to the next or previous editable or drop-down cell
  // of an enabled row, row by row, and an editable one opens its editor. False at either end.
  bool MoveToEditableCell(bool forward);
  // Makes the cell a drop-down cell (refused when `items` is null). When on: the items are
  // sorted first if `sort` is set, an initial choice outside the items is taken as 0, and the
  // cell's text becomes the item at the initial choice at once (empty without items). A later
  // SetCellText on the cell replaces the initial choice: the drop-down opens on that text.
  bool SetCellDropDown(int row, int column, bool on, const QStringList* items, int list_height,
                       int initial_choice, bool sort);
  // Invalid colours stand for the palette's text and base colours.
  bool SetCellColors(int row, int column, const QColor& text, const QColor& background);
  // A disabled row ignores clicks and is skipped by the arrow and page keys.
  bool SetRowEnabled(int row, bool enabled);
  bool IsRowEnabled(int row) const;

  bool GetModified() const { return modified_; }
  void SetModified(bool modified) { modified_ = modified; }
  bool GetCellModified(int row, int column) const;
  const XCellRecord* CellRecord(int row, int column) const;

  // The in-place editor (double-click on an editable cell) and the drop-down (click on a
  // drop-down cell); at most one is open. The open ones are exposed so tests can type into them.
  bool OpenEditor(int row, int column);
  bool OpenDropDown(int row, int column);
  QLineEdit* ActiveEditor() const;
  QListWidget* ActiveDropDown() const;

  // The usable width for column set-up: the grid's width less a vertical scroll bar and 2.
  int UsableWidth() const;

  static QString EmptyText() { return QStringLiteral("There are no items to show in this view."); }

 Q_SIGNALS:
  // A click toggled the check box of (row, column).
  void checkBoxClicked(int row, int column);
  // The in-place editor ended with a value (Enter or focus leaving it); Escape sends nothing.
  void editEnd(int row, int column);
  // A drop-down choice was taken.
  void comboSelection(int row, int column);
  // A left click on a cell of an enabled row, after the grid's own handling.
  void listClick(int row, int column);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  QModelIndex moveCursor(CursorAction cursor_action, Qt::KeyboardModifiers modifiers) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool IsCell(int row, int column) const;
  bool MoveFrom(int row, int column, bool forward);
  XCellRecord& Cell(int row, int column) { return cells_[row][column]; }
  QTableWidgetItem* ItemAt(int row, int column);
  void ApplyRecord(int row, int column);
  void MarkModified(int row, int column);
  void FinishEdit(bool take_value);
  void FinishDropDown(bool take_value, int chosen);
  void CloseEditors();

  std::vector<std::vector<XCellRecord>> cells_;  // [row][column]
  bool modified_ = false;
  QPointer<XEdit> editor_;
  QPointer<XComboList> drop_down_;
  int open_row_ = -1;
  int open_column_ = -1;
  QString text_before_edit_;
  int drop_down_opened_on_ = -1;  // the item the open drop-down showed first
};

}  // namespace tarnbell
