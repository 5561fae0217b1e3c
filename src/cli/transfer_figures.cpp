/*
 * Derives a transfer's plain average speed, time left and percentage text from its done and total
 * bytes and the milliseconds since it began.
 */
#include "cli/transfer_figures.h"

namespace tarnbell {

TransferFigures FiguresOf(uint64_t done, uint64_t total, uint32_t elapsed_ms) {
  TransferFigures figures;
  if (elapsed_ms == 0 || done == 0) return figures;
  figures.bytes_per_s = static_cast<double>(done) * 1000.0 / elapsed_ms;
  const uint64_t left = total > done ? total - done : 0;
  figures.eta_s = static_cast<double>(left) / figures.bytes_per_s;
  return figures;
}

std::string ProgressLineText(uint64_t done, uint64_t total, const TransferFigures& /*figures*/) {
  // A zero total, or done at or past total, shows 100%; 420 bytes of 1000 gives 42%.
  const uint64_t percent = total == 0 ? 100 : (done >= total ? 100 : done * 100 / total);
  return std::to_string(percent) + "%";
}

}  // namespace tarnbell
