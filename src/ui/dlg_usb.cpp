#include "ui/dlg_usb.h"

#include <QColor>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>
#include <string>

#include "common/fixed_text.h"
#include "settings/settings_record.h"
#include "ui/list_res.h"
#include "ui/partition_grid.h"
#include "ui/qt_text.h"

namespace tarnbell {

// The device list as the slots see it.
class CDlgUsb::ListView : public DeviceListView {
 public:
  explicit ListView(CListRes& list) : list_(list) {}
  std::string CellText(int row, int column) const override {
    return ToBytes(list_.GetCellText(row, column));
  }
  void SetCellText(int row, int column, std::string_view text) override {
    list_.SetCellText(row, column, FromBytes(text));
  }
  void SetRowColour(int row, SlotColour colour) override {
    for (int column = 0; column < 4; ++column) {
      list_.SetCellColors(row, column, QColor(colour.red, colour.green, colour.blue), QColor());
    }
  }

 private:
  CListRes& list_;
};

CDlgUsb::CDlgUsb(PageHost& host, QWidget* parent) : CDlgUsb(host, PageEnvironment{}, parent) {}

CDlgUsb::CDlgUsb(PageHost& host, const PageEnvironment& environment, QWidget* parent)
    : UsbPage(host, environment, CheckFailureShown::kMessageBox, parent) {
  devices_ = new CListRes(this);
  const Qt::Alignment centre = Qt::AlignCenter;
  devices_->InsertColumn(kColumnDrive, QStringLiteral("Drive"), 0, centre);
  devices_->InsertColumn(kColumnStatus, QStringLiteral("Status"), 0, centre);
  devices_->InsertColumn(kColumnElapsed, QStringLiteral("Elapsed time"), 0, centre);
  devices_->InsertColumn(kColumnComment, QStringLiteral("Comment"), 0, centre);
  for (int i = 0; i < kSlotCount; ++i) devices_->AddRow(i, QString(QChar('A' + i)));
  SetColumnPercents(*devices_, {6, 20, 14});

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(SettingGroup());
  layout->addWidget(devices_, 1);

  UsbFleet::Options options;
  options.kind = SlotRunKind::kUpgrade;
  options.environment = environment.slots;
  StartSlots(options, std::make_unique<ListView>(*devices_));
}

void CDlgUsb::resizeEvent(QResizeEvent* event) {
  UsbPage::resizeEvent(event);
  SetColumnPercents(*devices_, {6, 20, 14});
}

void CDlgUsb::ShowSettings(const SettingsRecord& settings) {
  WrLoaderEdit()->setText(FromBytes(FieldText(settings.usb.wrloader_path)));
}

void CDlgUsb::CollectSettings(SettingsRecord& settings) {
  StoreControlText(settings.usb.wrloader_path, WrLoaderEdit()->text());
}

}  // namespace tarnbell
