#pragma once

#include <QDialog>
#include <string>

class QRadioButton;

namespace tarnbell {

class Dialogs;

// "Firmware Type": asks "New INI" whether the new settings are for an all-in-one package
// (type 0, which must name a package that opens) or for raw partition writes (type 1). It never
// holds a package open once OK has returned.
class CDlgCfgType : public QDialog {
  Q_OBJECT

 public:
  explicit CDlgCfgType(Dialogs& dialogs, QWidget* parent = nullptr);

  int FirmwareType() const { return firmware_type_; }
  // The cwd-relative path of a package that opened, or empty.
  const std::string& PackagePath() const { return package_path_; }
  void SelectType(int type);

  // OK: a non-all-in-one type closes at once; all-in-one asks for a package until one opens
  // (each failure shown in an error box) or the operator cancels the file dialog, which leaves
  // this dialog open.
  void OnOk();

 private:
  Dialogs& dialogs_;
  QRadioButton* all_in_one_ = nullptr;
  QRadioButton* non_all_in_one_ = nullptr;
  int firmware_type_ = 0;
  std::string package_path_;
};

// The error text for a package that failed to open with `status` in the firmware-type dialog.
QString PackageOpenErrorText(int status);

}  // namespace tarnbell
