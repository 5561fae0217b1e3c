#pragma once

#include <cstdio>
#include <string>

#include "settings/settings_record.h"

namespace tarnbell {

// A relative path in the settings is longer than its field once the folder is put in front.
inline constexpr int kVerbSettingsPathTooLong = -100;

// Loads the settings file of a procedure verb into `record` and makes every relative file path
// the run opens (package, write-loaders, replacement and partition images) relative to the
// settings file's folder instead of the current one. Returns the document's load code
// (kSettingsOk), or kVerbSettingsPathTooLong with `problem` naming the field.
int LoadVerbSettings(const std::string& path, SettingsRecord* record, std::string* problem);

}  // namespace tarnbell

namespace tarnbell {

// LoadVerbSettings, saying what went wrong as the -i mode says it: "parse json failed, er =%d\n"
// on `out`, or the path that does not fit on `err`. False when the settings cannot be used.
bool LoadVerbSettingsOrSay(const std::string& path, SettingsRecord* record, std::FILE* out,
                           std::FILE* err);

}  // namespace tarnbell
