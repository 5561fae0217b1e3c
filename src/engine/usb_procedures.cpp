// The two USB procedures: the all-in-one upgrade (write-loader, then the whole package with
// SendUboot) and the raw partition write (write-loader, then one FlashWrite per row). Each run
// makes its own host, which is closed on every exit.
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "common/byte_source.h"
#include "common/clock.h"
#include "common/fixed_text.h"
#include "common/whole_file.h"
#include "engine/assembled_package.h"
#include "engine/board_locator.h"
#include "engine/package_cache.h"
#include "engine/partition_rows.h"
#include "engine/upgrade_engine.h"
#include "image/flash_layout.h"
#include "protocol/device_error.h"
#include "usb/msdc_mox_host.h"

namespace tarnbell {
namespace {

constexpr uint32_t kReconnectFirstPauseMs = 500;
constexpr int kReconnectAttempts = 5;
constexpr uint32_t kReconnectPauseMs = 1000;

// Closes the run's drive on every exit.
class HostCloser {
 public:
  explicit HostCloser(MsdcMoxHost& host) : host_(host) {}
  ~HostCloser() { host_.Close(); }
  HostCloser(const HostCloser&) = delete;
  HostCloser& operator=(const HostCloser&) = delete;

 private:
  MsdcMoxHost& host_;
};

}  // namespace

int UpgradeEngine::ReconnectWait(MsdcMoxHost& host, char letter) {
  // The board restarts into the write-loader: its drive goes away and comes back, on the same
  // letter or, followed by its USB port, on whichever letter the system gives it now. Messages
  // keep the letter the run started on.
  if (locator_ != nullptr) locator_->BoardLeft();
  clock_.SleepMs(kReconnectFirstPauseMs);
  int er = kErOk;
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    const char found = locator_ != nullptr ? locator_->FindBoard() : letter;
    er = found != 0 ? host.OpenDrive(found) : kErNotRemovable;
    if (er == kErOk) return kEngineOk;
    clock_.SleepMs(kReconnectPauseMs);
  }
  NoteCommandFailure(host);
  Print("[%c:\\] Reconnecting er=%s\r\n", letter, DeviceErrorName(er));
  return kEngineUsbFailed;
}

int UpgradeEngine::CheckUsbUpgrade(void* user_data, MessageCallback callback) {
  StoreCaller(user_data, callback);
  if (package_ == nullptr || !package_->has_device_tree()) {
    SetErrorText("invalid all-in-one. (wrong bin path?)");
    return kEngineInvalidPackage;
  }
  const std::string loader_path(FieldText(record().usb.wrloader_path));
  if (int result = CheckWrLoaderPath(loader_path.c_str()); result != kEngineOk) return result;
  if (int result = check_partition_sources(); result != kEngineOk) {
    PrintErrorText("[ERR] %s");
    return result;
  }
  return kEngineOk;
}

int UpgradeEngine::UsbUpgrade(void* user_data, MessageCallback callback, char letter) {
  if (int result = CheckUsbUpgrade(user_data, callback); result != kEngineOk) return result;
  const std::string loader_path(FieldText(record().usb.wrloader_path));

  Print("prepare all-in-one bin");
  // The run's shared package when there is one; the boards only read it.
  std::shared_ptr<const AssembledPackage> package;
  const int assembled =
      package_cache_ != nullptr ? package_cache_->Get(*this, &package) : AssemblePackage(&package);
  if (assembled != kEngineOk) {
    PrintErrorText("[HOST][ERR] %s \r\n");
    return assembled;
  }
  sent_package_ = package;

  MsdcMoxHost host(drives_, clock_);
  HostCloser closer(host);
  Print("connecting...");
  int er = host.OpenDrive(letter);
  ReportChipId(host);
  if (er != kErOk) {
    NoteCommandFailure(host);
    Print("failed to connect, msdc_er=%s\r\n", DeviceErrorName(er));
    return kEngineUsbFailed;
  }

  Print("prepare write-loader");
  FileImage loader;
  if (ReadWholeFile(loader_path.c_str(), loader) != ReadFileStatus::kOk) {
    Print("[%c:\\] cannot open file: %s\r\n", letter, loader_path.c_str());
    return kEngineBadPath;
  }
  StartStep(StepKind::kWriteLoader, 0, host);
  Print("upload write-loader to remote");
  ReportPayload(StepKind::kWriteLoader, 0, MemoryByteSource(loader.data(), loader.size()));
  er = host.SendWriteLoader(loader.data(), loader.size());
  loader.Release();
  if (er != kErOk) {
    NoteCommandFailure(host);
    Print("[%c:\\] SendWriteLoader er=%s\r\n", letter, DeviceErrorName(er));
    return kEngineUsbFailed;
  }

  StartStep(StepKind::kWaitForLoader, 0, host);
  Print("wait for write-loader ready");
  if (int result = ReconnectWait(host, letter); result != kEngineOk) return result;

  StartStep(StepKind::kPackage, 0, host);
  Print("upload all-in-one to remote");
  ReportPayload(StepKind::kPackage, 0, *package);
  er = host.SendUboot(*package);
  if (er != kErOk) {
    NoteCommandFailure(host);
    Print("[%c:\\] SendUboot er=%s\r\n", letter, DeviceErrorName(er));
    return kEngineUsbFailed;
  }
  Print("finish");
  return kEngineOk;
}

