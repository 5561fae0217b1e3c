#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runs/progress_model.h"
#include "runs/run_event.h"

namespace tarnbell {

class Clock;

struct RunOutputOptions {
  bool json = false;      // JSON lines; otherwise human text
  bool quiet = false;     // results and summary only
  bool terminal = false;  // human text on a terminal: a progress line per board
  bool tally = false;     // production mode: a tally line after each board (human text)
};

// Shows one command-line run's events on `out`, as human text ("[E] upload write-loader to
// remote", a result line per board, "N ok, M failed") or as JSON lines (start, board, step,
// progress, message, result, summary; every string escaped like the settings document's fields
// so each line is valid JSON). Counts the boards' results for the summary and the exit status.
// Speed and time left come from progress(), which whoever runs the boards plans and feeds ahead
// of this output (UsbFleet::Options::progress, UartFleet::SetWatchers).
// Thread-safe: the boards report from their own threads at once; one lock keeps lines whole.
class RunOutput : public EventSink {
 public:
  // Where a slot's board is: the node it is reached through and its USB port path with the
  // operator's name for it ("" where there is none).
  struct BoardPlace {
    std::string node;
    std::string port_path;
    std::string port_label;
  };
  using PlaceOf = std::function<BoardPlace(const std::string& slot)>;

  RunOutput(std::FILE* out, Clock& clock, RunOutputOptions options, PlaceOf place_of = {});

  // The boards' progress, to be planned and fed by the fleet that runs them.
  const std::shared_ptr<ProgressModel>& progress() const { return progress_; }

  // The first JSON line; nothing in human text.
  void Start(std::string_view procedure, std::string_view settings_path);
  void OnEvent(const RunEvent& event) override;
  // The last line: "N ok, M failed" or the summary event.
  void Summary();

  int ok() const;
  int failed() const;

 private:
  // One board's transfer and timing, for progress and its result.
  struct Board {
    uint32_t started_ms = 0;
    uint64_t done = 0;
    uint64_t total = 0;
    uint64_t bytes_before = 0;  // of the board's earlier transfers
    bool shown_end = false;     // the transfer's done == total went out
    uint32_t last_shown_ms = 0;
    bool shown_any = false;    // a progress event of this transfer went out
    std::string last_message;  // the newest message, the failure's words when the engine has none
  };

  void OnProgress(const Progress& progress, uint32_t now_ms);
  void OnFinished(const Finished& finished, uint32_t now_ms);
  void Line(const std::string& text);  // with its line end; lock held
  std::string JsonHead(const char* event, uint32_t now_ms) const;

  std::FILE* const out_;
  Clock& clock_;
  const RunOutputOptions options_;
  const PlaceOf place_of_;
  const uint32_t start_ms_;
  const std::shared_ptr<ProgressModel> progress_;
  mutable std::mutex mutex_;  // protects boards_, the counts and the lines written to out_
  std::map<std::string, Board> boards_;
  int ok_ = 0;
  int failed_ = 0;
  int running_ = 0;
};

}  // namespace tarnbell
