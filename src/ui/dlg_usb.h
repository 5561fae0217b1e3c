#pragma once

#include "ui/usb_page.h"

namespace tarnbell {

class CListRes;

// "USB" of the all-in-one set: the write-loader path, "Upgrade" and one row per drive letter
// with each board's state, elapsed time and latest report. Boards are recognised as they are
// plugged in (probe every 500 ms while idle); "Upgrade" upgrades all Plugged boards at once and
// the run timer (1000 ms) follows them until the last one has ended. A failed check before the
// run is shown in a message box.
class CDlgUsb : public UsbPage {
  Q_OBJECT

 public:
  explicit CDlgUsb(PageHost& host, QWidget* parent = nullptr);
  CDlgUsb(PageHost& host, const PageEnvironment& environment, QWidget* parent = nullptr);

  void ShowSettings(const SettingsRecord& settings) override;  // usb.wrloader_path
  void CollectSettings(SettingsRecord& settings) override;

  CListRes* DeviceList() const { return devices_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class ListView;

  CListRes* devices_ = nullptr;
};

}  // namespace tarnbell
