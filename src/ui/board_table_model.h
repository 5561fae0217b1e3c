#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <array>
#include <optional>

#include "runs/usb_fleet.h"

namespace tarnbell {

// Columns of the upgrade page's device list.
inline constexpr int kColumnDrive = 0;
inline constexpr int kColumnPort = 1;
inline constexpr int kColumnStatus = 2;
inline constexpr int kColumnElapsed = 3;
inline constexpr int kColumnProgress = 4;
inline constexpr int kColumnComment = 5;
inline constexpr int kBoardColumnCount = 6;

// The Progress cell's fraction 0..1, for the bar drawn behind its text.
inline constexpr int kProgressFractionRole = Qt::UserRole + 1;

// The upgrade page's device list: one row per drive letter with "Drive", "Port" (the USB port of
// the board on the letter, or followed by its run, with the operator's name), "Status", "Elapsed
// time", "Progress" and "Comment", the row's text in its state's colour (Success rows tinted
// green, NG rows red). Every cell's tooltip is the row's comment and its last run's detail (the
// error with its detail and a hint, then the board's messages). The USB fleet fills it on the
// page's timers; only cells that change are signalled. Window thread only.
class BoardTableModel : public QAbstractTableModel, public DeviceListView {
  Q_OBJECT

 public:
  explicit BoardTableModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // DeviceListView
  std::optional<int> ShownState(int row) const override;
  void ShowState(int row, int state, std::string_view comment) override;
  void ShowElapsed(int row, uint32_t elapsed_ms) override;
  void ShowComment(int row, std::string_view comment) override;
  void ShowProgress(int row, std::string_view text, double fraction) override;
  void ShowDetail(int row, std::string_view detail) override;
  void ShowPort(int row, std::string_view port) override;

  QString CellText(int row, int column) const;
  QColor TextColour(int row) const;
  QColor BackgroundColour(int row) const;
  QString ToolTip(int row) const;

 private:
  struct Row {
    std::optional<int> state;
    std::array<QString, kBoardColumnCount> cells;
    QColor colour;
    QColor background;
    double fraction = 0;
    QString detail;
  };
  void SetCell(int row, int column, const QString& text);

  std::array<Row, kSlotCount> rows_;
};

}  // namespace tarnbell
