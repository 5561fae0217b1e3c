#pragma once

#include <cstddef>
#include <string_view>

namespace tarnbell {

// The length of the longest start of `text` that is at most `limit` bytes and does not end inside
// a UTF-8 character: a character that would straddle the limit is left out whole.
constexpr size_t Utf8CutLength(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace tarnbell
