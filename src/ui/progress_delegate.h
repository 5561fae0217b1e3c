#pragma once

#include <QStyledItemDelegate>

namespace tarnbell {

// Draws a cell as a progress bar: the fraction from the cell's kProgressFractionRole, the cell's
// display text on the bar (so screen readers and tests read the text as any other cell's). An
// empty cell is drawn as usual.
class ProgressDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

}  // namespace tarnbell
