#pragma once

namespace tarnbell {

// Finds a board again after it restarted into its write-loader: the board re-enumerates and may
// come back under another drive letter. The USB procedures ask it during the reconnect wait, on
// the run's thread; without one they reopen the letter they started on.
class BoardLocator {
 public:
  virtual ~BoardLocator() = default;
  // The board has gone from its drive (it restarts); the letter it was on is no longer its own.
  virtual void BoardLeft() = 0;
  // The letter the board is on now, taken for this run; 0 when it is not back yet or another
  // board's run holds that drive.
  virtual char FindBoard() = 0;
};

}  // namespace tarnbell
