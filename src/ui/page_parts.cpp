/*
 * Helpers that build the parts the partition-write pages share. MakeSettingRow creates a "Setting"
 * group with a Load WrLoader button, its path field and an Upgrade button, and LayOutInOneRow
 * places these side by side. LayOutPartitionPage stacks that group over a partition grid and a log
 * view.
 */
#include "ui/page_parts.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/load_file_button.h"
#include "ui/log_view.h"
#include "ui/page.h"
#include "ui/partition_grid.h"

namespace tarnbell {

// before_upgrade may add widgets to the group between the path field and Upgrade, but only creates
// them; their placement is left to the caller. The click handler captures host by reference, so
// host must outlive the page.
SettingRow MakeSettingRow(QWidget* page, PageHost& host,
                          const std::function<void(QGroupBox* group)>& before_upgrade) {
  SettingRow row;
  row.group = new QGroupBox(QStringLiteral("Setting"), page);
  row.load = new QPushButton(QStringLiteral("Load WrLoader"), row.group);
  row.wrloader = new QLineEdit(row.group);
  if (before_upgrade) before_upgrade(row.group);
  row.upgrade = new QPushButton(QStringLiteral("Upgrade"), row.group);
  QLineEdit* wrloader = row.wrloader;
  QObject::connect(row.load, &QPushButton::clicked, page,
                   [wrloader, &host, page] { LoadFileInto(wrloader, host.GetDialogs(), page); });
  return row;
}

void LayOutInOneRow(const SettingRow& row) {
  auto* layout = new QHBoxLayout(row.group);
  layout->addWidget(row.load);
  layout->addWidget(row.wrloader, 1);
  layout->addWidget(row.upgrade);
}

PartitionPageBody LayOutPartitionPage(QWidget* page, PageHost& host, QGroupBox* setting,
                                      QWidget* above_log) {
  PartitionPageBody body;
  body.grid = new CPartitionGrid(host.GetDialogs(), page);
  // The log gets the host's dialogs so that its menu offers "Save log...".
  body.log = new LogView(page);
  body.log->SetDialogs(&host.GetDialogs());

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(setting);
  // The grid and the log share spare height 3:2; above_log is optional and takes no stretch.
  layout->addWidget(body.grid, 3);
  if (above_log != nullptr) layout->addWidget(above_log);
  layout->addWidget(new QLabel(QStringLiteral("Log:"), page));
  layout->addWidget(body.log, 2);
  return body;
}

}  // namespace tarnbell
