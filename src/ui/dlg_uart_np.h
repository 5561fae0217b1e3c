#pragma once

#include <QTimer>
#include <memory>
#include <string>

#include "runs/progress_model.h"
#include "runs/uart_fleet.h"
#include "ui/page.h"
#include "ui/page_environment.h"

class QComboBox;
class QProgressBar;
class QLineEdit;
class QPushButton;

namespace tarnbell {

class CPartitionGrid;
class LogView;

// "UART" of the non-all-in-one set: writes raw images from the 16-row partition grid through the
// write-loader over a serial port, one board at a time, with the board's console text and the
// run's reports in the log. The run's worker is polled every 500 ms.
class CDlgUartNp : public Page {
  Q_OBJECT

 public:
  explicit CDlgUartNp(PageHost& host, QWidget* parent = nullptr);
  CDlgUartNp(PageHost& host, const PageEnvironment& environment, QWidget* parent = nullptr);
  ~CDlgUartNp() override;

  // uartnp.wrloader_path, uartnp.serial_port and rows 0..15 of uartnp.partition
  void ShowSettings(const SettingsRecord& settings) override;
  void CollectSettings(SettingsRecord& settings) override;
  void PrepareToClose() override;

  // The handlers of "Upgrade" and of the timer.
  void OnUpgrade();
  void OnTimer();

  PageTimer ActiveTimer() const { return active_timer_; }
  QLineEdit* WrLoaderEdit() const { return wrloader_; }
  QComboBox* SerialPortBox() const { return serial_port_; }
  QPushButton* UpgradeButton() const { return start_; }
  CPartitionGrid* Grid() const { return grid_; }
  LogView* Log() const { return log_; }
  QProgressBar* ProgressBar() const { return progress_bar_; }
  UartFleet& Run() { return *run_; }

 private:
  void SwitchTimer(PageTimer timer);
  void ShowProgress();  // the run's progress into the bar

  const bool start_timers_;
  const SlotEnvironment environment_;
  QLineEdit* wrloader_ = nullptr;
  QComboBox* serial_port_ = nullptr;
  QPushButton* start_ = nullptr;
  CPartitionGrid* grid_ = nullptr;
  LogView* log_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  std::shared_ptr<ProgressModel> progress_;  // the current run's; fed by its events
  std::string run_port_;
  std::shared_ptr<const FlashLayout> run_package_;  // what the run reads, held until it ends
  std::unique_ptr<UartFleet> run_;  // the run block; its worker ends before the log goes
  QTimer timer_;
  PageTimer active_timer_ = PageTimer::kNone;
  bool closing_ = false;
};

// The serial port chooser's items: the machine's ports that have a device behind them and the
// environment's extra ones (demo mode: the simulated board's pseudo-terminal); sorted.
QStringList SerialPortChoices(const std::vector<std::string>& extra_ports);

}  // namespace tarnbell
