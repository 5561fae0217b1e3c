#pragma once

#include <QWidget>
#include <memory>

namespace tarnbell {

class Dialogs;
struct Environment;
class RunRecorder;
class FlashLayout;
struct SettingsRecord;

// What a page may ask of the main window; all of it on the window thread.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // Updates the window's record from the window and every page.
  virtual void CollectSettings() = 0;
  // Copies the whole record (a page snapshots it before it starts workers).
  virtual void CopySettings(SettingsRecord& destination) const = 0;
  // The loaded all-in-one package as it is now. A page keeps it for as long as its workers read
  // it: loading another package replaces the window's, never this one.
  virtual std::shared_ptr<const FlashLayout> GetLayout() = 0;
  // The modal dialogs (answered by tests).
  virtual Dialogs& GetDialogs() = 0;
  // Where the pages reach boards and time.
  virtual const Environment& GetEnvironment() const = 0;
  // Where the pages' boards leave their run records; null: nowhere.
  virtual std::shared_ptr<RunRecorder> GetRunRecorder() { return nullptr; }
};

// A tab of the main window. The window pushes the record in with ShowSettings after every load
// or "New INI" and collects it back with CollectSettings before every save and run.
class Page : public QWidget {
  Q_OBJECT

 public:
  explicit Page(PageHost& host, QWidget* parent = nullptr);

  // Shows the record's fields that the page edits.
  virtual void ShowSettings(const SettingsRecord& settings) = 0;
  // Stores the page's fields back into the record, each cut to its field's capacity.
  virtual void CollectSettings(SettingsRecord& settings) = 0;
  // Forgets the board on drive slot `slot_index` (0 = 'A'); only the USB pages have slots.
  virtual void ResetSlot(int slot_index);
  // The window is about to close: stop watching for boards; a run in progress goes on to its end
  // (the window waits while the page IsBusy).
  virtual void PrepareToClose();

  // Set while the page's workers run (they read the window's package, which the window then
  // refuses to replace); while busy the page and its log views show the wait cursor.
  void SetBusy(bool busy);
  bool IsBusy() const { return busy_; }

 protected:
  PageHost& host_;

 private:
  bool busy_ = false;
};

}  // namespace tarnbell
