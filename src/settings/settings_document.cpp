/*
 * Loads and saves one settings file through a SettingsDocument. Load clears both held values,
 * reads the whole file under a size limit and an idle limit, parses it with nlohmann::json and
 * passes the result to ReadSettingsJson, which fills the heap-held record. GetRecord and SetRecord
 * copy that record out and in whole. Save turns the record back into JSON with BuildSettingsJson
 * and writes it through WriteFileAtomically.
 */
#include "settings/settings_document.h"

#include <cstdio>
#include <cstring>

#include "common/fixed_text.h"
#include "common/whole_file.h"
#include "settings/atomic_file.h"
#include "settings/settings_json.h"

namespace tarnbell {

// Keeps the nlohmann::json type out of the header; only this file and the JSON readers and writers
// see it.
struct SettingsDocument::Parsed {
  nlohmann::json value;
};

SettingsDocument::SettingsDocument()
    : parsed_(std::make_unique<Parsed>()), record_(std::make_unique<SettingsRecord>()) {}

SettingsDocument::~SettingsDocument() = default;

int SettingsDocument::Load(const std::string& path) {
  parsed_->value = nullptr;
  // Zeroing comes first, so a file that cannot be read leaves the empty record rather than the
  // previous load's settings.
  std::memset(record_.get(), 0, sizeof *record_);

  std::string contents;
  switch (ReadFileToEnd(path.c_str(), kMaxSettingsFileBytes, kSettingsIdleLimitMs, contents)) {
    case ReadFileStatus::kOk:
      break;
    case ReadFileStatus::kTooLarge:
      std::fprintf(stderr, "settings file is larger than %zu bytes: %s\n", kMaxSettingsFileBytes,
                   path.c_str());
      return kSettingsCannotOpen;
    case ReadFileStatus::kCannotRead:
      std::fprintf(stderr, "cannot open file: %s\n", path.c_str());
      return kSettingsCannotOpen;
  }
  try {
    // If parse throws, the assignment never happens and the value stays the null set above. Null
    // is not an object, so ReadTopLevel returns kSettingsBadJson.
    parsed_->value = nlohmann::json::parse(contents);
  } catch (const nlohmann::json::exception& e) {
    // A syntax error, or a number too large for a double (which the parser reports as
    // out_of_range). Carry on with the empty value: the missing "jsontype" then gives
    // kSettingsBadJson.
    std::fprintf(stderr, "%s\n", e.what());
  }
  // On a refusal the record keeps whatever the sections before the failing one stored, and
  // GetRecord would copy out that partial state.
  return ReadSettingsJson(parsed_->value, *record_);
}

int SettingsDocument::GetRecord(SettingsRecord& destination) const {
  std::memcpy(&destination, record_.get(), sizeof destination);
  return kSettingsOk;
}

int SettingsDocument::SetRecord(const SettingsRecord& source) {
  // A zeroed record has an empty jsontype, so it is refused with kSettingsBadJsonType;
  // ResetToNewDocument gives a record that passes both checks.
  if (FieldText(source.jsontype) != kSettingsJsonType) return kSettingsBadJsonType;
  if (FieldText(source.version) != kSettingsVersion) return kSettingsBadVersion;
  std::memcpy(record_.get(), &source, sizeof source);
  return kSettingsOk;
}

int SettingsDocument::Save(const std::string& path) const {
  std::string text;
  try {
    // nlohmann's dump throws on a string that is not valid UTF-8. Text fields are escaped by
    // BuildSettingsJson so they are valid UTF-8, and this catch turns any remaining throw into
    // kSettingsCannotWrite.
    text = BuildSettingsJson(*record_).dump(4) + "\n";
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "cannot write file: %s: %s\n", path.c_str(), e.what());
    return kSettingsCannotWrite;
  }
  std::string error;
  if (!WriteFileAtomically(path, text, &error)) {
    std::fprintf(stderr, "cannot write file: %s: %s\n", path.c_str(), error.c_str());
    return kSettingsCannotWrite;
  }
  return kSettingsOk;
}

}  // namespace tarnbell
