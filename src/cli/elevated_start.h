#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnbell {

// Set to "1" to make the program behave as if started elevated. Only ever makes it more careful
// (the window refuses, the environment is cleared), so it is honoured in every build: that is how
// tests see the elevated start without a set-user-ID file.
inline constexpr char kAssumeElevatedVariable[] = "TARNBELL_ASSUME_ELEVATED";

// True when the kernel started the process with privileges its caller lacks, given by the
// program's file (set-user-ID, set-group-ID, file capabilities): getauxval(AT_SECURE). Also true
// when kAssumeElevatedVariable is "1"; nothing can make it false for an elevated process.
bool StartedElevated();

// True for an environment variable that makes Qt or the C library load code or plugins, or
// read files that steer what they load: QT*, QML*, LD_*, MALLOC_*, GCONV_PATH, GETCONF_DIR,
// GLIBC_TUNABLES, HOSTALIASES, LOCALDOMAIN, LOCPATH, NIS_PATH, NLSPATH, RESOLV_HOST_CONF,
// RES_OPTIONS, TMPDIR, TZDIR, and the GTK/GIO/GDK module paths a Qt platform theme follows.
bool IsCodeLoadingVariable(std::string_view name);

// Removes every such variable from the process's environment (single-threaded start-up only);
// returns their names in environment order.
std::vector<std::string> ClearCodeLoadingEnvironment();

// Written to standard error when the window refuses an elevated start.
inline constexpr char kElevatedWindowRefusal[] =
    "tarnbell: the window does not start with elevated privileges (set-user-ID, set-group-ID or "
    "file capabilities on the program): Qt would load plugins and code named by whoever starts "
    "it. Remove them and give the operators access to the boards with the udev rule "
    "(packaging/99-tarnbell.rules) instead, or run Tarnbell as root.\n";

}  // namespace tarnbell
