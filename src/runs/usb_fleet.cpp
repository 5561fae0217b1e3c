#include "runs/usb_fleet.h"

#include "common/clock.h"
#include "engine/result_codes.h"
#include "engine/upgrade_engine.h"
#include "protocol/device_error.h"
#include "runs/board_session.h"
#include "settings/settings_record.h"
#include "usb/drive_access.h"
#include "usb/msdc_mox_host.h"

namespace tarnbell {
namespace {

// The upgrade page's worker stays a moment on its final state before it ends.
constexpr uint32_t kWorkerEndPauseMs = 500;

int ProbeAttempts(SlotRunKind kind) {
  return kind == SlotRunKind::kUpgrade ? 3 : 1;
}

}  // namespace

// What one probe found; written by the probe thread, read by the window thread after the join.
struct UsbFleet::ProbeResults {
  uint32_t to_probe = 0;  // letters that were Waiting when the probe started
  uint32_t present = 0;   // letters present while it ran
  uint32_t boards = 0;    // probed letters that opened as a board
};

void StoreStatusText(char (&field)[kSlotStatusCapacity], std::string_view text) {
  size_t n = text.size();
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) n = nul;
  if (n > kSlotStatusCapacity - 1) {
    n = kSlotStatusCapacity - 1;
    // Never end inside a UTF-8 sequence: drop the continuation bytes and their lead byte.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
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
      if (slots_.options_.kind == SlotRunKind::kUpgrade) {
        SlotMessage(&slot_, message->text.c_str());
      } else if (slots_.options_.events == nullptr && slots_.options_.log_callback != nullptr) {
        slots_.options_.log_callback(slots_.options_.log_user_data, message->text.c_str());
      }
    } else if (const auto* state = std::get_if<SlotState>(&event)) {
      std::lock_guard lock(slot_.lock);
      slot_.state = static_cast<int>(state->status);
    }
    if (slots_.options_.events != nullptr) slots_.options_.events->OnEvent(event);
  }

 private:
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
      claims_(options.environment.claims != nullptr ? *options.environment.claims : own_claims_),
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
  }
}

int UsbFleet::state(int index) const {
  const DeviceSlot& s = slots_[static_cast<size_t>(index)];
  std::lock_guard lock(s.lock);
  return s.state;
}

std::string UsbFleet::status_text(int index) const {
  const DeviceSlot& s = slots_[static_cast<size_t>(index)];
  std::lock_guard lock(s.lock);
  return s.status_text;
}

void UsbFleet::ResetSlot(int index) {
  if (index < 0 || index >= kSlotCount) return;
  DeviceSlot& s = slot(index);
  std::lock_guard lock(s.lock);
  s.state = kSlotWaiting;
}

// --- the probe ----------------------------------------------------------------------------

void UsbFleet::WaitForProbe() {
  if (probe_thread_.joinable()) probe_finished_.wait(false, std::memory_order_acquire);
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
    std::lock_guard lock(s.lock);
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
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& s = slot(i);
    std::lock_guard lock(s.lock);
    if (s.state == kSlotWaiting) to_probe |= 1u << i;
  }
  *probe_ = ProbeResults{};
  probe_->to_probe = to_probe;
  probe_finished_.store(false, std::memory_order_relaxed);
  const int attempts = ProbeAttempts(options_.kind);
  probe_thread_ = std::thread([this, attempts] {
    ProbeResults& found = *probe_;
    found.present = drives_.PresentMask();
    const uint32_t candidates = found.present & found.to_probe;
    for (int i = 0; i < kSlotCount; ++i) {
      if ((candidates & (1u << i)) == 0) continue;
      const char letter = static_cast<char>('A' + i);
      if (drives_.IsExcluded(letter)) {
        // Not a board by the operator's list: never opened, left Waiting.
        found.to_probe &= ~(1u << i);
        continue;
      }
      if (!claims_.Claim(i)) {
        // In use elsewhere: left Waiting, for a later probe.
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
    DeviceSlot& s = slot(i);
    std::lock_guard lock(s.lock);
    if (view.ShownState(i) == s.state) continue;
    view.ShowState(i, s.state, s.state == kSlotWaiting ? std::string_view() : s.status_text);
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
  if (!any_plugged) return StartResult::kNoDevice;

  run_start_ms_ = elapsed_clock_.NowMs();
  int started = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& s = slot(i);
    std::lock_guard lock(s.lock);
    // A board that the other USB page is talking to stays Plugged here, out of this run.
    if (s.state != kSlotPlugged || !claims_.Claim(i)) continue;
    if (view != nullptr) view->ShowElapsed(i, 0);
    SessionJob job;
    job.procedure = options_.kind == SlotRunKind::kUpgrade ? Procedure::kUsbUpgrade
                                                           : Procedure::kUsbPartitionWrite;
    job.slot = std::string(1, s.letter);
    job.letter = s.letter;
    job.settings = settings_copy_.get();
    job.package = &package;
    job.package_cache = &package_cache_;
    job.drives = &drives_;
    job.clock = &clock_;
    s.events = std::make_unique<SlotEvents>(*this, s);
    s.session = std::make_unique<BoardSession>(std::move(job), *s.events, [this, i] {
      // The upgrade page's worker stays a moment on its final state before it ends.
      if (options_.kind == SlotRunKind::kUpgrade) clock_.SleepMs(kWorkerEndPauseMs);
      claims_.Release(i);
    });
    ++started;
  }
  if (started == 0) return StartResult::kNoDevice;
  running_ = true;
  return StartResult::kStarted;
}

bool UsbFleet::RunTick(DeviceListView* view) {
  if (!running_) return false;
  // A probe that was in flight when the run started found a world that has changed since.
  CollectProbe(false);

  const uint32_t elapsed_ms = elapsed_clock_.NowMs() - run_start_ms_;
  bool active = false;
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& s = slot(i);
    if (s.session == nullptr) continue;
    if (s.session->finished()) {
      s.session.reset();
    } else {
      if (view != nullptr) view->ShowElapsed(i, elapsed_ms);
      active = true;
    }
    if (view != nullptr) {
      std::lock_guard lock(s.lock);
      if (s.status_text[0] != '\0') view->ShowComment(i, s.status_text);
    }
  }
  if (!active) running_ = false;
  if (view != nullptr) RefreshDeviceList(*view);
  return active;
}

}  // namespace tarnbell
