/*
 * Detects an elevated start and strips environment variables that steer code loading, matching
 * each name by prefix or by whole name.
 */
#include "cli/elevated_start.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tarnbell {
namespace {

// These are case-sensitive prefixes: any name starting with "LD_" matches, but "ld_x" does not.
constexpr std::string_view kPrefixes[] = {"QT", "QML", "LD_", "MALLOC_"};

// The C library's own list of variables it drops for a secure start, and what a Qt platform
// theme or plugin follows to load modules.
constexpr std::string_view kNames[] = {
    "GCONV_PATH",
    "GETCONF_DIR",
    "GLIBC_TUNABLES",
    "HOSTALIASES",
    "LOCALDOMAIN",
    "LOCPATH",
    "NIS_PATH",
    "NLSPATH",
    "RESOLV_HOST_CONF",
    "RES_OPTIONS",
    "TMPDIR",
    "TZDIR",
    "GIO_MODULE_DIR",
    "GIO_EXTRA_MODULES",
    "GTK_PATH",
    "GTK_MODULES",
    "GTK_EXE_PREFIX",
    "GTK_DATA_PREFIX",
    "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
};

}  // namespace

bool StartedElevated() {
  // AT_SECURE is non-zero when the kernel applied secure-execution rules at exec; the variable can
  // only add to this, never clear it.
  if (getauxval(AT_SECURE) != 0) return true;
  const char* assumed = std::getenv(kAssumeElevatedVariable);
  return assumed != nullptr && std::strcmp(assumed, "1") == 0;
}

bool IsCodeLoadingVariable(std::string_view name) {
  for (std::string_view prefix : kPrefixes) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  for (std::string_view known : kNames) {
    if (name == known) return true;
  }
  return false;
}

std::vector<std::string> ClearCodeLoadingEnvironment() {
  std::vector<std::string> names;
  // Names are collected first and unset afterwards, because unsetenv changes the environ array
  // this loop walks.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry with no '=' gives npos here, so the whole entry is taken as the name.
    const std::string_view name = text.substr(0, text.find('='));
    if (IsCodeLoadingVariable(name)) names.emplace_back(name);
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  return names;
}

}  // namespace tarnbell
