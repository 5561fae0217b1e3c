/*
 * Extends QTableWidget with a record per cell (`cells_`, one vector of XCellRecord per row)
 * holding the check state, editability, drop-down items, validator, colours, the row's enabled
 * flag and a modified flag; ApplyRecord turns a record into the item's flags and data roles.
 * Editing bypasses Qt's edit triggers: a left click flips a check box or opens a drop-down, and a
 * double-click or Tab opens an in-place XEdit. At most one editor or drop-down is open, described
 * by `open_row_`, `open_column_` and `text_before_edit_`, so CloseEditors runs before rows or
 * columns change. Changes are reported through checkBoxClicked, editEnd, comboSelection and
 * listClick.
 */
#include "ui/x_list_ctrl.h"

#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "ui/x_list_editors.h"

namespace tarnbell {

// With Qt's edit triggers off, cells change only through the grid's own editor, drop-down and
// check handling. The row height is the font height plus 6.
CXListCtrl::CXListCtrl(QWidget* parent) : QTableWidget(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setMinimumSectionSize(0);
}

CXListCtrl::~CXListCtrl() {
  // The editors are children; closing them here keeps their notices from reaching a grid that
  // is half gone.
  if (editor_) editor_->blockSignals(true);
  if (drop_down_) drop_down_->blockSignals(true);
}

// Rows are counted from `cells_`, not from rowCount().
bool CXListCtrl::IsCell(int row, int column) const {
  return row >= 0 && row < static_cast<int>(cells_.size()) && column >= 0 && column < columnCount();
}

// Creates the item on first use, so callers never receive null.
QTableWidgetItem* CXListCtrl::ItemAt(int row, int column) {
  QTableWidgetItem* it = item(row, column);
  if (it == nullptr) {
    it = new QTableWidgetItem();
    setItem(row, column, it);
  }
  return it;
}

int CXListCtrl::InsertColumn(int column, const QString& heading, int width,
                             Qt::Alignment alignment) {
  // A column equal to columnCount() appends; a negative width becomes 0. An open editor is
  // committed first.
  if (column < 0 || column > columnCount()) return -1;
  CloseEditors();
  insertColumn(column);
  auto* header = new QTableWidgetItem(heading);
  header->setTextAlignment(alignment);
  setHorizontalHeaderItem(column, header);
  setColumnWidth(column, std::max(width, 0));
  // Each existing row gets a default record at the new position, keeping every row's record vector
  // the same length as the columns.
  for (size_t row = 0; row < cells_.size(); ++row) {
    cells_[row].insert(cells_[row].begin() + column, XCellRecord{});
    ApplyRecord(static_cast<int>(row), column);
  }
  return column;
}

int CXListCtrl::AddRow(int row, const QString& first_cell_text) {
  // The row may equal the current count to append. At least one column is needed, since the first
  // cell's text goes to column 0.
  if (row < 0 || row > static_cast<int>(cells_.size()) || columnCount() == 0) return -1;
  CloseEditors();
  insertRow(row);
  cells_.insert(cells_.begin() + row, std::vector<XCellRecord>(columnCount()));
  for (int column = 0; column < columnCount(); ++column) ApplyRecord(row, column);
  ItemAt(row, 0)->setText(first_cell_text);
  return row;
}

void CXListCtrl::RemoveAllRows() {
  // The rows go, so an open editor or drop-down ends without a value.
  if (editor_) FinishEdit(false);
  if (drop_down_) FinishDropDown(false, -1);
  cells_.clear();
  setRowCount(0);
  viewport()->update();
}

bool CXListCtrl::SetCellText(int row, int column, const QString& text) {
  if (!IsCell(row, column)) return false;
  ItemAt(row, column)->setText(text);
  // The text given now is the cell's value: a drop-down opens on it, not on an initial choice
  // made before it (a grid built with "auto" and then shown a loaded "nand" keeps "nand").
  Cell(row, column).initial_choice = -1;
  return true;
}

QString CXListCtrl::GetCellText(int row, int column) const {
  if (!IsCell(row, column)) return QString();
  const QTableWidgetItem* it = item(row, column);
  return it != nullptr ? it->text() : QString();
}

bool CXListCtrl::SetCellCheck(int row, int column, int state) {
  // -1 means no box, 0 unchecked, 1 checked; any other value is refused.
  if (!IsCell(row, column) || state < -1 || state > 1) return false;
  Cell(row, column).check = state;
  ApplyRecord(row, column);
  return true;
}

int CXListCtrl::GetCellCheck(int row, int column) const {
  if (!IsCell(row, column)) return -1;
  return cells_[row][column].check;
}

// Only the pointer is stored; the validator must outlive the cell.
bool CXListCtrl::SetCellValidator(int row, int column, const QValidator* validator) {
  if (!IsCell(row, column)) return false;
  Cell(row, column).validator = validator;
  return true;
}

bool CXListCtrl::MoveToEditableCell(bool forward) {
  return MoveFrom(currentRow(), currentColumn(), forward);
}

// Without a current cell, the walk starts before the first cell going forward or after the last
// going back. It steps cell by cell in row order, wrapping between rows, until it reaches an
// editable or drop-down cell in an enabled row; with 3 columns, forward from (0,2) next tries
// (1,0). A drop-down cell becomes current but does not open.
bool CXListCtrl::MoveFrom(int row, int column, bool forward) {
  if (row < 0 || column < 0) {
    row = forward ? 0 : rowCount() - 1;
    column = forward ? -1 : columnCount();
  }
  const int step = forward ? 1 : -1;
  for (;;) {
    column += step;
    if (column >= columnCount()) {
      column = 0;
      ++row;
    } else if (column < 0) {
      column = columnCount() - 1;
      --row;
    }
    // Running off either end returns false, so keyPressEvent ignores the Tab and the focus leaves
    // the grid.
    if (row < 0 || row >= rowCount()) return false;
    if (!IsRowEnabled(row)) continue;
    const XCellRecord& cell = Cell(row, column);
    if (!cell.editable && !cell.drop_down) continue;
    setCurrentCell(row, column);
    if (cell.editable) OpenEditor(row, column);
    return true;
  }
}

void CXListCtrl::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    // Shift+Tab and Backtab both move backward.
    const bool forward =
        event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier) == 0;
    // At either end the focus leaves the grid as usual.
    if (MoveToEditableCell(forward)) {
      event->accept();
    } else {
      event->ignore();
    }
    return;
  }
  QTableWidget::keyPressEvent(event);
}

