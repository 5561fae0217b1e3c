#include "common/debug_channel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tarnbell {
namespace {

// Process-wide on purpose: the channel stands for the platform's one debug output of the process
// (standard error under TARNBELL_DEBUG), reached from every layer and thread; a test's capture
// sink replaces that one destination. The lock and the sink are its only state.
std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by SinkMutex().
std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

bool DebugEnabled() {
  static const bool enabled = std::getenv("TARNBELL_DEBUG") != nullptr;
  return enabled;
}

}  // namespace

void DebugOutput(std::string_view text) {
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    Sink()(text);
  } else if (DebugEnabled()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

void DebugPrintf(const char* format, ...) {
  char buffer[255];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  DebugOutput(
      std::string_view(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1)));
}

void SetDebugSinkForTesting(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace tarnbell
