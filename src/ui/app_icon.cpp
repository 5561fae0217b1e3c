#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tarnbell {
namespace {

// A bell on a dark chip, drawn so that no image file has to ship with the program.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(32, 64, 112));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
  QPainterPath bell;
  bell.moveTo(32, 12);
  bell.cubicTo(20, 12, 19, 24, 19, 34);
  bell.lineTo(14, 46);
  bell.lineTo(50, 46);
  bell.lineTo(45, 34);
  bell.cubicTo(45, 24, 44, 12, 32, 12);
  painter.setBrush(QColor(240, 196, 64));
  painter.drawPath(bell);
  painter.drawEllipse(QPointF(32, 50), 5, 5);
  return pixmap;
}

}  // namespace

QIcon AppIcon() {
  static const QIcon icon = [] {
    QIcon made;
    for (int size : {16, 32, 48, 64}) made.addPixmap(DrawIcon(size));
    return made;
  }();
  return icon;
}

}  // namespace tarnbell
