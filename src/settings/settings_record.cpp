/*
 * Gives the new-document state: every field zero, plus the jsontype and version that SetRecord
 * requires.
 */
#include "settings/settings_record.h"

#include <cstring>

#include "common/fixed_text.h"

namespace tarnbell {

void ResetToNewDocument(SettingsRecord& record) {
  std::memset(&record, 0, sizeof record);
  StoreText(record.jsontype, kSettingsJsonType);
  StoreText(record.version, kSettingsVersion);
}

}  // namespace tarnbell
