#pragma once

#include <QTimer>
#include <memory>

#include "ui/page.h"
#include "ui/page_environment.h"
#include "usb/device_slots.h"

class QLineEdit;
class QPushButton;

namespace tarnbell {

class CPartitionGrid;
class LogView;

// "USB" of the non-all-in-one set: writes raw images from the 16-row partition grid through the
// write-loader on every Plugged board at once, all boards reporting into the page's log. Boards
// are recognised as on the upgrade page (one open per probe) but not listed.
class CDlgUsbNp : public Page {
  Q_OBJECT

 public:
  explicit CDlgUsbNp(PageHost& host, QWidget* parent = nullptr);
  CDlgUsbNp(PageHost& host, const PageEnvironment& environment, QWidget* parent = nullptr);
  ~CDlgUsbNp() override;

  // usbnp.wrloader_path and rows 0..15 of usbnp.partition
  void ShowSettings(const SettingsRecord& settings) override;
  void CollectSettings(SettingsRecord& settings) override;
  void ResetSlot(int slot_index) override;
  void PrepareToClose() override;

  // The handlers of "Upgrade" and of the two timers.
  void OnUpgrade();
  void OnProbeTimer();
  void OnRunTimer();

  PageTimer ActiveTimer() const { return active_timer_; }
  QLineEdit* WrLoaderEdit() const { return wrloader_; }
  QPushButton* UpgradeButton() const { return start_; }
  CPartitionGrid* Grid() const { return grid_; }
  LogView* Log() const { return log_; }
  DeviceSlots& Slots() { return *slots_; }

 private:
  void SwitchTimer(PageTimer timer);

  const bool start_timers_;
  QLineEdit* wrloader_ = nullptr;
  QPushButton* start_ = nullptr;
  CPartitionGrid* grid_ = nullptr;
  LogView* log_ = nullptr;
  std::unique_ptr<DeviceSlots> slots_;  // destroyed (threads joined) before the log goes
  QTimer probe_timer_;
  QTimer run_timer_;
  PageTimer active_timer_ = PageTimer::kNone;
  bool closing_ = false;  // the window is closing: no more probing
};

}  // namespace tarnbell
