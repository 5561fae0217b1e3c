#pragma once

namespace tarnbell {

// Results of the engine's checks, procedures and package assembly (0 is success). Device error
// codes never leave the engine: procedures print their names and return one of these.
inline constexpr int kEngineOk = 0;
inline constexpr int kEngineNoPartitionData = -2;    // a partition's data is not available
inline constexpr int kEngineCreateFileFailed = -3;   // the package file cannot be created
inline constexpr int kEngineMakePackageFailed = -4;  // building the package failed
inline constexpr int kEngineComOpenFailed = -7;      // the COM port cannot be opened
inline constexpr int kEngineBadPath = -15;           // a file path is empty, missing or unreadable
inline constexpr int kEngineBadOffset = -16;         // a row's offset is empty or malformed
inline constexpr int kEngineBadSize = -17;           // a row's size is bad or below its file's
inline constexpr int kEngineInvalidPackage = -18;    // USB upgrade: no valid package attached
inline constexpr int kEngineEmptyComPort = -18;      // UART: the COM port setting is empty
inline constexpr int kEngineUsbFailed = -19;         // USB: no connection, or a transfer failed
inline constexpr int kEngineUartFailed = -20;        // UART: identification or a transfer failed

}  // namespace tarnbell
