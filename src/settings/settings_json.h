#pragma once

#include <nlohmann/json.hpp>

#include "settings/settings_record.h"

namespace tarnbell {

// The two halves of SettingsDocument that know the document's members; the document itself
// only does the file I/O.

// Reads a parsed document into a zeroed record, section by section in the fixed order (top
// level, "uart", "usb", "flash_partition", "boot", "usbnp", "uartnp"), and stops at the first
// failure, returning its kSettings* code. Refusals name the member on standard error.
int ReadSettingsJson(const nlohmann::json& document, SettingsRecord& record);

// Builds the document for a record: every member written even when empty, partition rows up to
// the last filled one, flash_partition entries up to the first one without an id.
nlohmann::json BuildSettingsJson(const SettingsRecord& record);

}  // namespace tarnbell
