#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnbell {

// How one transfer of a board is going, for the JSON progress events and the terminal's progress
// line: the plain average since the transfer began. This is the one place the command line asks;
// a shared progress model can take its place here without touching the renderers.
struct TransferFigures {
  double bytes_per_s = 0;
  std::optional<double> eta_s;  // unknown until some bytes have gone
};

TransferFigures FiguresOf(uint64_t done, uint64_t total, uint32_t elapsed_ms);

// The terminal's progress line for a transfer, without slot and line end: "42%".
std::string ProgressLineText(uint64_t done, uint64_t total, const TransferFigures& figures);

}  // namespace tarnbell
