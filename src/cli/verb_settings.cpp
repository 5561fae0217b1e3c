/*
 * Loads a verb's settings file and makes its relative file paths relative to the settings file's
 * folder, so a run works from any current folder. LoadVerbSettings fills the record and then
 * rewrites each path field in place; LoadVerbSettingsOrSay turns the two kinds of failure into
 * messages, a load error on out and a path that no longer fits on err.
 */
#include "cli/verb_settings.h"

#include "common/fixed_text.h"
#include "settings/settings_document.h"

namespace tarnbell {
namespace {

// The folder of `path` with its separator ("dir/"); "" when it has none (the current folder).
std::string FolderOf(const std::string& path) {
  // Only '/' counts as a separator: "cfg/run.json" gives "cfg/", and "run.json" gives "".
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

class PathResolver {
 public:
  explicit PathResolver(std::string folder) : folder_(std::move(folder)) {}

  template <size_t N>
  void Resolve(char (&field)[N], const std::string& name) {
    const std::string_view text = FieldText(field);
    // Empty fields, absolute paths, and every field of a settings file in the current folder are
    // left unchanged.
    if (folder_.empty() || text.empty() || text[0] == '/') return;
    // Only the first field that overflows is reported; the later fields are still tried.
    if (!StoreText(field, folder_ + std::string(text)) && problem_.empty()) {
      problem_ = "settings: " + name + " does not fit once taken from the folder " + folder_;
    }
  }
  const std::string& problem() const { return problem_; }

 private:
  const std::string folder_;
  std::string problem_;
};

}  // namespace

int LoadVerbSettings(const std::string& path, SettingsRecord* record, std::string* problem) {
  SettingsDocument document;
  const int result = document.Load(path);
  if (result != kSettingsOk) return result;
  document.GetRecord(*record);

  PathResolver resolver(FolderOf(path));
  resolver.Resolve(record->bin_path, "bin_path");
  resolver.Resolve(record->usb.wrloader_path, "usb.wrloader_path");
  resolver.Resolve(record->usbnp.wrloader_path, "usbnp.wrloader_path");
  resolver.Resolve(record->uartnp.wrloader_path, "uartnp.wrloader_path");
  for (int i = 0; i < kFlashPartitionCount; ++i) {
    resolver.Resolve(record->flash_partition[i].user_file,
                     "flash_partition[" + std::to_string(i) + "].user_file");
  }
  for (int i = 0; i < kRawPartitionCount; ++i) {
    resolver.Resolve(record->usbnp.partition[i].source_file,
                     "usbnp.partition[" + std::to_string(i) + "].source_file");
    resolver.Resolve(record->uartnp.partition[i].source_file,
                     "uartnp.partition[" + std::to_string(i) + "].source_file");
  }
  // The record has already been filled when a path does not fit; the caller sees only the failure
  // code and the problem text.
  if (!resolver.problem().empty()) {
    *problem = resolver.problem();
    return kVerbSettingsPathTooLong;
  }
  return kSettingsOk;
}

}  // namespace tarnbell

namespace tarnbell {

bool LoadVerbSettingsOrSay(const std::string& path, SettingsRecord* record, std::FILE* out,
                           std::FILE* err) {
  std::string problem;
  const int result = LoadVerbSettings(path, record, &problem);
  if (result == kVerbSettingsPathTooLong) {
    std::fprintf(err, "%s\n", problem.c_str());
    std::fflush(err);
    return false;
  }
  if (result != kSettingsOk) {
    std::fprintf(out, "parse json failed, er =%d\n", result);
    std::fflush(out);
    return false;
  }
  return true;
}

}  // namespace tarnbell
