/*
 * Keeps one Row per drive slot (cell strings, last shown state, text colour, background tint,
 * progress fraction and detail text) and serves them to the view through data() by role. The
 * DeviceListView calls write into these rows and emit dataChanged only when a value actually
 * differs, so timers that resend the same values cause no repaint. The tooltip is not stored: it
 * is built on each request from the Comment cell and the detail. Row arguments to the Show and
 * getter methods are used as array indexes unchecked, so callers must pass 0 to kSlotCount - 1.
 */
#include "ui/board_table_model.h"

#include <QColor>

#include "ui/qt_text.h"
#include "ui/slot_look.h"

namespace tarnbell {

BoardTableModel::BoardTableModel(QObject* parent) : QAbstractTableModel(parent) {
  // The Drive column is filled once here: row 0 shows "A", row 1 "B" and so on; none of the Show
  // methods writes it.
  for (int i = 0; i < kSlotCount; ++i) rows_[i].cells[kColumnDrive] = QString(QChar('A' + i));
}

int BoardTableModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent asks for children, and there are none.
  return parent.isValid() ? 0 : kSlotCount;
}

int BoardTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kBoardColumnCount;
}

QVariant BoardTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= kSlotCount || index.column() >= kBoardColumnCount) {
    return {};
  }
  const Row& row = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return row.cells[static_cast<size_t>(index.column())];
    case Qt::ForegroundRole:
      // A row that has never shown a state holds an invalid colour, so the empty variant lets the
      // view fall back to its palette.
      return row.colour.isValid() ? QVariant(row.colour) : QVariant();
    case Qt::BackgroundRole:
      return row.background.isValid() ? QVariant(row.background) : QVariant();
    case Qt::ToolTipRole:
      return ToolTip(index.row());
    case kProgressFractionRole:
      // Only the Progress cell carries a fraction, so the bar-drawing code sees a value for that
      // column alone.
      return index.column() == kColumnProgress ? QVariant(row.fraction) : QVariant();
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    default:
      return {};
  }
}

QVariant BoardTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kColumnDrive:
      return QStringLiteral("Drive");
    case kColumnPort:
      return QStringLiteral("Port");
    case kColumnStatus:
      return QStringLiteral("Status");
    case kColumnElapsed:
      return QStringLiteral("Elapsed time");
    case kColumnProgress:
      return QStringLiteral("Progress");
    case kColumnComment:
      return QStringLiteral("Comment");
    default:
      return {};
  }
}

// Empty until ShowState has been called for this row.
std::optional<int> BoardTableModel::ShownState(int row) const {
  return rows_[static_cast<size_t>(row)].state;
}

void BoardTableModel::ShowState(int row, int state, std::string_view comment) {
  Row& r = rows_[static_cast<size_t>(row)];
  const SlotLook look = LookOfState(state);
  r.state = state;
  const QColor colour(look.colour.red, look.colour.green, look.colour.blue);
  // Success and NG at a glance: a light tint behind the written text colours.
  QColor background;
  // Only Success and NG get a tint; any other state leaves the colour invalid, which clears an
  // earlier tint and counts as a change below.
  if (state == static_cast<int>(SlotStatus::kSuccess)) background = QColor(0xDD, 0xF4, 0xDD);
  if (state == static_cast<int>(SlotStatus::kNg)) background = QColor(0xF8, 0xDA, 0xDA);
  // Colour and tint apply to the whole row, so a change is signalled once across all columns with
  // just the two colour roles.
  if (r.colour != colour || r.background != background) {
    r.colour = colour;
    r.background = background;
    Q_EMIT dataChanged(index(row, 0), index(row, kBoardColumnCount - 1),
                       {Qt::ForegroundRole, Qt::BackgroundRole});
  }
  SetCell(row, kColumnStatus, QString::fromLatin1(look.text));
  // Waiting ignores `comment` and blanks Elapsed and Comment, so a row sent back to waiting loses
  // its last run's time and text; Progress is left as it was.
  if (state == static_cast<int>(SlotStatus::kWaiting)) {
    SetCell(row, kColumnElapsed, QString());
    SetCell(row, kColumnComment, QString());
  } else {
    SetCell(row, kColumnComment, FromBytes(comment));
  }
}

void BoardTableModel::ShowElapsed(int row, uint32_t elapsed_ms) {
  SetCell(row, kColumnElapsed, QString::fromStdString(FormatElapsed(elapsed_ms)));
}

void BoardTableModel::ShowComment(int row, std::string_view comment) {
  SetCell(row, kColumnComment, FromBytes(comment));
}

void BoardTableModel::ShowProgress(int row, std::string_view text, double fraction) {
  Row& r = rows_[static_cast<size_t>(row)];
  // The fraction and the text are compared separately, so one call emits at most two signals, each
  // naming only its own role.
  if (r.fraction != fraction) {
    r.fraction = fraction;
    const QModelIndex changed = index(row, kColumnProgress);
    Q_EMIT dataChanged(changed, changed, {kProgressFractionRole});
  }
  SetCell(row, kColumnProgress, FromBytes(text));
}

void BoardTableModel::ShowDetail(int row, std::string_view detail) {
  Row& r = rows_[static_cast<size_t>(row)];
  const QString text = FromBytes(detail);
  if (r.detail == text) return;
  r.detail = text;
  // Every cell of a row shares one tooltip, so a new detail is signalled across the whole row for
  // ToolTipRole only.
  Q_EMIT dataChanged(index(row, 0), index(row, kBoardColumnCount - 1), {Qt::ToolTipRole});
}

QColor BoardTableModel::BackgroundColour(int row) const {
  return rows_[static_cast<size_t>(row)].background;
}

QString BoardTableModel::ToolTip(int row) const {
  const Row& r = rows_[static_cast<size_t>(row)];
  const QString& comment = r.cells[kColumnComment];
  // Comment "Timed out" with detail "D" gives "Timed out", a blank line, then "D"; when either is
  // empty the other is returned alone.
  if (r.detail.isEmpty()) return comment;
  if (comment.isEmpty()) return r.detail;
  return comment + QStringLiteral("\n\n") + r.detail;
}

void BoardTableModel::ShowPort(int row, std::string_view port) {
  SetCell(row, kColumnPort, FromBytes(port));
}

QString BoardTableModel::CellText(int row, int column) const {
  return rows_[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
}

QColor BoardTableModel::TextColour(int row) const {
  return rows_[static_cast<size_t>(row)].colour;
}

void BoardTableModel::SetCell(int row, int column, const QString& text) {
  QString& cell = rows_[static_cast<size_t>(row)].cells[static_cast<size_t>(column)];
  // All DisplayRole signals come from here, and only when the text differs from the cell's current
  // text.
  if (cell == text) return;
  cell = text;
  const QModelIndex changed = index(row, column);
  Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
}

}  // namespace tarnbell
