// The two USB procedures: the all-in-one upgrade (write-loader, then the whole package with
// SendUboot) and the raw partition write (write-loader, then one FlashWrite per row). Each run
// makes its own host, which is closed on every exit.
#include <unistd.h>

#include <memory>
#include <string>

#include "common/byte_source.h"
#include "common/clock.h"
#include "common/fixed_text.h"
#include "common/whole_file.h"
#include "engine/assembled_package.h"
#include "engine/board_locator.h"
#include "engine/package_cache.h"
#include "engine/upgrade_engine.h"
#include "image/flash_layout.h"
#include "protocol/device_error.h"
#include "usb/msdc_mox_host.h"

namespace tarnbell {
namespace {

// ReconnectWait's timing: one 500 ms pause, then up to 5 open attempts with a 1000 ms pause after
// each failed one, the last included, so a board that never returns costs 500 + 5 × 1000 = 5500 ms
// of sleeping.
constexpr uint32_t kReconnectFirstPauseMs = 500;
constexpr int kReconnectAttempts = 5;
constexpr uint32_t kReconnectPauseMs = 1000;

// Closes the run's drive on every exit.
class HostCloser {
 public:
  explicit HostCloser(MsdcMoxHost& host) : host_(host) {}
  // Close runs on every return path, including the early returns after a failed OpenDrive or a
  // missing loader file.
  ~HostCloser() { host_.Close(); }
  HostCloser(const HostCloser&) = delete;
  HostCloser& operator=(const HostCloser&) = delete;

 private:
  MsdcMoxHost& host_;
};

// "[A:\] ": how the partition write starts its lines.
std::string LetterPrefix(char letter) {
  // For letter 'C' this gives "[C:\] "; the "\\" in the literal is a single backslash.
  return std::string("[") + letter + ":\\] ";
}

}  // namespace

int UpgradeEngine::ReconnectWait(MsdcMoxHost& host, char letter) {
  // The board restarts into the write-loader: its drive goes away and comes back, on the same
  // letter or, followed by its USB port, on whichever letter the system gives it now. Messages
  // keep the letter the run started on.
  if (locator_ != nullptr) locator_->BoardLeft();
  // The locator hears BoardLeft before the first pause, and is then asked for the board on each
  // attempt.
  clock_.SleepMs(kReconnectFirstPauseMs);
  int er = kErOk;
  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    const char found = locator_ != nullptr ? locator_->FindBoard() : letter;
    // A locator that returns 0 means no board was found: that attempt counts as kErNotRemovable
    // without calling OpenDrive. Without a locator, the starting letter is reopened each time.
    er = found != 0 ? host.OpenDrive(found) : kErNotRemovable;
    if (er == kErOk) return kEngineOk;
    clock_.SleepMs(kReconnectPauseMs);
  }
  // Only the last attempt's error is printed, and the host's last failure is kept.
  NoteCommandFailure(host);
  Print("[%c:\\] Reconnecting er=%s\r\n", letter, DeviceErrorName(er));
  return kEngineUsbFailed;
}

int UpgradeEngine::StartWriteLoaderOverUsb(MsdcMoxHost& host, char letter,
                                           const std::string& loader_path,
                                           const UsbStartTexts& texts) {
  // The texts decide the line endings: the upgrade's texts carry no "\r\n", the partition write's
  // do.
  Print("%s%s", texts.prefix.c_str(), texts.connecting);
  int er = host.OpenDrive(letter);
  // The chip id is reported before the result is checked, so a host that read one reports it even
  // when OpenDrive failed.
  ReportChipId(host);
  if (er != kErOk) {
    NoteCommandFailure(host);
    Print("%sfailed to connect, msdc_er=%s\r\n", texts.prefix.c_str(), DeviceErrorName(er));
    return kEngineUsbFailed;
  }

  Print("%s%s", texts.prefix.c_str(), texts.prepare);
  FileImage loader;
  if (ReadWholeFile(loader_path.c_str(), loader) != ReadFileStatus::kOk) {
    // This line and the SendWriteLoader line use the letter form rather than texts.prefix, so they
    // read "[X:\] " in both procedures.
    Print("[%c:\\] cannot open file: %s\r\n", letter, loader_path.c_str());
    return kEngineBadPath;
  }
  StartStep(StepKind::kWriteLoader, 0, host);
  Print("%s%s", texts.prefix.c_str(), texts.upload);
  ReportPayload(StepKind::kWriteLoader, 0, MemoryByteSource(loader.data(), loader.size()));
  er = host.SendWriteLoader(loader.data(), loader.size());
  // The payload handed to the observer points into loader, so the buffer is released only after
  // the send, whether or not it succeeded, and is not held through the reconnect wait.
  loader.Release();
  if (er != kErOk) {
    NoteCommandFailure(host);
    Print("[%c:\\] SendWriteLoader er=%s\r\n", letter, DeviceErrorName(er));
    return kEngineUsbFailed;
  }

  StartStep(StepKind::kWaitForLoader, 0, host);
  Print("%s%s", texts.prefix.c_str(), texts.wait);
  return ReconnectWait(host, letter);
}

