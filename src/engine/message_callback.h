#pragma once

namespace tarnbell {

// Where a procedure's progress goes: the caller's context and a NUL-terminated text that is valid
// only during the call. Called on the procedure's thread and, during a UART procedure, on the
// serial reader thread too.
using MessageCallback = void (*)(void* user_data, const char* text);

}  // namespace tarnbell
