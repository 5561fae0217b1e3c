#pragma once

#include <string_view>

namespace tarnbell {

// One line an operator can act on for a device error, shown beside its name wherever the error
// is shown in full ("ER_SCSI_STATUS: the board rejected the command — is it in its boot ROM?").
// Every code of protocol/device_error.h has one; any other code gets a general line. Never null.
const char* DeviceErrorHint(int code);

// The same line for a name as DeviceErrorName writes it ("ER_RETURN_TIMEOUT"); null for a name
// that is not one of them.
const char* DeviceErrorHintForName(std::string_view name);

}  // namespace tarnbell
