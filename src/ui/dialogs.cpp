/*
 * Runs Qt's modal dialogs for the Dialogs interface, each built on the stack and blocking in
 * exec() until the operator answers. Open and save share RunFileDialog, which differ only in
 * accept and file mode; the three message boxes share ShowBox, where an empty caption becomes the
 * program's name. Also builds the About box from the drawn icon and AboutText(), and turns
 * "description|patterns" filter strings into Qt's filter form.
 */
#include "ui/dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QStringList>
#include <QVBoxLayout>

#include "common/version.h"
#include "ui/app_icon.h"
#include "ui/dlg_cfg_type.h"

namespace tarnbell {
namespace {

const QString kAppName = QStringLiteral("Tarnbell");

QString Caption(const QString& caption) {
  return caption.isEmpty() ? kAppName : caption;
}

QString RunFileDialog(QWidget* owner, QFileDialog::AcceptMode mode, const QString& caption,
                      const QString& initial, const QString& filter,
                      const QString& default_suffix) {
  QFileDialog dialog(owner, caption, initial, filter);
  dialog.setAcceptMode(mode);
  // Open requires an existing file; save accepts any name, so a new file can be chosen.
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  if (!default_suffix.isEmpty()) dialog.setDefaultSuffix(default_suffix);
  // `initial` serves both as the starting directory and as the preselected entry.
  if (!initial.isEmpty()) dialog.selectFile(initial);
  // Cancelling, or an accept with nothing selected, yields an empty string, which callers read as
  // no choice.
  if (dialog.exec() != QDialog::Accepted) return QString();
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

void ShowBox(QWidget* owner, QMessageBox::Icon icon, const QString& caption, const QString& text) {
  QMessageBox box(icon, Caption(caption), text, QMessageBox::Ok, owner);
  box.exec();
}

}  // namespace

QString QtDialogs::GetOpenFileName(QWidget* owner, const QString& caption, const QString& initial,
                                   const QString& filter, const QString& default_suffix) {
  return RunFileDialog(owner, QFileDialog::AcceptOpen, caption, initial, filter, default_suffix);
}

QString QtDialogs::GetSaveFileName(QWidget* owner, const QString& caption, const QString& initial,
                                   const QString& filter, const QString& default_suffix) {
  return RunFileDialog(owner, QFileDialog::AcceptSave, caption, initial, filter, default_suffix);
}

void QtDialogs::Critical(QWidget* owner, const QString& caption, const QString& text) {
  ShowBox(owner, QMessageBox::Critical, caption, text);
}

void QtDialogs::Warning(QWidget* owner, const QString& caption, const QString& text) {
  ShowBox(owner, QMessageBox::Warning, caption, text);
}

void QtDialogs::Information(QWidget* owner, const QString& caption, const QString& text) {
  ShowBox(owner, QMessageBox::Information, caption, text);
}

bool QtDialogs::Question(QWidget* owner, const QString& caption, const QString& text) {
  // With the default Yes and No buttons, anything other than Yes, closing the box included,
  // answers false.
  return QMessageBox::question(owner, Caption(caption), text) == QMessageBox::Yes;
}

Dialogs::SaveChoice QtDialogs::AskSaveChanges(QWidget* owner, const QString& text) {
  const QMessageBox::StandardButton answer = QMessageBox::question(
      owner, kAppName, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
      QMessageBox::Save);
  // Save is the default button; any other answer, such as closing the box, falls to Cancel.
  if (answer == QMessageBox::Save) return SaveChoice::kSave;
  if (answer == QMessageBox::Discard) return SaveChoice::kDiscard;
  return SaveChoice::kCancel;
}

QString AboutText() {
  return kAppName + QStringLiteral(" ") + QString::fromLatin1(kTarnbellVersion);
}

void QtDialogs::About(QWidget* owner) {
  QDialog box(owner);
  box.setWindowTitle(QStringLiteral("About Tarnbell"));
  // The labels, buttons and layouts are parented to `box`, so they go when it leaves scope after
  // exec().
  auto* icon = new QLabel(&box);
  icon->setPixmap(AppIcon().pixmap(32, 32));
  auto* name = new QLabel(AboutText(), &box);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addSpacing(12);
  // Stretch 1 gives the name the spare width, keeping the icon at its own size.
  row->addWidget(name, 1);
  auto* layout = new QVBoxLayout(&box);
  layout->addLayout(row);
  layout->addWidget(buttons);
  box.exec();
}

bool QtDialogs::AskFirmwareType(QWidget* owner, FirmwareTypeAnswer& answer) {
  CDlgCfgType dialog(*this, owner);
  // On cancel `answer` is left untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  answer.firmware_type = dialog.FirmwareType();
  answer.package_path = dialog.PackagePath();
  return true;
}

QString ConvertFileFilter(const char* filter) {
  const QStringList parts = QString::fromUtf8(filter).split(QLatin1Char('|'));
  QStringList converted;
  // Parts are read in description/patterns pairs, and a trailing unpaired part is skipped; "ini or
  // json files|*.ini;*.json" becomes "ini or json files (*.ini *.json)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString& patterns = parts[i + 1];
    // The empty pair produced by the trailing "||" stops the loop.
    if (description.isEmpty() && patterns.isEmpty()) break;  // the "||" end
    QStringList globs = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& glob : globs) {
      glob = glob.trimmed();
      if (glob == QStringLiteral("*.*")) glob = QStringLiteral("*");
    }
    const QString joined = globs.join(QLatin1Char(' '));
    // A description such as "bin files (*.bin)" already names its patterns and is kept as written.
    if (description.endsWith(QStringLiteral("(") + joined + QStringLiteral(")"))) {
      converted << description;
    } else {
      converted << description + QStringLiteral(" (") + joined + QStringLiteral(")");
    }
  }
  // Qt separates filter entries with ";;", giving "ini files (*.ini);;..." for the first pair of
  // kIniFilter.
  return converted.join(QStringLiteral(";;"));
}

}  // namespace tarnbell
