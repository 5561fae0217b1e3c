#pragma once

#include <QTimer>
#include <memory>

#include "ui/page.h"
#include "ui/page_environment.h"
#include "usb/device_slots.h"

class QLineEdit;
class QPushButton;

namespace tarnbell {

class CListRes;

// "USB" of the all-in-one set: the write-loader path, "Upgrade" and one row per drive letter
// with each board's state, elapsed time and latest report. Boards are recognised as they are
// plugged in (probe every 500 ms while idle); "Upgrade" upgrades all Plugged boards at once and
// the run timer (1000 ms) follows them until the last one has ended.
class CDlgUsb : public Page {
  Q_OBJECT

 public:
  explicit CDlgUsb(PageHost& host, QWidget* parent = nullptr);
  CDlgUsb(PageHost& host, const PageEnvironment& environment, QWidget* parent = nullptr);
  ~CDlgUsb() override;

  void ShowSettings(const SettingsRecord& settings) override;  // usb.wrloader_path
  void CollectSettings(SettingsRecord& settings) override;
  void ResetSlot(int slot_index) override;
  void PrepareToClose() override;

  // The handlers of "Upgrade" and of the two timers.
  void OnUpgrade();
  void OnProbeTimer();
  void OnRunTimer();

  PageTimer ActiveTimer() const { return active_timer_; }
  QLineEdit* WrLoaderEdit() const { return wrloader_; }
  QPushButton* UpgradeButton() const { return upgrade_; }
  CListRes* DeviceList() const { return devices_; }
  DeviceSlots& Slots() { return *slots_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class ListView;

  void SwitchTimer(PageTimer timer);

  const bool start_timers_;
  QLineEdit* wrloader_ = nullptr;
  QPushButton* upgrade_ = nullptr;
  CListRes* devices_ = nullptr;
  std::unique_ptr<ListView> view_;
  std::unique_ptr<DeviceSlots> slots_;  // destroyed (threads joined) before the controls
  QTimer probe_timer_;
  QTimer run_timer_;
  PageTimer active_timer_ = PageTimer::kNone;
  bool closing_ = false;  // the window is closing: no more probing
};

}  // namespace tarnbell