bool CXListCtrl::SetCellEditable(int row, int column, bool editable) {
  if (!IsCell(row, column)) return false;
  Cell(row, column).editable = editable;
  return true;
}

// The items are copied into the cell and sorted before the initial choice is checked, so the
// choice indexes the sorted list; an out-of-range choice becomes 0. Turning the drop-down off only
// stores the given choice and leaves the text alone.
bool CXListCtrl::SetCellDropDown(int row, int column, bool on, const QStringList* items,
                                 int list_height, int initial_choice, bool sort) {
  if (!IsCell(row, column) || items == nullptr) return false;
  XCellRecord& cell = Cell(row, column);
  cell.drop_down = on;
  cell.items = *items;
  cell.list_height = list_height;
  cell.sort_items = sort;
  if (on) {
    if (sort) cell.items.sort();
    if (initial_choice < 0 || initial_choice >= cell.items.size()) initial_choice = 0;
    cell.initial_choice = initial_choice;
    // With no items the cell text is cleared.
    ItemAt(row, column)->setText(cell.items.isEmpty() ? QString() : cell.items.at(initial_choice));
  } else {
    cell.initial_choice = initial_choice;
  }
  return true;
}

bool CXListCtrl::SetCellColors(int row, int column, const QColor& text, const QColor& background) {
  if (!IsCell(row, column)) return false;
  Cell(row, column).text_colour = text;
  Cell(row, column).background = background;
  ApplyRecord(row, column);
  return true;
}

