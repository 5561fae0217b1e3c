#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tarnbell::testing {

// Collects what a SerialPort's reader thread hands to its receive hook.
class ReceiveLog {
 public:
  static void Hook(void* context, const uint8_t* bytes, int count) {
    auto* log = static_cast<ReceiveLog*>(context);
    std::lock_guard lock(log->mutex_);
    log->blocks_.emplace_back(bytes, bytes + count);
    log->total_ += static_cast<size_t>(count);
    log->changed_.notify_all();
  }

  // Waits until at least `count` bytes arrived (or a generous limit passed); true when they did.
  bool WaitForBytes(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return total_ >= count; });
  }

  std::string Text() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& block : blocks_) text.append(block.begin(), block.end());
    return text;
  }
  std::vector<size_t> BlockSizes() const {
    std::lock_guard lock(mutex_);
    std::vector<size_t> sizes;
    for (const auto& block : blocks_) sizes.push_back(block.size());
    return sizes;
  }
  size_t Total() const {
    std::lock_guard lock(mutex_);
    return total_;
  }

 private:
  mutable std::mutex mutex_;  // protects blocks_ and total_
  std::condition_variable changed_;
  std::vector<std::vector<uint8_t>> blocks_;
  size_t total_ = 0;
};

}  // namespace tarnbell::testing
