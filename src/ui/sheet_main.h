#pragma once

#include <QString>
#include <QTabWidget>

namespace tarnbell {

class Page;

// One tab: caption, page and the page's dialog id (131 USB, 132 INFO, 137 USB partition write,
// 138 UART partition write).
struct SheetPage {
  QString caption;
  Page* page = nullptr;
  int dialog_id = 0;
};

// The main window's tab control: up to 16 registered pages, of which one tab set at a time is
// shown. Pages become children of the control and live as long as it does.
class CSheetMain : public QTabWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxPages = 16;

  explicit CSheetMain(QWidget* parent = nullptr);

  // Registers a page; 1, or 0 without change once 16 are registered.
  int AddPage(const QString& caption, Page* page, int dialog_id);
  // Makes every registered page a child of the control with a tab each, the first one shown.
  void CreatePages();
  // Replaces the tab set: the previous pages are hidden, the given ones get tabs in order and
  // the first is shown (count 0: no tabs, no page). At most 16 entries are taken.
  void SetTabs(const SheetPage* list, int count);
  // Shows the page at `index` of the tab set; returns the previous index, or -1 (and changes
  // nothing) for an index outside the set.
  int SelectTab(int index);

  int CurrentIndex() const { return current_; }
  int TabSetCount() const { return set_count_; }
  const SheetPage& TabSetEntry(int index) const { return set_[index]; }
  Page* CurrentPage() const;
  int RegisteredCount() const { return page_count_; }

 private:
  void OnCurrentChanged(int index);

  SheetPage pages_[kMaxPages];
  int page_count_ = 0;
  SheetPage set_[kMaxPages];
  int set_count_ = 0;
  int current_ = 0;
  bool changing_tabs_ = false;  // SetTabs/SelectTab are moving the tabs themselves
};

}  // namespace tarnbell