// The enabled flag lives only in the column-0 record; every column is reapplied because each
// item's enabled flag follows IsRowEnabled.
bool CXListCtrl::SetRowEnabled(int row, bool enabled) {
  if (!IsCell(row, 0)) return false;
  Cell(row, 0).enabled = enabled;
  for (int column = 0; column < columnCount(); ++column) ApplyRecord(row, column);
  return true;
}

bool CXListCtrl::IsRowEnabled(int row) const {
  return IsCell(row, 0) && cells_[row][0].enabled;
}

bool CXListCtrl::GetCellModified(int row, int column) const {
  return IsCell(row, column) && cells_[row][column].modified;
}

const XCellRecord* CXListCtrl::CellRecord(int row, int column) const {
  return IsCell(row, column) ? &cells_[row][column] : nullptr;
}

// The alignment is taken from the header item on every call. An item is always selectable and
// enabled only while its row is. A check of -1 clears the check role so no box is drawn, and
// invalid colours clear their roles so the palette applies.
void CXListCtrl::ApplyRecord(int row, int column) {
  const XCellRecord& cell = Cell(row, column);
  QTableWidgetItem* it = ItemAt(row, column);
  const QTableWidgetItem* header = horizontalHeaderItem(column);
  if (header != nullptr) it->setTextAlignment(Qt::Alignment::fromInt(header->textAlignment()));
  Qt::ItemFlags flags = Qt::ItemIsSelectable;
  if (IsRowEnabled(row)) flags |= Qt::ItemIsEnabled;
  it->setFlags(flags);  // never user-checkable: the grid flips check boxes itself
  it->setData(Qt::CheckStateRole,
              cell.check < 0 ? QVariant() : QVariant(cell.check ? Qt::Checked : Qt::Unchecked));
  it->setData(Qt::ForegroundRole,
              cell.text_colour.isValid() ? QVariant(QBrush(cell.text_colour)) : QVariant());
  it->setData(Qt::BackgroundRole,
              cell.background.isValid() ? QVariant(QBrush(cell.background)) : QVariant());
}

// The flag is set on the cell and on the whole grid; nothing here clears either.
void CXListCtrl::MarkModified(int row, int column) {
  Cell(row, column).modified = true;
  modified_ = true;
}

int CXListCtrl::UsableWidth() const {
  return width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 2;
}

// A left click in a disabled row is swallowed entirely: no selection, no signal. A check-box cell
// flips between 0 and 1 and takes precedence over a drop-down. The base handler then moves the
// selection, and listClick is emitted last.
void CXListCtrl::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (event->button() != Qt::LeftButton || !index.isValid()) {
    QTableWidget::mousePressEvent(event);
    return;
  }
  const int row = index.row();
  const int column = index.column();
  if (!IsRowEnabled(row)) return;
  XCellRecord& cell = Cell(row, column);
  if (cell.check == 0 || cell.check == 1) {
    cell.check = 1 - cell.check;
    MarkModified(row, column);
    ApplyRecord(row, column);
    Q_EMIT checkBoxClicked(row, column);
  } else if (cell.drop_down) {
    OpenDropDown(row, column);
  }
  QTableWidget::mousePressEvent(event);
  Q_EMIT listClick(row, column);
}

// A left double-click on a cell never reaches the base handler; OpenEditor itself refuses cells
// that are not editable.
void CXListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && index.isValid()) {
    if (IsRowEnabled(index.row())) OpenEditor(index.row(), index.column());
    return;
  }
  QTableWidget::mouseDoubleClickEvent(event);
}

