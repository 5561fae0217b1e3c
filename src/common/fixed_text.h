#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tarnbell {

// Fixed-capacity, NUL-terminated text fields. Every write into such a field goes through one of
// these two helpers, so nothing is ever written past a field.

// Stores `text` when it fits (capacity counts the terminator); returns false and leaves the
// field untouched otherwise. A text with an embedded NUL does not fit.
template <size_t N>
bool StoreText(char (&field)[N], std::string_view text) {
  if (text.size() >= N || text.find('\0') != std::string_view::npos) return false;
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

// Stores at most N-1 bytes of `text`, cutting the rest (where cutting is the intended behaviour,
// for example "at most 259 characters" when a page collects its controls).
template <size_t N>
void StoreTextCut(char (&field)[N], std::string_view text) {
  size_t n = text.size() < N ? text.size() : N - 1;
  if (const void* nul = std::memchr(text.data(), '\0', n)) {
    n = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
  }
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The text of a field, up to its terminator (or its capacity when a terminator is missing).
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

}  // namespace tarnbell
