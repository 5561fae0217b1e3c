/*
 * Builds the partition-write page: LayOutPartitionPage places the 16-row grid and the log under
 * the base page's setting group. The slot fleet is started with kPartitionWrite, and both its
 * check report and its run events are routed into that log.
 */
#include "ui/dlg_usb_np.h"

#include <QLineEdit>

#include "common/fixed_text.h"
#include "settings/settings_record.h"
#include "ui/log_view.h"
#include "ui/partition_grid.h"
#include "ui/qt_text.h"

namespace tarnbell {

CDlgUsbNp::CDlgUsbNp(PageHost& host, QWidget* parent)
    : CDlgUsbNp(host, PageEnvironment{}, parent) {}

CDlgUsbNp::CDlgUsbNp(PageHost& host, const PageEnvironment& environment, QWidget* parent)
    : UsbPage(host, environment, CheckFailureShown::kLogOnly, parent),
      body_(LayOutPartitionPage(this, host, SettingGroup())) {
  UsbFleet::Options options;
  options.kind = SlotRunKind::kPartitionWrite;
  options.environment = environment.slots;
  options.log_callback = &LogView::LogMessageCallback;
  options.log_user_data = body_.log;  // the check's report, on the window thread
  options.events = body_.log->MakeMessageSink();
  options.records = environment.records;
  StartSlots(options);
}

void CDlgUsbNp::ShowSettings(const SettingsRecord& settings) {
  WrLoaderEdit()->setText(FromBytes(FieldText(settings.usbnp.wrloader_path)));
  Grid()->ShowRows(settings.usbnp.partition);
}

void CDlgUsbNp::CollectSettings(SettingsRecord& settings) {
  StoreControlText(settings.usbnp.wrloader_path, WrLoaderEdit()->text());
  Grid()->CollectRows(settings.usbnp.partition);
}

}  // namespace tarnbell
