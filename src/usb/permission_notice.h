#pragma once

#include <functional>
#include <string>

namespace tarnbell {

// The operator's one notice that this system refuses Tarnbell access to the boards: the device
// node is not read-write for them (EACCES on open) or the program lacks CAP_SYS_RAWIO, without
// which the kernel refuses vendor SCSI commands (EPERM from a pass-through). Without it every
// board would merely look like a drive that does not answer.
//
// The drive backend reports each refusal; only the first one in the process reaches the handler.
// The handler may run on any thread (a worker or the probe), once.
using PermissionNoticeHandler = std::function<void(const std::string& text)>;

// Installs the program's handler (the window shows a message box, the windowless mode prints).
// An empty handler restores the default, which writes the text to standard error.
void SetPermissionNoticeHandler(PermissionNoticeHandler handler);

// Called by the backend when `what` (for example "opening /dev/sde") failed with `error`
// (EACCES or EPERM). Only the first call per process produces a notice.
void ReportPermissionDenied(const std::string& what, int error);

// The notice's text for a refusal: what failed, why, and how to fix it.
std::string PermissionNoticeText(const std::string& what, int error);

// Lets the next ReportPermissionDenied produce a notice again.
void ResetPermissionNoticeForTesting();

}  // namespace tarnbell
