#pragma once

#include <string>
#include <string_view>

namespace tarnbell {

// Shortens a path that lies under the current directory: the directory followed by '/' becomes
// "./" (/home/op/a.ini with cwd /home/op gives ./a.ini), the directory itself becomes ".". Any
// other path is returned unchanged. Byte-exact comparison, prefix only.
std::string MakeCwdRelative(std::string_view path);

// The same against a given directory (an absolute path, as getcwd returns it).
std::string MakeRelativeTo(std::string_view path, std::string_view cwd);

}  // namespace tarnbell
