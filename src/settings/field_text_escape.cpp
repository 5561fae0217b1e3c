/*
 * Escapes byte strings into valid UTF-8 text and back. Each well-formed UTF-8 sequence is copied
 * as it stands; every other byte, and the escape character itself, becomes the escape character
 * followed by two uppercase hex digits.
 */
#include "settings/field_text_escape.h"

#include <cstdint>

namespace tarnbell {
namespace {

constexpr char kEscape = '\x1b';
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Length of the well-formed UTF-8 sequence starting at `i` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when the byte there does not start one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = at(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t second_min = 0x80;
  uint8_t second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 the second byte must be at least A0 (no overlong forms), and after ED at most 9F
    // (no surrogates); F0 and F4 bound four-byte forms the same way.
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string counts as invalid, so each of its bytes is
  // escaped.
  if (i + length > s.size()) return 0;
  if (at(i + 1) < second_min || at(i + 1) > second_max) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return length;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EscapeFieldText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t length = Utf8SequenceLength(bytes, i);
    // Byte 0xFF gives ESC 'F' 'F'. A literal ESC gives ESC '1' 'B', so unescaping restores it
    // rather than reading what follows as digits.
    if (length == 0 || bytes[i] == kEscape) {
      const auto byte = static_cast<uint8_t>(bytes[i]);
      out += kEscape;
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string UnescapeFieldText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape not followed by two hex digits (lowercase is accepted) is copied as a plain byte.
    if (text[i] == kEscape && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tarnbell
