#include "runs/usb_fleet.h"

#include <algorithm>

#include "common/clock.h"
#include "common/utf8_cut.h"
#include "engine/result_codes.h"
#include "engine/upgrade_engine.h"
#include "protocol/device_error.h"
#include "protocol/device_error_hint.h"
#include "runs/board_session.h"
#include "runs/port_follower.h"
#include "runs/run_record.h"
#include "settings/settings_record.h"
#include "usb/drive_access.h"
#include "usb/msdc_mox_host.h"
#include "usb/port_labels.h"

namespace tarnbell {
namespace {

// The upgrade page's worker stays a moment on its final state before it ends.
constexpr uint32_t kWorkerEndPauseMs = 500;

int ProbeAttempts(SlotRunKind kind) {
  return kind == SlotRunKind::kUpgrade ? 3 : 1;
}

// Whether a disk on `port_path` may be one of the fleet's boards: every port when none is chosen.
bool OnChosenPort(const std::vector<std::string>& chosen, const std::string& port_path) {
  return chosen.empty() || std::find(chosen.begin(), chosen.end(), port_path) != chosen.end();
}

}  // namespace

// What one probe found; written by the probe thread, read by the window thread after the join.
struct UsbFleet::ProbeResults {
  uint32_t to_probe = 0;  // letters that were Waiting when the probe started
  uint32_t present = 0;   // letters present while it ran
  uint32_t boards = 0;    // probed letters that opened as a board
  std::array<std::string, kSlotCount> port_paths;  // of the present letters
  uint32_t busy = 0;  // letters with a board's run when the probe started: left alone
};

void StoreStatusText(char (&field)[kSlotStatusCapacity], std::string_view text) {
  text = text.substr(0, text.find('\0'));
  const size_t n = Utf8CutLength(text, kSlotStatusCapacity - 1);
  text.copy(field, n);
  field[n] = '\0';
}

// Where a slot's board session reports: the upgrade page keeps the newest message as the slot's
// status text, the partition-write page sends it to its log; the state follows the run. Every
// event then goes on to the page's own sink, if any. Any thread.
class UsbFleet::SlotEvents : public EventSink {
 public:
  SlotEvents(UsbFleet& slots, DeviceSlot& slot) : slots_(slots), slot_(slot) {}
  void OnEvent(const RunEvent& event) override {
    if (const auto* message = std::get_if<Message>(&event)) {
      KeepMessage(message->text);
      if (slots_.options_.kind == SlotRunKind::kUpgrade) {
        SlotMessage(&slot_, message->text.c_str());
      } else if (slots_.options_.events == nullptr && slots_.options_.log_callback != nullptr) {
        slots_.options_.log_callback(slots_.options_.log_user_data, message->text.c_str());
      }
    } else if (const auto* state = std::get_if<SlotState>(&event)) {
      std::lock_guard lock(slot_.lock);
      slot_.state = static_cast<int>(state->status);
    } else if (const auto* finished = std::get_if<Finished>(&event)) {
      KeepFailure(*finished);
    }
    slots_.progress_->OnEvent(event);
    if (slots_.options_.records != nullptr) slots_.options_.records->OnEvent(event);
    if (slots_.options_.events != nullptr) slots_.options_.events->OnEvent(event);
  }

 private:
  static constexpr size_t kKeptMessages = 40;

  void KeepMessage(const std::string& text) {
    std::lock_guard lock(slot_.lock);
    slot_.messages.push_back(text);
    if (slot_.messages.size() > kKeptMessages) slot_.messages.pop_front();
  }
  void KeepFailure(const Finished& finished) {
    std::string text;
    if (finished.code != kEngineOk) {
      text = "result " + std::to_string(finished.code);
      if (!finished.error_text.empty()) text += ": " + finished.error_text;
      if (finished.failure.failed()) {
        text += "\n" + FailureDetail(finished.failure, {}) + "\n" +
                DeviceErrorName(finished.failure.device_error) + ": " +
                DeviceErrorHint(finished.failure.device_error);
      }
    }
    std::lock_guard lock(slot_.lock);
    slot_.failure = std::move(text);
  }

