#include "usb/permission_notice.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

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
  text +=
      "Sending commands to a board needs read-write access to its disk node and the "
      "CAP_SYS_RAWIO capability.\n"
      "To fix it: copy packaging/99-tarnbell.rules to /etc/udev/rules.d/, set your boards' USB "
      "vendor id in it, run 'sudo udevadm control --reload && sudo udevadm trigger', make sure "
      "you are in its group (plugdev), and give the program the capability with "
      "'sudo setcap cap_sys_rawio+ep <path of the tarnbell program>'. Or run Tarnbell as root.\n";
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

void ResetPermissionNoticeForTesting() {
  g_notice_given.store(false);
}

}  // namespace tarnbell
