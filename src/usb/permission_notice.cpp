#include "usb/permission_notice.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "common/debug_channel.h"
#include "usb/errno_text.h"

namespace tarnbell {
namespace {

// Process-wide on purpose: the operator is told once per process, however many drives and
// threads meet a refusal, and the reporter is the machine's one drive backend (itself
// process-wide); the program installs where the notice shows. The handler, its lock and the
// once-flag are the only state.
std::mutex g_handler_mutex;
PermissionNoticeHandler g_handler;  // guarded by g_handler_mutex; empty: standard error

// Set by the first refusal; later refusals stay quiet.
std::atomic<bool> g_notice_given{false};
// Set by the first disk without a generic node.
std::atomic<bool> g_no_generic_node_told{false};

constexpr char kLoadSgHint[] =
    "Loading the SCSI generic driver ('sudo modprobe sg'; to load it at every boot, "
    "'echo sg | sudo tee /etc/modules-load.d/sg.conf') gives each board a /dev/sgN node that "
    "needs no capability.\n";

void WriteToStandardError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void SetPermissionNoticeHandler(PermissionNoticeHandler handler) {
  std::lock_guard lock(g_handler_mutex);
  g_handler = std::move(handler);
}

std::string PermissionNoticeText(const std::string& what, int error) {
  std::string text =
      "Tarnbell may not talk to the USB boards: " + what + " failed (" + ErrnoText(error) + ").\n";
  if (error == EPERM) {
    // Only a disk node filters vendor commands; a generic node opened read-write does not.
    text +=
        "The kernel lets only programs with the CAP_SYS_RAWIO capability send vendor commands "
        "through a disk node (/dev/sdX).\n";
    text += kLoadSgHint;
  }
  text +=
      "Sending commands to a board needs read-write access to its SCSI generic node "
      "(/dev/sgN).\n"
      "To fix it: copy packaging/99-tarnbell.rules to /etc/udev/rules.d/, set your boards' USB "
      "vendor and product ids in it ('tarnbell list' shows them), run "
      "'sudo udevadm control --reload && sudo udevadm trigger', and plug the boards in again. "
      "Or run Tarnbell as root.\n";
  return text;
}

void ReportPermissionDenied(const std::string& what, int error) {
  if (g_notice_given.exchange(true)) return;
  PermissionNoticeHandler handler;
  {
    std::lock_guard lock(g_handler_mutex);
    handler = g_handler;
  }
  const std::string text = PermissionNoticeText(what, error);
  if (handler) {
    handler(text);
  } else {
    WriteToStandardError(text);
  }
}

void ReportNoGenericNode(const std::string& disk_node) {
  if (g_no_generic_node_told.exchange(true)) return;
  DebugOutput("no SCSI generic node for " + disk_node + "; commands go through " + disk_node +
              ", where vendor commands need CAP_SYS_RAWIO. " + kLoadSgHint);
}

void ResetPermissionNoticeForTesting() {
  g_notice_given.store(false);
  g_no_generic_node_told.store(false);
}

}  // namespace tarnbell
