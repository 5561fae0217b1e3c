/*
 * Turns a run's events into the command line's output: either plain lines prefixed with each
 * board's slot, or one JSON object per line, followed by a summary. OnEvent receives every event.
 * A mutex serialises it with Start, Summary and the counter reads. Each slot's Board entry in
 * boards_ carries its byte counts, its last message and the time progress was last shown from one
 * event to the next. JSON times are seconds since construction.
 */
#include "cli/run_output.h"

#include <cinttypes>

#include "cli/json_text.h"
#include "common/clock.h"
#include "common/version.h"
#include "protocol/device_error.h"

namespace tarnbell {
namespace {

// Progress events of one board: at most ten a second (the end of a transfer always goes out).
constexpr uint32_t kJsonProgressIntervalMs = 100;
// The terminal's progress line of one board: once a second.
constexpr uint32_t kTerminalProgressIntervalMs = 1000;

// A message's text without the line end(s) it was written with.
std::string_view WithoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// An empty slot is written as null, not as an empty string.
std::string SlotJson(const std::string& slot) {
  return slot.empty() ? std::string("null") : JsonString(slot);
}

// A text member that is null when empty.
std::string JsonTextOrNull(const std::string& text) {
  return text.empty() ? std::string("null") : JsonString(text);
}

std::string SlotPrefix(const std::string& slot) {
  // Text output marks a board's lines as "[E] "; lines without a slot get no prefix.
  return slot.empty() ? std::string() : "[" + slot + "] ";
}

// What the transport saw of the command that failed; empty when no board command failed.
std::string FailureDetail(const CommandFailure& failure) {
  if (!failure.failed()) return {};
  // The detail reads "<name> on command 0x1f", with ", errno 5" and ", SCSI status 0x02" added
  // only when those values are non-zero; snprintf truncates anything longer than the buffer.
  char text[160];
  std::snprintf(text, sizeof text, "%s on command 0x%02x", DeviceErrorName(failure.device_error),
                failure.sub_command);
  std::string detail = text;
  if (failure.os_error != 0) detail += ", errno " + std::to_string(failure.os_error);
  if (failure.scsi_status != 0) {
    std::snprintf(text, sizeof text, ", SCSI status 0x%02x", failure.scsi_status);
    detail += text;
  }
  return detail;
}

}  // namespace

// The clock is read here, so every JSON "t" and the summary's seconds count from construction.
RunOutput::RunOutput(std::FILE* out, Clock& clock, RunOutputOptions options, PlaceOf place_of)
    : out_(out),
      clock_(clock),
      options_(options),
      place_of_(std::move(place_of)),
      start_ms_(clock.NowMs()),
      progress_(std::make_shared<ProgressModel>(clock)) {}

// Each line is flushed at once, so a script reading a pipe sees events as they happen.
void RunOutput::Line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

std::string RunOutput::JsonHead(const char* event, uint32_t now_ms) const {
  return std::string("{\"event\":\"") + event + "\",\"t\":" + JsonSeconds(now_ms - start_ms_);
}

void RunOutput::Start(std::string_view procedure, std::string_view settings_path) {
  if (!options_.json) return;
  std::lock_guard lock(mutex_);
  Line(JsonHead("start", clock_.NowMs()) + ",\"procedure\":" + JsonString(procedure) +
       ",\"settings\":" + JsonString(settings_path) +
       ",\"version\":" + JsonString(kTarnbellVersion) + "}");
}

void RunOutput::OnEvent(const RunEvent& event) {
  std::lock_guard lock(mutex_);
  const uint32_t now_ms = clock_.NowMs();
  if (const auto* state = std::get_if<SlotState>(&event)) {
    if (state->status != SlotStatus::kProgressing) return;
    // A board joins the run.
    Board joined;
    joined.started_ms = now_ms;
    // A board that joins again under the same slot gets a fresh entry, which resets its bytes and
    // last message, and running_ goes up again.
    boards_[state->slot] = joined;
    ++running_;
    // Counting comes before the output check, so quiet and text modes keep the tally too.
    if (!options_.json || options_.quiet) return;
    const BoardPlace place = place_of_ ? place_of_(state->slot) : BoardPlace{};
    Line(JsonHead("board", now_ms) + ",\"slot\":" + SlotJson(state->slot) + ",\"port_path\":" +
         JsonTextOrNull(place.port_path) + ",\"port_label\":" + JsonTextOrNull(place.port_label) +
         ",\"node\":" + JsonTextOrNull(place.node) + "}");
  } else if (const auto* step = std::get_if<Step>(&event)) {
    Board& board = boards_[step->slot];
    // A new step folds the previous transfer's bytes into bytes_before, so the result's byte count
    // covers every step.
    board.bytes_before += board.done;
    board.done = board.total = 0;
    board.shown_any = false;
    if (!options_.json || options_.quiet) return;
    Line(JsonHead("step", now_ms) + ",\"slot\":" + SlotJson(step->slot) + ",\"step\":\"" +
         StepName(step->kind) + "\",\"index\":" + std::to_string(step->index) + "}");
  } else if (const auto* progress = std::get_if<Progress>(&event)) {
    OnProgress(*progress, now_ms);
  } else if (const auto* message = std::get_if<Message>(&event)) {
    const std::string_view text = WithoutLineEnd(message->text);
    // This message becomes the failure's error when the Finished event carries no error text of
    // its own.
    if (!message->slot.empty()) boards_[message->slot].last_message = text;
    if (options_.quiet) return;
    if (options_.json) {
      Line(JsonHead("message", now_ms) + ",\"slot\":" + SlotJson(message->slot) +
           ",\"text\":" + JsonString(text) + "}");
      return;
    }
    // Each line of a message carries its board's slot.
    const std::string prefix = SlotPrefix(message->slot);
    size_t start = 0;
    // The loop goes once past the last newline: "a\nb" gives two lines, and an empty text gives
    // one line holding only the prefix.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      Line(prefix + std::string(WithoutLineEnd(text.substr(start, end - start))));
      start = end + 1;
    }
  } else if (const auto* finished = std::get_if<Finished>(&event)) {
    OnFinished(*finished, now_ms);
  }
}

