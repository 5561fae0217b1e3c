#pragma once

#include "ui/usb_page.h"

namespace tarnbell {

class CPartitionGrid;
class LogView;

// "USB" of the non-all-in-one set: writes raw images from the 16-row partition grid through the
// write-loader on every Plugged board at once, all boards reporting into the page's log. Boards
// are recognised as on the upgrade page (one open per probe) but not listed; a failed check
// before the run is shown only in the log.
class CDlgUsbNp : public UsbPage {
  Q_OBJECT

 public:
  explicit CDlgUsbNp(PageHost& host, QWidget* parent = nullptr);
  CDlgUsbNp(PageHost& host, const PageEnvironment& environment, QWidget* parent = nullptr);

  // usbnp.wrloader_path and rows 0..15 of usbnp.partition
  void ShowSettings(const SettingsRecord& settings) override;
  void CollectSettings(SettingsRecord& settings) override;

  CPartitionGrid* Grid() const { return body_.grid; }
  LogView* Log() const { return body_.log; }

 private:
  PartitionPageBody body_;
};

}  // namespace tarnbell
