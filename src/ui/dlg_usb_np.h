#pragma once

#include <memory>

#include "settings/settings_record.h"
#include "ui/page.h"

class QLineEdit;
class QPushButton;

namespace tarnbell {

class CListRes;
class LogView;

// "USB" of the non-all-in-one set: writes raw images through the write-loader on every plugged
// board, with a log pane.
class CDlgUsbNp : public Page {
  Q_OBJECT

 public:
  explicit CDlgUsbNp(PageHost& host, QWidget* parent = nullptr);
  ~CDlgUsbNp() override;

  // usbnp.wrloader_path and usbnp.partition
  void ShowSettings(const SettingsRecord& settings) override;
  void CollectSettings(SettingsRecord& settings) override;
  void ResetSlot(int slot_index) override;

  QLineEdit* WrLoaderEdit() const { return wrloader_; }
  LogView* Log() const { return log_; }

 private:
  QLineEdit* wrloader_ = nullptr;
  QPushButton* start_ = nullptr;
  CListRes* grid_ = nullptr;
  LogView* log_ = nullptr;
  std::unique_ptr<SettingsRecord::UsbNp> shown_;  // rows as shown, stored back unchanged
};

}  // namespace tarnbell
