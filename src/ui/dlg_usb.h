#pragma once

#include "ui/usb_page.h"

class QTableView;

namespace tarnbell {

class BoardTableModel;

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
  ~CDlgUsb() override;

  void ShowSettings(const SettingsRecord& settings) override;  // usb.wrloader_path
  void CollectSettings(SettingsRecord& settings) override;

  // The device list: its rows and the view that shows them.
  const BoardTableModel& Boards() const { return *boards_; }
  QTableView* DeviceList() const { return devices_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  BoardTableModel* boards_ = nullptr;  // owned by the page (a QObject child)
  QTableView* devices_ = nullptr;
};

}  // namespace tarnbell
