#pragma once

#include <functional>
#include <memory>
#include <string>

#include "settings/settings_record.h"

namespace tarnbell {

class FlashLayout;

// Which pages the window shows for the document.
enum class TabSet {
  kNone,            // nothing loaded or made yet
  kAllInOne,        // "USB" and "INFO"; "Load BIN" enabled
  kPartitionWrite,  // "UART" and "USB" (non-all-in-one); "Load BIN" disabled
};

// Why a document command did not do all it was asked; the window says it in its own words.
enum class WorkspaceError {
  kNone,
  kRunActive,          // a run reads the package: nothing was changed
  kPathTooLong,        // `path` does not fit the record's package path field
  kDocumentNotLoaded,  // the settings file did not load (`status`); nothing was changed
  kPackageNotOpened,   // the package did not open (`status`)
  kPartitionTable,     // reading the package's partitions failed (`status`)
  kCannotCreate,       // the settings file `path` cannot be written
  kCannotSetDocument,  // the record was refused as a settings document (`status`)
};

struct WorkspaceOutcome {
  WorkspaceError error = WorkspaceError::kNone;
  int status = 0;
  std::string path;    // the path an error names
  bool shown = false;  // the record or the tab set changed: the window shows it again
  bool ok() const { return error == WorkspaceError::kNone; }
};

// What one run reads from start to end. Neither the package nor the record changes under it:
// a later "Load BIN" replaces the workspace's package and leaves this one alone.
struct RunSnapshot {
  std::shared_ptr<const FlashLayout> package;
  std::shared_ptr<const SettingsRecord> settings;
};

// The open document: the settings record and the loaded all-in-one package, with the rules of
// "New INI", "Load INI", "Save INI" and "Load BIN". Knows nothing of windows: it returns what
// happened, and the caller asks and tells the operator. One thread only (the window's).
class Workspace {
 public:
  // `run_active` says whether a run is under way; while it is, the commands that would change
  // the package or the record refuse. An empty function: never.
  explicit Workspace(std::function<bool()> run_active = {});
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Takes the pages' edits not yet in the record into it (called in the middle of a command,
  // once the command is sure to replace what the pages show).
  using Collect = std::function<void()>;

  // "New INI" with the answers of the firmware type dialog. Not all-in-one: a fresh record.
  // All-in-one: the record keeps its other fields, the package at `package_path` is opened (an
  // unopenable one leaves no package) and the partition table rebuilt from it.
  WorkspaceOutcome NewDocument(bool all_in_one, const std::string& package_path,
                               const Collect& collect);
  // "Load INI": the record comes from the file; with a package path the package is opened and
  // the partition table kept when it matches, rebuilt when it differs, cleared (with no
  // package) when the package does not open.
  WorkspaceOutcome LoadDocument(const std::string& path);
  // "Save INI": the record (with the pages' edits) goes to `path`, atomically; a file created
  // for a save that then fails is taken away again.
  WorkspaceOutcome SaveDocument(const std::string& path, const Collect& collect);
  // "Load BIN": the package at `path` replaces the loaded one only when it opens; the partition
  // table is rebuilt from it.
  WorkspaceOutcome LoadPackage(const std::string& path, const Collect& collect);

  // What the next run reads.
  RunSnapshot Snapshot() const;
  std::shared_ptr<const FlashLayout> Package() const { return package_; }
  const SettingsRecord& Settings() const { return *settings_; }
  // For collecting the pages' fields into.
  SettingsRecord& MutableSettings() { return *settings_; }
  TabSet Tabs() const { return tabs_; }
  bool RunActive() const { return run_active_ && run_active_(); }
  // Whether the record differs from what the last "New INI", "Load INI" or "Save INI" left
  // (collect the pages' edits first). Nothing is unsaved before the first document.
  bool Modified() const;
  // Takes the record as it is now for the unmodified document (the window calls it once the
  // pages show a new or loaded document and their fields are collected back).
  void MarkUnmodified();

 private:
  WorkspaceOutcome Rebuild();
  WorkspaceOutcome ReadDocument(const std::string& path);

  std::function<bool()> run_active_;
  std::unique_ptr<SettingsRecord> settings_;    // ~90 KB: kept off the stack
  std::unique_ptr<SettingsRecord> unmodified_;  // the record as last made, loaded or saved
  std::shared_ptr<const FlashLayout> package_;
  TabSet tabs_ = TabSet::kNone;
};

}  // namespace tarnbell
