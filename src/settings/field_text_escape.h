#pragma once

#include <string>
#include <string_view>

namespace tarnbell {

// Text fields hold whatever bytes the operator's file dialogs produced, while a JSON document
// holds UTF-8 only. Bytes that are not part of a valid UTF-8 sequence are therefore written as
// ESC (0x1B) followed by two upper-case hex digits, and ESC itself is escaped the same way, so
// that any field text survives a save and a load. Valid UTF-8 without ESC stays as it is.
std::string EscapeFieldText(std::string_view bytes);

// Reverses EscapeFieldText. An ESC not followed by two hex digits is kept as it stands.
std::string UnescapeFieldText(std::string_view text);

}  // namespace tarnbell
