#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runs/board_session.h"
#include "runs/run_event.h"
#include "runs/run_record.h"

namespace tarnbell {

class Clock;

// Turns boards' runs into run records: told what each job is (Expect) before its session starts,
// it follows the session's events and appends one record when the board's run finishes. The
// jobs should ask for payload digests (SessionJob::digest_payloads), or the record's sha256
// members stay empty. Any thread.
class RunRecorder : public EventSink {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // `writer` and `clock` (for the run's seconds) outlive the recorder; `wall_clock` gives the
  // records' times (null: the system's).
  RunRecorder(RunRecordWriter& writer, Clock& clock, WallClock wall_clock = {});

  // What the record of `job`'s run will say of the job itself; call before its session starts.
  void Expect(const SessionJob& job);
  void OnEvent(const RunEvent& event) override;

 private:
  struct Pending {
    RunRecord record;
    // Partition rows expected, by row: what the images list says of them.
    std::map<int, RecordedImage> rows;
    uint32_t start_ms = 0;
    std::string step;  // the step going on, for a failure's detail
  };
  void Write(Pending pending, const Finished& finished);

  RunRecordWriter& writer_;
  Clock& clock_;
  const WallClock wall_clock_;
  const std::string host_;
  std::mutex lock_;  // protects pending_
  std::map<std::string, Pending> pending_;
};

}  // namespace tarnbell
