#pragma once

#include <functional>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tarnbell {

class CPartitionGrid;
class LogView;
class PageHost;

// The controls of the "Setting" group that heads the USB and UART pages.
struct SettingRow {
  QGroupBox* group = nullptr;
  QPushButton* load = nullptr;  // "Load WrLoader": picks into `wrloader`
  QLineEdit* wrloader = nullptr;
  QPushButton* upgrade = nullptr;  // "Upgrade"; the page connects it
};

// Creates the "Setting" group on `page` with "Load WrLoader", the write-loader edit and
// "Upgrade", in that order. `before_upgrade`, when given, creates the page's own controls in the
// group between the edit and "Upgrade" (so the tab order follows them). No layout is set.
SettingRow MakeSettingRow(QWidget* page, PageHost& host,
                          const std::function<void(QGroupBox* group)>& before_upgrade = {});

// Lays the group out in one row: button, edit (taking the spare width), "Upgrade".
void LayOutInOneRow(const SettingRow& row);

// The body of the pages that write raw images: the 16-row partition grid over "Log:" and the
// log, under the "Setting" group; `page` gets the column layout.
struct PartitionPageBody {
  CPartitionGrid* grid = nullptr;
  LogView* log = nullptr;
};
// `above_log` (optional) goes between the grid and the log.
PartitionPageBody LayOutPartitionPage(QWidget* page, PageHost& host, QGroupBox* setting,
                                      QWidget* above_log = nullptr);

}  // namespace tarnbell
