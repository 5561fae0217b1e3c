// Serial exchanges over a pseudo-terminal against the simulated board: how quickly a response is
// picked up, and what waiting for a silent board costs the calling thread.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "common/byte_order.h"
#include "protocol/device_error.h"
#include "serial/serial_command_transport.h"
#include "sim/pty_board.h"
#include "sim/sim_board.h"

namespace tarnbell {
namespace {

CommandRequest ChipIdRequest(uint8_t* reply) {
  CommandRequest request;
  request.direction = kDirectionIn;
  request.data = reply;
  request.length = 4;
  request.cdb[0] = kOpcodeSerial;
  request.cdb[1] = kCmdGetChipId;
  return request;
}

SimBoardConfig SerialBoard(FaultPlan faults = {}) {
  SimBoardConfig config;
  config.opcode = kOpcodeSerial;
  config.recorded_data_limit = 0;
  config.faults = std::move(faults);
  return config;
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One CMD_GET_CHIP_ID exchange: block out, response block and 4 data bytes back.
void BM_ChipIdRoundTrip(benchmark::State& state) {
  SimBoard board(SerialBoard());
  PtyBoard face(board);
  SerialCommandTransport transport;
  if (!face.Start() || transport.Open(face.slave_path().c_str()) != 1) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::vector<double> round_trips_us;
  for (auto _ : state) {
    uint8_t reply[4] = {};
    CommandRequest request = ChipIdRequest(reply);
    auto start = std::chrono::steady_clock::now();
    int er = transport.xTransmitToDevice(request);
    round_trips_us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (er != kErOk) {
      state.SkipWithError("exchange failed");
      break;
    }
    // The board's command record would grow without bound over millions of iterations.
    if (round_trips_us.size() % 4096 == 0) board.ClearRecord();
  }
  if (round_trips_us.empty()) return;
  std::nth_element(round_trips_us.begin(), round_trips_us.begin() + round_trips_us.size() / 2,
                   round_trips_us.end());
  state.counters["median_us"] = round_trips_us[round_trips_us.size() / 2];
}
BENCHMARK(BM_ChipIdRoundTrip)->Unit(benchmark::kMicrosecond);

// A silent board: the exchange waits out a 2 s phase limit. The counter is the calling thread's
// CPU time as a share of the wall time it waited.
void BM_SilentBoardWaitCpu(benchmark::State& state) {
  FaultPlan silent;
  silent.transport_faults.push_back({{kCmdGetChipId, 0}, SimTransportFault::kSilence, 0});
  SimBoard board(SerialBoard(silent));
  PtyBoard face(board);
  SerialCommandTransport transport;
  transport.SetPhaseLimitMs(2000);
  if (!face.Start() || transport.Open(face.slave_path().c_str()) != 1) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    uint8_t reply[4] = {};
    CommandRequest request = ChipIdRequest(reply);
    double cpu_start = ThreadCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    int er = transport.xTransmitToDevice(request);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += ThreadCpuSeconds() - cpu_start;
    if (er != kErReturnTimeout) state.SkipWithError("expected a time-out");
  }
  state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
}
BENCHMARK(BM_SilentBoardWaitCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnbell

BENCHMARK_MAIN();
