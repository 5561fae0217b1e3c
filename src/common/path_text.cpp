/*
 * Shortens paths by byte-exact prefix comparison against a folder. MakeCwdRelative gets the folder
 * from std::filesystem and returns the path unchanged if that fails.
 */
#include "common/path_text.h"

#include <filesystem>
#include <system_error>

namespace tarnbell {

std::string MakeRelativeTo(std::string_view path, std::string_view cwd) {
  if (cwd.empty() || path.substr(0, cwd.size()) != cwd) return std::string(path);
  const std::string_view rest = path.substr(cwd.size());
  if (rest.empty()) return ".";
  // With cwd "/", rest has no leading slash: /etc/x gives ./etc/x.
  if (cwd.back() == '/') return "./" + std::string(rest);  // the root folder
  // With cwd /home/op, /home/op/a.ini leaves "/a.ini" and gives ./a.ini.
  if (rest.front() == '/') return "." + std::string(rest);
  return std::string(path);  // /home/opx/a.ini does not lie under /home/op
}

std::string MakeCwdRelative(std::string_view path) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::string(path);
  return MakeRelativeTo(path, cwd.native());
}

}  // namespace tarnbell
