/*
 * Turns message text into coloured log pieces and carries them between threads. SplitLogMessage
 * cuts the text at each "\n". ColourFromEscapes picks a colour from the first of the four escapes
 * that is present, then RemoveForegroundEscapes strips the rest, and the "[ERR]" and "[HOST]" tags
 * override the colour last. LogPieceQueue pairs a mutex-guarded vector with a flag, so only the
 * first Push after a TakeAll asks for a wake-up.
 */
#include "engine/log_pieces.h"

#include <array>
#include <utility>

namespace tarnbell {
namespace {

constexpr std::string_view kResetEscape = "\033[0m";

// Replaces every occurrence of `pattern` in one left-to-right pass; text that a removal joins
// together is not scanned again.
void RemoveAll(std::string& text, std::string_view pattern) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(pattern, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    pos = hit + pattern.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

LogColour ColourFromEscapes(std::string& piece) {
  static constexpr std::array<std::pair<std::string_view, LogColour>, 4> kEscapeColours = {{
      {"\033[31m", kLogRed},
      {"\033[32m", kLogGreen},
      {"\033[33m", kLogOlive},
      {"\033[34m", kLogBlue},
  }};
  // Only the first escape in table order that occurs anywhere in the piece decides the colour and
  // is removed; any other colour escapes are left for RemoveForegroundEscapes.
  for (const auto& [escape, colour] : kEscapeColours) {
    if (piece.find(escape) != std::string::npos) {
      RemoveAll(piece, escape);
      return colour;
    }
  }
  RemoveAll(piece, kResetEscape);
  return kLogBlack;
}

void RemoveForegroundEscapes(std::string& piece) {
  std::string escape = "\033[30m";
  for (char digit = '0'; digit <= '9'; ++digit) {
    // Index 3 is the second digit, so the loop removes "\033[30m" through "\033[39m".
    escape[3] = digit;
    RemoveAll(piece, escape);
  }
  RemoveAll(piece, kResetEscape);
}

}  // namespace

std::vector<LogPiece> SplitLogMessage(std::string_view text) {
  std::vector<LogPiece> pieces;
  size_t start = 0;
  // The "<=" keeps text that has no final "\n": "ab" yields "ab", and "a\n" yields "a" and then an
  // empty piece at start 2, which is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      std::string piece(text.substr(start, end - start));
      LogColour colour = ColourFromEscapes(piece);
      RemoveForegroundEscapes(piece);
      // "[ERR]" beats "[HOST]", and either one beats any escape colour.
      if (piece.find("[ERR]") != std::string::npos) {
        colour = kLogRed;
      } else if (piece.find("[HOST]") != std::string::npos) {
        colour = kLogBlue;
      }
      pieces.push_back({std::move(piece), colour});
    }
    start = end + 1;
  }
  return pieces;
}

bool LogPieceQueue::Push(std::vector<LogPiece> pieces) {
  std::lock_guard<std::mutex> lock(lock_);
  for (LogPiece& piece : pieces) pending_.push_back(std::move(piece));
  // A later Push before TakeAll only adds pieces; the reader already being woken takes them too.
  if (wake_pending_) return false;
  wake_pending_ = true;
  return true;
}

std::vector<LogPiece> LogPieceQueue::TakeAll() {
  std::vector<LogPiece> taken;
  std::lock_guard<std::mutex> lock(lock_);
  taken.swap(pending_);
  wake_pending_ = false;
  return taken;
}

}  // namespace tarnbell
