#pragma once

#include <QString>
#include <string>

class QWidget;

namespace tarnbell {

// What the firmware-type question answered: the type (0 all-in-one, 1 non-all-in-one) and, for
// all-in-one, the package path that opened as a valid package (already made cwd-relative).
struct FirmwareTypeAnswer {
  int firmware_type = 0;
  std::string package_path;
};

// Every modal question the window and its pages ask: file dialogs, message boxes, the About box
// and the firmware-type dialog. The program uses QtDialogs; tests answer through their own
// implementation, so no test ever blocks on a modal dialog. Called on the window thread only.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // An open-file dialog whose chosen file must exist. `filter` is in Qt's form (see
  // ConvertFileFilter); `default_suffix` is added to a typed name without one (may be empty).
  // Returns the chosen path, or an empty string when the operator cancels.
  virtual QString GetOpenFileName(QWidget* owner, const QString& caption, const QString& initial,
                                  const QString& filter, const QString& default_suffix) = 0;
  // A save-file dialog with the same arguments; the chosen file need not exist.
  virtual QString GetSaveFileName(QWidget* owner, const QString& caption, const QString& initial,
                                  const QString& filter, const QString& default_suffix) = 0;

  // Message boxes with the error, warning or information icon and one OK button. An empty
  // caption stands for the application's name.
  virtual void Critical(QWidget* owner, const QString& caption, const QString& text) = 0;
  virtual void Warning(QWidget* owner, const QString& caption, const QString& text) = 0;
  virtual void Information(QWidget* owner, const QString& caption, const QString& text) = 0;
  // A yes/no question; true for yes.
  virtual bool Question(QWidget* owner, const QString& caption, const QString& text) = 0;
  // Unsaved changes at closing: Save, Discard or Cancel ("Save changes to ...?" in `text`).
  enum class SaveChoice { kSave, kDiscard, kCancel };
  virtual SaveChoice AskSaveChanges(QWidget* owner, const QString& text) = 0;

  // The About box: title "About Tarnbell", the program icon, AboutText(), OK.
  virtual void About(QWidget* owner) = 0;

  // The firmware-type dialog ("Firmware Type"). Returns false when the operator cancels; on
  // true `answer` holds the chosen type and, for all-in-one, the validated package path.
  virtual bool AskFirmwareType(QWidget* owner, FirmwareTypeAnswer& answer) = 0;
};

// The real dialogs: QFileDialog, QMessageBox, the About box and CDlgCfgType run modally.
class QtDialogs : public Dialogs {
 public:
  QString GetOpenFileName(QWidget* owner, const QString& caption, const QString& initial,
                          const QString& filter, const QString& default_suffix) override;
  QString GetSaveFileName(QWidget* owner, const QString& caption, const QString& initial,
                          const QString& filter, const QString& default_suffix) override;
  void Critical(QWidget* owner, const QString& caption, const QString& text) override;
  void Warning(QWidget* owner, const QString& caption, const QString& text) override;
  void Information(QWidget* owner, const QString& caption, const QString& text) override;
  bool Question(QWidget* owner, const QString& caption, const QString& text) override;
  SaveChoice AskSaveChanges(QWidget* owner, const QString& text) override;
  void About(QWidget* owner) override;
  bool AskFirmwareType(QWidget* owner, FirmwareTypeAnswer& answer) override;
};

// Turns a filter written as "description|patterns|description|patterns||" into Qt's
// "description (patterns);;description (patterns)", keeping each description's text. Patterns
// separated by ';' become space-separated; "*.*" becomes "*" so that files without a dot are
// listed too. A description that already ends with its own "(patterns)" is not repeated.
QString ConvertFileFilter(const char* filter);

// The About box's text: the program's name and version ("Tarnbell 0.2.0").
QString AboutText();

// The fixed filters of the window and its pages. "Load INI" also offers the JSON settings
// documents, after the written entries.
inline constexpr char kIniFilter[] = "ini files|*.ini|all files (*.*)|*.*||";
inline constexpr char kLoadIniFilter[] =
    "ini files|*.ini|all files (*.*)|*.*|ini or json files|*.ini;*.json||";
inline constexpr char kBinFilter[] = "bin files|*.bin|dtb files|*.dtb|all files (*.*)|*.*||";
inline constexpr char kImageFilter[] = "Binary / Image File|*.bin;*.img|All Files (*.*)|*.*||";

}  // namespace tarnbell