  UsbFleet& slots_;
  DeviceSlot& slot_;
};

void SlotMessage(void* user_data, const char* text) {
  if (user_data == nullptr) return;
  auto* slot = static_cast<DeviceSlot*>(user_data);
  std::lock_guard lock(slot->lock);
  StoreStatusText(slot->status_text, text != nullptr ? std::string_view(text) : std::string_view());
}

UsbFleet::UsbFleet(const Options& options)
    : options_(options),
      drives_(options.environment.drives != nullptr ? *options.environment.drives
                                                    : PlatformDriveAccess()),
      clock_(options.environment.clock != nullptr ? *options.environment.clock : SystemClock()),
      elapsed_clock_(options.environment.elapsed_clock != nullptr
                         ? *options.environment.elapsed_clock
                         : clock_),
      progress_(options.progress != nullptr ? options.progress
                                            : std::make_shared<ProgressModel>(clock_)),
      claims_(options.environment.claims != nullptr ? *options.environment.claims : own_claims_),
      port_labels_(options.environment.port_labels != nullptr ? *options.environment.port_labels
                                                              : MachinePortLabels()),
      settings_copy_(std::make_unique<SettingsRecord>()),
      probe_(std::make_unique<ProbeResults>()) {
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& s = slot(i);
    s.letter = static_cast<char>('A' + i);
    s.owner = this;
  }
}

UsbFleet::~UsbFleet() {
  JoinEverything();
}

void UsbFleet::JoinEverything() {
  if (probe_thread_.joinable()) probe_thread_.join();
  for (DeviceSlot& s : slots_) {
    s.session.reset();
    s.follower.reset();
  }
}

int UsbFleet::state(int index) const {
  const DeviceSlot& s = slots_[static_cast<size_t>(index)];
  std::lock_guard lock(s.lock);
  return s.state;
}

std::string UsbFleet::progress_text(int index) const {
  const int shown = state(index);
  if (shown != kSlotProgressing && shown != kSlotSuccess && shown != kSlotNg) return {};
  return progress_->Text(std::string(1, static_cast<char>('A' + index)));
}

std::string UsbFleet::detail(int index) const {
  const DeviceSlot& s = slots_[static_cast<size_t>(index)];
  std::lock_guard lock(s.lock);
  std::string text = s.failure;
  for (const std::string& message : s.messages) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += message;
  }
  return text;
}

std::string UsbFleet::status_text(int index) const {
  const DeviceSlot& s = slots_[static_cast<size_t>(index)];
  std::lock_guard lock(s.lock);
  return s.status_text;
}

void UsbFleet::ResetSlot(int index) {
  if (index < 0 || index >= kSlotCount) return;
  DeviceSlot& s = slot(index);
  // The board of a run leaves its disk when it restarts, and may come back on another letter:
  // the row stays with it until the run ends.
  if (s.session != nullptr && !s.session->finished()) return;
  std::lock_guard lock(s.lock);
  s.state = kSlotWaiting;
}

// --- the probe ----------------------------------------------------------------------------

void UsbFleet::WaitForProbe() {
  if (probe_thread_.joinable()) probe_finished_.wait(false, std::memory_order_acquire);
}

void UsbFleet::ProbeOnce() {
  if (running_) return;
  WaitForProbe();
  CollectProbe(true);
  StartProbe();
  WaitForProbe();
  CollectProbe(true);
}

void UsbFleet::WaitForWorkers() {
  for (DeviceSlot& s : slots_) {
    if (s.session != nullptr) s.session->Wait();
  }
}

void UsbFleet::CollectProbe(bool apply) {
  if (!probe_thread_.joinable() || !probe_finished_.load(std::memory_order_acquire)) return;
  probe_thread_.join();
  if (!apply) return;
  const ProbeResults& found = *probe_;
  for (int i = 0; i < kSlotCount; ++i) {
    const uint32_t bit = 1u << i;
    DeviceSlot& s = slot(i);
    // A board in its run vanishes while it restarts into the write-loader: its slot is the
    // run's until the run tick has collected it.
    if ((found.busy & bit) != 0 || s.session != nullptr) continue;
    std::lock_guard lock(s.lock);
    // A finished row keeps the port of the board its result belongs to: that board may have
    // come back on another letter.
    if ((found.present & bit) == 0 || (s.state != kSlotSuccess && s.state != kSlotNg)) {
      s.port_path = found.port_paths[static_cast<size_t>(i)];
    }
    if ((found.present & bit) == 0) {
      s.state = kSlotWaiting;
      s.status_text[0] = '\0';
    } else if ((found.to_probe & bit) != 0 && s.state == kSlotWaiting) {
      if ((found.boards & bit) != 0) {
        s.state = kSlotPlugged;
      } else {
        s.state = kSlotNotSupported;
        StoreStatusText(s.status_text, kDeviceNotSupport);
      }
    }
    // Plugged, unsupported and finished slots keep their state until the letter goes away.
  }
}

