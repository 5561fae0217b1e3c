// The board's console text on its way to the log, cut into blocks where the fuzz input says (the
// serial reads end wherever they end): no byte is lost or added, what is held stays bounded, and
// unless a line outgrows what may be held, the log shows the same pieces in the same colours
// as when the text arrives in one block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/console_lines.h"
#include "engine/log_pieces.h"

namespace {

using tarnbell::ConsoleLines;
using tarnbell::LogPiece;

struct Shown {
  std::string text;  // every line given out, joined
  std::vector<LogPiece> pieces;
};

// What the engine does with a finished line: it goes on as a C string, and the log splits it.
void Show(const std::string& line, Shown& shown) {
  shown.text += line;
  for (LogPiece& piece : tarnbell::SplitLogMessage(line.c_str())) {
    shown.pieces.push_back(std::move(piece));
  }
}

Shown Deliver(std::string_view text, const std::vector<size_t>& block_sizes) {
  ConsoleLines lines;
  Shown shown;
  size_t at = 0;
  for (size_t i = 0; at < text.size(); ++i) {
    const size_t size = i < block_sizes.size() ? block_sizes[i] : text.size();
    const std::string_view block = text.substr(at, size);
    at += block.size();
    for (const std::string& line : lines.Add(block)) Show(line, shown);
    if (at - shown.text.size() > ConsoleLines::kMaxHeldBytes) std::abort();
  }
  Show(lines.TakeHeld(), shown);
  return shown;
}

// True when some line, its "\n" left out, is longer than what may be held.
bool HasOverlongLine(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > ConsoleLines::kMaxHeldBytes) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// The input's first byte says how many of the following bytes pick block sizes (1..256 each);
// the rest is the console text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cuts = std::min<size_t>(data[0], size - 1);
  std::vector<size_t> block_sizes;
  for (size_t i = 0; i < cuts; ++i) block_sizes.push_back(size_t{data[1 + i]} + 1);
  // Long lines are worth reaching: the last block-size byte, when there are any, repeats the
  // text that many times.
  std::string text(reinterpret_cast<const char*>(data + 1 + cuts), size - 1 - cuts);
  if (cuts != 0 && !text.empty()) {
    const std::string once = text;
    for (size_t n = data[cuts] % 16; n > 0 && text.size() < 3 * ConsoleLines::kMaxHeldBytes; --n) {
      text += once;
    }
  }

  const Shown whole = Deliver(text, {});
  const Shown cut = Deliver(text, block_sizes);
  const Shown bytewise = Deliver(text, std::vector<size_t>(text.size(), 1));
  for (const Shown* shown : {&whole, &cut, &bytewise}) {
    if (shown->text != text) std::abort();
  }
  if (!HasOverlongLine(text)) {
    if (cut.pieces != whole.pieces || bytewise.pieces != whole.pieces) std::abort();
    if (text.find('\0') == std::string::npos && whole.pieces != tarnbell::SplitLogMessage(text)) {
      std::abort();
    }
  }
  return 0;
}
