#pragma once

#include "ui/page.h"

class QLineEdit;
class QPushButton;

namespace tarnbell {

class CListRes;

// "USB" of the all-in-one set: the write-loader path, "Upgrade" and one row per drive letter.
class CDlgUsb : public Page {
  Q_OBJECT

 public:
  explicit CDlgUsb(PageHost& host, QWidget* parent = nullptr);

  void ShowSettings(const SettingsRecord& settings) override;  // usb.wrloader_path
  void CollectSettings(SettingsRecord& settings) override;
  void ResetSlot(int slot_index) override;

  QLineEdit* WrLoaderEdit() const { return wrloader_; }

 private:
  QLineEdit* wrloader_ = nullptr;
  QPushButton* upgrade_ = nullptr;
  CListRes* devices_ = nullptr;
};

}  // namespace tarnbell