int UpgradeEngine::CheckUsbUpgrade(void* user_data, MessageCallback callback) {
  StoreCaller(user_data, callback);
  if (package_ == nullptr || !package_->has_device_tree()) {
    SetErrorText("invalid all-in-one. (wrong bin path?)");
    // This failure sets the error text without printing it; the other failures of the check print
    // theirs.
    return kEngineInvalidPackage;
  }
  const std::string loader_path(FieldText(record().usb.wrloader_path));
  if (int result = CheckWrLoaderPath(loader_path.c_str()); result != kEngineOk) return result;
  if (int result = check_partition_sources(); result != kEngineOk) {
    // On a failed source check the current error text goes out with the "[ERR] " prefix.
    PrintErrorText("[ERR] %s");
    return result;
  }
  return kEngineOk;
}

int UpgradeEngine::UsbUpgrade(void* user_data, MessageCallback callback, char letter) {
  // Each procedure reruns its check first, which also installs the callback and clears the kept
  // command failure.
  if (int result = CheckUsbUpgrade(user_data, callback); result != kEngineOk) return result;
  const std::string loader_path(FieldText(record().usb.wrloader_path));

  Print("prepare all-in-one bin");
  // The run's shared package when there is one; the boards only read it.
  std::shared_ptr<const AssembledPackage> package;
  // The package is assembled, or taken from the cache, before any host is made, so a failed build
  // never touches the board.
  const int assembled =
      package_cache_ != nullptr ? package_cache_->Get(*this, &package) : AssemblePackage(&package);
  if (assembled != kEngineOk) {
    PrintErrorText("[HOST][ERR] %s \r\n");
    return assembled;
  }
  // Kept before the transfer, so sent_package() names the package even when a later step fails.
  sent_package_ = package;

  MsdcMoxHost host(drives_, clock_);
  // Declared after host, so it is destroyed first and the drive is closed while host still exists.
  HostCloser closer(host);
  const UsbStartTexts texts{"", "connecting...", "prepare write-loader",
                            "upload write-loader to remote", "wait for write-loader ready"};
  if (int result = StartWriteLoaderOverUsb(host, letter, loader_path, texts); result != kEngineOk) {
    return result;
  }

  StartStep(StepKind::kPackage, 0, host);
  Print("upload all-in-one to remote");
  ReportPayload(StepKind::kPackage, 0, *package);
  // The package stays alive through this shared_ptr and sent_package_ for the whole transfer.
  const int er = host.SendUboot(*package);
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
  // The same prefix starts the lines of the start and of WriteRows.
  const std::string prefix = LetterPrefix(letter);
  const UsbStartTexts texts{prefix, "connecting...\r\n", "prepare write-loader.\r\n",
                            "upload write-loader to remote.\r\n",
                            "wait for write-loader ready to burn\r\n"};
  if (int result = StartWriteLoaderOverUsb(host, letter, loader_path, texts); result != kEngineOk) {
    return result;
  }
  // Rows are written only after the write-loader's drive has reopened; a failed FlashWrite returns
  // kEngineUsbFailed, and an image file that cannot be opened returns kEngineBadPath.
  if (int result = WriteRows(np.partition, host, prefix.c_str(), kEngineUsbFailed);
      result != kEngineOk) {
    return result;
  }
  Print("[%c:\\] finished.\r\n", letter);
  return kEngineOk;
}

}  // namespace tarnbell