void UsbFleet::StartProbe() {
  // Only letters that are Waiting now are opened: an idle page with boards does no device I/O.
  uint32_t to_probe = 0;
  uint32_t busy = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& s = slot(i);
    if (s.session != nullptr) busy |= 1u << i;
    std::lock_guard lock(s.lock);
    if (s.state == kSlotWaiting) to_probe |= 1u << i;
  }
  *probe_ = ProbeResults{};
  probe_->to_probe = to_probe & options_.letters;
  probe_->busy = busy;
  probe_finished_.store(false, std::memory_order_relaxed);
  const int attempts = ProbeAttempts(options_.kind);
  probe_thread_ = std::thread([this, attempts] {
    ProbeResults& found = *probe_;
    found.present = drives_.PresentMask();
    for (int i = 0; i < kSlotCount; ++i) {
      if ((found.present & (1u << i)) != 0) {
        found.port_paths[static_cast<size_t>(i)] = drives_.PortPath(static_cast<char>('A' + i));
      }
    }
    const uint32_t candidates = found.present & found.to_probe;
    for (int i = 0; i < kSlotCount; ++i) {
      if ((candidates & (1u << i)) == 0) continue;
      const char letter = static_cast<char>('A' + i);
      if (drives_.IsExcluded(letter) ||
          !OnChosenPort(options_.port_paths, found.port_paths[static_cast<size_t>(i)])) {
        // Not a board by the operator's list, or not on a chosen port: never opened, left
        // Waiting.
        found.to_probe &= ~(1u << i);
        continue;
      }
      if (!claims_.Claim(i)) {
        // In use elsewhere: left Waiting, for a later probe.
        found.to_probe &= ~(1u << i);
        continue;
      }
      if (claims_.PortHeld(found.port_paths[static_cast<size_t>(i)])) {
        // A board of a run, back from its restart on a new letter: not to be opened here.
        claims_.Release(i);
        found.to_probe &= ~(1u << i);
        continue;
      }
      if (drives_.IsRemovable(letter)) {
        MsdcMoxHost host(drives_, clock_);
        for (int attempt = 0; attempt < attempts; ++attempt) {
          if (host.OpenDrive(letter) == kErOk) {
            found.boards |= 1u << i;
            break;
          }
        }
      }
      claims_.Release(i);
    }
    probe_finished_.store(true, std::memory_order_release);
    probe_finished_.notify_all();
  });
}

void UsbFleet::ProbeTick(DeviceListView* view) {
  if (running_) return;
  CollectProbe(true);
  if (!probe_thread_.joinable()) StartProbe();
  if (view != nullptr) RefreshDeviceList(*view);
}

// --- the list -----------------------------------------------------------------------------

void UsbFleet::RefreshDeviceList(DeviceListView& view) {
  for (int i = 0; i < kSlotCount; ++i) {
    {
      DeviceSlot& s = slot(i);
      std::lock_guard lock(s.lock);
      view.ShowPort(i, port_labels_.Text(s.port_path));
      if (view.ShownState(i) != s.state) {
        view.ShowState(i, s.state, s.state == kSlotWaiting ? std::string_view() : s.status_text);
      }
    }
    const std::string text = progress_text(i);
    const std::string name(1, static_cast<char>('A' + i));
    view.ShowProgress(i, text, text.empty() ? 0.0 : progress_->Fraction(name));
    view.ShowDetail(i, detail(i));
  }
}

// --- a run --------------------------------------------------------------------------------

StartResult UsbFleet::StartRun(const SettingsRecord& settings, const FlashLayout& package,
                               DeviceListView* view, std::string* error_text) {
  // The workers of a run read the settings copy: it never changes under them.
  if (running_) return StartResult::kBusy;
  *settings_copy_ = settings;
  {
    UpgradeEngine check(drives_, clock_);
    check.Attach(settings_copy_.get(), &package);
    const int result =
        options_.kind == SlotRunKind::kUpgrade
            ? check.CheckUsbUpgrade(nullptr, SlotMessage)
            : check.CheckUsbPartitionWrite(options_.log_user_data, options_.log_callback);
    if (result != kEngineOk) {
      if (error_text != nullptr) *error_text = check.GetErrorText();
      return StartResult::kCheckFailed;
    }
  }
  if (view != nullptr) RefreshDeviceList(*view);

  bool any_plugged = false;
  for (int i = 0; i < kSlotCount && !any_plugged; ++i) any_plugged = state(i) == kSlotPlugged;
  if (!any_plugged && !auto_start_) return StartResult::kNoDevice;

  package_ = &package;
  started_boards_ = 0;
  tally_ = Tally{};
  StartPluggedBoards(view);
  if (started_boards_ == 0 && !auto_start_) return StartResult::kNoDevice;
  running_ = true;
  return StartResult::kStarted;
}

