#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbell {

struct Environment;

// True when the first argument names a verb: "upgrade", "usb-write", "uart-write", "list",
// "--help", "-h", "--version". Anything else keeps the -i / window mode selection.
bool IsVerb(std::string_view first_argument);

// Runs the verb named by args[0] with the rest of `args`; returns the exit status (2 for a usage
// error: one line naming the problem, then the usage, on `err`).
int RunVerb(const std::vector<std::string>& args, const Environment& environment, std::FILE* out,
            std::FILE* err);

}  // namespace tarnbell
