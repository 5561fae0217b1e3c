#pragma once

class QLineEdit;
class QWidget;

namespace tarnbell {

class Dialogs;

// The load-file button of the pages: an open-file dialog (default extension "bin", the edit's
// text as initial name, the bin/dtb/all filter); a confirmed choice is made cwd-relative and
// written into `target`; cancel changes nothing.
void LoadFileInto(QLineEdit* target, Dialogs& dialogs, QWidget* owner);

}  // namespace tarnbell
