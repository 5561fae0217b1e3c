#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnbell {

class ByteSource;

// The named steps of a procedure, in the order they run.
enum class StepKind {
  kWriteLoader,    // the write-loader goes to the board's RAM
  kWaitForLoader,  // the board restarts into the write-loader
  kPackage,        // the all-in-one package goes to the write-loader
  kPartition,      // one raw partition image (its row's index)
};

// What a procedure reports beside its message texts: each step as it starts, and the bytes done
// of the step's transfer after every chunk. Called on the procedure's thread.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // `index` is the partition row for kPartition, 0 otherwise.
  virtual void OnStep(StepKind kind, int index) = 0;
  virtual void OnProgress(uint64_t done, uint64_t total) = 0;
  // The bytes the current step is about to send (the write-loader, the package, a partition
  // image), before they go; valid only during the call.
  virtual void OnPayload(StepKind /*kind*/, int /*index*/, const ByteSource& /*payload*/) {}
  // The board's chip id, as read when the procedure first reached the board.
  virtual void OnChipId(uint32_t /*chip_id*/) {}
};

}  // namespace tarnbell
