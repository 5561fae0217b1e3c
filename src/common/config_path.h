#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace tarnbell {

// Where the operator's file `name` lives: $XDG_CONFIG_HOME/tarnbell/<name>, else
// ~/.config/tarnbell/<name>; "" when neither variable holds an absolute path.
inline std::string ConfigFilePath(std::string_view name) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') {
    return std::string(config) + "/tarnbell/" + std::string(name);
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config/tarnbell/" + std::string(name);
  }
  return {};
}

}  // namespace tarnbell
