#include "engine/console_lines.h"

#include <utility>

namespace tarnbell {
namespace {

// Longest escape sequence worth waiting for ("\033[" with a few parameters and its final byte).
constexpr size_t kLongestEscape = 16;

// Where `text` can be cut without splitting a colour escape or a UTF-8 character at its end.
size_t WholeTextEnd(std::string_view text) {
  size_t end = text.size();
  const size_t escape = text.rfind('\033');
  if (escape != std::string_view::npos && end - escape <= kLongestEscape) {
    bool finished = false;
    if (escape + 1 < end && text[escape + 1] == '[') {
      for (size_t i = escape + 2; i < end && !finished; ++i) {
        finished = text[i] >= 0x40 && text[i] <= 0x7E;  // the sequence's final byte
      }
    }
    if (!finished) end = escape;
  }
  // Back over continuation bytes to the lead byte of the last character.
  size_t lead = end;
  while (lead > 0 && end - lead < 4 &&
         (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
    --lead;
  }
  if (lead > 0) {
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (end - (lead - 1) < length) end = lead - 1;
  }
  return end;
}

}  // namespace

std::vector<std::string> ConsoleLines::Add(std::string_view block) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < block.size()) {
    const size_t line_end = block.find('\n', start);
    if (line_end == std::string_view::npos) break;
    held_.append(block, start, line_end + 1 - start);
    lines.push_back(std::move(held_));
    held_.clear();
    start = line_end + 1;
  }
  held_.append(block, start, std::string_view::npos);
  if (held_.size() > kMaxHeldBytes) {
    const size_t end = WholeTextEnd(held_);
    if (end > 0) {
      lines.push_back(held_.substr(0, end));
      held_.erase(0, end);
    }
  }
  return lines;
}

std::string ConsoleLines::TakeHeld() {
  return std::exchange(held_, std::string());
}

}  // namespace tarnbell