// Up, PageUp and End search upward from Qt's target and Down, PageDown and Home downward, passing
// over disabled rows. End lands on the last row and searches inward: with 5 rows and row 4
// disabled, End gives row 3.
QModelIndex CXListCtrl::moveCursor(CursorAction cursor_action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex target = QTableWidget::moveCursor(cursor_action, modifiers);
  int step = 0;
  switch (cursor_action) {
    case MoveUp:
    case MovePageUp:
    case MoveEnd:
      step = -1;
      break;
    case MoveDown:
    case MovePageDown:
    case MoveHome:
      step = 1;
      break;
    default:
      return target;
  }
  if (!target.isValid()) return target;
  int row = target.row();
  while (row >= 0 && row < rowCount() && !IsRowEnabled(row)) row += step;
  // With no enabled row that way, the cursor stays on the current cell.
  if (row < 0 || row >= rowCount()) return currentIndex();  // nothing enabled that way
  return model()->index(row, target.column());
}

void CXListCtrl::paintEvent(QPaintEvent* event) {
  QTableWidget::paintEvent(event);
  // An empty grid shows EmptyText centred, 10 px below the top of the viewport.
  if (rowCount() != 0) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Text));
  QRect area = viewport()->rect();
  area.setTop(area.top() + 10);
  painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop, EmptyText());
}

// In-place editor ------------------------------------------------------------------------------

bool CXListCtrl::OpenEditor(int row, int column) {
  // Refused for cells that are not editable, for disabled rows and for columns narrower than 5 px.
  if (!IsCell(row, column) || !IsRowEnabled(row) || !Cell(row, column).editable) return false;
  if (columnWidth(column) < 5) return false;
  // An editor already open is committed (FinishEdit(true)) and an open drop-down is discarded
  // before this one opens.
  CloseEditors();
  const QModelIndex index = model()->index(row, column);
  scrollTo(index);
  open_row_ = row;
  open_column_ = column;
  text_before_edit_ = GetCellText(row, column);
  // The editor is inset 2 px at each side and clipped to the viewport's right edge.
  QRect area = visualRect(index).adjusted(2, 0, -2, 0);
  area.setRight(std::min(area.right(), viewport()->rect().right()));
  editor_ = new XEdit(viewport());
  editor_->setGeometry(area);
  editor_->setText(text_before_edit_);
  if (Cell(row, column).validator != nullptr) editor_->setValidator(Cell(row, column).validator);
  connect(editor_, &XEdit::finished, this, &CXListCtrl::FinishEdit);
  // The editor has ended (with its value) when it asks; the cell it edited is still known.
  connect(editor_, &XEdit::tabbed, this,
          [this, row, column](bool forward) { MoveFrom(row, column, forward); });
  editor_->show();
  editor_->setFocus(Qt::OtherFocusReason);
  editor_->selectAll();
  return true;
}

QLineEdit* CXListCtrl::ActiveEditor() const {
  return editor_;
}

// `editor_` is cleared first so a second call returns at once. The editor is deleted later, not
// now, since this runs from its own finished signal.
void CXListCtrl::FinishEdit(bool take_value) {
  if (!editor_) return;
  XEdit* editor = editor_;
  editor_ = nullptr;
  const int row = open_row_;
  const int column = open_column_;
  const QString text = editor->text();
  editor->hide();
  editor->deleteLater();
  // If the cell no longer exists, for instance after all rows were removed, the value is dropped.
  if (!IsCell(row, column)) return;
  if (take_value) {
    SetCellText(row, column, text);
    // The cell is marked modified only when the text changed, but editEnd is emitted for any
    // committed edit.
    if (text != text_before_edit_) MarkModified(row, column);
    Q_EMIT editEnd(row, column);
  }
  // The focus returns to the grid only while it is visible.
  if (isVisible()) setFocus(Qt::OtherFocusReason);
}

// Drop-down ------------------------------------------------------------------------------------

