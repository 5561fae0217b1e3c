#pragma once

namespace tarnbell {

// The port's modem-control outputs. Boards and cables often wire them to reset or boot select.
enum ModemLine : int {
  kLineDtr = 1,
  kLineRts = 2,
};

// Sets the modem-control lines of an open port: the tty's own calls by default (TtyModemLines);
// tests put a recorder in their place, since a pseudo-terminal has no lines to look at.
class ModemLines {
 public:
  virtual ~ModemLines() = default;
  // Raises (up) or lowers every line in `lines` (kLineDtr | kLineRts). 0 on success, otherwise
  // the errno (a pseudo-terminal refuses with ENOTTY).
  virtual int Set(int fd, int lines, bool up) = 0;
};

// The tty's TIOCMBIS / TIOCMBIC. Stateless; lives as long as the process.
ModemLines& TtyModemLines();

}  // namespace tarnbell
