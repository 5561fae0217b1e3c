#include "cli/json_text.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "settings/field_text_escape.h"

namespace tarnbell {

std::string JsonString(std::string_view bytes) {
  // The escaped text is valid UTF-8, so dump() cannot throw; replace anyway rather than abort.
  return nlohmann::json(EscapeFieldText(bytes))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  return nlohmann::json(value).dump();
}

std::string JsonNumber(std::optional<double> value) {
  return value.has_value() ? JsonNumber(*value) : std::string("null");
}

std::string JsonSeconds(uint32_t ms) {
  return JsonNumber(static_cast<double>(ms) / 1000.0);
}

}  // namespace tarnbell