void UsbFleet::SetAutoStart(bool on, int max_boards) {
  auto_start_ = on;
  auto_limit_ = max_boards > 0 ? max_boards : 0;
}

bool UsbFleet::MayStartMore() const {
  return auto_limit_ == 0 || started_boards_ < auto_limit_;
}

void UsbFleet::StartPluggedBoards(DeviceListView* view) {
  for (int i = 0; i < kSlotCount && MayStartMore(); ++i) {
    DeviceSlot& s = slot(i);
    if (s.session != nullptr) continue;
    std::lock_guard lock(s.lock);
    if (s.state == kSlotPlugged && StartSession(i, view)) ++started_boards_;
  }
}

bool UsbFleet::StartSession(int index, DeviceListView* view) {
  DeviceSlot& s = slot(index);
  // A board that the other USB page is talking to stays Plugged here, out of this run.
  if (!claims_.Claim(index)) return false;
  s.started_ms = elapsed_clock_.NowMs();
  if (view != nullptr) view->ShowElapsed(index, 0);
  SessionJob job;
  job.procedure = options_.kind == SlotRunKind::kUpgrade ? Procedure::kUsbUpgrade
                                                         : Procedure::kUsbPartitionWrite;
  job.slot = std::string(1, s.letter);
  job.letter = s.letter;
  // The board is followed by its USB port from here on: it restarts and may come back on
  // another letter.
  s.port_path = drives_.PortPath(s.letter);
  s.follower = std::make_unique<PortFollower>(drives_, claims_, s.letter, s.port_path);
  job.port_path = s.follower->port_path();
  job.port_label = port_labels_.Label(job.port_path);
  job.locator = s.follower.get();
  job.settings = settings_copy_.get();
  job.package = package_;
  job.package_cache = &package_cache_;
  job.drives = &drives_;
  job.clock = &clock_;
  progress_->PlanSteps(job.slot, PlanOfJob(job));
  if (options_.records != nullptr) {
    job.digest_payloads = true;
    options_.records->Expect(job);
  }
  s.messages.clear();  // the slot lock is held
  s.failure.clear();
  s.events = std::make_unique<SlotEvents>(*this, s);
  PortFollower* follower = s.follower.get();
  s.session = std::make_unique<BoardSession>(std::move(job), *s.events, [this, follower] {
    // The upgrade page's worker stays a moment on its final state before it ends.
    if (options_.kind == SlotRunKind::kUpgrade) clock_.SleepMs(kWorkerEndPauseMs);
    follower->ReleaseAll();
  });
  return true;
}

bool UsbFleet::RunTick(DeviceListView* view) {
  if (!running_) return false;
  // A probe that was in flight when the run started found a world that has changed since;
  // with auto start, probes go on during the run and leave the running boards' slots alone.
  CollectProbe(auto_start_);

  const uint32_t now_ms = elapsed_clock_.NowMs();
  bool active = false;
  tally_.running = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& s = slot(i);
    if (s.session == nullptr) continue;
    if (s.session->finished()) {
      ++(s.session->result() == kEngineOk ? tally_.ok : tally_.failed);
      s.session.reset();
      s.follower.reset();
    } else {
      if (view != nullptr) view->ShowElapsed(i, now_ms - s.started_ms);
      active = true;
      ++tally_.running;
    }
    if (view != nullptr) {
      std::lock_guard lock(s.lock);
      if (s.status_text[0] != '\0') view->ShowComment(i, s.status_text);
    }
  }
  if (auto_start_) {
    if (view != nullptr) RefreshDeviceList(*view);
    const int before = started_boards_;
    StartPluggedBoards(view);
    tally_.running += started_boards_ - before;
    if (!probe_thread_.joinable()) StartProbe();
    active = true;
  }
  if (!active) running_ = false;
  if (view != nullptr) RefreshDeviceList(*view);
  return active;
}

}  // namespace tarnbell
