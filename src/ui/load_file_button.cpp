/*
 * Converts the chosen name to bytes, makes it relative to the current folder and converts it back
 * before writing it into the edit.
 */
#include "ui/load_file_button.h"

#include <QLineEdit>

#include "common/path_text.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

namespace tarnbell {

void LoadFileInto(QLineEdit* target, Dialogs& dialogs, QWidget* owner) {
  const QString chosen = dialogs.GetOpenFileName(
      owner, QString(), target->text(), ConvertFileFilter(kBinFilter), QStringLiteral("bin"));
  if (chosen.isEmpty()) return;
  target->setText(FromBytes(MakeCwdRelative(ToBytes(chosen))));
}

}  // namespace tarnbell
