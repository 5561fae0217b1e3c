#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbell {

// Pieces of the command line's JSON lines, written in the order the lines list their members.

// A JSON string holding `bytes` escaped as the settings document escapes its fields, so any
// bytes (a path that is not UTF-8) make valid JSON.
std::string JsonString(std::string_view bytes);
// A JSON number; null for a value that is not finite.
std::string JsonNumber(double value);
std::string JsonNumber(std::optional<double> value);
// Seconds from milliseconds, as a JSON number ("1.25").
std::string JsonSeconds(uint32_t ms);

}  // namespace tarnbell
