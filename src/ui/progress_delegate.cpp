/*
 * Paints a table cell as a progress bar drawn by the view's style, with the cell's display text
 * centred on the bar; a cell with empty text falls back to ordinary item painting.
 */
#include "ui/progress_delegate.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>

#include "ui/board_table_model.h"

namespace tarnbell {

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // Clamped to 0..1 and scaled to 0..1000: 0.4567 gives progress 456. A cell without the role
  // reads as 0, an empty bar.
  const double fraction = std::clamp(index.data(kProgressFractionRole).toDouble(), 0.0, 1.0);
  QStyleOptionProgressBar bar;
  // The bar sits 1 px inside the cell on every side.
  bar.rect = option.rect.adjusted(1, 1, -1, -1);
  bar.minimum = 0;
  bar.maximum = 1000;
  bar.progress = static_cast<int>(fraction * 1000);
  bar.text = text;
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  bar.state = option.state | QStyle::State_Horizontal;
  const QWidget* widget = option.widget;
  // Uses the view's style when the option names a widget, else the application's.
  QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

}  // namespace tarnbell
