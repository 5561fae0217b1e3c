#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnbell {

// The operator's names for USB sockets ("ports.json", {"1-2.3": "Bay 1", "1-2.4": "Bay 2"}),
// shown beside the port path wherever a board's port is shown. Without a file no port has a
// name. Read-only once made: any thread may look names up.
class PortLabels {
 public:
  PortLabels() = default;
  explicit PortLabels(std::map<std::string, std::string, std::less<>> labels)
      : labels_(std::move(labels)) {}

  // The name of `port_path`; "" when it has none.
  std::string Label(std::string_view port_path) const;
  // "1-2.3 (Bay 1)", or the path alone without a name; "" for an empty path.
  std::string Text(std::string_view port_path) const;

 private:
  std::map<std::string, std::string, std::less<>> labels_;
};

// Parses the file's text. On a malformed text returns nullopt and says why in *problem.
std::optional<PortLabels> ParsePortLabels(std::string_view text, std::string* problem);

// Where the names live: $XDG_CONFIG_HOME/tarnbell/ports.json, else ~/.config/tarnbell/ports.json
// ("" when neither variable names an absolute folder).
std::string PortLabelsPath();

// Reads the names at `path`. A missing file means no names; a file that cannot be read or is
// malformed is said once on standard error and ignored (the names only help the operator).
PortLabels LoadPortLabels(const std::string& path);

// This machine's names, read at the first call (from PortLabelsPath()) and kept for the process.
const PortLabels& MachinePortLabels();

}  // namespace tarnbell
