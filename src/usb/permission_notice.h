#pragma once

#include <functional>
#include <string>

namespace tarnbell {

// The operator's one notice that this system refuses Tarnbell access to the boards: the device
// node is not read-write for them (EACCES on open), or commands go through a disk node because
// the sg driver is not loaded and the kernel refuses vendor SCSI commands there without
// CAP_SYS_RAWIO (EPERM from a pass-through). Without it every board would merely look like a
// drive that does not answer.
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

// Called by the backend when a disk has no SCSI generic node, so that commands go through
// `disk_node` (which needs CAP_SYS_RAWIO for vendor commands). The first call per process says on
// the debug channel that loading the sg driver removes that need.
void ReportNoGenericNode(const std::string& disk_node);

// The notice's text for a refusal: what failed, why, and how to fix it.
std::string PermissionNoticeText(const std::string& what, int error);

// Lets the next ReportPermissionDenied and ReportNoGenericNode speak again.
void ResetPermissionNoticeForTesting();

}  // namespace tarnbell
