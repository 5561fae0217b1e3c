/*
 * Asks which kind of firmware new settings are for. For an all-in-one package it keeps asking for
 * a file until one opens as a package. The two radio buttons sit in one exclusive button group
 * whose ids match firmware types 0 and 1. OnOk reads the checked button into firmware_type_ and,
 * for type 0, stores the path that opened in package_path_ before accepting.
 */
#include "ui/dlg_cfg_type.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/path_text.h"
#include "image/flash_layout.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

namespace tarnbell {

// Maps the layout status codes to their messages; any other status is shown with its number, so a
// status of 7 gives "open fdt failed, er =7".
QString PackageOpenErrorText(int status) {
  switch (status) {
    case kLayoutCannotOpen:
      return QStringLiteral("unable to open file.\n");
    case kLayoutNotPackage:
      return QStringLiteral("invalid moxpack all-in-one bin\n");
    case kLayoutNoTreePartition:
      return QStringLiteral("unable to find fdt partition.\n");
    default:
      return QStringLiteral("open fdt failed, er =%1\n").arg(status);
  }
}

CDlgCfgType::CDlgCfgType(Dialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
  setWindowTitle(QStringLiteral("Firmware Type"));
  all_in_one_ = new QRadioButton(QStringLiteral("all-in-one"), this);
  non_all_in_one_ = new QRadioButton(QStringLiteral("non-all-in-one"), this);
  auto* group = new QButtonGroup(this);
  group->addButton(all_in_one_, 0);
  group->addButton(non_all_in_one_, 1);
  all_in_one_->setChecked(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CDlgCfgType::OnOk);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(all_in_one_);
  layout->addWidget(non_all_in_one_);
  layout->addSpacing(8);
  layout->addWidget(buttons);
  // The fixed size is the layout's own size hint with the width raised to at least 240 pixels.
  setFixedSize(sizeHint().expandedTo(QSize(240, 0)));
}

// Any type other than 0 checks the non-all-in-one button.
void CDlgCfgType::SelectType(int type) {
  (type == 0 ? all_in_one_ : non_all_in_one_)->setChecked(true);
}

void CDlgCfgType::OnOk() {
  firmware_type_ = non_all_in_one_->isChecked() ? 1 : 0;
  if (firmware_type_ != 0) {
    accept();
    return;
  }
  const QString filter = ConvertFileFilter(kBinFilter);
  // The loop ends only when a package has opened; once package_path_ holds one, a later OK accepts
  // without asking again.
  while (package_path_.empty()) {
    const QString chosen = dialogs_.GetOpenFileName(this, QStringLiteral("Select all-in-one bin"),
                                                    QString(), filter, QStringLiteral("bin"));
    if (chosen.isEmpty()) return;  // stay open: choose again, switch type or cancel
    const std::string path = MakeCwdRelative(ToBytes(chosen));
    int status = 0;
    {
      FlashLayout check;  // only a validity check; "New INI" opens the package itself
      status = check.open_all_in_one(path.c_str());
    }
    if (status != 0) {
      dialogs_.Critical(this, QStringLiteral("Tarnbell"), PackageOpenErrorText(status));
      continue;
    }
    package_path_ = path;
  }
  accept();
}

}  // namespace tarnbell
