// The board's answers to the USB vendor commands come from the fuzz input: each pass-through
// request gets a scripted errno, SCSI, host and driver status, sense, residual and data bytes
// (short or longer than asked). Opening, identification, the write-loader, U-Boot and a flash
// write never touch memory outside the caller's buffers, and an operation only succeeds when the
// board's last answer was a whole, clean one.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "common/storage_type.h"
#include "fuzz_input.h"
#include "protocol/device_error.h"
#include "transport_checks.h"
#include "usb/drive_access.h"
#include "usb/msdc_mox_host.h"

namespace {

using tarnbell::PassThroughResult;
using tarnbell::fuzz::FuzzInput;
using tarnbell::fuzz::RequireKnownLoadAddress;

// What the host was told about the latest request.
struct LastAnswer {
  bool clean = false;  // reached the device, no fault, status 0, nothing missing
};

class ScriptedChannel : public tarnbell::ScsiChannel {
 public:
  ScriptedChannel(FuzzInput& input, LastAnswer& last) : input_(input), last_(last) {}

  PassThroughResult PassThrough(const uint8_t cdb[16], uint8_t direction, uint8_t* data,
                                uint32_t length, uint32_t) override {
    if (cdb[0] != tarnbell::kOpcodeUsb) std::abort();
    if (direction != tarnbell::kDirectionOut && direction != tarnbell::kDirectionIn) std::abort();
    if ((length == 0) != (data == nullptr)) std::abort();
    PassThroughResult result;
    const uint8_t shape = input_.Byte();
    static constexpr int kErrors[] = {0, 0, 0, 0, EIO, ENODEV, ETIMEDOUT, EBUSY};
    result.error = kErrors[shape & 7];
    if (shape & 0x08) result.scsi_status = input_.Byte();
    if (shape & 0x10) {
      result.host_status = input_.Le16();
      result.driver_status = input_.Le16();
    }
    if (shape & 0x20) {
      result.sense_length = input_.Byte();  // may claim more than the array holds
      const auto sense = input_.Bytes(std::min<size_t>(result.sense_length, result.sense.size()));
      std::copy(sense.begin(), sense.end(), result.sense.begin());
    }
    if (direction == tarnbell::kDirectionOut) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < length; ++i) sum += data[i];  // every byte of the buffer is read
      out_sum_ = out_sum_ + sum;
    } else if (length != 0) {
      // The board offers some bytes; a driver copies no more than the buffer takes.
      const auto offered = input_.Bytes(input_.Byte());
      const uint32_t copied = std::min<uint32_t>(length, static_cast<uint32_t>(offered.size()));
      std::copy(offered.begin(), offered.begin() + copied, data);
      result.residual = length - copied;
      if (shape & 0x40) result.residual = input_.Le32();  // whatever the driver says
      static_cast<volatile uint8_t*>(data)[length - 1] = data[length - 1];  // all of it is writable
    }
    const uint16_t driver_fault = result.driver_status & ~tarnbell::kDriverSenseFlag;
    last_.clean = result.error == 0 && result.host_status == 0 && driver_fault == 0 &&
                  result.scsi_status == 0 &&
                  (direction != tarnbell::kDirectionIn || length == 0 || result.residual == 0);
    return result;
  }

 private:
  FuzzInput& input_;
  LastAnswer& last_;
  volatile uint32_t out_sum_ = 0;
};

class ScriptedDrives : public tarnbell::DriveAccess {
 public:
  ScriptedDrives(FuzzInput& input, LastAnswer& last, tarnbell::FakeClock& clock)
      : input_(input), last_(last), clock_(clock) {}
  uint32_t PresentMask() override { return input_.Le32(); }
  bool IsRemovable(char) override { return (input_.Byte() & 0x0F) != 0; }
  std::unique_ptr<tarnbell::ScsiChannel> Open(char, int* error) override {
    const uint8_t choice = input_.Byte();
    if ((choice & 0x1F) == 0) {
      *error = input_.Byte();
      return nullptr;
    }
    if ((choice & 0x1F) == 1) clock_.Advance(input_.Le16());  // an open that takes its time
    return std::make_unique<ScriptedChannel>(input_, last_);
  }

 private:
  FuzzInput& input_;
  LastAnswer& last_;
  tarnbell::FakeClock& clock_;
};

// A successful operation ended on a clean answer.
void RequireCleanEnd(int result, const LastAnswer& last) {
  if (result == tarnbell::kErOk && !last.clean) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The host's debug lines would drown the fuzzer's own output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  LastAnswer last;
  tarnbell::FakeClock clock;
  ScriptedDrives drives(input, last, clock);
  tarnbell::MsdcMoxHost host(drives, clock);

  // Payload sizes, from small to just over one bulk write (two chunks).
  const uint8_t sizes = input.Byte();
  const uint32_t loader_size = (sizes & 3) == 3 ? tarnbell::kDefaultSizeBulkWrite + 1 : sizes & 3;
  const uint32_t image_size = (sizes >> 2 & 3) * 100;
  std::vector<uint8_t> loader(loader_size, 0x5A);
  std::vector<uint8_t> image(image_size, 0xA5);

  const int opened = host.OpenDrive(static_cast<char>('A' + input.Byte() % 27));
  RequireCleanEnd(opened, last);
  RequireKnownLoadAddress(opened, host);
  if (opened != tarnbell::kErInvalidDev) tarnbell::fuzz::RequireFailureNoted(opened, host);
  if (!host.is_open()) return 0;
  while (!input.empty()) {
    int result = 0;
    switch (input.Byte() % 4) {
      case 0:
        result = host.ConnectToDevice();
        RequireKnownLoadAddress(result, host);
        break;
      case 1:
        result = host.SendWriteLoader(loader.data(), loader_size);
        break;
      case 2:
        result = host.SendUboot(image.data(), image_size);
        break;
      default: {
        const uint32_t offset = input.Le32();
        const uint32_t partition_size = input.Le32();
        const auto storage = static_cast<tarnbell::StorageType>(input.Byte() % 3);
        result = host.FlashWrite(offset, image.data(), image_size, partition_size, storage);
        if (host.timeout_seconds() != 15) std::abort();  // the long limit is only for the burn
        break;
      }
    }
    RequireCleanEnd(result, last);
    tarnbell::fuzz::RequireFailureNoted(result, host);
    if (host.last_failure().sense.size() > PassThroughResult{}.sense.size()) std::abort();
  }
  host.Close();
  return 0;
}