int UpgradeEngine::CheckUsbPartitionWrite(void* user_data, MessageCallback callback) {
  StoreCaller(user_data, callback);
  const SettingsRecord::UsbNp& np = record().usbnp;
  const std::string loader_path(FieldText(np.wrloader_path));
  if (int result = CheckWrLoaderPath(loader_path.c_str()); result != kEngineOk) return result;
  return CheckRows(np.partition);
}

int UpgradeEngine::UsbPartitionWrite(void* user_data, MessageCallback callback, char letter) {
  if (int result = CheckUsbPartitionWrite(user_data, callback); result != kEngineOk) {
    return result;
  }
  const SettingsRecord::UsbNp& np = record().usbnp;
  const std::string loader_path(FieldText(np.wrloader_path));

  MsdcMoxHost host(drives_, clock_);
  HostCloser closer(host);
  Print("[%c:\\] connecting...\r\n", letter);
  int er = host.OpenDrive(letter);
  ReportChipId(host);
  if (er != kErOk) {
    NoteCommandFailure(host);
    Print("[%c:\\] failed to connect, msdc_er=%s\r\n", letter, DeviceErrorName(er));
    return kEngineUsbFailed;
  }

  Print("[%c:\\] prepare write-loader.\r\n", letter);
  FileImage loader;
  if (ReadWholeFile(loader_path.c_str(), loader) != ReadFileStatus::kOk) {
    Print("[%c:\\] cannot open file: %s\r\n", letter, loader_path.c_str());
    return kEngineBadPath;
  }
  StartStep(StepKind::kWriteLoader, 0, host);
  Print("[%c:\\] upload write-loader to remote.\r\n", letter);
  ReportPayload(StepKind::kWriteLoader, 0, MemoryByteSource(loader.data(), loader.size()));
  er = host.SendWriteLoader(loader.data(), loader.size());
  loader.Release();
  if (er != kErOk) {
    NoteCommandFailure(host);
    Print("[%c:\\] SendWriteLoader er=%s\r\n", letter, DeviceErrorName(er));
    return kEngineUsbFailed;
  }

  StartStep(StepKind::kWaitForLoader, 0, host);
  Print("[%c:\\] wait for write-loader ready to burn\r\n", letter);
  if (int result = ReconnectWait(host, letter); result != kEngineOk) return result;

  for (int i = 0; i < kRawPartitionCount; ++i) {
    const RawPartitionEntry& row = np.partition[i];
    if (row.en == 0) continue;
    const ParsedRow parsed = ParseRow(row);
    const std::string path(FieldText(row.source_file));
    StartStep(StepKind::kPartition, i, host);
    Print("[%c:\\] writing ofs:0x%llX, size:0x%llX, type:%s, from %s...\r\n", letter,
          static_cast<unsigned long long>(parsed.offset),
          static_cast<unsigned long long>(parsed.size), StorageTypeName(parsed.type), path.c_str());
    // Streamed from the file: a board holds one staging buffer of it, whatever its size.
    std::optional<FileByteSource> image = OpenFileByteSource(path.c_str());
    if (!image) {
      Print("[%c:\\] cannot open file: %s\r\n", letter, path.c_str());
      return kEngineBadPath;
    }
    ReportPayload(StepKind::kPartition, i, *image);
    er = host.FlashWrite(parsed.offset, *image, parsed.size, parsed.type);
    if (er != kErOk) {
      NoteCommandFailure(host);
      Print("[%c:\\] FlashWrite er=%s\r\n", letter, DeviceErrorName(er));
      return kEngineUsbFailed;
    }
  }
  Print("[%c:\\] finished.\r\n", letter);
  return kEngineOk;
}

}  // namespace tarnbell