bool CXListCtrl::OpenDropDown(int row, int column) {
  if (!IsCell(row, column) || !IsRowEnabled(row)) return false;
  XCellRecord& cell = Cell(row, column);
  if (!cell.drop_down || cell.items.isEmpty()) return false;
  CloseEditors();
  // A pending initial choice wins and is written into the cell; otherwise the item equal to the
  // cell text is chosen, or item 0 if none matches; an empty cell gets item 0 written. With items
  // auto, nand, nor, emmc and text "nand", `chosen` is 1.
  int chosen = 0;
  if (cell.initial_choice >= 0 && cell.initial_choice < cell.items.size()) {
    chosen = cell.initial_choice;
    SetCellText(row, column, cell.items.at(chosen));
    cell.initial_choice = -1;  // applies to one opening only
  } else if (const QString text = GetCellText(row, column); !text.isEmpty()) {
    chosen = std::max<int>(static_cast<int>(cell.items.indexOf(text)), 0);
  } else {
    SetCellText(row, column, cell.items.at(0));
  }
  const QModelIndex index = model()->index(row, column);
  scrollTo(index);
  open_row_ = row;
  open_column_ = column;
  text_before_edit_ = GetCellText(row, column);
  // Remembered so that a dismissal still on this item takes no value.
  drop_down_opened_on_ = chosen;

  drop_down_ = new XComboList(this);
  QListWidget* list = drop_down_->List();
  list->addItems(cell.items);
  list->setCurrentRow(chosen);
  // The visible rows are clamped to between 1 and the item count: list_height 4 with 4 items gives
  // 4 rows and a height of 4 row heights plus 4.
  const int visible = std::clamp(cell.list_height, 1, static_cast<int>(cell.items.size()));
  const int row_height = std::max(list->sizeHintForRow(0), fontMetrics().height());
  const QRect cell_area = visualRect(index);
  // The list is at least as wide as the cell, wider if the longest item needs it, and sits 1 px
  // below the cell.
  drop_down_->resize(std::max(cell_area.width(), list->sizeHintForColumn(0) + 8),
                     visible * row_height + 4);
  drop_down_->move(viewport()->mapToGlobal(cell_area.bottomLeft() + QPoint(0, 1)));
  connect(drop_down_, &XComboList::finished, this, &CXListCtrl::FinishDropDown);
  connect(drop_down_, &XComboList::dismissed, this, [this] {
    // A click below the last row closes the list without a value; any other way of leaving it
    // takes the current item, if the operator moved to one: leaving the list where it opened
    // chose nothing, and the cell keeps its text even when that text is none of the items.
    if (!drop_down_) return;
    const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
    const bool below_rows = viewport()->rect().contains(at) && rowAt(at.y()) < 0;
    const int current = drop_down_->List()->currentRow();
    FinishDropDown(!below_rows && current != drop_down_opened_on_, current);
  });
  drop_down_->show();
  list->setFocus(Qt::PopupFocusReason);
  list->scrollToItem(list->currentItem());
  return true;
}

QListWidget* CXListCtrl::ActiveDropDown() const {
  return drop_down_ ? drop_down_->List() : nullptr;
}

// `drop_down_` is cleared first so repeated finish or dismiss notices stop here. An out-of-range
// choice sets nothing; the cell is marked modified only if its text changes, but comboSelection is
// emitted for any taken choice.
void CXListCtrl::FinishDropDown(bool take_value, int chosen) {
  if (!drop_down_) return;
  XComboList* drop_down = drop_down_;
  drop_down_ = nullptr;
  drop_down->MarkDone();
  drop_down->hide();
  drop_down->deleteLater();
  const int row = open_row_;
  const int column = open_column_;
  if (!take_value || !IsCell(row, column)) return;
  const QStringList& items = Cell(row, column).items;
  if (chosen < 0 || chosen >= items.size()) return;
  const QString text = items.at(chosen);
  if (text != GetCellText(row, column)) MarkModified(row, column);
  SetCellText(row, column, text);
  Q_EMIT comboSelection(row, column);
}

// An open in-place editor keeps its value; an open drop-down closes without one.
void CXListCtrl::CloseEditors() {
  if (editor_) FinishEdit(true);
  if (drop_down_) FinishDropDown(false, -1);
}

}  // namespace tarnbell
