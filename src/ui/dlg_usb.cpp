#include "ui/dlg_usb.h"

#include <QColor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/fixed_text.h"
#include "settings/settings_record.h"
#include "ui/list_res.h"
#include "ui/load_file_button.h"
#include "ui/qt_text.h"

namespace tarnbell {

CDlgUsb::CDlgUsb(PageHost& host, QWidget* parent) : Page(host, parent) {
  auto* setting = new QGroupBox(QStringLiteral("Setting"), this);
  auto* load = new QPushButton(QStringLiteral("Load WrLoader"), setting);
  wrloader_ = new QLineEdit(setting);
  upgrade_ = new QPushButton(QStringLiteral("Upgrade"), setting);
  connect(load, &QPushButton::clicked, this,
          [this] { LoadFileInto(wrloader_, host_.GetDialogs(), this); });
  auto* row = new QHBoxLayout(setting);
  row->addWidget(load);
  row->addWidget(wrloader_, 1);
  row->addWidget(upgrade_);

  devices_ = new CListRes(this);
  const Qt::Alignment centre = Qt::AlignCenter;
  devices_->InsertColumn(0, QStringLiteral("Drive"), 40, centre);
  devices_->InsertColumn(1, QStringLiteral("Status"), 130, centre);
  devices_->InsertColumn(2, QStringLiteral("Elapsed time"), 90, centre);
  devices_->InsertColumn(3, QStringLiteral("Comment"), 360, centre);
  for (int i = 0; i < 26; ++i) {
    devices_->AddRow(i, QString(QChar('A' + i)));
    devices_->SetCellText(i, 1, QStringLiteral("Waiting"));
    for (int column = 0; column < 4; ++column) {
      devices_->SetCellColors(i, column, QColor(192, 192, 192), QColor());
    }
  }

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(setting);
  layout->addWidget(devices_, 1);
}

void CDlgUsb::ShowSettings(const SettingsRecord& settings) {
  wrloader_->setText(FromBytes(FieldText(settings.usb.wrloader_path)));
}

void CDlgUsb::CollectSettings(SettingsRecord& settings) {
  StoreTextCut(settings.usb.wrloader_path, ToBytes(wrloader_->text()));
}

void CDlgUsb::ResetSlot(int /*slot_index*/) {}

}  // namespace tarnbell
