#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbell {

// A text colour of the log view, as red, green, blue.
struct LogColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const LogColour&, const LogColour&) = default;
};

inline constexpr LogColour kLogBlack{0, 0, 0};
inline constexpr LogColour kLogRed{255, 0, 0};
inline constexpr LogColour kLogGreen{0, 128, 0};
inline constexpr LogColour kLogOlive{128, 128, 0};
inline constexpr LogColour kLogBlue{0, 0, 255};

// One piece of a message as the log view appends it: the text without its "\n" (a "\r" before
// the "\n" stays and ends the paragraph) and without the colour escapes, and its colour.
struct LogPiece {
  std::string text;
  LogColour colour;
  friend bool operator==(const LogPiece&, const LogPiece&) = default;
};

// Splits a procedure or console message into the pieces the log view appends, in order, and
// colours each one: the board's ANSI colour escapes ("\033[31m" red, "\033[32m" green,
// "\033[33m" olive, "\033[34m" blue, tested in that order) give the colour and are removed,
// then "[ERR]" makes the piece red and otherwise "[HOST]" makes it blue. Empty pieces
// (leading, trailing or doubled "\n") produce nothing. Pure; safe on any thread.
std::vector<LogPiece> SplitLogMessage(std::string_view text);

// Pieces on their way from any thread to the one thread that shows them, in the order of the
// Push calls. Push tells the caller when the reader has to be woken (once per batch), so the
// reader is woken without ever making a writer wait for it.
class LogPieceQueue {
 public:
  // Appends the pieces; true when no wake-up is pending yet (the caller must arrange one that
  // ends in TakeAll).
  bool Push(std::vector<LogPiece> pieces);
  // Everything pushed so far, oldest first; clears the pending wake-up.
  std::vector<LogPiece> TakeAll();

 private:
  std::mutex lock_;  // protects pending_ and wake_pending_
  std::vector<LogPiece> pending_;
  bool wake_pending_ = false;  // a TakeAll is on its way
};

}  // namespace tarnbell
