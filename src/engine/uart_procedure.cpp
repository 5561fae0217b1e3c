// The raw partition write over a COM port: the write-loader goes to the board's RAM over the UART,
// then each enabled row is burnt with its own FlashWrite. The board's console text reaches the
// caller through ConsoleHook while the port is open.
#include <string>

#include "common/byte_source.h"
#include "common/clock.h"
#include "common/fixed_text.h"
#include "common/whole_file.h"
#include "engine/upgrade_engine.h"
#include "protocol/device_error.h"
#include "serial/serial_command_transport.h"

namespace tarnbell {
namespace {

// The boot ROM needs several identify attempts after the port opens; only the last one counts.
constexpr int kConnectCalls = 8;
// Time the write-loader needs to start before it is identified again.
constexpr uint32_t kWriteLoaderStartMs = 3000;

}  // namespace

int UpgradeEngine::CheckUartPartitionWrite(void* user_data, MessageCallback callback) {
  StoreCaller(user_data, callback);
  const SettingsRecord::UartNp& np = record().uartnp;
  const std::string loader_path(FieldText(np.wrloader_path));
  if (int result = CheckWrLoaderPath(loader_path.c_str()); result != kEngineOk) return result;
  if (FieldText(np.serial_port).empty()) {
    SetErrorText("com port cannot be empty.");
    PrintErrorText("[HOST][ERR] %s\r\n");
    return kEngineEmptyComPort;
  }
  return CheckRows(np.partition);
}

int UpgradeEngine::UartPartitionWrite(void* user_data, MessageCallback callback) {
  if (int result = CheckUartPartitionWrite(user_data, callback); result != kEngineOk) {
    return result;
  }
  const SettingsRecord::UartNp& np = record().uartnp;
  const std::string loader_path(FieldText(np.wrloader_path));
  const std::string port(FieldText(np.serial_port));

  // A second run on the same engine starts from a closed port; the board's last unfinished line
  // from the run before is shown first.
  if (serial_->Close() != 0) FlushConsoleText();
  serial_->SetReceiveHook(&UpgradeEngine::ConsoleHook, this);
  serial_->SetDeliveryMode(SerialPort::kModeDeliver);

  Print("[HOST] prepare loader. \r\n");
  FileImage loader;
  if (ReadWholeFile(loader_path.c_str(), loader) != ReadFileStatus::kOk) {
    Print("[HOST] cannot open file: %s\r\n", loader_path.c_str());
    return kEngineBadPath;
  }

  if (serial_->Open(port.c_str()) == 0) {
    Print("[HOST][ERR] %s open failed.\r\n", port.c_str());
    SetErrorText("cannot open %s", port.c_str());
    return kEngineComOpenFailed;
  }
  Print("[HOST] %s open success.\r\n", port.c_str());

  int er = kErOk;
  for (int call = 0; call < kConnectCalls; ++call) er = serial_->ConnectToDevice();
  ReportChipId(*serial_);
  if (er != kErOk) {
    NoteCommandFailure(*serial_);
    Print("[HOST][ERR] ConnectToDevice er=%s\n", DeviceErrorName(er));
    return kEngineUartFailed;
  }

  StartStep(StepKind::kWriteLoader, 0, *serial_);
  Print("[HOST] upload write-loader to remote.\r\n");
  ReportPayload(StepKind::kWriteLoader, 0, MemoryByteSource(loader.data(), loader.size()));
  er = serial_->SendWriteLoader(loader.data(), loader.size());
  loader.Release();
  if (er != kErOk) {
    NoteCommandFailure(*serial_);
    Print("[HOST] SendWriteLoader er=%s\r\n", DeviceErrorName(er));
    return kEngineUartFailed;
  }

  StartStep(StepKind::kWaitForLoader, 0, *serial_);
  Print("[HOST] wait for write-loader ready to burn\r\n");
  clock_.SleepMs(kWriteLoaderStartMs);
  er = serial_->ConnectToDevice();
  if (er != kErOk) {
    NoteCommandFailure(*serial_);
    Print("[HOST] Reconnecting er=%s\r\n", DeviceErrorName(er));
    return kEngineUartFailed;
  }

  if (int result = WriteRows(np.partition, *serial_, "[HOST] ", kEngineUartFailed);
      result != kEngineOk) {
    return result;
  }
  Print("[HOST] finished.\r\n");
  return kEngineOk;
}

}  // namespace tarnbell
