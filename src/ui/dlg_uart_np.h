#pragma once

#include <memory>

#include "settings/settings_record.h"
#include "ui/page.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tarnbell {

class CListRes;
class LogView;

// "UART" of the non-all-in-one set: writes raw images through the write-loader over a COM port,
// with a log pane.
class CDlgUartNp : public Page {
  Q_OBJECT

 public:
  explicit CDlgUartNp(PageHost& host, QWidget* parent = nullptr);
  ~CDlgUartNp() override;

  // uartnp.wrloader_path, uartnp.serial_port and uartnp.partition
  void ShowSettings(const SettingsRecord& settings) override;
  void CollectSettings(SettingsRecord& settings) override;

  QLineEdit* WrLoaderEdit() const { return wrloader_; }
  QComboBox* SerialPortBox() const { return serial_port_; }
  LogView* Log() const { return log_; }

 private:
  QLineEdit* wrloader_ = nullptr;
  QComboBox* serial_port_ = nullptr;
  QPushButton* start_ = nullptr;
  CListRes* grid_ = nullptr;
  LogView* log_ = nullptr;
  std::unique_ptr<SettingsRecord::UartNp> shown_;  // rows as shown, stored back unchanged
};

}  // namespace tarnbell
