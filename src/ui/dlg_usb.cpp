/*
 * Lays out the upgrade page: the base page's setting group sits above a read-only table whose rows
 * come from a BoardTableModel. The model is handed to StartSlots, so the slot fleet's board states
 * reach the table through it, and the run kind is kUpgrade. ShowSettings and CollectSettings move
 * only the write-loader path.
 */
#include "ui/dlg_usb.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>
#include <string>

#include "common/fixed_text.h"
#include "settings/settings_record.h"
#include "ui/board_table_model.h"
#include "ui/partition_grid.h"
#include "ui/progress_delegate.h"
#include "ui/qt_text.h"

namespace tarnbell {

CDlgUsb::CDlgUsb(PageHost& host, QWidget* parent) : CDlgUsb(host, PageEnvironment{}, parent) {}

CDlgUsb::CDlgUsb(PageHost& host, const PageEnvironment& environment, QWidget* parent)
    : UsbPage(host, environment, CheckFailureShown::kMessageBox, parent) {
  boards_ = new BoardTableModel(this);
  devices_ = new QTableView(this);
  devices_->setModel(boards_);
  // Looks like the pages' other grids: grid lines, one whole row selected, nothing to edit.
  devices_->setSelectionBehavior(QAbstractItemView::SelectRows);
  devices_->setSelectionMode(QAbstractItemView::SingleSelection);
  devices_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  devices_->setShowGrid(true);
  devices_->setWordWrap(false);
  devices_->verticalHeader()->hide();
  // Rows are six pixels taller than a line of the view's font.
  devices_->verticalHeader()->setDefaultSectionSize(devices_->fontMetrics().height() + 6);
  devices_->horizontalHeader()->setHighlightSections(false);
  devices_->horizontalHeader()->setSectionsClickable(false);
  devices_->horizontalHeader()->setMinimumSectionSize(0);
  // The progress column is drawn by ProgressDelegate rather than as plain text.
  devices_->setItemDelegateForColumn(kColumnProgress, new ProgressDelegate(devices_));
  SetColumnPercents(*devices_, {5, 12, 12, 10, 28});

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(SettingGroup());
  layout->addWidget(devices_, 1);

  UsbFleet::Options options;
  options.kind = SlotRunKind::kUpgrade;
  options.environment = environment.slots;
  options.records = environment.records;
  StartSlots(options, boards_);
}

CDlgUsb::~CDlgUsb() = default;

void CDlgUsb::resizeEvent(QResizeEvent* event) {
  UsbPage::resizeEvent(event);
  // The percentages are applied again on every resize, so the columns follow the view's width.
  SetColumnPercents(*devices_, {5, 12, 12, 10, 28});
}

void CDlgUsb::ShowSettings(const SettingsRecord& settings) {
  WrLoaderEdit()->setText(FromBytes(FieldText(settings.usb.wrloader_path)));
}

void CDlgUsb::CollectSettings(SettingsRecord& settings) {
  StoreControlText(settings.usb.wrloader_path, WrLoaderEdit()->text());
}

}  // namespace tarnbell
