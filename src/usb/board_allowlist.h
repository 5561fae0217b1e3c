#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbell {

// The operator's list of the USB vendor:product ids that are boards ("boards.json",
// {"usb_ids": ["1234:5678"]}). When a list is set, a removable disk whose USB device carries other
// ids is never opened: a USB stick or a card reader gets no vendor command. Without a list every
// removable disk is tried, as it always was.
class BoardAllowlist {
 public:
  // No list: every removable disk may be a board.
  BoardAllowlist() = default;
  // A list of "vvvv:pppp" ids (lower-case hex); an empty list lets no disk through.
  explicit BoardAllowlist(std::vector<std::string> usb_ids) : usb_ids_(std::move(usb_ids)) {}

  bool is_set() const { return usb_ids_.has_value(); }
  // True when `usb_ids` ("vvvv:pppp", any case) may be a board. A disk without a USB device
  // above it has empty ids and passes only when no list is set.
  bool Allows(std::string_view usb_ids) const;

 private:
  std::optional<std::vector<std::string>> usb_ids_;
};

// Parses the list's text. On a malformed text returns nullopt and says why in *problem.
std::optional<BoardAllowlist> ParseBoardAllowlist(std::string_view text, std::string* problem);

// Where the list lives: $XDG_CONFIG_HOME/tarnbell/boards.json, else ~/.config/tarnbell/boards.json
// ("" when neither variable names an absolute folder).
std::string BoardAllowlistPath();

// Reads the list at `path`. A missing file means no list. A file that is there but cannot be
// read or is malformed lets no disk through, and says so once on standard error: the operator
// wrote the list to keep vendor commands away from other disks, so a typo in it must not send
// them everywhere.
BoardAllowlist LoadBoardAllowlist(const std::string& path);

}  // namespace tarnbell
