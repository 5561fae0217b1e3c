#include "workspace/workspace.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/fixed_text.h"
#include "common/path_text.h"
#include "image/flash_layout.h"
#include "image/partition_table.h"
#include "settings/settings_document.h"

namespace tarnbell {
namespace {

// Whether `path` can be written without destroying what is there: an existing file must open
// for writing without being truncated; a missing one is created (and `created` set, so that a
// failed save can take it away again).
bool CanCreateOrReplace(const std::string& path, bool& created) {
  created = false;
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  std::FILE* file = std::fopen(path.c_str(), exists ? "ab" : "wbx");
  if (file == nullptr) return false;
  std::fclose(file);
  created = !exists;
  return true;
}

void RemoveCreated(const std::string& path, bool created) {
  std::error_code ignored;
  if (created) std::filesystem::remove(path, ignored);
}

WorkspaceOutcome Failure(WorkspaceError error, int status = 0, std::string path = {}) {
  WorkspaceOutcome outcome;
  outcome.error = error;
  outcome.status = status;
  outcome.path = std::move(path);
  return outcome;
}

// Opens the package at `path` aside; the result is kept only by a caller that wants it.
std::shared_ptr<const FlashLayout> OpenPackage(const std::string& path, int& status) {
  auto opened = std::make_shared<FlashLayout>();
  status = opened->open_all_in_one(path.c_str());
  return opened;
}

}  // namespace

Workspace::Workspace(std::function<bool()> run_active)
    : run_active_(std::move(run_active)),
      settings_(std::make_unique<SettingsRecord>()),
      unmodified_(std::make_unique<SettingsRecord>()),
      package_(std::make_shared<const FlashLayout>()) {
  ResetToNewDocument(*settings_);
  MarkUnmodified();
}

void Workspace::MarkUnmodified() {
  // Byte for byte, padding included: the record is plain data, changed only field by field.
  std::memcpy(static_cast<void*>(unmodified_.get()), settings_.get(), sizeof(SettingsRecord));
}

bool Workspace::Modified() const {
  if (tabs_ == TabSet::kNone) return false;
  return std::memcmp(unmodified_.get(), settings_.get(), sizeof(SettingsRecord)) != 0;
}

Workspace::~Workspace() = default;

RunSnapshot Workspace::Snapshot() const {
  return RunSnapshot{package_, std::make_shared<const SettingsRecord>(*settings_)};
}

WorkspaceOutcome Workspace::Rebuild() {
  WorkspaceOutcome outcome;
  const int status = RebuildPartitionTable(*package_, *settings_);
  if (status != 0) outcome = Failure(WorkspaceError::kPartitionTable, status);
  outcome.shown = true;
  return outcome;
}

WorkspaceOutcome Workspace::NewDocument(bool all_in_one, const std::string& package_path,
                                        const Collect& collect) {
  if (RunActive()) return Failure(WorkspaceError::kRunActive);
  // What the pages hold is the record: an all-in-one "New INI" keeps it, so take it in first.
  if (collect) collect();
  if (!all_in_one) {
    tabs_ = TabSet::kPartitionWrite;
    ResetToNewDocument(*settings_);
    MarkUnmodified();
    WorkspaceOutcome outcome;
    outcome.shown = true;
    return outcome;
  }
  if (package_path.size() >= sizeof(settings_->bin_path)) {
    return Failure(WorkspaceError::kPathTooLong, 0, package_path);
  }
  tabs_ = TabSet::kAllInOne;
  int status = 0;
  std::shared_ptr<const FlashLayout> opened = OpenPackage(package_path, status);
  package_ = status == 0 ? std::move(opened) : std::make_shared<const FlashLayout>();
  StoreText(settings_->bin_path, package_path);
  const WorkspaceOutcome outcome = Rebuild();
  MarkUnmodified();
  return outcome;
}

WorkspaceOutcome Workspace::LoadDocument(const std::string& chosen) {
  const WorkspaceOutcome outcome = ReadDocument(chosen);
  // What was loaded is the document as it stands, a rebuilt table included.
  if (outcome.shown) MarkUnmodified();
  return outcome;
}

WorkspaceOutcome Workspace::ReadDocument(const std::string& chosen) {
  if (RunActive()) return Failure(WorkspaceError::kRunActive);
  const std::string path = MakeCwdRelative(chosen);
  SettingsDocument document;
  const int loaded = document.Load(path);
  if (loaded != 0) return Failure(WorkspaceError::kDocumentNotLoaded, loaded, path);
  document.GetRecord(*settings_);

  WorkspaceOutcome outcome;
  outcome.shown = true;
  if (settings_->bin_path[0] == '\0') {
    tabs_ = TabSet::kPartitionWrite;
    return outcome;
  }
  tabs_ = TabSet::kAllInOne;
  int status = 0;
  std::shared_ptr<const FlashLayout> opened = OpenPackage(settings_->bin_path, status);
  if (status != 0) {
    // Nothing of the failed package is kept: the pages must not run against half of it.
    package_ = std::make_shared<const FlashLayout>();
    ClearPartitionTable(*settings_);
    outcome = Failure(WorkspaceError::kPackageNotOpened, status);
    outcome.shown = true;
    return outcome;
  }
  package_ = std::move(opened);
  const int compared = ComparePartitionTable(*package_, *settings_);
  if (compared < 0) {
    // The record is already replaced: it is shown as loaded rather than leave the pages with
    // the previous document, which the next save would write back over it.
    outcome = Failure(WorkspaceError::kPartitionTable, compared);
    outcome.shown = true;
  } else if (compared == kTableDiffers) {
    outcome = Rebuild();
  }
  return outcome;
}

WorkspaceOutcome Workspace::SaveDocument(const std::string& chosen, const Collect& collect) {
  const std::string path = MakeCwdRelative(chosen);
  bool created = false;
  if (!CanCreateOrReplace(path, created)) return Failure(WorkspaceError::kCannotCreate, 0, path);
  if (collect) collect();
  SettingsDocument document;
  const int set = document.SetRecord(*settings_);
  if (set != 0) {
    RemoveCreated(path, created);
    return Failure(WorkspaceError::kCannotSetDocument, set, path);
  }
  // The save replaces the file atomically: on failure the old file is still there.
  if (document.Save(path) != 0) {
    RemoveCreated(path, created);
    return Failure(WorkspaceError::kCannotCreate, 0, path);
  }
  MarkUnmodified();
  WorkspaceOutcome outcome;
  outcome.path = path;
  return outcome;
}

WorkspaceOutcome Workspace::LoadPackage(const std::string& chosen, const Collect& collect) {
  if (RunActive()) return Failure(WorkspaceError::kRunActive);
  const std::string path = MakeCwdRelative(chosen);
  // Opened aside and kept only when it opens: the path shown and the package stay in step.
  int status = 0;
  std::shared_ptr<const FlashLayout> opened = OpenPackage(path, status);
  if (status != 0) return Failure(WorkspaceError::kPackageNotOpened, status, path);
  if (path.size() >= sizeof(settings_->bin_path)) {
    return Failure(WorkspaceError::kPathTooLong, 0, path);
  }
  // The pages are shown again from the record: take their unsaved edits into it first.
  if (collect) collect();
  package_ = std::move(opened);
  StoreText(settings_->bin_path, path);
  return Rebuild();
}

}  // namespace tarnbell