void RunOutput::OnProgress(const Progress& progress, uint32_t now_ms) {
  Board& board = boards_[progress.slot];
  // A lower done or a changed total means a new transfer has started: a report of 100/100 followed
  // by 10/50 adds 100 to bytes_before.
  if (progress.done < board.done || progress.total != board.total) {
    // Another transfer within the same step.
    board.bytes_before += board.done;
    board.shown_any = false;
  }
  board.done = progress.done;
  board.total = progress.total;
  const bool end = progress.done == progress.total;
  // Text mode shows progress only on a terminal; the byte counts above are updated regardless.
  if (options_.quiet || (!options_.json && !options_.terminal)) return;
  const uint32_t interval = options_.json ? kJsonProgressIntervalMs : kTerminalProgressIntervalMs;
  // Reports are throttled per board: the first report of a transfer and each end (done == total)
  // always go out; others wait 100 ms for JSON, 1000 ms for text.
  if (!end && board.shown_any && now_ms - board.last_shown_ms < interval) return;
  board.shown_any = true;
  board.last_shown_ms = now_ms;
  if (options_.json) {
    // Speed 0 while none can be measured yet; the time left is of the board's whole run.
    const ProgressModel::Figures figures = progress_->FiguresOf(progress.slot);
    std::optional<double> eta_s;
    if (figures.seconds_left) eta_s = *figures.seconds_left;
    Line(JsonHead("progress", now_ms) + ",\"slot\":" + SlotJson(progress.slot) + ",\"done\":" +
         std::to_string(progress.done) + ",\"total\":" + std::to_string(progress.total) +
         ",\"bytes_per_s\":" + JsonNumber(figures.bytes_per_s.value_or(0.0)) +
         ",\"eta_s\":" + JsonNumber(eta_s) + "}");
  } else {
    Line(SlotPrefix(progress.slot) + progress_->Text(progress.slot));
  }
}

void RunOutput::OnFinished(const Finished& finished, uint32_t now_ms) {
  Board& board = boards_[finished.slot];
  const bool ok = finished.code == 0;
  ++(ok ? ok_ : failed_);
  // running_ stops at zero instead of wrapping when a result comes for a board that never joined.
  if (running_ > 0) --running_;
  const uint32_t ms = now_ms - board.started_ms;
  // For example, 4096 bytes from earlier transfers plus 512 in the current one give 4608.
  const uint64_t bytes = board.bytes_before + board.done;
  const std::string detail = FailureDetail(finished.failure);
  // Some failures are told only in a message (as the window's comment shows them).
  const std::string& error = finished.error_text.empty() ? board.last_message : finished.error_text;
  if (options_.json) {
    Line(JsonHead("result", now_ms) + ",\"slot\":" + SlotJson(finished.slot) +
         ",\"port_path\":" + JsonTextOrNull(finished.port_path) +
         ",\"port_label\":" + JsonTextOrNull(finished.port_label) +
         ",\"ok\":" + (ok ? "true" : "false") + ",\"code\":" + std::to_string(finished.code) +
         ",\"error\":" + (ok ? std::string("null") : JsonString(error)) +
         ",\"detail\":" + (detail.empty() ? std::string("null") : JsonString(detail)) +
         ",\"seconds\":" + JsonSeconds(ms) + ",\"bytes\":" + std::to_string(bytes) + "}");
    return;
  }
  char seconds[32];
  // Text durations show one decimal, so 1234 ms prints "1.2 s".
  std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(ms) / 1000.0);
  std::string line = SlotPrefix(finished.slot);
  if (ok) {
    line += std::string("ok (") + seconds + ")";
  } else {
    line += "failed, code " + std::to_string(finished.code);
    if (!error.empty()) line += ": " + error;
    if (!detail.empty()) line += " [" + detail + "]";
    line += std::string(" (") + seconds + ")";
  }
  Line(line);
  // The tally follows each result line in text mode only, because JSON mode has already returned.
  if (options_.tally && !options_.quiet) {
    Line("ok " + std::to_string(ok_) + ", failed " + std::to_string(failed_) + ", running " +
         std::to_string(running_));
  }
}

void RunOutput::Summary() {
  std::lock_guard lock(mutex_);
  const uint32_t now_ms = clock_.NowMs();
  if (options_.json) {
    Line(JsonHead("summary", now_ms) + ",\"ok\":" + std::to_string(ok_) + ",\"failed\":" +
         std::to_string(failed_) + ",\"seconds\":" + JsonSeconds(now_ms - start_ms_) + "}");
  } else {
    Line(std::to_string(ok_) + " ok, " + std::to_string(failed_) + " failed");
  }
}

// The count is read under the same lock OnEvent takes, so it stays consistent while events arrive.
int RunOutput::ok() const {
  std::lock_guard lock(mutex_);
  return ok_;
}

int RunOutput::failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace tarnbell
